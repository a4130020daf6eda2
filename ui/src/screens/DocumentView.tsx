// One attached document: the file itself beside the paragraphs read from it, each with its
// page and clause number. The two panes follow each other: a paragraph shows its place in the
// file, scrolling either pane brings the other to the same place, the file's scroll gives
// "page N of M", a search marks its hits in the paragraphs, and a citation's quote (from the
// address) is marked and shown where it stands, in the text and in a Word file.

import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent, type MutableRefObject } from "react";
import { api, errorText, readDocumentFile } from "../api/client";
import type { Document, MatterSummary, SpanMatch } from "../api/types";
import { ClosedMatterNote, isClosed } from "../components/ClosedMatter";
import { ErrorMessage } from "../components/ErrorMessage";
import { focusSoon } from "../components/focus";
import { HighlightedText } from "../components/HighlightedText";
import { PageHeading } from "../components/PageHeading";
import { EmptyState, Loading } from "../components/States";
import { useAction } from "../components/useAction";
import { useLoad } from "../components/useLoad";
import { estimateTextHeight } from "../components/rowHeights";
import { VirtualList, type VirtualListHandle } from "../components/VirtualList";
import { paragraphLines, paragraphLocator, transcriptGaps, type ParagraphLine } from "../domain/documents";
import { firstRun, rangesByRun, type MarkRange } from "../domain/passages";
import { href } from "../router";
import { pageNumber } from "../viewers/pages";
import { DocumentPreview, READING_LINE, type CitedPiece, type PageState, type PreviewControl, type TextPlace } from "../viewers/Previews";
import { ExtractionStateLabel } from "./MatterDocuments";

