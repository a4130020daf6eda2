// The chat of a matter: the thread with each answer's citations and their check, the answer
// that is arriving token by token, the composer, and which documents the chat sees. A
// citation opens its document on the quoted passage, beside the file.

import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { api, errorText, listen } from "../api/client";
import type { ChatMessage, DocumentRow, MatterSummary } from "../api/types";
import { ClosedMatterNote, isClosed } from "../components/ClosedMatter";
import { CheckWords, CitedQuote } from "../components/CitedQuote";
import { ErrorMessage } from "../components/ErrorMessage";
import { PageHeading } from "../components/PageHeading";
import { EmptyState, Loading } from "../components/States";
import { useLiveRead } from "../components/useLiveRead";
import { useLoad } from "../components/useLoad";
import { useProviderWaiting } from "../components/useProviderWaiting";
import {
  answerPieces,
  applyChatEvent,
  chatItems,
  citationTarget,
  documentsToLeaveOut,
  fewNamed,
  isSendAnywayQuestion,
  messageProblem,
  type ChatEvent,
  type ChatItem,
  type LiveAnswer,
} from "../domain/chat";
import { documentTokens, quoteCheck } from "../domain/documents";
import { href } from "../router";
import { ChatScope } from "./ChatScope";
import { useChatModelWindow } from "./useChatModelWindow";
import { useChatScope } from "./useChatScope";

// Moves between an answer's citation links: one Tab stop per answer, so that a long thread
// does not stand between the keyboard and the question box.
const CITATION_KEYS: Record<string, (at: number, count: number) => number> = {
  ArrowDown: (at, count) => Math.min(at + 1, count - 1),
  ArrowRight: (at, count) => Math.min(at + 1, count - 1),
  ArrowUp: (at) => Math.max(at - 1, 0),
  ArrowLeft: (at) => Math.max(at - 1, 0),
  Home: () => 0,
  End: (_, count) => count - 1,
};

function Citations({ item, matterId, documents }: { item: ChatItem; matterId: string; documents: DocumentRow[] }) {
  // Which of the answer's citation links the Tab key reaches.
  const [current, setCurrent] = useState(0);
  if (item.citations.length === 0) return null;
  const targets = item.citations.map((c) => citationTarget(c, documents));
  const links = targets.flatMap((t, i) => (t ? [i] : []));
  const tabbable = links[Math.min(current, links.length - 1)];
  const onKeyDown = (e: KeyboardEvent<HTMLOListElement>) => {
    const move = CITATION_KEYS[e.key];
    const from = links.indexOf(Number((e.target as HTMLElement).dataset.citationIndex));
    if (!move || from < 0) return;
    e.preventDefault();
    const next = move(from, links.length);
    setCurrent(next);
    e.currentTarget.querySelector<HTMLElement>(`[data-citation-index="${links[next]}"]`)?.focus();
  };
  return (
    <ol className="citations" aria-label={links.length > 1 ? "Citations, the arrow keys move between them" : "Citations"}
      onKeyDown={onKeyDown}
      data-testid="citations-list"
    >
      {item.citations.map((c, i) => {
        const target = targets[i];
        const check = quoteCheck(c);
        return (
          <li
            key={i}
            className="citation"
            data-testid="citation"
            data-verification={c.verification}
            data-check={check.tone}
            data-document-id={c.citation.documentId}
          >
            <span className="citation-label mono">{c.citation.label}</span>
            {target ? (
              <a
                href={href({
                  name: "document",
                  matterId,
                  id: target.documentId,
                  quote: target.quote,
                  from: "chat",
                  ...(c.verification === "not-found" ? { notFound: true as const } : {}),
                })}
                tabIndex={i === tabbable ? 0 : -1}
                onFocus={() => setCurrent(links.indexOf(i))}
                data-citation-index={i}
                data-testid="citation-open"
              >
                {target.title}
              </a>
            ) : (
              <span className="muted">{c.citation.documentId ? "A document that is not attached to this matter" : "No document named"}</span>
            )}
            <CheckWords check={check} testid="citation-check" />
            <CitedQuote span={c.citation.span} passage={c.passage} check={check} />
          </li>
        );
      })}
    </ol>
  );
}

