import { beforeEach, describe, expect, it } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { DraftScreen } from "./DraftScreen";
import { DraftsList } from "./DraftsList";
import { installBridge, type Handlers } from "../test/fakeBridge";
import { focusMark } from "../test/focusMark";
import type { Document, Draft, DraftView, MatterSummary, SectionContent } from "../api/types";
import { parseRoute } from "../router";

const M = "m-1";
const D = "dr-1";

function draft(sections: Draft["sections"], extra: Partial<Draft> = {}): Draft {
  return { id: D, matterId: M, title: "Lease of Unit 4", sections, createdAt: "2026-03-01T09:00:00Z", updatedAt: "2026-03-01T09:00:00Z", ...extra };
}

const summary: MatterSummary = {
  matter: {
    id: M, matterNumber: "MAT-2026-007", title: "Unit 4", client: "Acme", governingLaw: "GB-EW", jurisdictions: ["GB-EW"],
    status: "active", openedOn: "2026-01-01T00:00:00Z", lastActivity: "2026-01-01T00:00:00Z",
  },
  documentCount: 0, flaggedCitationCount: 0,
};

const two = [
  { id: "s-1", title: "Parties", brief: "Name the landlord and tenant" },
  { id: "s-2", title: "Rent", brief: "Amount and payment dates" },
];

