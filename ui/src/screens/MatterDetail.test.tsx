import { describe, expect, it } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MatterDetail } from "./MatterDetail";
import { installBridge, type Handlers } from "../test/fakeBridge";
import { focusMark } from "../test/focusMark";
import type { ChatMessage, Document, FileEntry, MatterSummary, ReviewRow, TabularTable } from "../api/types";
import { App } from "../App";

const MATTER = "m-1";

function summary(trustedRoot?: string): MatterSummary {
  return {
    matter: {
      id: MATTER, matterNumber: "MAT-2026-001", title: "Lease review", client: "Acme", governingLaw: "GB-EW",
      jurisdictions: ["GB-EW"], status: "active", openedOn: "2026-01-01T00:00:00Z", lastActivity: "2026-01-01T00:00:00Z",
      ...(trustedRoot ? { trustedRoot } : {}),
    },
    documentCount: 0, flaggedCitationCount: 0,
  };
}

const file = (name: string, kind: FileEntry["kind"], sizeBytes = 2048): FileEntry => ({ name, sizeBytes, modifiedAt: "2026-02-01T10:00:00Z", kind });

function doc(id: string, title: string, extraction?: Document["extraction"]): Document {
  return {
    id, matterId: MATTER, title, kind: title.endsWith(".pdf") ? "pdf" : "docx", sourcePath: title, sizeBytes: 4096,
    attachedAt: "2026-02-02T10:00:00Z", ...(extraction ? { extraction } : {}),
  };
}

function backend(overrides: Handlers = {}, root?: string) {
  const state = { root, documents: [] as Document[] };
  const bridge = installBridge({
    get_matter: () => summary(state.root),
    list_documents: () => state.documents,
    get_document: (a) => state.documents.find((d) => d.id === a.documentId) ?? Promise.reject(`document not found: ${a.documentId}`),
    list_matter_files: () => (state.root ? [file("b.pdf", "pdf"), file("a.docx", "docx"), file("sums.xlsx", "xlsx")] : []),
    list_matter_subfolders: () => [],
    list_review_rows: () => [],
    list_tables: () => [],
    list_workflows: () => [],
    list_drafts: () => [],
    get_chat_thread: () => [],
    ...overrides,
  });
  return { bridge, state };
}

describe("matter folder", () => {
  it("trusts the folder chosen in the desktop dialog, then lists its files", async () => {
    const { bridge, state } = backend({
      "plugin:dialog|open": () => "/home/l/Lease",
      trust_matter_directory: (a) => {
        state.root = a.path as string;
        return null;
      },
    });
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    await user.click(await screen.findByTestId("trust-folder"));

    const rows = await within(await screen.findByTestId("folder-files")).findAllByTestId("file-row");
    expect(bridge.calls("plugin:dialog|open")).toEqual([{ directory: true, title: "Choose the matter's folder" }]);
    expect(bridge.calls("trust_matter_directory")).toEqual([{ matterId: MATTER, path: "/home/l/Lease" }]);
    expect(screen.getByTestId("trusted-folder")).toHaveTextContent("/home/l/Lease");
    expect(rows.map((r) => r.dataset.name)).toEqual(["a.docx", "b.pdf", "sums.xlsx"]);
    expect(within(rows[1]).getByText("2 KB")).toBeInTheDocument();
    expect(within(rows[2]).queryByTestId("file-attach")).not.toBeInTheDocument();
  });

  it("does nothing when the dialog is cancelled, and shows a refused folder in the backend's words", async () => {
    let answer: string | null = null;
    const { bridge } = backend({
      "plugin:dialog|open": () => answer,
      trust_matter_directory: () => Promise.reject("the trusted folder could not be opened: Permission denied (os error 13)"),
    });
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    await user.click(await screen.findByTestId("trust-folder"));
    await waitFor(() => expect(screen.getByTestId("trust-folder")).toBeEnabled());
    expect(bridge.calls("trust_matter_directory")).toHaveLength(0);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    answer = "/root/secret";
    await user.click(screen.getByTestId("trust-folder"));
    expect(await screen.findByRole("alert")).toHaveTextContent("the trusted folder could not be opened: Permission denied (os error 13)");
  });

  it("attaches one file or all of them and shows what happened to each", async () => {
    const { bridge, state } = backend(
      {
        attach_document: (a) => {
          // Attached at the size the folder lists it with.
          state.documents = [{ ...doc("d-1", a.sourcePath as string), sizeBytes: 2048 }];
          return "d-1";
        },
        attach_all_documents: () => ({
          attached: 0, skipped: 2, failed: [{ sourcePath: "a.docx", error: "a.docx is already attached to this matter" }],
        }),
      },
      "/home/l/Lease",
    );
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    const rows = await screen.findAllByTestId("file-row");
    await user.click(within(rows[1]).getByTestId("file-attach"));
    expect(await within(rows[1]).findByTestId("file-attached")).toBeInTheDocument();
    expect(bridge.calls("attach_document")).toEqual([{ matterId: MATTER, sourcePath: "b.pdf" }]);
    expect(await screen.findAllByTestId("document-row")).toHaveLength(1);

    await user.click(screen.getByTestId("attach-all"));
    const outcome = await screen.findByTestId("attach-all-outcome");
    expect(outcome).toHaveAttribute("data-tone", "error");
    expect(outcome).toHaveTextContent("No files attached");
    expect(outcome).toHaveTextContent("2 skipped");
    expect(within(outcome).getByTestId("attach-failure")).toHaveTextContent("a.docx — a.docx is already attached to this matter");
    expect(bridge.calls("attach_all_documents")).toEqual([{ matterId: MATTER }]);
    expect(bridge.calls("list_documents").length).toBeGreaterThanOrEqual(3);
  });
});