function FilePane({
  document,
  control,
  pages,
  onPages,
  onPlace,
  texts,
  marked,
  cited,
}: {
  document: Document;
  control: MutableRefObject<PreviewControl | null>;
  pages: PageState;
  onPages: (p: PageState) => void;
  onPlace: (place: { page: number } | { run: number }) => void;
  texts: readonly string[];
  marked: readonly number[];
  cited: readonly CitedPiece[];
}) {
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
        {bytes.state === "error" && <ErrorMessage text={bytes.error} onRetry={reload} />}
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

interface ScanReading {
  running: boolean;
  error: string | null;
  start: () => void;
  /** Stops a reading going on: the pages read so far are kept. */
  stop?: () => void;
  /** A closed matter reads no scans until it is reopened. */
  closed: boolean;
}

// The error of the last reading, the button that starts one, and what it does while it runs.
function ScanReadingControls({ scan, label, runningLabel, primary, testId }: {
  scan: ScanReading; label: string; runningLabel: string; primary: boolean; testId: string;
}) {
  return (
    <>
      {scan.error && <ErrorMessage text={scan.error} />}
      <button
        type="button"
        className={primary ? "button button-primary" : "button"}
        onClick={scan.start}
        disabled={scan.running || scan.closed}
        aria-describedby={scan.running ? "scan-reading-status" : scan.closed ? "scan-closed" : undefined}
        data-testid={testId}
      >
        {scan.running ? runningLabel : label}
      </button>
      {scan.running && scan.stop && (
        <button type="button" className="button" onClick={scan.stop} data-testid="scan-stop">
          Stop
        </button>
      )}
      {scan.closed && <ClosedMatterNote id="scan-closed" />}
      {scan.running && (
        <p id="scan-reading-status" className="muted small" role="status" data-testid="scan-reading">
          The pages are being transcribed; this can take a minute or more.
        </p>
      )}
    </>
  );
}

// A scan's pages are pictures: the model chosen for reading scans transcribes them, which takes
// a while (one request for the file, or one per page).
function ScanReadingOffer({ scan }: { scan: ScanReading }) {
  return (
    <EmptyState title="No text layer" text="The model chosen for reading scans can transcribe the pages into paragraphs.">
      <div className="scan-reading">
        <ScanReadingControls scan={scan} label="Read the scan" runningLabel="Reading the scan…" primary testId="document-read-scan" />
      </div>
    </EmptyState>
  );
}

// A transcript that lacks pages says which, and offers to read them; one whose pages could
// not be told apart says so.
function TranscriptGapsNotice({ document, scan }: { document: Document; scan: ScanReading }) {
  const gaps = transcriptGaps(document.extraction?.outcome);
  if (!gaps.missing && !gaps.pagesUnknown) return null;
  return (
    <div className="notice notice-warn" data-testid="transcript-gaps">
      {gaps.missing && (
        <>
          <p data-testid="transcript-missing-pages">{gaps.missing}</p>
          <ScanReadingControls
            scan={scan}
            label="Read the missing pages"
            runningLabel="Reading the pages…"
            primary={false}
            testId="document-read-missing-pages"
          />
        </>
      )}
      {gaps.pagesUnknown && <p data-testid="transcript-pages-unknown">{gaps.pagesUnknown}</p>}
    </div>
  );
}

// A paragraph's height before it is drawn, from the pane's type (15 px, lines of 22.5 px, about
// 7.5 px a character) and what stands around its text: the clause column, the padding, and the
// label of a page it starts.
function paragraphHeight(line: ParagraphLine | undefined, width: number): number {
  if (!line) return 0;
  const textWidth = Math.max(80, width - 60);
  return estimateTextHeight(line.text, textWidth / 7.5, 22.5, 6 + (line.startsPage ? 37 : 0));
}

interface Find {
  needle: string;
  matches: SpanMatch[];
  current: number;
}

function TextPane({
  document,
  lines,
  passage,
  passageMissing,
  onShow,
  onReadingRun,
  textControl,
  onReadText,
  reading,
  scan,
}: {
  document: Document;
  lines: ParagraphLine[];
  passage: SpanMatch | null;
  passageMissing: boolean;
  /** Shows a paragraph's place in the file. */
  onShow: (place: TextPlace, where: "top" | "center") => void;
  /** The paragraph the lawyer has scrolled the text to. */
  onReadingRun: (run: number) => void;
  /** Lets the file bring the text to a paragraph. */
  textControl: MutableRefObject<{ showRun(run: number): void } | null>;
  onReadText: () => void;
  reading: boolean;
  scan: ScanReading;
}) {
  const outcome = document.extraction?.outcome;
  const pane = useRef<HTMLDivElement | null>(null);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const setPane = useCallback((el: HTMLDivElement | null) => {
    pane.current = el;
    setScroller(el);
  }, []);
  const list = useRef<VirtualListHandle | null>(null);
  const [needle, setNeedle] = useState("");
  const [find, setFind] = useState<Find | null>(null);
  const { busy: finding, error: findError, setError: setFindError, run: findAction } = useAction();
  const [chosen, setChosen] = useState<number | null>(null);

  const runs = useMemo(() => lines.map((l) => l.text), [lines]);
  const marks = useMemo(() => {
    const byRun = new Map<number, MarkRange[]>();
    const add = (m: Map<number, MarkRange[]>) => m.forEach((list, run) => byRun.set(run, [...(byRun.get(run) ?? []), ...list]));
    if (find) add(rangesByRun(find.matches, "hit"));
    if (passage) add(rangesByRun([passage], "passage"));
    return byRun;
  }, [find, passage]);
  const estimate = useCallback((run: number, width: number) => paragraphHeight(lines[run], width), [lines]);

  const reveal = useCallback(
    (run: number | null) => {
      if (run === null) return;
      list.current?.scrollTo(run, "center");
      onShow({ run, page: lines[run]?.page ?? null }, "center");
    },
    [lines, onShow],
  );

  useEffect(() => {
    textControl.current = {
      showRun(run) {
        list.current?.scrollTo(run, READING_LINE);
      },
    };
    return () => {
      textControl.current = null;
    };
  }, [textControl]);

  // The lawyer scrolled the text: the paragraph at the reading line, once the frame is drawn.
  const frame = useRef(0);
  const onUserScroll = useCallback(() => {
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      const at = list.current?.rowAt(READING_LINE) ?? -1;
      if (at >= 0) onReadingRun(at);
    });
  }, [onReadingRun]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  useEffect(() => {
    if (passage) reveal(firstRun(passage));
  }, [passage, reveal]);

  const onFind = async (e: FormEvent) => {
    e.preventDefault();
    if (needle.trim() === "") {
      setFind(null);
      setFindError(null);
      return;
    }
    await findAction(async () => {
      const matches = await api.findInRuns(runs, needle);
      setFind({ needle, matches, current: 0 });
      if (matches.length > 0) reveal(firstRun(matches[0]));
    });
  };

  const step = (by: number) => {
    if (!find || find.matches.length === 0) return;
    const current = (find.current + by + find.matches.length) % find.matches.length;
    setFind({ ...find, current });
    reveal(firstRun(find.matches[current]));
  };

  const choose = (line: ParagraphLine, run: number) => {
    // Selecting text to copy it is not a click on the paragraph.
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed) return;
    setChosen(run);
    onShow({ run, page: line.page ?? null }, "center");
  };

  // The pane scrolls by its own height when it has the focus, whatever the engine's default.
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const el = pane.current;
    if (!el || e.target !== el) return;
    const by = { PageDown: el.clientHeight * 0.9, PageUp: -el.clientHeight * 0.9, Home: -el.scrollHeight, End: el.scrollHeight }[e.key];
    if (by === undefined) return;
    e.preventDefault();
    el.scrollTop += by;
  };

  return (
    <section className="doc-pane doc-text" aria-labelledby="doc-text-heading">
      <div className="pane-toolbar">
        <h2 id="doc-text-heading" className="pane-title">
          Text
        </h2>
        {lines.length > 0 && (
          <form className="inline-form" role="search" onSubmit={onFind}>
            <label htmlFor="find-in-text" className="visually-hidden">
              Find in the text
            </label>
            <input
              id="find-in-text"
              type="search"
              placeholder="Find in the text"
              value={needle}
              onChange={(e) => setNeedle(e.target.value)}
              data-testid="find-input"
            />
            <button type="submit" className="button button-quiet" disabled={finding} data-testid="find-submit">
              Find
            </button>
            {find && find.matches.length > 0 && (
              <>
                <button type="button" className="button button-quiet" onClick={() => step(-1)} aria-label="Previous match">
                  ↑
                </button>
                <button type="button" className="button button-quiet" onClick={() => step(1)} aria-label="Next match" data-testid="find-next">
                  ↓
                </button>
              </>
            )}
            {find && (
              <span className="muted find-count" role="status" data-testid="find-count">
                {find.matches.length === 0
                  ? "No matches"
                  : `${find.current + 1} of ${find.matches.length} ${find.matches.length === 1 ? "match" : "matches"}`}
              </span>
            )}
          </form>
        )}
      </div>
      <div
        ref={setPane}
        className="pane-scroll doc-text-body"
        tabIndex={0}
        role="region"
        aria-label="Paragraphs"
        onKeyDown={onKeyDown}
        data-testid="text-pane"
      >
        {findError && <ErrorMessage text={findError} />}
        {passageMissing && (
          <p className="notice notice-warn" role="status" data-testid="passage-missing">
            The quoted passage was not found in this document's text.
          </p>
        )}
        <ExtractionStateLabel document={document} />
        <TranscriptGapsNotice document={document} scan={scan} />
        {outcome?.type === "text" && (outcome.runningHeader || outcome.runningFooter) && (
          <p className="muted small">
            {outcome.runningHeader && <>Running header left out: “{outcome.runningHeader}”. </>}
            {outcome.runningFooter && <>Running footer left out: “{outcome.runningFooter}”.</>}
          </p>
        )}
        <div data-testid="document-paragraphs">
          {lines.length === 0 && outcome?.type === "noTextLayer" ? (
            <ScanReadingOffer scan={scan} />
          ) : lines.length === 0 ? (
            <EmptyState
              title="No paragraphs"
              text={document.extraction ? "This reading holds no text." : "The text of this document has not been read yet."}
            >
              {!document.extraction && (
                <>
                  <button
                    type="button"
                    className="button button-primary"
                    onClick={onReadText}
                    disabled={reading || scan.closed}
                    aria-describedby={scan.closed ? "read-text-closed" : undefined}
                    data-testid="document-read-text"
                  >
                    {reading ? "Reading the text…" : "Read text"}
                  </button>
                  {scan.closed && <ClosedMatterNote id="read-text-closed" />}
                </>
              )}
            </EmptyState>
          ) : (
            <VirtualList
              count={lines.length}
              estimate={estimate}
              scroller={scroller}
              handle={list}
              onUserScroll={onUserScroll}
              className="paragraphs"
              renderRow={(run) => {
                const line = lines[run];
                return (
                  <li
                    key={line.key}
                    className={`paragraph${chosen === run ? " paragraph-chosen" : ""}`}
                    data-testid="paragraph"
                    data-run={run}
                    data-index={line.index}
                    data-page={line.page ?? undefined}
                    data-clause={line.clause ?? undefined}
                    onClick={() => choose(line, run)}
                  >
                    {line.startsPage && <p className="page-label">Page {line.page}</p>}
                    <div className="paragraph-body">
                      <span className="paragraph-locator mono" title={paragraphLocator(line) || undefined}>
                        {line.clause ?? ""}
                      </span>
                      <p className="paragraph-text">
                        <HighlightedText text={line.text} ranges={marks.get(run)} currentMatch={find?.current ?? null} />
                      </p>
                    </div>
                  </li>
                );
              }}
            />
          )}
        </div>
      </div>
    </section>
  );
}

