// Which of the matter's documents the chat sees. Until the lawyer chooses, the chat sees the
// documents whose text layer was read; a transcribed scan reaches it only when ticked here.

import { useEffect, useState } from "react";
import { api } from "../api/client";
import type { ChatScope as Scope, Document } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { EmptyState, Loading } from "../components/States";
import { useAction } from "../components/useAction";
import { useLoad, type Load } from "../components/useLoad";
import { scopeSelection } from "../domain/chat";
import { documentTokens, extractionState, leftOutLine, tokenWords } from "../domain/documents";

export function ChatScope({ matterId, documents, reloadDocuments }: { matterId: string; documents: Load<Document[]>; reloadDocuments: () => void }) {
  const [scope, reloadScope] = useLoad<Scope>(() => api.getChatScope(matterId), [matterId]);
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const { busy: saving, error: saveError, run } = useAction();
  const [saved, setSaved] = useState(false);

  // What the backend holds, until the lawyer ticks something.
  useEffect(() => {
    if (scope.state === "ready") setChosen(new Set(scope.data.documentIds));
  }, [scope]);

  const list = documents.data ?? [];
  // Until the effect above has copied it, what the backend holds is what the boxes show: the
  // list is never drawn with its boxes clear for a moment, nor a first tick made from nothing.
  const held = scope.data ? new Set(scope.data.documentIds) : null;
  const ticks = chosen ?? held;
  const recorded = held ? scopeSelection(list, held) : [];
  const picked = chosen ? scopeSelection(list, chosen) : recorded;
  const changed = picked.join(",") !== recorded.join(",") || (scope.data ? scope.data.documentIds.length !== recorded.length : false);

  // The size the model is asked to take, and what the chat will not see.
  const ticked = list.filter((d) => picked.includes(d.id));
  const tickedTokens = ticked.reduce((sum, d) => sum + documentTokens(d), 0);
  const leftOut = leftOutLine("Not in the chat", list.filter((d) => !picked.includes(d.id)));

  const toggle = (id: string, on: boolean) => {
    setSaved(false);
    setChosen((prev) => {
      const next = new Set(prev ?? held ?? []);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  };

  const save = async () => {
    await run(async () => {
      await api.setChatScope(matterId, picked);
      setSaved(true);
    });
    reloadScope();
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
            <ul className="plain-list scope-list">
              {list.map((d) => {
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
          )}
          {picked.length === 0 && list.length > 0 && <p className="muted small">With no document ticked, the chat answers without the matter's documents.</p>}
          {picked.length > 0 && (
            <p className="small" data-testid="scope-size">
              The ticked documents come to {tokenWords(tickedTokens)}.
            </p>
          )}
          {leftOut && (
            <p className="muted small" data-testid="scope-left-out">
              {leftOut}
            </p>
          )}
          {saveError && <ErrorMessage text={saveError} />}
          <div className="form-actions">
            <button type="button" className="button" onClick={save} disabled={saving || !changed} data-testid="scope-save">
              {saving ? "Saving…" : "Save the choice"}
            </button>
            {saved && !changed && (
              <span className="muted small" role="status" data-testid="scope-saved">
                Saved
              </span>
            )}
          </div>
        </>
      )}
    </aside>
  );
}
