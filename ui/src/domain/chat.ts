// A matter's chat as the window shows it: the stored thread (answers already split from their
// citations, each citation checked), followed by the answers still arriving as "chat-token"
// events, which grow token by token until "chat-completed" or "chat-failed" ends them.

import type { ChatMessage, ChatStatus, Document, VerifiedCitation } from "../api/types";
import type { Events } from "../api/client";
import { quoteCheck, tokenWords } from "./documents";

/** Where a model's answer starts its block of citations. */
export const CITATIONS_MARKER = "<<<CITATIONS>>>";

/**
 * The part of an answer a reader sees: the text before its citations block. While the answer
 * streams, the first characters of the marker at its very end are held back too (the rest of
 * the marker may come with the next token).
 */
export function shownAnswer(text: string, streaming: boolean): string {
  const at = text.indexOf(CITATIONS_MARKER);
  if (at >= 0) return text.slice(0, at).trimEnd();
  if (!streaming) return text.trimEnd();
  for (let n = Math.min(CITATIONS_MARKER.length - 1, text.length); n > 0; n--) {
    if (text.endsWith(CITATIONS_MARKER.slice(0, n))) return text.slice(0, text.length - n);
  }
  return text;
}

/** One answer the events have told of, keyed by the assistant message's id. */
export interface LiveAnswer {
  id: string;
  text: string;
  state: "streaming" | "completed" | "failed";
  error?: string;
  notice?: string;
}

export type ChatEvent =
  | { name: "chat-token"; payload: Events["chat-token"] }
  | { name: "chat-completed"; payload: Events["chat-completed"] }
  | { name: "chat-failed"; payload: Events["chat-failed"] };

/**
 * The live answers after one event. Events of other matters change nothing; a token after its
 * answer ended is late and dropped; the ending event's message holds the whole reply, so it
 * replaces what the tokens gave.
 */
export function applyChatEvent(live: readonly LiveAnswer[], matterId: string, event: ChatEvent): LiveAnswer[] {
  if (event.payload.matterId !== matterId) return [...live];
  const id = event.name === "chat-token" ? event.payload.messageId : event.payload.message.id;
  const at = live.findIndex((a) => a.id === id);
  const before = at >= 0 ? live[at] : undefined;
  let next: LiveAnswer;
  switch (event.name) {
    case "chat-token":
      if (before && before.state !== "streaming") return [...live];
      next = { id, text: (before?.text ?? "") + event.payload.token, state: "streaming" };
      break;
    case "chat-completed": {
      const notice = event.payload.message.notice;
      next = { id, text: event.payload.message.content, state: "completed", ...(notice !== undefined ? { notice } : {}) };
      break;
    }
    case "chat-failed": {
      const notice = event.payload.message.notice;
      next = {
        id,
        text: event.payload.message.content,
        state: "failed",
        error: event.payload.error,
        ...(notice !== undefined ? { notice } : {}),
      };
      break;
    }
  }
  return at >= 0 ? live.map((a, i) => (i === at ? next : a)) : [...live, next];
}

/** One entry of the conversation on screen. */
export interface ChatItem {
  id: string;
  role: "user" | "assistant";
  text: string;
  status: ChatStatus | "streaming" | "sending";
  error?: string;
  notice?: string;
  citations: VerifiedCitation[];
}

/**
 * The conversation: the stored thread in its order, then the message being sent (until the
 * thread holds it), then the answers that the thread does not hold yet, in the order they
 * began. An answer the thread holds is shown as stored, with its checked citations.
 */
export function chatItems(thread: readonly ChatMessage[], live: readonly LiveAnswer[], sending?: string): ChatItem[] {
  const stored = new Set(thread.map((m) => m.id));
  const items: ChatItem[] = thread.map((m) => ({
    id: m.id,
    role: m.role,
    text: m.content,
    status: m.status,
    ...(m.error !== undefined ? { error: m.error } : {}),
    ...(m.notice !== undefined ? { notice: m.notice } : {}),
    citations: m.citations,
  }));
  if (sending !== undefined) items.push({ id: "sending", role: "user", text: sending, status: "sending", citations: [] });
  for (const a of live) {
    if (stored.has(a.id)) continue;
    items.push({
      id: a.id,
      role: "assistant",
      text: shownAnswer(a.text, a.state === "streaming"),
      status: a.state,
      ...(a.error !== undefined ? { error: a.error } : {}),
      ...(a.notice !== undefined ? { notice: a.notice } : {}),
      citations: [],
    });
  }
  return items;
}

/** Whether an answer of this matter is still arriving. */
export function answering(live: readonly LiveAnswer[], thread: readonly ChatMessage[]): boolean {
  const stored = new Set(thread.map((m) => m.id));
  return live.some((a) => a.state === "streaming" && !stored.has(a.id));
}

/** Where a citation leads: the matter's document it names, with its quote; null when it names none of them. */
export function citationTarget(
  citation: VerifiedCitation,
  documents: readonly Pick<Document, "id" | "title">[],
): { documentId: string; title: string; quote?: string } | null {
  const id = citation.citation.documentId;
  const document = id === undefined ? undefined : documents.find((d) => d.id === id);
  if (!document) return null;
  const quote = citation.citation.span?.trim() ? citation.citation.span : undefined;
  return { documentId: document.id, title: document.title, ...(quote !== undefined ? { quote } : {}) };
}

