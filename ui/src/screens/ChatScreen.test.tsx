import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ChatScreen } from "./ChatScreen";
import { installBridge, type Handlers } from "../test/fakeBridge";
import type { ChatMessage, Document, DocumentRow, MatterSummary } from "../api/types";
import { parseRoute } from "../router";
import { documentTokens } from "../domain/documents";

// Counted, to tell how often the scope's sizes walk the documents' texts.
vi.mock("../domain/documents", async (importOriginal) => {
  const real = await importOriginal<typeof import("../domain/documents")>();
  return { ...real, documentTokens: vi.fn(real.documentTokens) };
});

const M = "m-1";

const summary: MatterSummary = {
  matter: {
    id: M, matterNumber: "MAT-2026-007", title: "Unit 4 lease", client: "Acme", governingLaw: "GB-EW", jurisdictions: ["GB-EW"],
    status: "active", openedOn: "2026-01-01T00:00:00Z", lastActivity: "2026-01-01T00:00:00Z",
  },
  documentCount: 2, flaggedCitationCount: 0,
};

const text = (paragraphs: string[]): Document["extraction"] => ({
  pageCount: 1, extractedAt: "2026-02-01T00:00:00Z",
  outcome: { type: "text", paragraphs: paragraphs.map((t, index) => ({ page: 1, index, text: t })) },
});
const documents: Document[] = [
  { id: "d-1", matterId: M, title: "Lease.pdf", kind: "pdf", sourcePath: "Lease.pdf", sizeBytes: 10, attachedAt: "2026-02-01T00:00:00Z", extraction: text(["Rent is payable monthly."]) },
  {
    id: "d-2", matterId: M, title: "Deed scan.pdf", kind: "pdf", sourcePath: "Deed scan.pdf", sizeBytes: 10, attachedAt: "2026-02-02T00:00:00Z",
    extraction: { pageCount: 1, extractedAt: "2026-02-02T00:00:00Z", outcome: { type: "ocr", engine: "gemini/g", paragraphs: [{ page: 1, index: 0, text: "Signed." }] } },
  },
];

function msg(id: string, role: ChatMessage["role"], content: string, extra: Partial<ChatMessage> = {}): ChatMessage {
  return { id, matterId: M, role, content, status: "completed", citations: [], createdAt: "2026-03-01T09:00:00Z", ...extra };
}

function backend(overrides: Handlers = {}) {
  const state = { thread: [] as ChatMessage[], scope: ["d-1"] };
  const bridge = installBridge({
    get_matter: () => summary,
    list_documents: () => documents,
    get_chat_thread: () => state.thread,
    get_chat_scope: () => ({ matterId: M, documentIds: state.scope }),
    ...overrides,
  });
  return { bridge, state };
}

beforeEach(() => {
  window.location.hash = "";
});

// The chat opened and "When is rent due?" sent; the answer will come as "a-1".
async function askAboutRent() {
  const { bridge, state } = backend({
    send_chat_message: (a) => {
      state.thread = [msg("u-1", "user", a.content as string)];
      return "a-1";
    },
  });
  const user = userEvent.setup();
  render(<ChatScreen matterId={M} />);
  await user.type(await screen.findByTestId("chat-input"), "When is rent due?");
  await user.click(screen.getByTestId("chat-send"));
  return { bridge, state };
}