describe("the matter's details", () => {
  // The read model moves the instant only when the details are edited: named so, it cannot read as the matter's last work.
  it("names the details' instant for what it is", async () => {
    backend({ get_matter: () => ({ ...summary(), matter: { ...summary().matter, lastActivity: "2026-03-04T10:00:00Z" } }) });
    render(<MatterDetail id={MATTER} />);
    const term = await screen.findByText("Details last changed");
    expect(term.tagName).toBe("DT");
    expect(term.nextElementSibling?.textContent).toMatch(/2026/);
    expect(screen.queryByText("Last activity")).toBeNull();
  });
});

describe("matter documents", () => {
  it("reads a document's text, then shows the state read back", async () => {
    const { bridge, state } = backend({
      extract_document: () => {
        state.documents = [doc("d-1", "lease.pdf", {
          pageCount: 3, extractedAt: "2026-02-03T10:00:00Z",
          outcome: { type: "failed", reason: "this PDF's text could not be read: bad xref" },
        })];
        return null;
      },
    });
    state.documents = [doc("d-1", "lease.pdf")];
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    const row = await screen.findByTestId("document-row");
    expect(within(row).getByTestId("extraction-state")).toHaveAttribute("data-state", "none");
    expect(within(row).getByTestId("document-open")).toHaveAttribute("href", "#/matters/m-1/documents/d-1");

    await user.click(within(row).getByTestId("document-extract"));
    await waitFor(() => expect(within(screen.getByTestId("document-row")).getByTestId("extraction-state")).toHaveAttribute("data-state", "failed"));
    expect(screen.getByTestId("extraction-state")).toHaveTextContent("this PDF's text could not be read: bad xref");
    expect(bridge.calls("extract_document")).toEqual([{ documentId: "d-1" }]);
  });

  it("shows a failed reading command in the backend's words", async () => {
    const { state } = backend({ extract_document: () => Promise.reject("the file is no longer in the folder") });
    state.documents = [doc("d-1", "lease.pdf")];
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    await user.click(await screen.findByTestId("document-extract"));
    expect(await screen.findByRole("alert")).toHaveTextContent("the file is no longer in the folder");
  });

  it("detaches only after the in-page confirmation", async () => {
    const { bridge, state } = backend({
      detach_document: () => {
        state.documents = [];
        return null;
      },
    });
    state.documents = [doc("d-1", "lease.pdf")];
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    await user.click(await screen.findByTestId("document-detach"));
    expect(screen.getByRole("alertdialog")).toHaveTextContent("lease.pdf");
    await user.click(screen.getByTestId("confirm-cancel"));
    expect(bridge.calls("detach_document")).toHaveLength(0);

    await user.click(screen.getByTestId("document-detach"));
    await user.click(screen.getByTestId("confirm-ok"));
    expect(await screen.findByText("No documents attached yet")).toBeInTheDocument();
    expect(bridge.calls("detach_document")).toEqual([{ documentId: "d-1" }]);
    await waitFor(() => expect(bridge.calls("list_review_rows").length).toBeGreaterThanOrEqual(2));
  });

  it("lists review rows with their citation check", async () => {
    backend({
      list_review_rows: () => [
        {
          id: "r-1", matterId: MATTER, source: "(document no longer attached)", clause: "Rent", extractedValue: "£10,000", tableId: "t-1", tableName: "Leases",
          citation: { number: 1, label: "Lease §4", documentId: "d-9", span: "ten thousand pounds" }, verification: "not-found",
        },
      ],
    });
    render(<MatterDetail id={MATTER} />);
    const row = await screen.findByTestId("review-row");
    expect(row).toHaveTextContent("(document no longer attached)");
    expect(row).toHaveTextContent("ten thousand pounds");
    expect(row).toHaveTextContent("Quote not found");
  });

  it("shows a review row's quote found with words left out, greyed in the passage, and a quote too short to check", async () => {
    const cite = (span: string) => ({ number: 1, label: "Lease §4", documentId: "d-1", span });
    backend({
      list_review_rows: () => [
        {
          id: "r-1", matterId: MATTER, source: "lease.pdf", documentId: "d-1", clause: "Liability", extractedValue: "None", tableId: "t-1", tableName: "Leases",
          citation: cite("The Landlord shall … be liable"), verification: "verified",
          passage: [{ text: "The Landlord shall", leftOut: false }, { text: " not ", leftOut: true }, { text: "be liable", leftOut: false }],
        },
        {
          id: "r-2", matterId: MATTER, source: "lease.pdf", documentId: "d-1", clause: "Rent", extractedValue: "Quarterly", tableId: "t-1", tableName: "Leases",
          citation: cite("pay the rent"), verification: "not-found", tooShort: true,
        },
      ],
    });
    render(<MatterDetail id={MATTER} />);
    const rows = await screen.findAllByTestId("review-row");
    expect(rows.map((r) => [r.dataset.check, within(r).getByTestId("review-check").textContent])).toEqual([
      ["left-out", "Found, with words left out"],
      ["too-short", "Too short to check"],
    ]);
    expect(within(rows[0]).getByTestId("left-out")).toHaveTextContent("left out: not");
    expect(within(rows[0]).getByTestId("citation-passage")).toHaveTextContent("The Landlord shall not be liable");
    expect(within(rows[0]).getByTestId("left-out-words")).toHaveTextContent("not");
    expect(rows[1]).toHaveTextContent("pay the rent");
  });
});

