// A matter's attached documents: their reading state, reading the text, opening, detaching.

import { useState } from "react";
import { api, errorText } from "../api/client";
import type { Document } from "../api/types";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ErrorMessage } from "../components/ErrorMessage";
import { EmptyState, Loading } from "../components/States";
import type { Load } from "../components/useLoad";
import { absoluteTime } from "../domain/activity";
import { extractionState, fileKindWords, formatBytes } from "../domain/documents";
import { href } from "../router";

export function ExtractionStateLabel({ document }: { document: Document }) {
  const state = extractionState(document.extraction);
  return (
    <div className={`extraction extraction-${state.state}`} data-testid="extraction-state" data-state={state.state}>
      <span>{state.label}</span>
      {state.detail && <span className="extraction-detail">{state.detail}</span>}
      {document.extraction && (
        <time className="muted extraction-time" dateTime={document.extraction.extractedAt}>
          {absoluteTime(document.extraction.extractedAt)}
        </time>
      )}
    </div>
  );
}

export function MatterDocuments({
  matterId,
  load,
  reload,
  onDetached,
}: {
  matterId: string;
  load: Load<Document[]>;
  reload: () => void;
  onDetached: () => void;
}) {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<{ title: string; text: string } | null>(null);
  const [detaching, setDetaching] = useState<Document | null>(null);

  const extract = async (doc: Document) => {
    setError(null);
    setBusy(doc.id);
    try {
      await api.extractDocument(doc.id);
    } catch (e) {
      setError({ title: doc.title, text: errorText(e) });
    } finally {
      setBusy(null);
      reload();
    }
  };

  const detach = async () => {
    const doc = detaching;
    if (!doc) return;
    setDetaching(null);
    setError(null);
    setBusy(doc.id);
    try {
      await api.detachDocument(doc.id);
    } catch (e) {
      setError({ title: doc.title, text: errorText(e) });
    } finally {
      setBusy(null);
      onDetached();
    }
  };

  const documents = load.data;
  return (
    <section className="panel" aria-labelledby="documents-heading">
      <header className="panel-header">
        <h2 id="documents-heading">Documents</h2>
      </header>
      {error && (
        <ErrorMessage text={error.text}>
          <p className="muted">{error.title}</p>
        </ErrorMessage>
      )}
      {load.state === "error" && <ErrorMessage text={load.error} onRetry={reload} />}
      {load.state === "loading" && !documents && <Loading text="Loading documents…" />}
      {documents && (
        <div data-testid="documents-list" aria-busy={load.state === "loading"}>
          {documents.length === 0 ? (
            <EmptyState
              title="No documents attached yet"
              text="Attach PDF or DOCX files from the matter's folder to read and cite them."
            />
          ) : (
            <table className="table">
              <thead>
                <tr>
                  <th scope="col">Document</th>
                  <th scope="col">Kind</th>
                  <th scope="col" className="num">
                    Size
                  </th>
                  <th scope="col">Text</th>
                  <th scope="col">
                    <span className="visually-hidden">Actions</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {documents.map((doc) => (
                  <tr key={doc.id} data-testid="document-row" data-document-id={doc.id}>
                    <td>
                      <a href={href({ name: "document", matterId, id: doc.id })} data-testid="document-open">
                        {doc.title}
                      </a>
                      <div className="muted small">Attached {absoluteTime(doc.attachedAt)}</div>
                    </td>
                    <td>{fileKindWords(doc.kind)}</td>
                    <td className="num">{formatBytes(doc.sizeBytes)}</td>
                    <td>
                      {busy === doc.id ? (
                        <span className="muted" role="status">
                          Working…
                        </span>
                      ) : (
                        <ExtractionStateLabel document={doc} />
                      )}
                    </td>
                    <td>
                      <div className="actions">
                        <button
                          type="button"
                          className="button button-quiet"
                          disabled={busy !== null}
                          onClick={() => extract(doc)}
                          data-testid="document-extract"
                        >
                          {doc.extraction ? "Read text again" : "Read text"}
                        </button>
                        <button
                          type="button"
                          className="button button-quiet button-danger-quiet"
                          disabled={busy !== null}
                          onClick={() => {
                            setError(null);
                            setDetaching(doc);
                          }}
                          data-testid="document-detach"
                        >
                          Detach
                        </button>
                      </div>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      )}
      {detaching && (
        <ConfirmDialog title="Detach this document?" confirmLabel="Detach document" danger onConfirm={detach} onCancel={() => setDetaching(null)}>
          <p>
            <strong>{detaching.title}</strong>
          </p>
          <p>The file stays in the folder. Table answers that cite it keep their text but can no longer be checked against it.</p>
        </ConfirmDialog>
      )}
    </section>
  );
}
