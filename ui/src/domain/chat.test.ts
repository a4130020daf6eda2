import { describe, expect, it } from "vitest";
import type { ChatMessage, VerifiedCitation } from "../api/types";
import {
  answerPieces,
  applyChatEvent,
  answering,
  chatItems,
  citationTarget,
  documentsToLeaveOut,
  fewNamed,
  messageProblem,
  scopeFilter,
  scopeSelection,
  scopeTotalWords,
  shownAnswer,
  type AnswerPiece, type ChatEvent, type LiveAnswer } from "./chat";

const M = "m-1";

function message(id: string, content: string, extra: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id, matterId: M, role: "assistant", content, status: "completed", citations: [],
    createdAt: "2026-03-01T09:00:00Z", ...extra,
  };
}

const token = (messageId: string, t: string, matterId = M): ChatEvent => ({ name: "chat-token", payload: { matterId, messageId, token: t } });
const completed = (m: ChatMessage): ChatEvent => ({ name: "chat-completed", payload: { matterId: m.matterId, message: m } });
const failed = (m: ChatMessage, error: string): ChatEvent => ({ name: "chat-failed", payload: { matterId: m.matterId, message: m, error } });

function play(events: ChatEvent[]): LiveAnswer[] {
  return events.reduce<LiveAnswer[]>((live, e) => applyChatEvent(live, M, e), []);
}

describe("shownAnswer", () => {
  it.each([
    ["plain text streams as it is", "The rent is due ", true, "The rent is due "],
    ["the block and what follows it are never shown", "Rent is due.\n\n<<<CITATIONS>>>\n1\td\tq", true, "Rent is due."],
    ["a marker's first characters at the end wait for the next token", "Rent is due.\n<<<CIT", true, "Rent is due.\n"],
    ["a lone < at the end waits too", "a <", true, "a "],
    ["a < inside the text stays", "a < b", true, "a < b"],
    ["an ended answer shows everything but trailing space", "Rent is due.\n<<<CIT ", false, "Rent is due.\n<<<CIT"],
    ["an ended answer without text is empty", "", false, ""],
    ["an ended answer is cut at the block", "Due.  <<<CITATIONS>>>x<<<END CITATIONS>>>after", false, "Due."],
  ])("%s", (_, text, streaming, shown) => {
    expect(shownAnswer(text, streaming)).toBe(shown);
  });
});

describe("live answers from the chat events", () => {
  it("grows an answer token by token and takes the ending message's whole reply", () => {
    const live = play([token("a-1", "The rent "), token("a-1", "is monthly.\n"), token("a-1", "<<<CIT")]);
    expect(live).toEqual([{ id: "a-1", text: "The rent is monthly.\n<<<CIT", state: "streaming" }]);
    expect(chatItems([], live)[0]).toMatchObject({ text: "The rent is monthly.\n", status: "streaming" });

    const whole = "The rent is monthly.\n<<<CITATIONS>>>\n1\td-1\tmonthly\n<<<END CITATIONS>>>";
    const ended = applyChatEvent(live, M, completed(message("a-1", whole)));
    expect(ended).toEqual([{ id: "a-1", text: whole, state: "completed" }]);
    expect(chatItems([], ended)[0]).toMatchObject({ text: "The rent is monthly.", status: "completed" });
    // A token that comes after the end changes nothing.
    expect(applyChatEvent(ended, M, token("a-1", " more"))).toEqual(ended);
  });

  it("keeps a failed answer's partial text and the reason", () => {
    const live = play([token("a-1", "The rent"), failed(message("a-1", "The rent", { status: "failed", error: "cut" }), "the stream ended early")]);
    expect(live).toEqual([{ id: "a-1", text: "The rent", state: "failed", error: "the stream ended early" }]);
    expect(chatItems([], live)[0]).toMatchObject({ text: "The rent", status: "failed", error: "the stream ended early" });

    // A failed answer cut to what is kept says so at once, as the stored turn will.
    const note = "the answer failed after more than 64 KiB of text; only its first 64 KiB are kept";
    const cut = play([token("a-2", "Long"), failed(message("a-2", "Lo", { status: "failed", error: "cut", notice: note }), "cut")]);
    expect(chatItems([], cut)[0]).toMatchObject({ text: "Lo", status: "failed", error: "cut", notice: note });
  });

  it("ignores other matters and keeps two answers apart in the order they began", () => {
    const live = play([token("a-1", "one"), token("x-1", "other", "m-2"), token("a-2", "two"), token("a-1", "!")]);
    expect(live.map((a) => [a.id, a.text])).toEqual([["a-1", "one!"], ["a-2", "two"]]);
    // An answer that ends without any token before it still shows.
    expect(play([completed(message("a-3", "Short."))])).toEqual([{ id: "a-3", text: "Short.", state: "completed" }]);
  });
});

