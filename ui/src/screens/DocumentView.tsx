// One attached document: the file itself beside the paragraphs read from it, each with its
// page and clause number. The two panes follow each other: a paragraph shows its place in the
// file, scrolling either pane brings the other to the same place, the file's scroll gives
// "page N of M", a search marks its hits in the paragraphs, and a citation's quote (from the
// address) is marked and shown where it stands, in the text and in a Word file. The text pane,
// Find and the keeping in step are in ./document.

import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { api, errorText, readDocumentFile } from "../api/client";
import type { Document, MatterSummary } from "../api/types";
import { isClosed } from "../components/ClosedMatter";
import { ErrorMessage } from "../components/ErrorMessage";
import { focusSoon, marked } from "../components/focus";
import { PageHeading } from "../components/PageHeading";
import { Loading } from "../components/States";
import { useAction } from "../components/useAction";
import { useLoad } from "../components/useLoad";
import { fileLeftFolder, paragraphLines } from "../domain/documents";
import { href } from "../router";
import { pageNumber } from "../viewers/pages";
import { DocumentPreview, type CitedPiece } from "../viewers/Previews";
import { TextPane, type Passage } from "./document/TextPane";
import { type PaneSync, usePaneSync } from "./document/usePaneSync";

function FilePane({
  document,
  sync,
  texts,
  marked,
  cited,
}: {
  document: Document;
  sync: PaneSync;
  texts: readonly string[];
  marked: readonly number[];
  cited: readonly CitedPiece[];
}) {
  const { file: control, pages, onPages, onFilePlace: onPlace } = sync;
  // A PDF's pages come drawn from the backend as they are needed; a DOCX is laid out from the whole file.
  const pdf = document.kind === "pdf";
  const [bytes, reload] = useLoad<Uint8Array | null>(
    () => (pdf ? Promise.resolve(null) : readDocumentFile(document.id)),
    [document.id, pdf],
  );
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const [goTo, setGoTo] = useState("");
  const [goToError, setGoToError] = useState<string | null>(null);

  const onGoTo = (e: FormEvent) => {
    e.preventDefault();
    const n = pageNumber(goTo, pages.count);
    if (n === null) {
      setGoToError(`Give a page from 1 to ${pages.count}.`);
      return;
    }
    setGoToError(null);
    control.current?.scrollToPage(n);
  };

  return (
    <section className="doc-pane doc-file" aria-label="File">
      <div className="pane-toolbar">
        {pages.count > 0 ? (
          <>
            <span className="page-indicator" data-testid="page-indicator" data-page={pages.current} data-count={pages.count}>
              Page {pages.current} of {pages.count}
            </span>
            <form className="inline-form" onSubmit={onGoTo}>
              <label htmlFor="go-to-page">Go to page</label>
              <input
                id="go-to-page"
                className="page-input"
                type="text"
                inputMode="numeric"
                value={goTo}
                aria-invalid={goToError ? true : undefined}
                aria-describedby={goToError ? "go-to-page-message" : undefined}
                onChange={(e) => setGoTo(e.target.value)}
                data-testid="go-to-page"
              />
              <button type="submit" className="button button-quiet">
                Go
              </button>
            </form>
            {goToError && (
              <span id="go-to-page-message" className="field-message">
                {goToError}
              </span>
            )}
          </>
        ) : (
          <span className="muted">{document.kind === "pdf" ? "PDF" : "Word document"}</span>
        )}
      </div>
      <div ref={setScroller} className="pane-scroll" data-testid="file-pane">
        {bytes.state === "error" && <ErrorMessage text={bytes.error} onRetry={fileLeftFolder(bytes.error) ? undefined : reload} />}
        {bytes.state === "loading" && !bytes.data && <Loading text="Reading the file…" />}
        {pdf ? (
          <DocumentPreview kind="pdf" documentId={document.id} scroller={scroller} control={control} onPages={onPages} onPlace={onPlace} texts={texts} marked={marked} cited={cited} />
        ) : (
          bytes.data && (
            <DocumentPreview kind="docx" bytes={bytes.data} scroller={scroller} control={control} onPages={onPages} onPlace={onPlace} texts={texts} marked={marked} cited={cited} />
          )
        )}
      </div>
    </section>
  );
}