export function DocumentView({ matterId, id, quote, from }: { matterId: string; id: string; quote?: string; from?: "chat" }) {
  const [load, reload] = useLoad<Document>(() => api.getDocument(id), [id]);
  const [matter] = useLoad<MatterSummary>(() => api.getMatter(matterId), [matterId]);
  const doc = load.data;
  const control = useRef<PreviewControl | null>(null);
  const textControl = useRef<{ showRun(run: number): void } | null>(null);
  const [pages, setPages] = useState<PageState>({ count: 0, current: 0 });
  const shownPage = useRef(0);
  // A place asked for before the file was laid out is shown once it is.
  const wanted = useRef<TextPlace | null>(null);
  const { busy: reading, error: readError, run: readAction } = useAction();
  const { busy: scanning, error: scanError, run: scanAction } = useAction();
  const [passage, setPassage] = useState<{ match: SpanMatch | null; error: string | null } | null>(null);

  const lines = useMemo(() => paragraphLines(doc?.extraction?.outcome), [doc]);
  const texts = useMemo(() => lines.map((l) => l.text), [lines]);
  const passageRuns = useMemo(() => [...new Set(passage?.match?.slices.map((s) => s.runIndex) ?? [])], [passage]);
  const cited = useMemo<CitedPiece[]>(
    () =>
      (passage?.match?.slices ?? [])
        .filter((s) => s.charLen > 0 && lines[s.runIndex])
        .map((s) => ({ page: lines[s.runIndex].page, paragraph: lines[s.runIndex].text, start: s.charStart, length: s.charLen })),
    [passage, lines],
  );

  const showPlace = useCallback((place: TextPlace, where: "top" | "center") => {
    if (control.current) control.current.show(place, where);
    else wanted.current = place;
  }, []);

  const onPages = useCallback((p: PageState) => {
    setPages(p);
    shownPage.current = p.current;
    const place = wanted.current;
    if (place !== null && control.current) {
      wanted.current = null;
      control.current.show(place, "center");
    }
  }, []);

  // The lawyer scrolled the file: the text goes to the first paragraph of the page, or to the
  // paragraph that the Word file shows.
  const onPlace = useCallback(
    (place: { page: number } | { run: number }) => {
      const run = "run" in place ? place.run : lines.findIndex((l) => l.page !== null && l.page >= place.page);
      if (run >= 0) textControl.current?.showRun(run);
    },
    [lines],
  );

  // The lawyer scrolled the text: a PDF goes to the paragraph's page when it shows another,
  // a Word file to the paragraph.
  const onReadingRun = useCallback(
    (run: number) => {
      const line = lines[run];
      if (!line || !control.current) return;
      if (line.page !== null && line.page === shownPage.current) return;
      control.current.show({ run, page: line.page }, "top");
    },
    [lines],
  );

  useEffect(() => {
    if (!quote || lines.length === 0) {
      setPassage(null);
      return;
    }
    let live = true;
    api.locateQuoteInRuns(
      lines.map((l) => l.text),
      quote,
    ).then(
      (match) => live && setPassage({ match, error: null }),
      (e: unknown) => live && setPassage({ match: null, error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [quote, lines]);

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
        ? () => (document.querySelector('[data-testid="paragraph"]') ? document.querySelector<HTMLElement>('[data-testid="text-pane"]') : null)
        : () => document.querySelector<HTMLElement>('[data-testid="document-read-scan"]'),
    );
  };

  return (
    <section className="document-screen" aria-labelledby="document-heading">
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
            <FilePane
              document={doc}
              control={control}
              pages={pages}
              onPages={onPages}
              onPlace={onPlace}
              texts={texts}
              marked={passageRuns}
              cited={cited}
            />
            <TextPane
              document={doc}
              lines={lines}
              passage={passage?.match ?? null}
              passageMissing={!!passage && !passage.error && passage.match === null}
              onShow={showPlace}
              onReadingRun={onReadingRun}
              textControl={textControl}
              onReadText={readText}
              reading={reading}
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
