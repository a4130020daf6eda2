import { beforeEach, describe, expect, it } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ChatScreen } from "./ChatScreen";
import { installBridge, type Handlers } from "../test/fakeBridge";
import type { ChatMessage, Document, MatterSummary } from "../api/types";
import { parseRoute } from "../router";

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

describe("chat", () => {
  it("grows the answer as tokens arrive, never shows the citations block, then shows the checked citations", async () => {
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
  it("ticks the documents the chat sees and saves a new choice in the matter's order", async () => {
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
    const save = within(scope).getByTestId("scope-save");
    expect(save).toBeDisabled();

    await user.click(boxes[1]);
    await user.click(boxes[0]);
    await user.click(boxes[0]);
    await user.click(save);
    await waitFor(() => expect(bridge.calls("set_chat_scope")).toEqual([{ matterId: M, documentIds: ["d-1", "d-2"] }]));
    expect(await within(scope).findByTestId("scope-saved")).toBeInTheDocument();

    // None ticked: the chat answers without documents, and says so.
    await user.click(boxes[0]);
    await user.click(boxes[1]);
    expect(scope).toHaveTextContent("With no document ticked");
    await user.click(save);
    await waitFor(() => expect(bridge.calls("set_chat_scope").at(-1)).toEqual({ matterId: M, documentIds: [] }));
  });

  it("shows the backend's refusal of a scope", async () => {
    backend({ set_chat_scope: () => Promise.reject("actor is dead — cannot send message") });
    const user = userEvent.setup();
    render(<ChatScreen matterId={M} />);
    const boxes = await screen.findAllByTestId("scope-document");
    await user.click(boxes[1]);
    await user.click(screen.getByTestId("scope-save"));
    expect(await within(screen.getByTestId("chat-scope")).findByRole("alert")).toHaveTextContent("actor is dead — cannot send message");
  });
});
