// A matter's attached documents: their reading state, reading the text (one or all of those
// not read yet, each row showing its own state), opening, detaching, and whether each file
// is still in the folder as it was attached.

import { memo, useCallback, useMemo, useRef, useState } from "react";
import { api, errorText } from "../api/client";
import type { Document, DocumentRow } from "../api/types";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ClosedMatterNote } from "../components/ClosedMatter";
import { focusSoon, marked } from "../components/focus";
import { LoadedList } from "../components/LoadedList";
import { useLatest } from "../components/useLatest";
import type { Load } from "../components/useLoad";
import { absoluteTime } from "../domain/activity";
import { extractionState, fileKindWords, formatBytes, type FileState } from "../domain/documents";
import { href } from "../router";
export function ExtractionStateLabel({ document }: { document: Pick<Document | DocumentRow, "extraction"> }) {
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

type RowWork = "queued" | "reading" | "detaching";

/**
 * A row as a list shows it or as it was read on its own, whichever holds the later reading: a
 * list read while a reading went on still has that document unread.
 */
function newerRow(listed: DocumentRow, read: DocumentRow | undefined): DocumentRow {
  if (!read?.extraction) return listed;
  if (!listed.extraction) return read;
  return Date.parse(read.extraction.extractedAt) > Date.parse(listed.extraction.extractedAt) ? read : listed;
}

// The extraction queue's workers (four for any file, one for small ones): "Read all" keeps that
// many readings asked at once, so the queue is never idle and never holds the whole room.
const READ_AT_ONCE = 5;

const FILE_STATE_WORDS: Record<Exclude<FileState, "present">, string> = {
  gone: "Not in the folder — if it was moved or renamed, attach it again under its new name and detach this one",
  changed: "Changed since attached",
};

export function MatterDocuments({
  matterId,
  load,
  reload,
  fileStates,
  onDetached,
  closed = false,
}: {
  matterId: string;
  load: Load<DocumentRow[]>;
  reload: () => void;
  /** Each document's file in the folder listing; empty while the listing is unknown. */
  fileStates: Map<string, FileState>;
  onDetached: () => void;
  /** A closed matter reads no documents until it is reopened. */
  closed?: boolean;
}) {
  const [work, setWork] = useState<Map<string, RowWork>>(new Map());
  const [errors, setErrors] = useState<Map<string, string>>(new Map());
  const [detaching, setDetaching] = useState<DocumentRow | null>(null);
  const [readingAll, setReadingAll] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const panel = useRef<HTMLElement>(null);

  const setRow = (id: string, state: RowWork | null) =>
    setWork((prev) => {
      const next = new Map(prev);
      if (state) next.set(id, state);
      else next.delete(id);
      return next;
    });
  const setRowError = (id: string, text: string | null) =>
    setErrors((prev) => {
      const next = new Map(prev);
      if (text === null) next.delete(id);
      else next.set(id, text);
      return next;
    });

  // Rows read again one by one, each shown until a list holds a later reading of it.
  const [fresh, setFresh] = useState<Map<string, DocumentRow>>(new Map());
  const documents = useMemo(() => (fresh.size > 0 ? load.data?.map((d) => newerRow(d, fresh.get(d.id))) : load.data), [load.data, fresh]);
  const shown = (documents === load.data ? load : { ...load, data: documents }) as Load<DocumentRow[]>;

  // The row shows its reading from its own answer; `alone` reads the list again after it, a
  // reading of many reads it once at its end.
  const read = async (doc: DocumentRow, alone = true) => {
    setRowError(doc.id, null);
    setRow(doc.id, "reading");
    try {
      await api.extractDocument(doc.id);
    } catch (e) {
      setRowError(doc.id, errorText(e));
    }
    try {
      const row = await api.getDocument(doc.id, false);
      setFresh((prev) => new Map(prev).set(row.id, row));
    } catch {
      // Detached meanwhile, or the read failed: the list read next shows where it stands.
    }
    setRow(doc.id, null);
    if (alone) reload();
  };

  // Rows are drawn again only when their own state changed: a room's reading changes one row
  // at a time.
  const latestRead = useLatest(read);
  const onRead = useCallback((doc: DocumentRow) => void latestRead.current(doc), [latestRead]);
  const onDetach = useCallback((doc: DocumentRow) => {
    setRowError(doc.id, null);
    setDetaching(doc);
  }, []);

  const unread = (documents ?? []).filter((d) => !d.extraction);

  // In the list's order, as many at once as the program reads at once, each row showing where
  // it stands; the list is read again once, at the end.
  const readAll = async () => {
    const queue = unread.filter((d) => !work.has(d.id));
    if (queue.length === 0) return;
    setReadingAll(true);
    for (const d of queue) setRow(d.id, "queued");
    let next = 0;
    const reader = async () => {
      while (next < queue.length) await read(queue[next++], false);
    };
    await Promise.all(Array.from({ length: Math.min(READ_AT_ONCE, queue.length) }, reader));
    reload();
    setReadingAll(false);
    // The button goes once nothing is left to read; the list's heading then keeps the focus.
    focusSoon(() => marked(panel.current, "read-all"), () => heading.current);
  };

  const detach = async () => {
    const doc = detaching;
    if (!doc || !documents) return;
    setDetaching(null);
    setRowError(doc.id, null);
    setRow(doc.id, "detaching");
    const at = documents.findIndex((d) => d.id === doc.id);
    const neighbour = documents[at + 1] ?? documents[at - 1];
    let ok = false;
    try {
      await api.detachDocument(doc.id);
      ok = true;
    } catch (e) {
      setRowError(doc.id, errorText(e));
    } finally {
      setRow(doc.id, null);
      onDetached();
    }
    const row = (id: string) => () => marked(marked(panel.current, "document-row", { "document-id": id }), "document-open");
    // Focus goes to the row that took the detached one's place, or to the list's heading.
    if (ok) focusSoon(...(neighbour ? [row(neighbour.id)] : []), () => heading.current);
    else focusSoon(() => marked(marked(panel.current, "document-row", { "document-id": doc.id }), "document-detach"));
  };

  return (
    <section className="panel" aria-labelledby="documents-heading" ref={panel}>
      <header className="panel-header">
        <h2 id="documents-heading" ref={heading} tabIndex={-1}>
          Documents
        </h2>
        {unread.length > 0 && (
          <button
            type="button"
            className="button"
            onClick={readAll}
            disabled={readingAll || closed}
            aria-describedby={closed ? "documents-closed" : undefined}
            data-testid="read-all"
            data-focus="read-all"
          >
            {readingAll ? "Reading…" : `Read all not read yet (${unread.length})`}
          </button>
        )}
        {closed && <ClosedMatterNote id="documents-closed" />}
      </header>
      <LoadedList
        load={shown}
        reload={reload}
        loading="Loading documents…"
        empty={{ title: "No documents attached yet", text: "Attach PDF or DOCX files from the matter's folder to read and cite them." }}
        testid="documents-list"
      >
        {(documents) => (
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
                <DocumentRowView
                  key={doc.id}
                  doc={doc}
                  matterId={matterId}
                  rowWork={work.get(doc.id)}
                  fileState={fileStates.get(doc.id)}
                  error={errors.get(doc.id)}
                  closed={closed}
                  onRead={onRead}
                  onDetach={onDetach}
                />
              ))}
            </tbody>
          </table>
        )}
      </LoadedList>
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

