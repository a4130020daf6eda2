// Which of the matter's documents a model job sees: the chat's scope, or the documents a draft
// draws on. Until the lawyer chooses, a job sees the documents whose text layer was read; a
// transcribed scan reaches it only when ticked here. A tick is recorded as it is made: the
// next question or run sends exactly what is ticked.

import { useMemo, useState } from "react";
import type { DocumentRow } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { EmptyState, Loading } from "../components/States";
import type { Load } from "../components/useLoad";
import { scopeFilter, scopeTotalWords } from "../domain/chat";
import { documentTokens, extractionState, leftOutLine, tokenWords } from "../domain/documents";
import type { ChatScopeState } from "./useChatScope";
import type { DocumentChoice } from "./useDocumentChoice";

/** What the panel says of the job it chooses for. */
export interface ScopeWords {
  /** Names the panel's heading, filter and test ids: one panel of a name on a page. */
  name: string;
  heading: string;
  leftOutLead: string;
  noneTicked: string;
  noDocuments: string;
}

const chatWords: ScopeWords = {
  name: "chat-scope",
  heading: "Documents the chat sees",
  leftOutLead: "Not in the chat",
  noneTicked: "With no document ticked, the chat answers without the matter's documents.",
  noDocuments: "Attach documents to the matter for the chat to draw on.",
};

export function ChatScope({
  documents,
  reloadDocuments,
  chat,
  modelWindow,
}: {
  documents: Load<DocumentRow[]>;
  reloadDocuments: () => void;
  chat: ChatScopeState;
  /** The context window of the model chosen for chat, when its provider lists it. */
  modelWindow: number | null;
}) {
  const recorded = { error: chat.scope.state === "error" ? chat.scope.error : null, ready: chat.scope.data !== undefined, reload: chat.reloadScope };
  return <ScopePanel documents={documents} reloadDocuments={reloadDocuments} choice={chat} recorded={recorded} modelWindow={modelWindow} words={chatWords} />;
}

export function ScopePanel({
  documents,
  reloadDocuments,
  choice,
  recorded,
  modelWindow,
  words,
}: {
  documents: Load<DocumentRow[]>;
  reloadDocuments: () => void;
  choice: DocumentChoice;
  /** How the reading of the recorded choice went. */
  recorded: { error: string | null; ready: boolean; reload: () => void };
  /** The context window of the job's model, when its provider lists it. */
  modelWindow: number | null;
  words: ScopeWords;
}) {
  const [filter, setFilter] = useState("");
  const { ticks } = choice;
  const list = documents.data ?? [];
  const shown = scopeFilter(list, filter);

  // Worked out once per reading of the documents: the page draws again at every token of an
  // answer, and each size walks the document's whole text.
  const sizes = useMemo(() => new Map((documents.data ?? []).map((d) => [d.id, documentTokens(d)])), [documents.data]);
  // The size the model is asked to take, and what the chat will not see.
  const ticked = list.filter((d) => ticks?.has(d.id));
  const tickedTokens = ticked.reduce((sum, d) => sum + (sizes.get(d.id) ?? 0), 0);
  const leftOut = leftOutLine(words.leftOutLead, list.filter((d) => !ticks?.has(d.id)));

  const toggle = (id: string, on: boolean) => {
    const next = new Set(ticks ?? []);
    if (on) next.add(id);
    else next.delete(id);
    void choice.choose(next);
  };
  // "All" and "None" change the documents the filter shows, and only those.
  const setShown = (on: boolean) => {
    const next = new Set(ticks ?? []);
    for (const d of shown) {
      if (on) next.add(d.id);
      else next.delete(d.id);
    }
    void choice.choose(next);
  };

  return (
    <aside className={`${words.name} panel-box`} aria-labelledby={`${words.name}-heading`} data-testid={words.name}>
      <h2 id={`${words.name}-heading`} className="pane-title">
        {words.heading}
      </h2>
      {documents.state === "error" && <ErrorMessage text={documents.error} onRetry={reloadDocuments} />}
      {recorded.error !== null && <ErrorMessage text={recorded.error} onRetry={recorded.reload} />}
      {(!documents.data || !recorded.ready) && documents.state !== "error" && recorded.error === null && <Loading text="Loading the documents…" />}
      {documents.data && recorded.ready && (
        <>
          {list.length === 0 ? (
            <EmptyState title="No documents" text={words.noDocuments} />
          ) : (
            <>
              <div className="scope-tools">
                <label className="visually-hidden" htmlFor={`${words.name}-filter`}>
                  Filter the documents
                </label>
                <input
                  id={`${words.name}-filter`}
                  type="search"
                  placeholder="Filter"
                  value={filter}
                  onChange={(e) => setFilter(e.target.value)}
                  data-testid="scope-filter"
                />
                <button type="button" className="button button-quiet" onClick={() => setShown(true)} data-testid="scope-all">
                  All
                </button>
                <button type="button" className="button button-quiet" onClick={() => setShown(false)} data-testid="scope-none">
                  None
                </button>
              </div>
              {shown.length === 0 && <p className="muted small">No document's name holds “{filter.trim()}”.</p>}
              <ul className="plain-list scope-list">
                {shown.map((d) => {
                  const state = extractionState(d.extraction);
                  return (
                    <li key={d.id}>
                      <label className="checkbox">
                        <input
                          type="checkbox"
                          checked={ticks?.has(d.id) ?? false}
                          onChange={(e) => toggle(d.id, e.target.checked)}
                          data-testid="scope-document"
                          data-document-id={d.id}
                        />
                        <span>
                          <span className="file-name">{d.title}</span>
                          {state.state !== "text" && <span className="muted small scope-state"> — {state.label}</span>}
                          {(sizes.get(d.id) ?? 0) > 0 && (
                            <span className="muted small scope-document-size" data-testid="scope-document-size">
                              {" "}
                              ({tokenWords(sizes.get(d.id) ?? 0)})
                            </span>
                          )}
                        </span>
                      </label>
                    </li>
                  );
                })}
              </ul>
            </>
          )}
          {ticked.length === 0 && list.length > 0 && <p className="muted small">{words.noneTicked}</p>}
          {ticked.length > 0 && (
            <p className="small" data-testid="scope-size">
              The ticked documents come to {scopeTotalWords(tickedTokens, modelWindow)}.
            </p>
          )}
          {leftOut && (
            <p className="muted small" data-testid="scope-left-out">
              {leftOut}
            </p>
          )}
          {choice.error && <ErrorMessage text={`The choice could not be recorded, so the ticks show what is: ${choice.error}`} />}
          {choice.recording && (
            <p className="muted small" role="status" data-testid="scope-recording">
              Recording the choice…
            </p>
          )}
        </>
      )}
    </aside>
  );
}