describe("chat", () => {
  it("grows the answer as tokens arrive, never shows the citations block, then shows the checked citations", async () => {
    const { bridge, state } = await askAboutRent();
    await waitFor(() => expect(bridge.calls("send_chat_message")).toEqual([{ matterId: M, content: "When is rent due?" }]));
    await waitFor(() => expect(screen.getByTestId("chat-input")).toHaveValue(""));

    const answer = () => screen.getAllByTestId("chat-message").find((m) => m.dataset.messageId === "a-1");
    // Before its first token the answer is already on its way.
    expect(answer()).toHaveAttribute("data-status", "streaming");
    expect(within(answer()!).getByRole("status")).toHaveTextContent("Answering…");
    const token = (t: string) => act(() => bridge.emit("chat-token", { matterId: M, messageId: "a-1", token: t }));
    token("Rent is payable ");
    expect(answer()).toHaveAttribute("data-status", "streaming");
    expect(within(answer()!).getByTestId("chat-text")).toHaveTextContent("Rent is payable");
    token("monthly [1].\n<<<CIT");
    expect(within(answer()!).getByTestId("chat-text").textContent).toBe("Rent is payable monthly [1].\n");
    // Another matter's tokens are not this chat's.
    act(() => bridge.emit("chat-token", { matterId: "m-2", messageId: "x", token: "elsewhere" }));
    expect(screen.queryByText(/elsewhere/)).toBeNull();

    const raw = "Rent is payable monthly [1].\n<<<CITATIONS>>>\n1\td-1\tpayable monthly\n<<<END CITATIONS>>>";
    state.thread = [
      msg("u-1", "user", "When is rent due?"),
      msg("a-1", "assistant", "Rent is payable monthly [1].", {
        citations: [
          { citation: { number: 1, label: "[1]", documentId: "d-1", span: "payable monthly" }, verification: "verified" },
          { citation: { number: 2, label: "[2]", documentId: "d-2", span: "Signed." }, verification: "verified-from-ocr" },
          { citation: { number: 3, label: "[3]", documentId: "d-9", span: "invented words" }, verification: "not-found" },
        ],
      }),
    ];
    act(() => bridge.emit("chat-completed", { matterId: M, message: msg("a-1", "assistant", raw) }));

    const citations = await within(answer()!).findAllByTestId("citation");
    expect(answer()).toHaveAttribute("data-status", "completed");
    expect(within(answer()!).getByTestId("chat-text").textContent).toBe("Rent is payable monthly [1].");
    expect(screen.queryByText(/CITATIONS/)).toBeNull();
    expect(citations.map((c) => [c.dataset.verification, within(c).getByTestId("citation-check").textContent])).toEqual([
      ["verified", "Quote found"],
      ["verified-from-ocr", "Quote found in transcribed text"],
      ["not-found", "Quote not found"],
    ]);
    // A citation of one of the matter's documents opens it on the quote, with the way back to the chat.
    const open = within(citations[0]).getByTestId("citation-open");
    expect(open).toHaveTextContent("Lease.pdf");
    expect(parseRoute(open.getAttribute("href")!)).toEqual({ name: "document", matterId: M, id: "d-1", quote: "payable monthly", from: "chat" });
    // A document that is not the matter's has nothing to open.
    expect(within(citations[2]).queryByTestId("citation-open")).toBeNull();
    expect(citations[2]).toHaveTextContent("A document that is not attached to this matter");
  });

  it("says for how long a provider asked to wait while the answer is on its way", async () => {
    const { bridge } = await askAboutRent();
    const answering = await screen.findByTestId("chat-answering");
    expect(answering).toHaveTextContent("Answering…");
    act(() => bridge.emit("provider-waiting", { id: "m-2", messageId: "x", seconds: 20, text: "not this chat" }));
    expect(screen.getByTestId("chat-answering")).toHaveTextContent("Answering…");
    act(() => bridge.emit("provider-waiting", { id: M, messageId: "a-1", seconds: 20, text: "Anthropic asked to wait 20 s…" }));
    expect(screen.getByTestId("chat-answering")).toHaveTextContent("Anthropic asked to wait 20 s…");
  });

  it("shows a quote found with words left out, and one too short to check, for what each is", async () => {
    const { state } = backend();
    state.thread = [
      msg("a-1", "assistant", "The landlord is not liable [1] and rent is due [2]; see also [3].", {
        citations: [
          {
            citation: { number: 1, label: "[1]", documentId: "d-1", span: "The Landlord shall … be liable" },
            verification: "verified",
            passage: [
              { text: "The Landlord shall", leftOut: false },
              { text: " not ", leftOut: true },
              { text: "be liable", leftOut: false },
            ],
          },
          { citation: { number: 2, label: "[2]", documentId: "d-1", span: "pay the rent" }, verification: "not-found", tooShort: true },
          { citation: { number: 3, label: "[3]", documentId: "d-1", span: "invented words" }, verification: "not-found" },
        ],
      }),
    ];
    render(<ChatScreen matterId={M} />);
    const citations = await screen.findAllByTestId("citation");
    expect(citations.map((c) => [c.dataset.verification, c.dataset.check, within(c).getByTestId("citation-check").textContent])).toEqual([
      ["verified", "left-out", "Found, with words left out"],
      ["not-found", "too-short", "Too short to check"],
      ["not-found", "not-found", "Quote not found"],
    ]);
    // The left-out word is named beside the citation and greyed in the document's passage.
    expect(within(citations[0]).getByTestId("left-out")).toHaveTextContent("left out: not");
    expect(within(citations[0]).getByTestId("citation-passage")).toHaveTextContent("The Landlord shall not be liable");
    expect(within(citations[0]).getAllByTestId("left-out-words").map((w) => w.textContent)).toEqual([" not "]);
    expect(within(citations[1]).queryByTestId("left-out")).toBeNull();
    expect(within(citations[1]).getByTestId("citation-check")).toHaveClass("verification-too-short");
    // In the answer: each marker as its check says, and only the invented one as not found.
    const answer = screen.getByTestId("chat-text");
    expect(within(answer).getByTestId("citation-left-out")).toHaveTextContent("[1] (found, with words left out: not)");
    expect(within(answer).getByTestId("citation-too-short")).toHaveTextContent("[2] (too short to check)");
    expect(within(answer).getAllByTestId("citation-not-found").map((m) => m.firstChild?.textContent)).toEqual(["[3]"]);
    // A citation found not opens its document saying so, with nothing marked; a found one opens on its quote.
    const opened = citations.map((c) => parseRoute(within(c).getByTestId("citation-open").getAttribute("href")!));
    expect(opened.map((r) => r.name === "document" && [r.quote, r.notFound ?? false])).toEqual([
      ["The Landlord shall … be liable", false],
      ["pay the rent", true],
      ["invented words", true],
    ]);
  });

  it("shows why an answer failed, with what had arrived, also when the chat log lacks the turn", async () => {
    const { bridge } = backend({ send_chat_message: () => "a-1" });
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    await user.type(await screen.findByTestId("chat-input"), "Summarise the lease");
    await user.click(screen.getByTestId("chat-send"));
    await waitFor(() => expect(bridge.calls("send_chat_message")).toHaveLength(1));
    act(() => bridge.emit("chat-token", { matterId: M, messageId: "a-1", token: "The lease" }));
    act(() =>
      bridge.emit("chat-failed", {
        matterId: M, error: "the connection to the provider was cut",
        message: msg("a-1", "assistant", "The lease", { status: "failed", error: "the connection to the provider was cut" }),
      }),
    );
    const failure = await screen.findByTestId("chat-failure");
    expect(failure).toHaveTextContent("The connection to the provider was cut");
    const answer = failure.closest("[data-testid='chat-message']")!;
    expect(answer).toHaveAttribute("data-status", "failed");
    expect(within(answer as HTMLElement).getByTestId("chat-text")).toHaveTextContent("The lease");
    // The thread was read again on the end of the answer.
    await waitFor(() => expect(bridge.calls("get_chat_thread").length).toBeGreaterThanOrEqual(3));
  });

  it("asks the failed question again from the failure, leaving the composer as it is", async () => {
    const { bridge, state } = backend({ send_chat_message: () => "a-2" });
    state.thread = [msg("u-1", "user", "Is there a break clause?"), msg("a-1", "assistant", "", { status: "failed", error: "anthropic is busy — try again in a minute" })];
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    await user.type(await screen.findByTestId("chat-input"), "draft a reply");
    await user.click(await screen.findByTestId("chat-retry"));
    await waitFor(() => expect(bridge.calls("send_chat_message")).toEqual([{ matterId: M, content: "Is there a break clause?" }]));
    expect(screen.getByTestId("chat-input")).toHaveValue("draft a reply");
  });

  it("shows an answer the last session left unfinished as interrupted, asked again once from Try again", async () => {
    const { bridge, state } = backend({ send_chat_message: () => "a-2" });
    state.thread = [
      msg("u-1", "user", "Summarise the termination rights"),
      msg("a-1", "assistant", "", { status: "failed", error: "the answer was interrupted" }),
    ];
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    expect(await screen.findByTestId("chat-failure")).toHaveTextContent("The answer was interrupted");
    await user.click(screen.getByTestId("chat-retry"));
    await waitFor(() => expect(bridge.calls("send_chat_message")).toEqual([{ matterId: M, content: "Summarise the termination rights" }]));
  });

  it("asks for a message before sending, and keeps it when the backend refuses", async () => {
    const { bridge } = backend({
      send_chat_message: () => Promise.reject("no model is selected for answering questions in chat"),
    });
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    const input = await screen.findByTestId("chat-input");
    await user.type(input, "   ");
    await user.click(screen.getByTestId("chat-send"));
    expect(screen.getByTestId("chat-input-message")).toHaveTextContent("Write a message first.");
    expect(input).toHaveFocus();
    expect(bridge.calls("send_chat_message")).toEqual([]);

    await user.clear(input);
    // Ctrl+Enter sends too.
    await user.type(input, "Is there a break clause?{Control>}{Enter}{/Control}");
    expect(await screen.findByRole("alert")).toHaveTextContent("no model is selected for answering questions in chat");
    expect(input).toHaveValue("Is there a break clause?");
    expect(screen.queryByTestId("chat-input-message")).toBeNull();
  });

  it("marks an answer that is not whole, as it ends and when the thread is read later", async () => {
    const cut = "the answer was cut off at the model's output limit";
    const { bridge } = backend({ send_chat_message: () => "a-1" });
    const user = userEvent.setup();
    const { unmount } = render(<ChatScreen matterId={M} />);
    await user.type(await screen.findByTestId("chat-input"), "Summarise the lease");
    await user.click(screen.getByTestId("chat-send"));
    await waitFor(() => expect(bridge.calls("send_chat_message")).toHaveLength(1));
    act(() => bridge.emit("chat-completed", { matterId: M, message: msg("a-1", "assistant", "The lease runs", { notice: cut }) }));
    const shown = await screen.findByTestId("chat-notice");
    expect(shown).toHaveTextContent(`Note: ${cut}`);
    expect(shown.closest("[data-testid='chat-message']")).toHaveAttribute("data-status", "completed");
    unmount();

    const { state } = backend();
    state.thread = [
      msg("u-1", "user", "Hello"),
      msg("a-1", "assistant", "", { notice: "the model declined to answer" }),
      msg("u-2", "user", "And now?"),
      msg("a-2", "assistant", "A whole answer"),
    ];
    render(<ChatScreen matterId={M} />);
    const notices = await screen.findAllByTestId("chat-notice");
    expect(notices.map((n) => n.textContent)).toEqual(["Note: the model declined to answer"]);
  });

  it("shows a stored failed turn with its reason", async () => {
    const { state } = backend();
    state.thread = [msg("u-1", "user", "Hello"), msg("a-1", "assistant", "", { status: "failed", error: "the provider answered 529" })];
    render(<ChatScreen matterId={M} />);
    const failure = await screen.findByTestId("chat-failure");
    expect(failure).toHaveTextContent("The provider answered 529");
    expect(within(failure).getByRole("button", { name: "Try again" })).toBeInTheDocument();
  });
});