describe("chatItems", () => {
  it("shows the thread, then the message being sent, then answers the thread does not hold yet", () => {
    const thread = [
      message("u-1", "When is rent due?", { role: "user" }),
      message("a-1", "Monthly.", { citations: [{ citation: { number: 1, label: "[1]", documentId: "d-1", span: "monthly" }, verification: "verified" }] }),
    ];
    const live: LiveAnswer[] = [
      { id: "a-1", text: "Monthly.\n<<<CITATIONS>>>", state: "completed" },
      { id: "a-2", text: "Ten days", state: "streaming" },
    ];
    const items = chatItems(thread, live, "And the notice?");
    expect(items.map((i) => [i.id, i.role, i.text, i.status])).toEqual([
      ["u-1", "user", "When is rent due?", "completed"],
      ["a-1", "assistant", "Monthly.", "completed"],
      ["sending", "user", "And the notice?", "sending"],
      ["a-2", "assistant", "Ten days", "streaming"],
    ]);
    // The stored answer keeps its checked citations.
    expect(items[1].citations).toHaveLength(1);
    expect(answering(live, thread)).toBe(true);
    expect(answering(live, [...thread, message("a-2", "Ten days.")])).toBe(false);
  });

  it("shows a stored failed turn with its error", () => {
    const items = chatItems([message("a-1", "Par", { status: "failed", error: "the provider timed out" })], []);
    expect(items[0]).toMatchObject({ status: "failed", error: "the provider timed out" });
  });
});

describe("citationTarget", () => {
  const documents = [{ id: "d-1", title: "Lease.pdf" }];
  const cite = (documentId?: string, span?: string) => ({
    citation: { number: 1, label: "[1]", ...(documentId ? { documentId } : {}), ...(span !== undefined ? { span } : {}) },
    verification: "verified" as const,
  });
  it.each([
    ["a document of the matter with its quote", cite("d-1", "rent is due"), { documentId: "d-1", title: "Lease.pdf", quote: "rent is due" }],
    ["a document of the matter without a quote", cite("d-1", "  "), { documentId: "d-1", title: "Lease.pdf" }],
    ["a document that is not the matter's", cite("d-9", "rent"), null],
    ["no document", cite(undefined, "rent"), null],
  ])("%s", (_, citation, target) => {
    expect(citationTarget(citation, documents)).toEqual(target);
  });
});

describe("composer and scope", () => {
  it.each([["", false], [" \n\t ", false], ["  Is rent due?  ", true]])("message %j can be sent: %s", (content, ok) => {
    expect(messageProblem(content) === null).toBe(ok);
  });

  it("sends the ticked documents in the matter's order, dropping ids that are no longer documents", () => {
    const documents = [{ id: "d-1" }, { id: "d-2" }, { id: "d-3" }];
    expect(scopeSelection(documents, new Set(["d-3", "gone", "d-1"]))).toEqual(["d-1", "d-3"]);
    expect(scopeSelection(documents, new Set())).toEqual([]);
  });
});

