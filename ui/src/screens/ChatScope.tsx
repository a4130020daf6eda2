// Which of the matter's documents the chat sees. Until the lawyer chooses, the chat sees the
// documents whose text layer was read; a transcribed scan reaches it only when ticked here.
// A tick is recorded as it is made: the next question sends exactly what is ticked.

import { useState } from "react";
import type { Document } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { EmptyState, Loading } from "../components/States";
import type { Load } from "../components/useLoad";
import { scopeFilter, scopeTotalWords } from "../domain/chat";
import { documentTokens, extractionState, leftOutLine, tokenWords } from "../domain/documents";
import type { ChatScopeState } from "./useChatScope";

export function ChatScope({
  documents,
  reloadDocuments,
  chat,
  modelWindow,
}: {
  documents: Load<Document[]>;
  reloadDocuments: () => void;
  chat: ChatScopeState;
  /** The context window of the model chosen for chat, when its provider lists it. */
  modelWindow: number | null;
}) {
  const [filter, setFilter] = useState("");
  const { scope, reloadScope, ticks } = chat;
  const list = documents.data ?? [];
  const shown = scopeFilter(list, filter);

  // The size the model is asked to take, and what the chat will not see.
  const ticked = list.filter((d) => ticks?.has(d.id));
  const tickedTokens = ticked.reduce((sum, d) => sum + documentTokens(d), 0);
  const leftOut = leftOutLine("Not in the chat", list.filter((d) => !ticks?.has(d.id)));

  const toggle = (id: string, on: boolean) => {
    const next = new Set(ticks ?? []);
    if (on) next.add(id);
    else next.delete(id);
    void chat.choose(next);
  };
  // "All" and "None" change the documents the filter shows, and only those.
  const setShown = (on: boolean) => {
    const next = new Set(ticks ?? []);
    for (const d of shown) {
      if (on) next.add(d.id);
      else next.delete(d.id);
    }
    void chat.choose(next);
  };

  return (
    <aside className="chat-scope panel-box" aria-labelledby="chat-scope-heading" data-testid="chat-scope">
      <h2 id="chat-scope-heading" className="pane-title">
        Documents the chat sees
      </h2>
      {documents.state === "error" && <ErrorMessage text={documents.error} onRetry={reloadDocuments} />}
      {scope.state === "error" && <ErrorMessage text={scope.error} onRetry={reloadScope} />}
      {(!documents.data || !scope.data) && documents.state !== "error" && scope.state !== "error" && <Loading text="Loading the documents…" />}
      {documents.data && scope.data && (
        <>
          {list.length === 0 ? (
            <EmptyState title="No documents" text="Attach documents to the matter for the chat to draw on." />
          ) : (
            <>
              <div className="scope-tools">
                <label className="visually-hidden" htmlFor="scope-filter">
                  Filter the documents
                </label>
                <input
                  id="scope-filter"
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
                          {documentTokens(d) > 0 && (
                            <span className="muted small scope-document-size" data-testid="scope-document-size">
                              {" "}
                              ({tokenWords(documentTokens(d))})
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
          {ticked.length === 0 && list.length > 0 && <p className="muted small">With no document ticked, the chat answers without the matter's documents.</p>}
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
          {chat.error && <ErrorMessage text={`The choice could not be recorded, so the ticks show what is: ${chat.error}`} />}
          {chat.recording && (
            <p className="muted small" role="status" data-testid="scope-recording">
              Recording the choice…
            </p>
          )}
        </>
      )}
    </aside>
  );
}