describe("chat scope", () => {
  const scopeCalls = (bridge: ReturnType<typeof backend>["bridge"]) => bridge.calls("set_chat_scope").map((c) => c.documentIds);

  it("records each tick as it is made, in the matter's order, with no choice left unsaved", async () => {
    const { bridge, state } = backend({
      set_chat_scope: (a) => {
        state.scope = a.documentIds as string[];
        return null;
      },
    });
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    const scope = await screen.findByTestId("chat-scope");
    // The documents may be listed before the saved scope has arrived to tick them.
    const ticks = () =>
      within(scope).getAllByTestId("scope-document").map((b) => [b.dataset.documentId, (b as HTMLInputElement).checked]);
    await waitFor(() => expect(ticks()).toEqual([["d-1", true], ["d-2", false]]));
    const boxes = within(scope).getAllByTestId("scope-document");
    // A transcribed scan says what it is.
    expect(scope).toHaveTextContent("Text transcribed from scans");
    expect(within(scope).queryByText("Save the choice")).toBeNull();

    await user.click(boxes[1]);
    await waitFor(() => expect(scopeCalls(bridge)).toEqual([["d-1", "d-2"]]));
    await user.click(boxes[0]);
    await waitFor(() => expect(scopeCalls(bridge).at(-1)).toEqual(["d-2"]));
    expect(ticks()).toEqual([["d-1", false], ["d-2", true]]);

    // None ticked: the chat answers without documents, and says so.
    await user.click(boxes[1]);
    expect(scope).toHaveTextContent("With no document ticked");
    await waitFor(() => expect(scopeCalls(bridge).at(-1)).toEqual([]));
  });

  it("ticks all or none of the documents the filter shows", async () => {
    const many: Document[] = ["NDA - Harrow Ltd.docx", "NDA - Bellweather.docx", "Lease.pdf"].map((title, i) => ({
      ...documents[0], id: `n-${i}`, title, sourcePath: title,
    }));
    const { bridge } = backend({ list_documents: () => many, set_chat_scope: () => null });
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    const scope = await screen.findByTestId("chat-scope");
    const names = () => within(scope).getAllByTestId("scope-document").map((b) => b.dataset.documentId);
    await waitFor(() => expect(names()).toEqual(["n-0", "n-1", "n-2"]));

    await user.click(within(scope).getByTestId("scope-all"));
    await waitFor(() => expect(scopeCalls(bridge).at(-1)).toEqual(["n-0", "n-1", "n-2"]));
    await user.type(within(scope).getByTestId("scope-filter"), "nda");
    expect(names()).toEqual(["n-0", "n-1"]);
    await user.click(within(scope).getByTestId("scope-none"));
    // The hidden lease stays ticked.
    await waitFor(() => expect(scopeCalls(bridge).at(-1)).toEqual(["n-2"]));
    await user.clear(within(scope).getByTestId("scope-filter"));
    await user.type(within(scope).getByTestId("scope-filter"), "zzz");
    expect(within(scope).queryAllByTestId("scope-document")).toEqual([]);
    expect(scope).toHaveTextContent("No document's name holds “zzz”.");
  });

  it("sends a question only once the ticks before it are recorded", async () => {
    const order: string[] = [];
    let release: () => void = () => {};
    const { bridge } = backend({
      set_chat_scope: (a) =>
        new Promise((resolve) => {
          release = () => {
            order.push(`scope ${JSON.stringify(a.documentIds)}`);
            resolve(null);
          };
        }),
      send_chat_message: () => {
        order.push("send");
        return "a-1";
      },
    });
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    const boxes = await screen.findAllByTestId("scope-document");
    await waitFor(() => expect((boxes[0] as HTMLInputElement).checked).toBe(true));
    await user.click(boxes[0]);
    await user.type(screen.getByTestId("chat-input"), "Does Harrow owe us anything?");
    await user.click(screen.getByTestId("chat-send"));
    expect(await screen.findByTestId("scope-recording")).toBeInTheDocument();
    expect(bridge.calls("send_chat_message")).toHaveLength(0);
    act(() => release());
    await waitFor(() => expect(bridge.calls("send_chat_message")).toHaveLength(1));
    expect(order).toEqual(["scope []", "send"]);
  });

  it("shows the model's window beside the total, when its provider lists it", async () => {
    backend({
      list_model_roles: () => [{ role: "conversation", provider: "anthropic", model: "claude-x", source: "pinned", dispatched: true }],
      list_provider_models: () => [{ id: "other" }, { id: "claude-x", contextWindow: 262144 }],
    });
    render(<ChatScreen matterId={M} />);
    const size = await screen.findByTestId("scope-size");
    await waitFor(() => expect(size.textContent).toMatch(/^The ticked documents come to about \d+ tokens of 262,144 for this model\.$/));
  });

  it("sizes the documents as they are read, not again at every token of an answer", async () => {
    const { bridge } = await askAboutRent();
    expect(await screen.findByTestId("scope-size")).toHaveTextContent(/^The ticked documents come to about \d+ tokens/);
    vi.mocked(documentTokens).mockClear();
    for (let n = 0; n < 20; n++) act(() => bridge.emit("chat-token", { matterId: M, messageId: "a-1", token: `piece ${n} ` }));
    expect(screen.getAllByTestId("chat-text").at(-1)).toHaveTextContent("piece 19");
    expect(documentTokens).not.toHaveBeenCalled();
  });

  it("offers to untick the documents a refusal names and ask again", async () => {
    const refusal =
      "the documents in scope are too long for the model chosen for chat (about 1,169,000 tokens; the model takes 262,144) — " +
      "leave out Lease.pdf (about 900,000 tokens) in the scope panel to ask about the rest";
    const { bridge, state } = backend({
      set_chat_scope: (a) => {
        state.scope = a.documentIds as string[];
        return null;
      },
      send_chat_message: () => (state.scope.includes("d-1") ? Promise.reject(refusal) : "a-1"),
    });
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    await user.type(await screen.findByTestId("chat-input"), "What is the rent?");
    await user.click(screen.getByTestId("chat-send"));
    const untick = await screen.findByTestId("chat-untick-and-ask");
    expect(screen.getByRole("alert")).toHaveTextContent("leave out Lease.pdf");
    await user.click(untick);
    await waitFor(() => expect(bridge.calls("send_chat_message")).toHaveLength(2));
    expect(scopeCalls(bridge)).toEqual([[]]);
    expect(bridge.calls("send_chat_message")[1]).toEqual({ matterId: M, content: "What is the rent?" });
    expect((screen.getAllByTestId("scope-document")[0] as HTMLInputElement).checked).toBe(false);
    await waitFor(() => expect(screen.queryByTestId("chat-untick-and-ask")).toBeNull());
  });

  it("asks before a large request to a model of unknown limit, and sends it anyway when told to", async () => {
    const question = "about 1,162,000 tokens to gpt-5-chat-latest, whose limit this program does not know — send anyway?";
    const { bridge } = backend({ send_chat_message: (a) => (a.sendAnyway === true ? "a-1" : Promise.reject(question)) });
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    await user.type(await screen.findByTestId("chat-input"), "What is the rent?");
    await user.click(screen.getByTestId("chat-send"));
    const anyway = await screen.findByTestId("chat-send-anyway");
    expect(screen.getByRole("alert")).toHaveTextContent("whose limit this program does not know");
    await user.click(anyway);
    await waitFor(() => expect(bridge.calls("send_chat_message")).toHaveLength(2));
    expect(bridge.calls("send_chat_message")[0]).toEqual({ matterId: M, content: "What is the rent?" });
    expect(bridge.calls("send_chat_message")[1]).toEqual({ matterId: M, content: "What is the rent?", sendAnyway: true });
    await waitFor(() => expect(screen.queryByTestId("chat-send-anyway")).toBeNull());
  });

  it("unticks in one press as many of the largest documents as the refusal counts, names them, and asks", async () => {
    const sizes = [40_000, 300_000, 120_000, 250_000, 90_000];
    const rows: DocumentRow[] = sizes.map((tokens, i) => ({
      id: `r-${i}`, matterId: M, title: `Deed ${i}.pdf`, kind: "pdf", sourcePath: `Deed ${i}.pdf`, sizeBytes: 10, attachedAt: "2026-02-01T00:00:00Z",
      extraction: { pageCount: 3, extractedAt: "2026-02-01T00:00:00Z", outcome: { type: "text", paragraphCount: 9, tokens } },
    }));
    const refusal =
      "the documents in scope are too long for the model chosen for chat (about 800,000 tokens; the model takes 262,144) — " +
      "leave out Deed 1.pdf (about 300,000 tokens) and 2 more in the scope panel to ask about the rest";
    const { bridge, state } = backend({
      list_documents: () => rows as unknown as Document[],
      set_chat_scope: (a) => {
        state.scope = a.documentIds as string[];
        return null;
      },
      send_chat_message: () => (state.scope.length > 2 ? Promise.reject(refusal) : "a-1"),
    });
    state.scope = rows.map((r) => r.id);
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    await user.type(await screen.findByTestId("chat-input"), "Who are the parties?");
    await user.click(screen.getByTestId("chat-send"));
    const untick = await screen.findByTestId("chat-untick-and-ask");
    expect(screen.getByTestId("chat-untick-names")).toHaveTextContent("Unticks these 3: Deed 1.pdf, Deed 3.pdf, Deed 2.pdf");
    await user.click(untick);
    await waitFor(() => expect(bridge.calls("send_chat_message")).toHaveLength(2));
    expect(scopeCalls(bridge)).toEqual([["r-0", "r-4"]]);
    await waitFor(() => expect(screen.queryByTestId("chat-untick-and-ask")).toBeNull());
    expect(bridge.calls("list_documents").every((a) => a.withParagraphs === false)).toBe(true);
  });

  it("shows the backend's refusal of a scope, with the ticks back as recorded, and sends nothing on it", async () => {
    const { bridge } = backend({ set_chat_scope: () => Promise.reject("actor is dead — cannot send message"), send_chat_message: () => "a-1" });
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    const boxes = await screen.findAllByTestId("scope-document");
    await waitFor(() => expect((boxes[0] as HTMLInputElement).checked).toBe(true));
    await user.click(boxes[1]);
    expect(await within(screen.getByTestId("chat-scope")).findByRole("alert")).toHaveTextContent("actor is dead — cannot send message");
    expect((boxes[1] as HTMLInputElement).checked).toBe(false);

    // A question after a failed change is held back, never sent with a choice the backend lacks.
    await user.click(boxes[0]);
    await user.type(screen.getByTestId("chat-input"), "Anything?");
    await user.click(screen.getByTestId("chat-send"));
    expect(await screen.findByText(/could not be recorded, so the question was not sent: actor is dead/)).toBeInTheDocument();
    expect(bridge.calls("send_chat_message")).toHaveLength(0);
  });
});