describe("the review panel and the page's order", () => {
  const cite = (span: string) => ({ number: 1, label: "Lease §4", documentId: "d-1", span });
  const row = (id: string, extra: Partial<ReviewRow>): ReviewRow => ({
    id, matterId: MATTER, source: "a.pdf", documentId: "d-1", clause: "Term", extractedValue: "Five years",
    verification: "not-found", tableId: "t-1", tableName: "Key terms", ...extra,
  });
  const table = (id: string, name: string): TabularTable => ({
    id, matterId: MATTER, name, columns: [], createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z",
  });
  const answer = (id: string, status: ChatMessage["status"], citations: ChatMessage["citations"], error?: string): ChatMessage => ({
    id, matterId: MATTER, role: "assistant", content: "Five years [1]", status, citations, createdAt: "2026-01-01T00:00:00Z",
    ...(error ? { error } : {}),
  });

  it("groups what needs review per table and for the chat, collapsed, with their counts", async () => {
    backend({
      list_documents: () => [doc("d-1", "a.pdf"), doc("d-2", "b.pdf")],
      list_tables: () => [table("t-1", "Key terms"), table("t-2", "Parties")],
      get_grid: (a) => ({
        table: table(a.tableId as string, a.tableId === "t-1" ? "Key terms" : "Parties"),
        rowDocumentIds: ["d-1", "d-2"],
        cells:
          a.tableId === "t-1"
            ? [
                { rowDocumentId: "d-2", columnId: "c-1", state: "error", error: "the model did not answer" },
                { rowDocumentId: "d-2", columnId: "c-2", state: "error", error: "the model did not answer" },
              ]
            : [],
      }),
      list_review_rows: () => [
        row("r-1", { citation: cite("five years"), verification: "verified" }),
        row("r-2", {}),
        row("r-3", { citation: cite("ten years"), verification: "not-found", clause: "Break" }),
      ],
      get_chat_thread: () => [
        { id: "q-1", matterId: MATTER, role: "user", content: "Term?", status: "completed", citations: [], createdAt: "2026-01-01T00:00:00Z" },
        answer("a-1", "completed", [{ citation: cite("five years"), verification: "verified" }]),
        answer("a-2", "completed", [{ citation: cite("twelve years"), verification: "not-found" }]),
        answer("a-3", "failed", [], "the answer was interrupted"),
      ],
    });
    render(<MatterDetail id={MATTER} />);
    await waitFor(() => expect(screen.getAllByTestId("review-group")).toHaveLength(3));
    const groups = screen.getAllByTestId("review-group");
    expect(groups.map((g) => within(g).getByTestId("review-group-summary").textContent)).toEqual([
      "Key terms: 3 answers, 1 to review, 2 failed",
      "Parties: 0 answers, 0 to review, 0 failed",
      "Chat: 2 answers, 1 to review, 1 failed",
    ]);
    expect(groups.every((g) => !(g as HTMLDetailsElement).open)).toBe(true);
    // Only checked quotes are listed, those not found first; an answer without a quote is counted alone.
    expect(within(groups[0]).getAllByTestId("review-row").map((r) => r.dataset.check)).toEqual(["not-found", "verified"]);
    // A row's failed cells say their message once.
    expect(within(groups[0]).getAllByTestId("review-failed").map((f) => f.textContent)).toEqual(["b.pdf (2 cells): The model did not answer"]);
    expect(within(groups[2]).getByTestId("review-failed")).toHaveTextContent("The answer was interrupted");
    expect(within(groups[2]).getAllByTestId("review-check").map((c) => c.textContent)).toEqual(["Quote not found", "Quote found"]);
  });

  it("lets a keyboard user reach New table within 20 Tab presses on a matter of 63 documents and 480 answers", async () => {
    const documents = Array.from({ length: 63 }, (_, i) => doc(`d-${i}`, `Document ${i}.pdf`, { pageCount: 3, extractedAt: "2026-02-01T00:00:00Z", outcome: { type: "text", paragraphs: [] } }));
    installBridge({
      get_matter: () => ({ ...summary("/home/l/Room"), documentCount: 63 }),
      list_documents: () => documents,
      list_matter_files: () => documents.map((d) => file(d.title, "pdf")),
      list_tables: () => [table("t-1", "Key terms")],
      get_grid: () => ({ table: table("t-1", "Key terms"), rowDocumentIds: [], cells: [] }),
      list_review_rows: () =>
        Array.from({ length: 480 }, (_, i) => row(`r-${i}`, { documentId: `d-${i % 60}`, citation: cite(`quote ${i}`), verification: "verified" })),
      list_workflows: () => [],
      list_drafts: () => [],
      get_chat_thread: () => [],
      list_matters: () => [],
    });
    window.location.hash = `#/matters/${MATTER}`;
    const user = userEvent.setup();
    render(<App />);
    const name = await screen.findByTestId("table-create-name");
    await screen.findAllByTestId("review-group");
    (document.activeElement as HTMLElement | null)?.blur();
    let presses = 0;
    while (document.activeElement !== name && presses < 20) {
      await user.tab();
      presses++;
    }
    expect(name).toHaveFocus();
    expect(name).toHaveAccessibleName("New table");
  });

  it("reads the panel once more after a read on its way, however many cells end meanwhile, and shows the newest", async () => {
    let answered = 0;
    const held: (() => void)[] = [];
    const { bridge } = backend({
        list_tables: () => [table("t-1", "Key terms")],
        // Each read of the grid waits until the test lets it go.
        get_grid: () =>
          new Promise((resolve) => held.push(() => resolve({ table: table("t-1", "Key terms"), rowDocumentIds: [], cells: [] }))),
        list_review_rows: () => Array.from({ length: answered }, (_, i) => row(`r-${i}`, { citation: cite(`q ${i}`), verification: "verified" })),
    });
    const release = async () => {
      await waitFor(() => expect(held.length).toBeGreaterThan(0));
      held.splice(0).forEach((go) => go());
    };
    render(<MatterDetail id={MATTER} />);
    await release();
    await screen.findByText("Key terms: 0 answers, 0 to review, 0 failed");
    const before = bridge.calls("get_grid").length;

    for (let cell = 1; cell <= 40; cell++) {
      answered = cell;
      bridge.emit("table-cell-done", {});
    }
    await release();
    await release();
    await screen.findByText("Key terms: 40 answers, 0 to review, 0 failed");
    expect(bridge.calls("get_grid").length - before).toBe(2);
  });

  it("follows a run cell by cell from its events and reads the panel whole once, when its last cell ends", async () => {
    const columns = ["c-1", "c-2"];
    const working = ["d-1", "d-2"].flatMap((rowDocumentId) => columns.map((columnId) => ({ rowDocumentId, columnId, state: "generating" as const })));
    const { bridge } = backend({
      list_tables: () => [table("t-1", "Key terms")],
      get_grid: () => ({ table: table("t-1", "Key terms"), rowDocumentIds: ["d-1", "d-2"], cells: working }),
    });
    render(<MatterDetail id={MATTER} />);
    await screen.findByText("Key terms: 0 answers, 0 to review, 0 failed");
    const reads = () => [bridge.calls("get_grid").length, bridge.calls("list_review_rows").length, bridge.calls("get_chat_thread").length];
    const before = reads();

    bridge.emit("table-cell-done", { tableId: "t-1", cell: { rowDocumentId: "d-1", columnId: "c-1", state: "done", value: "12 months" } });
    await screen.findByText("Key terms: 1 answer, 0 to review, 0 failed");
    bridge.emit("table-cell-failed", { tableId: "t-1", rowDocumentId: "d-1", columnId: "c-2", error: "the reply named no column" });
    await screen.findByText("Key terms: 1 answer, 0 to review, 1 failed");
    bridge.emit("table-cell-done", { tableId: "t-1", cell: { rowDocumentId: "d-2", columnId: "c-1", state: "done", value: "Acme" } });
    await screen.findByText("Key terms: 2 answers, 0 to review, 1 failed");
    expect(reads()).toEqual(before);

    bridge.emit("table-cell-done", { tableId: "t-1", cell: { rowDocumentId: "d-2", columnId: "c-2", state: "done", value: "none" } });
    await waitFor(() => expect(reads()).toEqual(before.map((n) => n + 1)));
  });

  it("moves the focus to a part of the page from its in-page link", async () => {
    backend();
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    await user.click(await screen.findByTestId("jump-matter-review"));
    expect(document.getElementById("matter-review")).toHaveFocus();
  });
});