export const MESSAGE_MISSING = "Write a message first.";

/** The check the composer makes itself; the backend refuses an empty message too. */
export function messageProblem(content: string): string | null {
  return content.trim() === "" ? MESSAGE_MISSING : null;
}

/**
 * The scope as the lawyer ticks it: the matter's documents in their own order. Ids in the
 * recorded scope that are no longer documents of the matter are dropped on the next save.
 */
export function scopeSelection(documents: readonly Pick<Document, "id">[], chosen: ReadonlySet<string>): string[] {
  return documents.filter((d) => chosen.has(d.id)).map((d) => d.id);
}

/** The documents whose name holds the filter's text, whatever its case; all for an empty filter. */
export function scopeFilter<D extends Pick<Document, "title">>(documents: readonly D[], filter: string): D[] {
  const wanted = filter.trim().toLocaleLowerCase();
  if (wanted === "") return [...documents];
  return documents.filter((d) => d.title.toLocaleLowerCase().includes(wanted));
}

/** "about 184,000 tokens of 262,144 for this model", or the total alone when the window is not known. */
export function scopeTotalWords(tokens: number, window: number | null): string {
  const total = tokenWords(tokens);
  return window === null ? `${total}; this model's limit is not known` : `${total} of ${window.toLocaleString("en-GB")} for this model`;
}

const SEND_ANYWAY = " — send anyway?";

/**
 * Whether a refusal is the backend's question before a large request to a model whose limit it
 * does not know ("about 1,162,000 tokens to gpt-5, whose limit this program does not know — send
 * anyway?"): the window asks it, and sends the command again with `sendAnyway` when told to.
 */
export function isSendAnywayQuestion(error: string | null): boolean {
  return error !== null && error.endsWith(SEND_ANYWAY);
}

const LEAVE_OUT = " — leave out ";

/**
 * The ticked documents that a refusal of the scope's size asks to leave out ("… — leave out
 * Book.docx (about 52,000 tokens), Notes.docx (about 9,000 tokens) and 40 more in the scope
 * panel …"): those it names, then as many more as it counts, largest first by `size` (as the
 * backend chose them), so that one press makes the question fit; none for any other failure.
 */
export function documentsToLeaveOut<D extends Pick<Document, "id" | "title">>(
  error: string,
  ticked: readonly D[],
  size: (document: D) => number = () => 0,
): D[] {
  const at = error.indexOf(LEAVE_OUT);
  if (at < 0) return [];
  const named = error.slice(at + LEAVE_OUT.length);
  const chosen = ticked.filter((d) => {
    const entry = `${d.title} (about `;
    return named.startsWith(entry) || named.includes(`, ${entry}`) || named.includes(` and ${entry}`);
  });
  const counted = [...named.matchAll(/(?:, | and )(\d+) more /g)].at(-1);
  if (!counted) return chosen;
  const rest = ticked.filter((d) => !chosen.includes(d)).sort((a, b) => size(b) - size(a));
  return [...chosen, ...rest.slice(0, Number(counted[1]))];
}

/**
 * A stretch of an answer's text: plain, or a citation marker such as "[4]" whose check the
 * reader must see where it stands: its quote not found, found with words left out, or too short
 * to check.
 */
export interface AnswerPiece {
  text: string;
  notFound?: boolean;
  leftOut?: string[];
  tooShort?: boolean;
}

type Marking = Omit<AnswerPiece, "text">;

function marking(citation: VerifiedCitation): Marking | null {
  const check = quoteCheck(citation);
  if (check.tone === "not-found") return { notFound: true };
  if (check.tone === "left-out") return { leftOut: check.leftOut };
  if (check.tone === "too-short") return { tooShort: true };
  return null;
}

/** The answer's text cut around the markers of its citations whose check is not a plain "found". */
export function answerPieces(text: string, citations: readonly VerifiedCitation[]): AnswerPiece[] {
  const marked = new Map<number, Marking>();
  for (const c of citations) {
    const m = marking(c);
    if (m && !marked.has(c.citation.number)) marked.set(c.citation.number, m);
  }
  if (marked.size === 0) return [{ text }];
  const pieces: AnswerPiece[] = [];
  let from = 0;
  for (const m of text.matchAll(/\[(\d+)\]/g)) {
    const mark = marked.get(Number(m[1]));
    if (!mark) continue;
    const at = m.index ?? 0;
    if (at > from) pieces.push({ text: text.slice(from, at) });
    pieces.push({ text: m[0], ...mark });
    from = at + m[0].length;
  }
  if (from < text.length || pieces.length === 0) pieces.push({ text: text.slice(from) });
  return pieces;
}

/** Past this many, a list of documents names the first and counts the rest. */
export const NAMED_DOCUMENTS = 5;

/** "a.pdf, b.pdf, c.pdf, d.pdf, e.pdf and 422 more": a long list names its first few. */
export function fewNamed(titles: readonly string[], few = NAMED_DOCUMENTS): string {
  if (titles.length <= few) return titles.join(", ");
  return `${titles.slice(0, few).join(", ")} and ${titles.length - few} more`;
}