describe("chat of a closed matter", () => {
  it("disables the question and Send, saying why, and sends nothing", async () => {
    const { bridge } = backend({ get_matter: () => ({ ...summary, matter: { ...summary.matter, status: "closed" } }) });
    render(<ChatScreen matterId={M} />);
    const note = await screen.findByTestId("closed-matter-note");
    expect(note).toHaveTextContent("This matter is closed — reopen it to work on it.");
    for (const id of ["chat-input", "chat-send"]) {
      expect(screen.getByTestId(id)).toBeDisabled();
      expect(screen.getByTestId(id)).toHaveAccessibleDescription(note.textContent!);
    }
    expect(bridge.calls("send_chat_message")).toHaveLength(0);
  });
});

describe("the chat by keyboard", () => {
  // 21 turns: ten questions, each answered citing both documents twice, and a last question.
  const long = (): ChatMessage[] => {
    const thread: ChatMessage[] = [];
    for (let n = 0; n < 10; n++) {
      thread.push(msg(`u-${n}`, "user", `Question ${n}`));
      thread.push(
        msg(`a-${n}`, "assistant", "Monthly [1] [2] [3] [4].", {
          citations: [1, 2, 3, 4].map((number) => ({
            citation: { number, label: `[${number}]`, documentId: number % 2 ? "d-1" : "d-2", span: "Rent is payable monthly." },
            verification: "verified" as const,
          })),
        }),
      );
    }
    thread.push(msg("u-10", "user", "And the deposit?"));
    return thread;
  };

  it("skips a long thread to the question box, and each answer's citations are one Tab stop", async () => {
    const { state } = backend();
    state.thread = long();
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    const answers = await screen.findAllByTestId("citations-list");
    expect(answers).toHaveLength(10);

    const skip = screen.getByTestId("chat-skip");
    skip.focus();
    await user.keyboard("{Enter}");
    expect(screen.getByTestId("chat-input")).toHaveFocus();

    // From the skip link on, the thread's 40 citation links take ten Tab presses.
    skip.focus();
    const reached: string[] = [];
    for (let n = 0; n < 11; n++) {
      await user.tab();
      const at = document.activeElement as HTMLElement;
      reached.push(at.dataset.testid === "citation-open" ? `${at.closest("[data-message-id]")?.getAttribute("data-message-id")} ${at.dataset.citationIndex}` : at.dataset.testid ?? "");
    }
    expect(reached).toEqual([...Array.from({ length: 10 }, (_, n) => `a-${n} 0`), "chat-input"]);

    // The arrow keys move within one answer's citations, and Tab comes back to the last reached.
    const first = within(answers[0]).getAllByTestId("citation-open");
    first[0].focus();
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(first[2]).toHaveFocus();
    await user.keyboard("{End}");
    expect(first[3]).toHaveFocus();
    await user.keyboard("{ArrowDown}");
    expect(first[3]).toHaveFocus();
    await user.keyboard("{ArrowUp}{Home}");
    expect(first[0]).toHaveFocus();
    await user.keyboard("{ArrowRight}");
    await user.tab();
    await user.tab({ shift: true });
    expect(first[1]).toHaveFocus();
    expect(first.map((link) => link.tabIndex)).toEqual([-1, 0, -1, -1]);
  });

  it("says how to send, since Enter starts a new line", async () => {
    backend();
    render(<ChatScreen matterId={M} />);
    const input = await screen.findByTestId("chat-input");
    expect(input).toHaveAccessibleDescription("Ctrl+Enter sends the question; Enter starts a new line.");
  });
});