// A citation's quote, located in the paragraphs by the citation's own check; one the chat
// found not is not looked for, so nothing the chat refused is ever marked.
function usePassage(quote: string | undefined, notFound: boolean, texts: readonly string[]): Passage | null {
  const [passage, setPassage] = useState<Passage | null>(null);
  useEffect(() => {
    if (!quote || texts.length === 0) {
      setPassage(null);
      return;
    }
    if (notFound) {
      setPassage({ match: null, error: null });
      return;
    }
    let live = true;
    api.locateQuoteInRuns(texts, quote).then(
      (match) => live && setPassage({ match, error: null }),
      (e: unknown) => live && setPassage({ match: null, error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [quote, notFound, texts]);
  return passage;
}

export function DocumentView({
  matterId,
  id,
  quote,
  from,
  notFound = false,
}: {
  matterId: string;
  id: string;
  quote?: string;
  from?: "chat";
  /** The citation's check found the quote not: nothing is marked. */
  notFound?: boolean;
}) {
  const [load, reload] = useLoad<Document>(() => api.getDocument(id), [id]);
  const [matter] = useLoad<MatterSummary>(() => api.getMatter(matterId), [matterId]);
  const doc = load.data;
  const { busy: reading, error: readError, run: readAction } = useAction();
  const { busy: scanning, error: scanError, run: scanAction } = useAction();
  const screen = useRef<HTMLElement>(null);

  const lines = useMemo(() => paragraphLines(doc?.extraction?.outcome), [doc]);
  const texts = useMemo(() => lines.map((l) => l.text), [lines]);
  const sync = usePaneSync(lines);
  const passage = usePassage(quote, notFound, texts);
  const passageRuns = useMemo(() => [...new Set(passage?.match?.slices.map((s) => s.runIndex) ?? [])], [passage]);
  const cited = useMemo<CitedPiece[]>(
    () =>
      (passage?.match?.slices ?? [])
        .filter((s) => s.charLen > 0 && lines[s.runIndex])
        .map((s) => ({ page: lines[s.runIndex].page, paragraph: lines[s.runIndex].text, start: s.charStart, length: s.charLen })),
    [passage, lines],
  );

  const readText = async () => {
    if (!doc) return;
    await readAction(() => api.extractDocument(doc.id));
    reload();
  };

  const readScan = async () => {
    if (!doc || scanning) return;
    const read = await scanAction(() => api.ocrDocument(doc.id));
    reload();
    // The transcript's paragraphs once they show, or the button again after a failure.
    focusSoon(
      read
        ? () => {
            const pane = marked(screen.current, "text-pane");
            return pane?.querySelector(".paragraph") ? pane : null;
          }
        : () => marked(screen.current, "read-scan"),
    );
  };

  return (
    <section className="document-screen" aria-labelledby="document-heading" ref={screen}>
      <p className="breadcrumb">
        {from === "chat" ? (
          <a href={href({ name: "chat", matterId })}>← Back to the chat</a>
        ) : (
          <a href={href({ name: "matter", id: matterId })}>← Back to the matter</a>
        )}
      </p>
      {load.state === "error" && <ErrorMessage text={load.error} onRetry={reload} />}
      {load.state === "loading" && !doc && <Loading text="Loading document…" />}
      {doc && (
        <>
          <header className="page-header">
            <div>
              <p className="eyebrow">{doc.kind === "pdf" ? "PDF" : "Word document"}</p>
              <PageHeading id="document-heading" className="document-title">
                {doc.title}
              </PageHeading>
            </div>
          </header>
          {readError && <ErrorMessage text={readError} />}
          {passage?.error && <ErrorMessage text={passage.error} />}
          <div className="doc-view">
            <FilePane document={doc} sync={sync} texts={texts} marked={passageRuns} cited={cited} />
            <TextPane
              document={doc}
              lines={lines}
              texts={texts}
              passage={passage}
              sync={sync}
              readText={{ running: reading, start: readText }}
              scan={{
                running: scanning,
                error: scanError,
                start: readScan,
                stop: () => void api.stopRun(doc.id).catch(() => undefined),
                closed: isClosed(matter.data?.matter),
              }}
            />
          </div>
        </>
      )}
    </section>
  );
}