// A backend holding one draft: its view is what the handlers left in `state.view`.
function backend(view: DraftView, overrides: Handlers = {}) {
  const state = { view };
  const bridge = installBridge({
    get_matter: () => summary,
    get_draft_view: () => state.view,
    list_documents: () => [],
    list_model_roles: () => [],
    ...overrides,
  });
  return { bridge, state };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const section = (id: string) => screen.getAllByTestId("draft-section").find((s) => s.dataset.sectionId === id)!;

beforeEach(() => {
  window.location.hash = "";
});

const paragraphs = (texts: string[]) => texts.map((text, index) => ({ page: 1, index, text }));
const matterDocuments: Document[] = [
  { id: "d-lease", matterId: M, title: "Lease.pdf", kind: "pdf", sourcePath: "Lease.pdf", sizeBytes: 10, attachedAt: "2026-02-01T00:00:00Z",
    extraction: { pageCount: 1, extractedAt: "2026-02-01T00:00:00Z", outcome: { type: "text", paragraphs: paragraphs(["Rent is payable monthly."]) } } },
  { id: "d-scan", matterId: M, title: "Signed scan.pdf", kind: "pdf", sourcePath: "Signed scan.pdf", sizeBytes: 10, attachedAt: "2026-02-02T00:00:00Z",
    extraction: { pageCount: 1, extractedAt: "2026-02-02T00:00:00Z", outcome: { type: "ocr", engine: "gemini/g", paragraphs: paragraphs(["Signed."]) } } },
  { id: "d-deed", matterId: M, title: "Deed.docx", kind: "docx", sourcePath: "Deed.docx", sizeBytes: 10, attachedAt: "2026-02-03T00:00:00Z",
    extraction: { pageCount: 0, extractedAt: "2026-02-03T00:00:00Z", outcome: { type: "text", paragraphs: paragraphs(["The deed binds."]) } } },
];

describe("the documents a draft draws on", () => {
  const ticked = () =>
    screen.getAllByTestId("scope-document").map((b) => [b.dataset.documentId, (b as HTMLInputElement).checked]);

  it("shows a draft without a choice drawing on the text documents, and records each tick in the matter's order", async () => {
    const { bridge } = backend(
      { draft: draft(two), sectionsContent: [], warnings: [], numbered: [] },
      {
        list_documents: () => matterDocuments,
        set_draft_documents: () => null,
        list_model_roles: () => [{ role: "drafting", provider: "anthropic", model: "claude-d", source: "pinned", dispatched: true }],
        list_provider_models: () => [{ id: "claude-d", contextWindow: 200000 }],
      },
    );
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    const panel = await screen.findByTestId("draft-documents");
    expect(within(panel).getByRole("heading")).toHaveTextContent("Documents the draft draws on");
    await waitFor(() => expect(ticked()).toEqual([["d-lease", true], ["d-scan", false], ["d-deed", true]]));
    expect(within(panel).getByTestId("scope-left-out")).toHaveTextContent(/^Not in the draft: Signed scan\.pdf/);
    await waitFor(() => expect(within(panel).getByTestId("scope-size")).toHaveTextContent("of 200,000 for this model"));

    await user.click(screen.getAllByTestId("scope-document")[1]);
    await waitFor(() => expect(bridge.calls("set_draft_documents")).toEqual([{ draftId: D, documentIds: ["d-lease", "d-scan", "d-deed"] }]));
    await user.type(within(panel).getByTestId("scope-filter"), "deed");
    await user.click(within(panel).getByTestId("scope-none"));
    await waitFor(() => expect(bridge.calls("set_draft_documents")[1]).toEqual({ draftId: D, documentIds: ["d-lease", "d-scan"] }));
  });

  it("shows the recorded choice, and a run waits until the newest tick is recorded", async () => {
    const recording = deferred<null>();
    const { bridge } = backend(
      { draft: draft(two, { documentIds: ["d-scan"] }), sectionsContent: [], warnings: [], numbered: [] },
      { list_documents: () => matterDocuments, set_draft_documents: () => recording.promise, run_draft: () => null },
    );
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await screen.findByTestId("draft-documents");
    await waitFor(() => expect(ticked()).toEqual([["d-lease", false], ["d-scan", true], ["d-deed", false]]));
    await user.click(screen.getAllByTestId("scope-document")[0]);
    await user.click(screen.getByTestId("draft-run"));
    expect(bridge.calls("run_draft")).toEqual([]);
    await act(async () => recording.resolve(null));
    await waitFor(() => expect(bridge.calls("run_draft")).toEqual([{ draftId: D }]));
    expect(bridge.calls("set_draft_documents")).toEqual([{ draftId: D, documentIds: ["d-lease", "d-scan"] }]);
  });

  it("names the chosen documents a run cannot send, and shows the run's refusal when none is left", async () => {
    const leftOut = "1 of the chosen documents is no longer attached: Old lease.pdf; 1 has no text yet: Signed scan.pdf";
    backend(
      { draft: draft(two, { documentIds: ["d-gone", "d-scan"] }), sectionsContent: [], warnings: [], numbered: [], documentsLeftOut: leftOut },
      {
        list_documents: () => matterDocuments,
        run_draft: () => Promise.reject(`${leftOut} — choose the draft's documents again`),
      },
    );
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    expect(await screen.findByTestId("draft-documents-left-out")).toHaveTextContent(`${leftOut} — a run leaves them out.`);
    await user.click(screen.getByTestId("draft-run"));
    expect(await screen.findByRole("alert")).toHaveTextContent(`${leftOut} — choose the draft's documents again`);
  });

  it("puts the ticks back to what is recorded when a choice is refused", async () => {
    backend(
      { draft: draft(two, { documentIds: [] }), sectionsContent: [], warnings: [], numbered: [] },
      {
        list_documents: () => matterDocuments,
        set_draft_documents: () => {
          throw "document d-deed is not attached to this matter";
        },
      },
    );
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await screen.findByTestId("draft-documents");
    await waitFor(() => expect(ticked()).toEqual([["d-lease", false], ["d-scan", false], ["d-deed", false]]));
    expect(screen.getByTestId("draft-documents")).toHaveTextContent("With no document ticked, the sections are drafted without the matter's documents.");
    await user.click(screen.getAllByTestId("scope-document")[2]);
    expect(await screen.findByText(/The choice could not be recorded, so the ticks show what is: document d-deed is not attached/)).toBeInTheDocument();
    expect(ticked()).toEqual([["d-lease", false], ["d-scan", false], ["d-deed", false]]);
  });
});

describe("draft run under the lawyer's control", () => {
  const partlyDrafted = (): DraftView => ({
    draft: draft([...two, { id: "s-3", title: "Term", brief: "How long" }]),
    sectionsContent: [
      { sectionId: "s-1", state: "done", text: "Acme Ltd and Bree LLP." },
      { sectionId: "s-2", state: "error", error: "stopped" },
    ],
    warnings: [],
    numbered: [],
  });

  it("drafts only the sections not drafted by default, can be stopped, and says why it waits", async () => {
    const running = deferred<null>();
    const { bridge } = backend(partlyDrafted(), { run_draft: () => running.promise, stop_run: () => null });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    const run = await screen.findByTestId("draft-run");
    expect(run).toHaveTextContent("Draft the sections not drafted (2)");
    await user.click(run);
    expect(bridge.calls("run_draft")).toEqual([{ draftId: D, onlyNotDrafted: true }]);
    act(() => bridge.emit("provider-waiting", { id: D, seconds: 10, text: "Anthropic is busy — waiting 10 s, then going on" }));
    expect(screen.getByTestId("provider-waiting")).toHaveTextContent("Anthropic is busy — waiting 10 s, then going on");
    await user.click(screen.getByTestId("draft-stop"));
    expect(bridge.calls("stop_run")).toEqual([{ id: D }]);
    await act(async () => running.resolve(null));
    await waitFor(() => expect(screen.queryByTestId("draft-stop")).toBeNull());
  });

  it("leaves the lawyer's own text to a redraft of every section, which names it first", async () => {
    const { bridge } = backend(
      {
        draft: draft([...two, { id: "s-3", title: "Term", brief: "How long" }]),
        sectionsContent: [
          { sectionId: "s-1", state: "done", text: "Acme Ltd and Bree LLP.", edited: true },
          { sectionId: "s-2", state: "error", error: "the provider answered 500", text: "Ten pounds.", edited: true },
        ],
        warnings: [],
        numbered: [],
      },
      { run_draft: () => null },
    );
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    const run = await screen.findByTestId("draft-run");
    // Only the section added since is not drafted: it is drafted alone, and nothing is asked.
    expect(run).toHaveTextContent("Draft the sections not drafted (1)");
    expect(within(section("s-1")).getByTestId("section-state")).toHaveTextContent("Written by you");
    await user.click(run);
    await waitFor(() => expect(bridge.calls("run_draft")).toEqual([{ draftId: D, onlyNotDrafted: true }]));
    expect(screen.queryByRole("alertdialog")).toBeNull();

    await user.click(await screen.findByTestId("draft-run-all"));
    const question = screen.getByRole("alertdialog");
    expect(question).toHaveTextContent("Replace the text you wrote in 2 sections?");
    expect(within(question).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Parties", "Rent"]);
    await user.click(within(question).getByTestId("confirm-ok"));
    await waitFor(() => expect(bridge.calls("run_draft")).toEqual([{ draftId: D, onlyNotDrafted: true }, { draftId: D }]));
  });

  it("shows a stopped section as the lawyer's choice, counted apart from the failed ones", async () => {
    const running = deferred<null>();
    const { bridge } = backend(partlyDrafted(), { run_draft: () => running.promise, stop_run: () => null });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await screen.findByTestId("draft-run");
    expect(within(section("s-2")).getByTestId("section-state")).toHaveTextContent("Stopped");
    expect(within(section("s-2")).getByTestId("section-state")).toHaveClass("run-state-stopped");
    expect(within(section("s-2")).getByTestId("section-state")).not.toHaveClass("run-state-error");
    expect(within(section("s-2")).getByTestId("section-error")).toHaveTextContent("Stopped before it was drafted");
    expect(within(section("s-2")).getByTestId("section-error")).not.toHaveClass("notice-error");

    await user.click(screen.getByTestId("draft-run"));
    const emit = (name: string, payload: unknown) => act(() => bridge.emit(name, payload));
    emit("draft-section-started", { draftId: D, sectionId: "s-2" });
    emit("draft-section-started", { draftId: D, sectionId: "s-3" });
    emit("draft-section-failed", { draftId: D, sectionId: "s-2", error: "the provider answered 500" });
    emit("draft-section-failed", { draftId: D, sectionId: "s-3", error: "stopped" });
    const banner = screen.getByTestId("draft-progress");
    expect(banner).toHaveTextContent("1 of 2 sections finished — 1 section failed, 1 stopped");
    expect(within(section("s-3")).getByTestId("section-state")).toHaveTextContent("Stopped");
    expect(within(section("s-2")).getByTestId("section-state")).toHaveTextContent("Failed");
    expect(within(section("s-2")).getByTestId("section-state")).toHaveClass("run-state-error");
    await act(async () => running.resolve(null));
  });

  it("redrafts every section only once told to", async () => {
    const { bridge } = backend(partlyDrafted(), { run_draft: () => null });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(await screen.findByTestId("draft-run-all"));
    expect(screen.getByRole("alertdialog")).toHaveTextContent("Redraft every section?");
    expect(bridge.calls("run_draft")).toEqual([]);
    await user.click(within(screen.getByRole("alertdialog")).getByTestId("confirm-ok"));
    await waitFor(() => expect(bridge.calls("run_draft")).toEqual([{ draftId: D }]));
  });
});

describe("draft run", () => {
  it("shows each section drafting, then its text or why it failed, with the progress, and reads the result back", async () => {
    const run = deferred<null>();
    const { bridge, state } = backend({ draft: draft(two), sectionsContent: [], warnings: [], numbered: [] }, { run_draft: () => run.promise });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(await screen.findByTestId("draft-run"));
    expect(bridge.calls("run_draft")).toEqual([{ draftId: D }]);
    expect(screen.getByTestId("draft-run")).toBeDisabled();
    expect(within(section("s-1")).getByTestId("section-edit")).toBeDisabled();

    const emit = (name: string, payload: unknown) => act(() => bridge.emit(name, payload));
    emit("draft-section-started", { draftId: D, sectionId: "s-1" });
    emit("draft-section-started", { draftId: D, sectionId: "s-2" });
    emit("draft-section-started", { draftId: "other", sectionId: "s-9" });
    expect(section("s-1")).toHaveAttribute("data-state", "generating");
    expect(within(section("s-2")).getByTestId("section-state")).toHaveTextContent("Drafting…");
    expect(screen.getByTestId("draft-progress")).toHaveTextContent("Drafting 2 sections…");

    emit("draft-section-done", { draftId: D, content: { sectionId: "s-1", state: "done", text: "Acme Ltd and Bree LLP [LAWYER TO CONFIRM]." } });
    emit("draft-section-failed", { draftId: D, sectionId: "s-2", error: "the provider refused the request" });
    expect(within(section("s-1")).getByTestId("section-text")).toHaveTextContent("Acme Ltd and Bree LLP");
    expect(within(section("s-2")).getByTestId("section-error")).toHaveTextContent("Drafting failed: the provider refused the request");
    expect(screen.getByTestId("draft-progress")).toHaveTextContent("2 of 2 sections finished — 1 section failed");

    state.view = {
      draft: draft(two),
      sectionsContent: [
        { sectionId: "s-1", state: "done", text: "Acme Ltd and Bree LLP [LAWYER TO CONFIRM]." },
        { sectionId: "s-2", state: "error", error: "the provider refused the request" },
      ],
      warnings: [{ nodeNumber: "1.", kind: "lawyerToConfirm", snippet: "and Bree LLP [LAWYER TO CONFIRM]." }],
      numbered: [{ number: "1.", text: "Acme Ltd and Bree LLP [LAWYER TO CONFIRM]." }],
    };
    run.resolve(null);
    const lines = await screen.findAllByTestId("outline-line");
    expect(lines.map((l) => [l.dataset.number, l.textContent])).toEqual([["1.", "1.Acme Ltd and Bree LLP [LAWYER TO CONFIRM]."]]);
    const warning = screen.getByTestId("draft-warning");
    expect(warning).toHaveAttribute("data-kind", "lawyerToConfirm");
    expect(warning).toHaveTextContent("1. Lawyer to confirm: and Bree LLP [LAWYER TO CONFIRM].");
    // One section failed: drafting what is not drafted is the default, redrafting all stays.
    expect(screen.getByTestId("draft-run")).toHaveTextContent("Draft the sections not drafted (1)");
    expect(screen.getByTestId("draft-run-all")).toHaveTextContent("Redraft all sections");
    expect(screen.getByTestId("draft-run")).toBeEnabled();
  });

  it("reads the draft back when the run starts a section it did not know (a draft without sections gets one)", async () => {
    const run = deferred<null>();
    const { bridge, state } = backend({ draft: draft([]), sectionsContent: [], warnings: [], numbered: [] }, { run_draft: () => run.promise });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(await screen.findByTestId("draft-run"));
    state.view = { ...state.view, draft: draft([{ id: "s-new", title: "Lease of Unit 4", brief: "Draft the whole" }]) };
    act(() => bridge.emit("draft-section-started", { draftId: D, sectionId: "s-new" }));
    expect(await screen.findByTestId("draft-section")).toHaveAttribute("data-state", "generating");
    run.resolve(null);
    await waitFor(() => expect(screen.getByTestId("draft-run")).toBeEnabled());
  });

  it("counts the ended run by the draft as read after it when the sections' events never arrived", async () => {
    const { state } = backend({ draft: draft(two), sectionsContent: [], warnings: [], numbered: [] }, {
      run_draft: () => {
        state.view = {
          ...state.view,
          sectionsContent: [{ sectionId: "s-1", state: "done", text: "A and B." }, { sectionId: "s-2", state: "error", error: "timed out" }],
        };
        return null;
      },
    });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(await screen.findByTestId("draft-run"));
    await waitFor(() => expect(screen.getByTestId("draft-progress")).toHaveTextContent("2 of 2 sections finished — 1 section failed"));
    expect(within(section("s-2")).getByTestId("section-error")).toHaveTextContent("timed out");
  });

  it("shows a run that was going before the screen opened, and starts no second one until it ends", async () => {
    const { bridge } = backend({
      draft: draft(two),
      sectionsContent: [{ sectionId: "s-1", state: "done", text: "A and B." }, { sectionId: "s-2", state: "generating" }],
      warnings: [],
      numbered: [],
    });
    render(<DraftScreen matterId={M} id={D} />);
    expect(await screen.findByTestId("draft-progress")).toHaveTextContent("Drafting: 1 of 2 sections done");
    expect(screen.getByTestId("draft-run")).toBeDisabled();
    act(() => bridge.emit("draft-section-done", { draftId: D, content: { sectionId: "s-2", state: "done", text: "Ten pounds." } }));
    await waitFor(() => expect(screen.getByTestId("draft-run")).toBeEnabled());
  });

  it("shows a redraft over the earlier text, and after it failed the earlier text with why", async () => {
    const run = deferred<null>();
    const { bridge } = backend(
      {
        draft: draft(two),
        sectionsContent: [
          { sectionId: "s-1", state: "done", text: "Acme Ltd and Bree LLP.", edited: true },
          { sectionId: "s-2", state: "done", text: "Ten pounds a month." },
        ],
        warnings: [],
        numbered: [],
      },
      { run_draft: () => run.promise },
    );
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(await screen.findByTestId("draft-run"));
    await user.click(within(screen.getByRole("alertdialog")).getByTestId("confirm-ok"));
    const emit = (name: string, payload: unknown) => act(() => bridge.emit(name, payload));
    emit("draft-section-started", { draftId: D, sectionId: "s-1" });
    emit("draft-section-started", { draftId: D, sectionId: "s-2" });
    for (const [id, text] of [["s-1", "Acme Ltd and Bree LLP."], ["s-2", "Ten pounds a month."]]) {
      expect(within(section(id)).getByTestId("section-state")).toHaveTextContent("Redrafting…");
      expect(within(section(id)).getByTestId("section-text")).toHaveTextContent(text);
    }

    emit("draft-section-failed", { draftId: D, sectionId: "s-1", error: "the provider answered 500" });
    emit("draft-section-done", { draftId: D, content: { sectionId: "s-2", state: "done", text: "Twelve pounds a month." } });
    expect(within(section("s-1")).getByTestId("section-error")).toHaveTextContent(
      "The redraft failed: the provider answered 500 — the text below is the earlier one",
    );
    expect(within(section("s-1")).getByTestId("section-text")).toHaveTextContent("Acme Ltd and Bree LLP.");
    expect(within(section("s-2")).getByTestId("section-text")).toHaveTextContent("Twelve pounds a month.");
    expect(within(section("s-2")).queryByTestId("section-error")).toBeNull();
    run.resolve(null);
  });

  it("locks the changes of the sections while a run started before the screen opened drafts them", async () => {
    const { bridge } = backend({
      draft: draft(two),
      sectionsContent: [
        { sectionId: "s-1", state: "done", text: "Acme Ltd and Bree LLP.", edited: true },
        { sectionId: "s-2", state: "generating", text: "Ten pounds a month." },
      ],
      warnings: [],
      numbered: [],
    });
    render(<DraftScreen matterId={M} id={D} />);
    await screen.findByTestId("draft-progress");
    const controls = ["section-edit", "section-edit-text", "section-remove"];
    for (const id of ["s-1", "s-2"]) {
      for (const control of controls) expect(within(section(id)).getByTestId(control)).toBeDisabled();
    }
    expect(screen.getByTestId("section-add")).toBeDisabled();
    act(() => bridge.emit("draft-section-done", { draftId: D, content: { sectionId: "s-2", state: "done", text: "Twelve pounds." } }));
    await waitFor(() => expect(within(section("s-2")).getByTestId("section-remove")).toBeEnabled());
    for (const control of controls) expect(within(section("s-2")).getByTestId(control)).toBeEnabled();
  });

  it("names the sections whose text the lawyer wrote and runs only once told to go on", async () => {
    const three = [...two, { id: "s-3", title: "Term", brief: "How long" }];
    const { bridge } = backend(
      {
        draft: draft(three),
        sectionsContent: [
          { sectionId: "s-1", state: "done", text: "Acme Ltd and Bree LLP.", edited: true },
          { sectionId: "s-2", state: "done", text: "Ten pounds a month." },
          { sectionId: "s-3", state: "done", text: "Five years.", edited: true },
        ],
        warnings: [],
        numbered: [],
      },
      { run_draft: () => null },
    );
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    const run = await screen.findByTestId("draft-run");
    await user.click(run);
    const question = screen.getByRole("alertdialog");
    expect(question).toHaveTextContent("Replace the text you wrote in 2 sections?");
    expect(within(question).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Parties", "Term"]);
    // Replacing is the harm: the answer at hand keeps the text.
    expect(within(question).getByTestId("confirm-cancel")).toHaveFocus();

    await user.click(within(question).getByTestId("confirm-cancel"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.calls("run_draft")).toEqual([]);
    expect(within(section("s-1")).getByTestId("section-text")).toHaveTextContent("Acme Ltd and Bree LLP.");
    expect(run).toHaveFocus();

    await user.click(run);
    await user.keyboard("{Escape}");
    expect(bridge.calls("run_draft")).toEqual([]);

    await user.click(run);
    await user.click(within(screen.getByRole("alertdialog")).getByTestId("confirm-ok"));
    await waitFor(() => expect(bridge.calls("run_draft")).toEqual([{ draftId: D }]));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("asks nothing when no section holds the lawyer's own text", async () => {
    const { bridge } = backend(
      {
        draft: draft(two),
        sectionsContent: [
          { sectionId: "s-1", state: "done", text: "Acme Ltd and Bree LLP." },
          { sectionId: "s-2", state: "done", text: "Ten pounds a month." },
        ],
        warnings: [],
        numbered: [],
      },
      { run_draft: () => null },
    );
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(await screen.findByTestId("draft-run"));
    await waitFor(() => expect(bridge.calls("run_draft")).toEqual([{ draftId: D }]));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("shows why a run could not start", async () => {
    backend({ draft: draft(two), sectionsContent: [], warnings: [], numbered: [] }, {
      run_draft: () => Promise.reject("no model is selected for writing draft sections"),
    });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(await screen.findByTestId("draft-run"));
    expect(await screen.findByRole("alert")).toHaveTextContent("no model is selected for writing draft sections");
    expect(section("s-1")).toHaveAttribute("data-state", "pending");
    expect(screen.queryByTestId("draft-progress")).toBeNull();
  });
});

describe("draft export", () => {
  const view: DraftView = {
    draft: draft(two, { title: "Lease: Unit 4" }),
    sectionsContent: [
      { sectionId: "s-1", state: "done", text: "Acme Ltd and Bree LLP." },
      { sectionId: "s-2", state: "done", text: "Ten pounds a month." },
    ],
    warnings: [],
    numbered: [],
  };

  it("asks the desktop where to save, suggesting the title as a Word file, and writes it there", async () => {
    const { bridge } = backend(view, {
      // The matter's folder is no place for an export: attaching all would take it for a source.
      get_matter: () => ({ ...summary, matter: { ...summary.matter, trustedRoot: "/home/l/Unit 4" } }),
      "plugin:dialog|save": () => "/home/l/Lease Unit 4.docx",
      export_draft: () => null,
    });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(await screen.findByTestId("draft-export"));
    expect(await screen.findByTestId("draft-exported")).toHaveTextContent("Saved as /home/l/Lease Unit 4.docx");
    expect(bridge.calls("plugin:dialog|save")).toEqual([
      { title: "Export the draft as a Word document", defaultPath: "Lease Unit 4.docx", filters: [{ name: "Word document", extensions: ["docx"] }] },
    ]);
    expect(bridge.calls("export_draft")).toEqual([{ draftId: D, path: "/home/l/Lease Unit 4.docx" }]);
  });

  it.each([
    ["a cancelled dialog writes nothing", null, null, null],
    ["a refused write says why", "/home/l/x.docx", "could not write /home/l/x.docx: Permission denied", "could not write /home/l/x.docx: Permission denied"],
  ])("%s", async (_, chosen, refusal, shown) => {
    const { bridge } = backend(view, {
      "plugin:dialog|save": () => chosen,
      export_draft: () => (refusal ? Promise.reject(refusal) : null),
    });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(await screen.findByTestId("draft-export"));
    await waitFor(() => expect(bridge.calls("plugin:dialog|save")).toHaveLength(1));
    if (shown) expect(await screen.findByRole("alert")).toHaveTextContent(shown);
    else expect(bridge.calls("export_draft")).toEqual([]);
    expect(screen.queryByTestId("draft-exported")).toBeNull();
  });
});

describe("draft export with work still open", () => {
  const text = "The Tenant is [LAWYER TO CONFIRM: the tenant's name].";
  const marker = { nodeNumber: "1.", kind: "lawyerToConfirm" as const, snippet: "The Tenant is [LAWYER TO CONFIRM: the tenant's name]." };
  const done = { sectionId: "s-1", state: "done" as const, text };
  const failed = { sectionId: "s-2", state: "error" as const, error: "the provider refused the request" };
  const failedOverText = { ...failed, text: "Ten pounds a month." };
  const stoppedOverMine = { sectionId: "s-2", state: "error" as const, error: "stopped", text: "Ten pounds.", edited: true };

  it.each<[string, SectionContent[], DraftView["warnings"], string[], string[]]>([
    ["a failed section", [{ sectionId: "s-1", state: "done", text: "Acme Ltd." }, failed], [], ["Rent (not drafted — left out)"], []],
    ["a failed redraft", [{ sectionId: "s-1", state: "done", text: "Acme Ltd." }, failedOverText], [], ["Rent (the text of an earlier run is kept)"], []],
    ["a stopped redraft of the lawyer's text", [{ sectionId: "s-1", state: "done", text: "Acme Ltd." }, stoppedOverMine], [], ["Rent (the text you wrote is kept)"], []],
    ["a section never drafted", [done], [], ["Rent (not drafted — left out)"], []],
    ["an open marker", [done, { sectionId: "s-2", state: "done", text: "Rent." }], [marker], [], ["1. Lawyer to confirm: The Tenant is [LAWYER TO CONFIRM: the tenant's name]."]],
    ["both", [done, failedOverText], [marker], ["Rent (the text of an earlier run is kept)"], ["1. Lawyer to confirm"]],
  ])("asks first with %s, naming what the file holds: Go back is the default and writes nothing, Export anyway writes the file", async (_, contents, warnings, sectionsNamed, markersShown) => {
    const numbered = contents.flatMap((c, i) => (c.text !== undefined ? [{ number: `${i + 1}.`, text: c.text }] : []));
    const { bridge } = backend(
      { draft: draft(two), sectionsContent: contents, warnings, numbered },
      { "plugin:dialog|save": () => "/home/l/Lease.docx", export_draft: () => null },
    );
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(await screen.findByTestId("draft-export"));
    const dialog = await screen.findByTestId("confirm-dialog");
    expect(within(dialog).getByTestId("confirm-ok")).toHaveTextContent("Export anyway");
    expect(within(dialog).getByTestId("confirm-cancel")).toHaveTextContent("Go back");
    if (sectionsNamed.length > 0) {
      const named = within(dialog).getAllByRole("listitem").filter((li) => li.closest('[data-testid="export-unfinished-sections"]'));
      expect(named.map((li) => li.textContent)).toEqual(sectionsNamed);
    } else expect(within(dialog).queryByTestId("export-unfinished-sections")).toBeNull();
    if (markersShown.length > 0) {
      for (const words of markersShown) expect(within(dialog).getByTestId("export-open-markers")).toHaveTextContent(words);
    } else expect(within(dialog).queryByTestId("export-open-markers")).toBeNull();

    // Enter takes the answer at hand, which goes back.
    expect(within(dialog).getByTestId("confirm-cancel")).toHaveFocus();
    await user.keyboard("{Enter}");
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
    expect(bridge.calls("plugin:dialog|save")).toEqual([]);
    expect(focusMark("draft-export")).toHaveFocus();

    await user.click(screen.getByTestId("draft-export"));
    await user.click(within(await screen.findByTestId("confirm-dialog")).getByTestId("confirm-ok"));
    expect(await screen.findByTestId("draft-exported")).toHaveTextContent("Saved as /home/l/Lease.docx");
    expect(bridge.calls("export_draft")).toEqual([{ draftId: D, path: "/home/l/Lease.docx" }]);
  });
});

describe("draft brief and sections", () => {
  it("adds a section after asking for what it lacks, and saves the brief", async () => {
    const { bridge, state } = backend({ draft: draft(two), sectionsContent: [], warnings: [], numbered: [] }, {
      add_section: (a) => {
        const added = { id: "s-3", title: a.title as string, brief: a.brief as string };
        state.view = { ...state.view, draft: draft([...two, added]) };
        return added;
      },
      set_draft_brief: (a) => {
        state.view = { ...state.view, draft: draft(state.view.draft.sections, { brief: a.brief as string }) };
        return null;
      },
    });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    const form = await screen.findByTestId("add-section");
    await user.click(within(form).getByTestId("section-add"));
    expect(within(form).getByTestId("section-title-message")).toHaveTextContent("Give the section a title.");
    expect(within(form).getByTestId("section-brief-message")).toHaveTextContent("Say what the section should cover.");
    expect(within(form).getByTestId("section-title-input")).toHaveFocus();
    expect(bridge.calls("add_section")).toEqual([]);

    await user.type(within(form).getByTestId("section-title-input"), "Term");
    await user.type(within(form).getByTestId("section-brief-input"), "Five years from completion");
    await user.click(within(form).getByTestId("section-add"));
    await waitFor(() => expect(screen.getAllByTestId("draft-section")).toHaveLength(3));
    expect(bridge.calls("add_section")).toEqual([{ draftId: D, title: "Term", brief: "Five years from completion" }]);
    expect(within(form).getByTestId("section-title-input")).toHaveValue("");

    const brief = screen.getByTestId("draft-brief-input");
    await user.type(brief, "A 5-year lease of office space");
    await user.click(screen.getByTestId("draft-brief-save"));
    await waitFor(() => expect(bridge.calls("set_draft_brief")).toEqual([{ draftId: D, brief: "A 5-year lease of office space" }]));
    await waitFor(() => expect(screen.getByTestId("draft-brief-save")).toBeDisabled());
  });

  it("edits a section's title and brief, writes its text anew, and removes it after asking", async () => {
    const { bridge, state } = backend(
      { draft: draft(two), sectionsContent: [{ sectionId: "s-2", state: "done", text: "Rent is £100." }], warnings: [], numbered: [] },
      {
        edit_section: (a) => {
          state.view = { ...state.view, draft: draft([two[0], { id: "s-2", title: a.title as string, brief: a.brief as string }]) };
          return null;
        },
        edit_section_text: (a) => {
          state.view = { ...state.view, sectionsContent: [{ sectionId: "s-2", state: "done", text: a.text as string }] };
          return null;
        },
        remove_section: () => {
          state.view = { ...state.view, draft: draft([state.view.draft.sections[1]]) };
          return null;
        },
      },
    );
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await screen.findAllByTestId("draft-section");

    await user.click(within(section("s-2")).getByTestId("section-edit"));
    const title = within(section("s-2")).getByTestId("section-title-input");
    await user.clear(title);
    await user.click(within(section("s-2")).getByTestId("section-save"));
    expect(within(section("s-2")).getByTestId("section-title-message")).toHaveTextContent("Give the section a title.");
    await user.type(title, "Rent and review");
    await user.click(within(section("s-2")).getByTestId("section-save"));
    await waitFor(() => expect(section("s-2")).toHaveTextContent("Rent and review"));
    expect(bridge.calls("edit_section")).toEqual([{ draftId: D, sectionId: "s-2", title: "Rent and review", brief: "Amount and payment dates" }]);

    await user.click(within(section("s-2")).getByTestId("section-edit-text"));
    const text = within(section("s-2")).getByTestId("section-text-input");
    expect(text).toHaveValue("Rent is £100.");
    await waitFor(() => expect(text).toHaveFocus());
    await user.clear(text);
    await user.click(within(section("s-2")).getByTestId("section-text-save"));
    expect(within(section("s-2")).getByTestId("section-text-message")).toHaveTextContent("Write the section's text, or remove the section instead.");
    await user.type(text, "Rent is £120, reviewed yearly.");
    await user.click(within(section("s-2")).getByTestId("section-text-save"));
    await waitFor(() => expect(within(section("s-2")).getByTestId("section-text")).toHaveTextContent("Rent is £120, reviewed yearly."));
    await waitFor(() => expect(focusMark("section-edit-text", section("s-2"))).toHaveFocus());
    expect(bridge.calls("edit_section_text")).toEqual([{ draftId: D, sectionId: "s-2", text: "Rent is £120, reviewed yearly." }]);

    await user.click(within(section("s-1")).getByTestId("section-remove"));
    await user.click(screen.getByTestId("confirm-cancel"));
    expect(bridge.calls("remove_section")).toEqual([]);
    await user.click(within(section("s-1")).getByTestId("section-remove"));
    await user.click(screen.getByTestId("confirm-ok"));
    await waitFor(() => expect(screen.getAllByTestId("draft-section")).toHaveLength(1));
    expect(bridge.calls("remove_section")).toEqual([{ draftId: D, sectionId: "s-1" }]);
  });

  it("shows the backend's refusal beside the section", async () => {
    backend({ draft: draft(two), sectionsContent: [], warnings: [], numbered: [] }, {
      edit_section: () => Promise.reject("a section title must be at most 200 characters"),
    });
    const user = userEvent.setup();
    render(<DraftScreen matterId={M} id={D} />);
    await user.click(within((await screen.findAllByTestId("draft-section"))[0]).getByTestId("section-edit"));
    await user.click(within(section("s-1")).getByTestId("section-save"));
    expect(await within(section("s-1")).findByRole("alert")).toHaveTextContent("a section title must be at most 200 characters");
  });
});

describe("drafts of a matter", () => {

  it("lists the drafts and creates one by its title, then opens it", async () => {
    const { calls } = installBridge({
      get_matter: () => summary,
      list_drafts: () => [draft(two, { id: "dr-0", title: "Heads of terms" })],
      create_draft: (a) => draft([], { id: "dr-new", title: a.title as string }),
    });
    const user = userEvent.setup();
    render(<DraftsList matterId={M} />);
    const rows = await screen.findAllByTestId("draft-row");
    expect(rows.map((r) => r.textContent)).toEqual([expect.stringContaining("Heads of terms2")]);

    await user.click(screen.getByTestId("draft-create"));
    expect(screen.getByTestId("draft-title-message")).toHaveTextContent("Give the draft a title.");
    expect(calls("create_draft")).toEqual([]);
    await user.type(screen.getByTestId("draft-title-input"), "Lease of Unit 4");
    await user.click(screen.getByTestId("draft-create"));
    await waitFor(() => expect(parseRoute(window.location.hash)).toEqual({ name: "draft", matterId: M, id: "dr-new" }));
    expect(calls("create_draft")).toEqual([{ matterId: M, title: "Lease of Unit 4" }]);
  });
});

describe("the draft of a closed matter", () => {
  it("disables drafting, saying why, while the export stays open", async () => {
    backend(
      { draft: draft(two), sectionsContent: [], warnings: [], numbered: [] },
      { get_matter: () => ({ ...summary, matter: { ...summary.matter, status: "closed" } }) },
    );
    render(<DraftScreen matterId={M} id={D} />);
    const note = await screen.findByTestId("closed-matter-note");
    expect(note).toHaveTextContent("This matter is closed — reopen it to work on it.");
    expect(screen.getByTestId("draft-run")).toBeDisabled();
    expect(screen.getByTestId("draft-run")).toHaveAccessibleDescription(note.textContent!);
    expect(screen.getByTestId("draft-export")).toBeEnabled();
  });
});