/** A backend text as a sentence on its own. */
function sentence(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function ChatEntry({
  item,
  matterId,
  documents,
  onRetry,
  waiting,
}: {
  item: ChatItem;
  matterId: string;
  documents: DocumentRow[];
  onRetry?: () => void;
  /** What a provider that asked for a wait said ("Anthropic asked to wait 20 s…"). */
  waiting?: string | null;
}) {
  return (
    <li className={`chat-message chat-${item.role}`} data-testid="chat-message" data-role={item.role} data-status={item.status} data-message-id={item.id}>
      <p className="chat-author">{item.role === "user" ? "You" : "Answer"}</p>
      {item.text !== "" && (
        <p className="prose chat-text" data-testid="chat-text">
          {answerPieces(item.text, item.citations).map((piece, i) =>
            piece.notFound ? (
              <span key={i} className="citation-not-found" title="quote not found" data-testid="citation-not-found">
                {piece.text}
                <span className="visually-hidden"> (quote not found)</span>
              </span>
            ) : piece.leftOut ? (
              <span key={i} className="citation-left-out" title={`found, with words left out: ${piece.leftOut.join("; ")}`} data-testid="citation-left-out">
                {piece.text}
                <span className="visually-hidden"> (found, with words left out: {piece.leftOut.join("; ")})</span>
              </span>
            ) : piece.tooShort ? (
              <span key={i} className="citation-too-short" title="quote too short to check" data-testid="citation-too-short">
                {piece.text}
                <span className="visually-hidden"> (too short to check)</span>
              </span>
            ) : (
              piece.text
            ),
          )}
        </p>
      )}
      {item.status === "streaming" && (
        <p className="muted small" role="status" data-testid="chat-answering">
          {waiting ?? "Answering…"}
        </p>
      )}
      {item.status === "sending" && (
        <p className="muted small" role="status">
          Sending…
        </p>
      )}
      {item.status === "failed" && (
        <div className="notice notice-error chat-failure" data-testid="chat-failure">
          <p>{item.error ? sentence(item.error) : "The answer failed."}</p>
          {onRetry && (
            <button type="button" className="button" onClick={onRetry} data-testid="chat-retry">
              Try again
            </button>
          )}
        </div>
      )}
      {item.status === "cancelled" && <p className="muted small">The answer was cancelled.</p>}
      {item.notice !== undefined && (
        <p className="notice notice-warn chat-notice" role="note" data-testid="chat-notice">
          Note: {item.notice}
        </p>
      )}
      <Citations item={item} matterId={matterId} documents={documents} />
    </li>
  );
}

export function ChatScreen({ matterId }: { matterId: string }) {
  const [matter] = useLoad<MatterSummary>(() => api.getMatter(matterId), [matterId]);
  const [documents, reloadDocuments] = useLoad<DocumentRow[]>(() => api.listDocuments(matterId), [matterId]);
  // The answers arriving token by token, over the thread as stored; the stored answer comes
  // with its citations checked, so it is read again once an answer ends.
  const {
    load: threadLoad,
    reload: readThread,
    live,
    setLive,
  } = useLiveRead<ChatMessage[], LiveAnswer[], ChatEvent>(() => api.getChatThread(matterId), [matterId], {
    initial: () => [],
    listen: (on) => [
      listen("chat-token", (payload) => on({ name: "chat-token", payload })),
      listen("chat-completed", (payload) => on({ name: "chat-completed", payload })),
      listen("chat-failed", (payload) => on({ name: "chat-failed", payload })),
    ],
    apply: (prev, event) => applyChatEvent(prev, matterId, event),
    readAgainAfter: (event) => event.name !== "chat-token" && event.payload.matterId === matterId,
  });
  const thread = threadLoad.data ?? null;
  const threadError = threadLoad.state === "error" ? threadLoad.error : null;
  const [content, setContent] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const [sending, setSending] = useState<string | undefined>(undefined);
  const [sendError, setSendError] = useState<string | null>(null);
  const { waiting } = useProviderWaiting(matterId);
  // The last question refused for the scope's size, with the ticked documents the refusal named.
  const [refused, setRefused] = useState<{ text: string; fromComposer: boolean; leaveOut: DocumentRow[] } | null>(null);
  // A question the backend asked before sending a large request to a model of unknown limit.
  const [unasked, setUnasked] = useState<{ text: string; fromComposer: boolean } | null>(null);
  const scope = useChatScope(matterId, documents.data ?? []);
  const modelWindow = useChatModelWindow();
  const input = useRef<HTMLTextAreaElement>(null);
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => listen("data-ready", () => reloadDocuments()), [reloadDocuments]);

  const items = chatItems(thread ?? [], live, sending);
  const lastText = items.length > 0 ? items[items.length - 1].text : "";
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [items.length, lastText]);

  // The failed answer at the end of the thread can be asked for again: its question is sent anew.
  const last = items.length > 0 ? items[items.length - 1] : undefined;
  const question = last?.status === "failed" ? [...items].reverse().find((i) => i.role === "user")?.text : undefined;

  const send = async (e: FormEvent) => {
    e.preventDefault();
    if (sending !== undefined) return;
    const missing = messageProblem(content);
    setProblem(missing);
    if (missing) {
      input.current?.focus();
      return;
    }
    await ask(content, true);
  };

  const ask = async (text: string, fromComposer: boolean, sendAnyway = false) => {
    setSending(text);
    setSendError(null);
    setRefused(null);
    setUnasked(null);
    // The question goes with exactly what is ticked: the changes still being recorded first.
    const unrecorded = await scope.settled();
    if (unrecorded !== null) {
      setSendError(`The ticked documents could not be recorded, so the question was not sent: ${unrecorded}`);
      setSending(undefined);
      return;
    }
    try {
      const answerId = await api.sendChatMessage(matterId, text, sendAnyway);
      // The answer is on its way from now on, even before its first token.
      setLive((prev) => applyChatEvent(prev, matterId, { name: "chat-token", payload: { matterId, messageId: answerId, token: "" } }));
      if (fromComposer) setContent("");
    } catch (err) {
      const why = errorText(err);
      setSendError(why);
      const ticked = (documents.data ?? []).filter((d) => scope.ticks?.has(d.id));
      const leaveOut = documentsToLeaveOut(why, ticked, documentTokens);
      if (leaveOut.length > 0) setRefused({ text, fromComposer, leaveOut });
      if (isSendAnywayQuestion(why)) setUnasked({ text, fromComposer });
    }
    // The message is in the thread once the send has returned (even when a later step failed).
    await readThread();
    setSending(undefined);
    input.current?.focus();
  };

  // The documents the refusal named leave the scope, then the same question is asked again.
  const untickAndAsk = async (question: { text: string; fromComposer: boolean; leaveOut: DocumentRow[] }) => {
    const next = new Set(scope.ticks ?? []);
    for (const d of question.leaveOut) next.delete(d.id);
    void scope.choose(next);
    await ask(question.text, question.fromComposer);
  };

  const title = matter.data?.matter.title;
  const closed = isClosed(matter.data?.matter);
  return (
    <section className="chat-screen" aria-labelledby="chat-heading">
      <p className="breadcrumb">
        <a href={href({ name: "matter", id: matterId })}>← Back to the matter</a>
      </p>
      <header className="page-header">
        <div>
          {matter.data && <p className="eyebrow mono">{matter.data.matter.matterNumber}</p>}
          <PageHeading id="chat-heading">Chat{title ? ` — ${title}` : ""}</PageHeading>
        </div>
      </header>
      <div className="chat-layout">
        <div className="chat-main">
          {items.length > 0 && (
            <a
              className="skip-link"
              href="#chat-input"
              onClick={(e) => {
                e.preventDefault();
                input.current?.focus();
              }}
              data-testid="chat-skip"
            >
              Skip to the question box
            </a>
          )}
          {threadError && <ErrorMessage text={threadError} onRetry={() => void readThread()} />}
          {thread === null && !threadError && <Loading text="Loading the chat…" />}
          {thread !== null && items.length === 0 && (
            <EmptyState title="No questions yet" text="Ask about this matter's documents; every quote in an answer is checked against the document it cites." />
          )}
          {items.length > 0 && (
            <ol className="chat-thread" data-testid="chat-thread" aria-live="polite">
              {items.map((item) => (
                <ChatEntry
                  key={item.id}
                  item={item}
                  matterId={matterId}
                  documents={documents.data ?? []}
                  waiting={waiting}
                  onRetry={item === last && question !== undefined && sending === undefined && !closed ? () => void ask(question, false) : undefined}
                />
              ))}
            </ol>
          )}
          <div ref={end} />
          <form className="chat-composer" onSubmit={send} noValidate>
            <label htmlFor="chat-input">Your question</label>
            <textarea
              id="chat-input"
              ref={input}
              rows={3}
              value={content}
              disabled={closed}
              aria-invalid={problem ? true : undefined}
              aria-describedby={problem ? "chat-input-message" : closed ? "chat-closed" : "chat-input-hint"}
              onChange={(ev) => {
                setContent(ev.target.value);
                if (problem) setProblem(null);
              }}
              onKeyDown={(ev) => {
                // Ctrl+Enter sends; Enter alone starts a new line.
                if (ev.key === "Enter" && (ev.ctrlKey || ev.metaKey)) {
                  ev.preventDefault();
                  ev.currentTarget.form?.requestSubmit();
                }
              }}
              data-testid="chat-input"
            />
            {!closed && (
              <p id="chat-input-hint" className="muted small" data-testid="chat-input-hint">
                Ctrl+Enter sends the question; Enter starts a new line.
              </p>
            )}
            {problem && (
              <p id="chat-input-message" className="field-message" data-testid="chat-input-message">
                {problem}
              </p>
            )}
            {sendError && (
              <ErrorMessage text={sendError}>
                {refused && (
                  <>
                    <p className="small" data-testid="chat-untick-names">
                      {refused.leaveOut.length === 1 ? "Unticks " : `Unticks these ${refused.leaveOut.length}: `}
                      {fewNamed(refused.leaveOut.map((d) => d.title))}
                    </p>
                    <button type="button" className="button" onClick={() => void untickAndAsk(refused)} disabled={sending !== undefined || closed} data-testid="chat-untick-and-ask">
                      Untick these and ask
                    </button>
                  </>
                )}
                {unasked && (
                  <button type="button" className="button" onClick={() => void ask(unasked.text, unasked.fromComposer, true)} disabled={sending !== undefined || closed} data-testid="chat-send-anyway">
                    Send anyway
                  </button>
                )}
              </ErrorMessage>
            )}
            <div className="form-actions">
              <button
                type="submit"
                className="button button-primary"
                disabled={sending !== undefined || closed}
                aria-describedby={closed ? "chat-closed" : undefined}
                data-testid="chat-send"
              >
                {sending !== undefined ? "Sending…" : "Send"}
              </button>
              {closed && <ClosedMatterNote id="chat-closed" />}
            </div>
          </form>
        </div>
        <ChatScope documents={documents} reloadDocuments={reloadDocuments} chat={scope} modelWindow={modelWindow} />
      </div>
    </section>
  );
}