describe("an answer's citations that were not found are marked where they stand", () => {
  const cite = (number: number, verification: VerifiedCitation["verification"]): VerifiedCitation => ({
    citation: { number, label: `[${number}]` },
    verification,
  });
  it.each<[string, string, VerifiedCitation[], AnswerPiece[]]>([
    ["nothing to mark", "Rent is monthly [1].", [cite(1, "verified")], [{ text: "Rent is monthly [1]." }]],
    [
      "only the missing one, every time it stands",
      "Monthly [1], no notice [2]; see [2] and [12].",
      [cite(1, "verified"), cite(2, "not-found"), cite(12, "verified-from-ocr")],
      [
        { text: "Monthly [1], no notice " },
        { text: "[2]", notFound: true },
        { text: "; see " },
        { text: "[2]", notFound: true },
        { text: " and [12]." },
      ],
    ],
    ["a marker at the very end", "Walk away [4]", [cite(4, "not-found")], [{ text: "Walk away " }, { text: "[4]", notFound: true }]],
    ["a number the answer never cites", "Plain [3].", [cite(4, "not-found")], [{ text: "Plain [3]." }]],
    [
      "found with words left out, and too short to check, each marked as such",
      "Not liable [1]; pays rent [2].",
      [
        { ...cite(1, "verified"), passage: [{ text: "The Landlord shall", leftOut: false }, { text: " not ", leftOut: true }, { text: "be liable", leftOut: false }] },
        { ...cite(2, "not-found"), tooShort: true },
      ],
      [{ text: "Not liable " }, { text: "[1]", leftOut: ["not"] }, { text: "; pays rent " }, { text: "[2]", tooShort: true }, { text: "." }],
    ],
  ])("%s", (_label, text, citations, pieces) => {
    expect(answerPieces(text, citations)).toEqual(pieces);
  });
});

describe("the scope panel's words and choices", () => {
  const docs = ["Book.docx", "Book.docx notes", "NDA - Harrow Ltd.docx", "A and B.docx"].map((title, i) => ({ id: `d-${i}`, title }));
  const refusal = (named: string) =>
    `the documents in scope are too long for the model chosen for chat (about 1,169,000 tokens; the model takes 262,144) — leave out ${named} in the scope panel to ask about the rest`;

  it.each<[string, string, string[]]>([
    ["one named", refusal("NDA - Harrow Ltd.docx (about 52,000 tokens)"), ["d-2"]],
    ["a title that begins another is told apart", refusal("Book.docx notes (about 9,000 tokens)"), ["d-1"]],
    ["a list, with a title holding \"and\"", refusal("Book.docx (about 900,000 tokens), A and B.docx (about 9,000 tokens) and NDA - Harrow Ltd.docx (about 3,000 tokens)"), ["d-0", "d-2", "d-3"]],
    ["the conversation's own size names none", "too long — the conversation so far counts too: leave out documents in the scope panel", []],
    ["any other failure", "the provider answered 529", []],
  ])("%s", (_label, error, ids) => {
    expect(documentsToLeaveOut(error, docs).map((d) => d.id)).toEqual(ids);
  });

  it("leaves out the documents a refusal counts beyond those it names, the largest first", () => {
    const room = Array.from({ length: 9 }, (_, i) => ({ id: `r-${i}`, title: `Deed ${i}.pdf`, tokens: [5, 90, 30, 70, 10, 70, 20, 80, 60][i] }));
    const named = refusal("Deed 1.pdf (about 90 tokens), Deed 7.pdf (about 80 tokens) and 3 more");
    expect(documentsToLeaveOut(named, room, (d) => d.tokens).map((d) => d.id)).toEqual(["r-1", "r-7", "r-3", "r-5", "r-8"]);
  });

  it("filters by name whatever the case, and words the total against the window when known", () => {
    expect(scopeFilter(docs, "  nda ").map((d) => d.id)).toEqual(["d-2"]);
    expect(scopeFilter(docs, "").map((d) => d.id)).toEqual(["d-0", "d-1", "d-2", "d-3"]);
    expect(scopeTotalWords(184_321, 262_144)).toBe("about 184,000 tokens of 262,144 for this model");
    expect(scopeTotalWords(184_321, null)).toBe("about 184,000 tokens; this model's limit is not known");
  });
});

describe("a long list of documents in a line", () => {
  const titles = (n: number) => Array.from({ length: n }, (_, i) => `d${i + 1}.pdf`);
  it.each([
    [1, "d1.pdf"],
    [5, "d1.pdf, d2.pdf, d3.pdf, d4.pdf, d5.pdf"],
    [6, "d1.pdf, d2.pdf, d3.pdf, d4.pdf, d5.pdf and 1 more"],
    [427, "d1.pdf, d2.pdf, d3.pdf, d4.pdf, d5.pdf and 422 more"],
  ])("names %i documents as %j", (n, words) => {
    expect(fewNamed(titles(n))).toBe(words);
  });
});