const DocumentRowView = memo(function DocumentRowView({
  doc,
  matterId,
  rowWork,
  fileState,
  error,
  closed,
  onRead,
  onDetach,
}: {
  doc: DocumentRow;
  matterId: string;
  rowWork: RowWork | undefined;
  fileState: FileState | undefined;
  error: string | undefined;
  closed: boolean;
  onRead: (doc: DocumentRow) => void;
  onDetach: (doc: DocumentRow) => void;
}) {
  return (
    <tr data-testid="document-row" data-focus="document-row" data-document-id={doc.id} data-file-state={fileState}>
      <td>
        <a href={href({ name: "document", matterId, id: doc.id })} data-testid="document-open" data-focus="document-open">
          {doc.title}
        </a>
        <div className="muted small">Attached {absoluteTime(doc.attachedAt)}</div>
        {fileState && fileState !== "present" && (
          <div className="file-state warn small" data-testid="document-file-state">
            {FILE_STATE_WORDS[fileState]}
          </div>
        )}
        {error && (
          <div className="error-text small" role="alert" data-testid="document-error">
            {error}
          </div>
        )}
      </td>
      <td className="nowrap">{fileKindWords(doc.kind)}</td>
      <td className="num nowrap">{formatBytes(doc.sizeBytes)}</td>
      <td>
        {rowWork === "reading" ? (
          <span className="muted" role="status" data-testid="document-work">
            Reading the text…
          </span>
        ) : rowWork === "queued" ? (
          <span className="muted" data-testid="document-work">
            Waiting to be read
          </span>
        ) : (
          <ExtractionStateLabel document={doc} />
        )}
      </td>
      <td>
        <div className="actions actions-row">
          <button
            type="button"
            className="button button-quiet"
            aria-disabled={rowWork !== undefined}
            disabled={closed}
            aria-describedby={closed ? "documents-closed" : undefined}
            onClick={() => rowWork === undefined && onRead(doc)}
            data-testid="document-extract"
          >
            {doc.extraction ? "Read text again" : "Read text"}
          </button>
          <button
            type="button"
            className="button button-quiet button-danger-quiet"
            aria-disabled={rowWork !== undefined}
            onClick={() => rowWork === undefined && onDetach(doc)}
            data-testid="document-detach"
            data-focus="document-detach"
          >
            Detach
          </button>
        </div>
      </td>
    </tr>
  );
});