describe("the matter page's lists", () => {
  it("reads every unread document as many at once as the program reads, each row from its own answer, the list once at the end", async () => {
    const waiting = new Map<string, () => void>();
    const { bridge, state } = backend({
      extract_document: (a) =>
        new Promise((resolve) =>
          waiting.set(a.documentId as string, () => {
            state.documents = state.documents.map((d) =>
              d.id === a.documentId
                ? { ...d, extraction: { pageCount: 1, extractedAt: "2026-02-03T10:00:00Z", outcome: { type: "text", paragraphs: [] } } }
                : d,
            );
            resolve(null);
          }),
        ),
    });
    const unread = ["a", "b", "c", "d", "e", "f", "g"].map((n, i) => doc(`d-${i + 1}`, `${n}.pdf`));
    state.documents = [...unread, doc("d-8", "h.docx", { pageCount: 0, extractedAt: "2026-02-01T00:00:00Z", outcome: { type: "text", paragraphs: [] } })];
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    await user.click(await screen.findByTestId("read-all"));

    const rows = () => screen.getAllByTestId("document-row");
    const work = (i: number) => within(rows()[i]).queryByTestId("document-work")?.textContent;
    await waitFor(() => expect(waiting.size).toBe(5));
    expect([0, 1, 2, 3, 4].map(work)).toEqual(Array(5).fill("Reading the text…"));
    expect([5, 6].map(work)).toEqual(["Waiting to be read", "Waiting to be read"]);
    expect(work(7)).toBeUndefined();
    expect(within(rows()[7]).getByTestId("document-extract")).not.toHaveAttribute("aria-disabled", "true");
    expect(screen.getByTestId("trust-folder")).toBeEnabled();
    const listed = bridge.calls("list_documents").length;

    // The third reading ends first: its row shows it, and the next in line starts.
    waiting.get("d-3")!();
    await waitFor(() => expect(work(5)).toBe("Reading the text…"));
    expect(within(rows()[2]).getByTestId("extraction-state")).toHaveAttribute("data-state", "text");
    expect(within(rows()[0]).queryByTestId("extraction-state")).not.toBeInTheDocument();
    expect(bridge.calls("get_document")).toEqual([{ documentId: "d-3", withParagraphs: false }]);
    expect(bridge.calls("list_documents")).toHaveLength(listed);

    for (const id of ["d-1", "d-2", "d-4", "d-5", "d-6"]) waiting.get(id)!();
    await waitFor(() => expect(waiting.size).toBe(7));
    waiting.get("d-7")!();
    await waitFor(() => expect(screen.queryByTestId("read-all")).not.toBeInTheDocument());
    expect(bridge.calls("extract_document").map((a) => a.documentId)).toEqual(unread.map((d) => d.id));
    expect(bridge.calls("list_documents")).toHaveLength(listed + 1);
    expect(bridge.calls("list_documents").every((a) => a.withParagraphs === false)).toBe(true);
    // With nothing left to read the button goes, and the list's heading keeps the focus.
    await waitFor(() => expect(screen.getByRole("heading", { name: "Documents" })).toHaveFocus());
  });

  it("keeps each row's own reading when the list is read again while \"Read all\" goes on", async () => {
    const waiting = new Map<string, () => void>();
    const read = (id: string, at: string) => (d: Document) =>
      d.id === id ? { ...d, extraction: { pageCount: 1, extractedAt: at, outcome: { type: "text" as const, paragraphs: [] } } } : d;
    const { bridge, state } = backend({
      extract_document: (a) =>
        new Promise((resolve) =>
          waiting.set(a.documentId as string, () => {
            state.documents = state.documents.map(read(a.documentId as string, "2026-02-03T10:00:00Z"));
            resolve(null);
          }),
        ),
    });
    state.documents = [doc("d-1", "a.pdf"), doc("d-2", "b.pdf"), doc("d-3", "c.pdf")];
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    await user.click(await screen.findByTestId("read-all"));
    await waitFor(() => expect(waiting.size).toBe(3));
    const textState = (i: number) => within(screen.getAllByTestId("document-row")[i]).queryByTestId("extraction-state")?.getAttribute("data-state");

    waiting.get("d-1")!();
    await waitFor(() => expect(textState(0)).toBe("text"));
    // A list read now has the second unread; its reading ends after, and its row keeps it.
    const listed = bridge.calls("list_documents").length;
    bridge.emit("data-ready", {});
    await waitFor(() => expect(bridge.calls("list_documents")).toHaveLength(listed + 1));
    waiting.get("d-2")!();
    await waitFor(() => expect(textState(1)).toBe("text"));
    expect(textState(0)).toBe("text");
    expect(within(screen.getAllByTestId("document-row")[2]).getByTestId("document-work")).toHaveTextContent("Reading the text…");

    // A later reading in a list wins over the row read before it.
    state.documents = state.documents.map(read("d-1", "2026-02-04T10:00:00.5Z"));
    waiting.get("d-3")!();
    await waitFor(() => expect(screen.queryByTestId("read-all")).not.toBeInTheDocument());
    await waitFor(() => expect(textState(2)).toBe("text"));
    const times = screen.getAllByTestId("document-row").map((r) => within(r).getByTestId("extraction-state").querySelector("time")?.getAttribute("datetime"));
    expect(times).toEqual(["2026-02-04T10:00:00.5Z", "2026-02-03T10:00:00Z", "2026-02-03T10:00:00Z"]);
  });

  it("marks a document whose file is gone from the folder or changed since attach", async () => {
    const { state } = backend({}, "/home/l/Lease");
    // The listing holds b.pdf at 2048 bytes and a.docx; the documents were attached at 4096.
    state.documents = [doc("d-1", "b.pdf"), doc("d-2", "gone.pdf"), { ...doc("d-3", "a.docx"), sizeBytes: 2048 }];
    render(<MatterDetail id={MATTER} />);
    await screen.findAllByTestId("file-row");
    await waitFor(() => expect(screen.getAllByTestId("document-row")[0]).toHaveAttribute("data-file-state", "changed"));
    const rows = screen.getAllByTestId("document-row");
    expect(rows.map((r) => r.dataset.fileState)).toEqual(["changed", "gone", "present"]);
    expect(within(rows[0]).getByTestId("document-file-state")).toHaveTextContent("Changed since attached");
    expect(within(rows[1]).getByTestId("document-file-state")).toHaveTextContent(
      "Not in the folder — if it was moved or renamed, attach it again under its new name and detach this one",
    );
    expect(within(rows[2]).queryByTestId("document-file-state")).not.toBeInTheDocument();
  });

  it("names the sub-folders the list leaves out, with their files, read again with the list", async () => {
    const held = { subFolders: [{ name: "Litigation", fileCount: 4 }, { name: "Customer contracts", fileCount: 7 }] };
    const { bridge } = backend({ list_matter_subfolders: () => held.subFolders }, "/home/l/Lease");
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    const note = await screen.findByTestId("folder-subfolders");
    expect(note).toHaveTextContent("2 sub-folders are not listed: Customer contracts (7 files), Litigation (4).");
    expect(note).toHaveTextContent("put the files this matter needs in its folder itself");
    expect(bridge.calls("list_matter_subfolders")[0]).toEqual({ matterId: MATTER });

    held.subFolders = [];
    await user.click(screen.getByTestId("folder-refresh"));
    await waitFor(() => expect(screen.queryByTestId("folder-subfolders")).not.toBeInTheDocument());
  });

  it("reads the folder again on Refresh and when the window gets the focus back", async () => {
    const { bridge } = backend({}, "/home/l/Lease");
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    await screen.findAllByTestId("file-row");
    const before = bridge.calls("list_matter_files").length;
    await user.click(screen.getByTestId("folder-refresh"));
    await waitFor(() => expect(bridge.calls("list_matter_files").length).toBe(before + 1));
    window.dispatchEvent(new Event("focus"));
    await waitFor(() => expect(bridge.calls("list_matter_files").length).toBe(before + 2));
  });

  it("says what happens to the attached documents before the folder is changed", async () => {
    const { bridge, state } = backend({ "plugin:dialog|open": () => null }, "/home/l/Lease");
    state.documents = [doc("d-1", "b.pdf"), doc("d-2", "a.docx")];
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    await screen.findAllByTestId("document-row");
    await user.click(screen.getByTestId("trust-folder"));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveTextContent("The 2 attached documents stay attached");
    expect(dialog).toHaveTextContent("only where that folder holds a file of the same name and size");
    await user.click(screen.getByTestId("confirm-cancel"));
    expect(bridge.calls("plugin:dialog|open")).toHaveLength(0);

    await user.click(screen.getByTestId("trust-folder"));
    await user.click(screen.getByTestId("confirm-ok"));
    await waitFor(() => expect(bridge.calls("plugin:dialog|open")).toEqual([{ directory: true, title: "Choose the matter's folder", defaultPath: "/home/l/Lease" }]));
    await waitFor(() => expect(focusMark("trust-folder")).toHaveFocus());
  });

  it("asks before trusting a home folder or the whole disk", async () => {
    let answer = "/home/lena";
    const { bridge } = backend({ "plugin:dialog|open": () => answer, trust_matter_directory: () => null });
    const user = userEvent.setup();
    render(<MatterDetail id={MATTER} />);
    await user.click(await screen.findByTestId("trust-folder"));
    expect(await screen.findByRole("alertdialog")).toHaveTextContent("/home/lena");
    await user.click(screen.getByTestId("confirm-cancel"));
    expect(bridge.calls("trust_matter_directory")).toHaveLength(0);

    answer = "/";
    await user.click(screen.getByTestId("trust-folder"));
    await user.click(await screen.findByTestId("confirm-ok"));
    await waitFor(() => expect(bridge.calls("trust_matter_directory")).toEqual([{ matterId: MATTER, path: "/" }]));
  });
});

describe("a closed matter's page", () => {
  it("disables attaching and reading, saying why beside them, and keeps the folder and detaching open", async () => {
    const closed = () => {
      const s = summary("/home/l/Lease");
      return { ...s, matter: { ...s.matter, status: "closed" } };
    };
    const { state } = backend({ get_matter: closed }, "/home/l/Lease");
    state.documents = [doc("d-1", "lease.pdf")];
    render(<MatterDetail id={MATTER} />);
    await screen.findAllByTestId("file-attach");
    const why = "This matter is closed — reopen it to work on it.";
    for (const id of ["attach-all", "file-attach", "read-all", "document-extract"]) {
      for (const control of screen.getAllByTestId(id)) {
        expect(control).toBeDisabled();
        expect(control).toHaveAccessibleDescription(why);
      }
    }
    expect(screen.getAllByTestId("closed-matter-note").map((n) => n.textContent)).toEqual([why, why]);
    expect(screen.getByTestId("trust-folder")).toBeEnabled();
    expect(screen.getByTestId("document-detach")).toBeEnabled();
  });
});
