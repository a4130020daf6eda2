// The text pane of the document view: the paragraphs read from the file, each with its page
// and clause number, the search over them, what is said about the reading (its state, what it
// left out, a scan's missing pages), and the offers to read the text or the scan.

import { useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { Document, SpanMatch } from "../../api/types";
import { ClosedMatterNote } from "../../components/ClosedMatter";
import { ErrorMessage } from "../../components/ErrorMessage";
import { HighlightedText } from "../../components/HighlightedText";
import { estimateTextHeight } from "../../components/rowHeights";
import { EmptyState } from "../../components/States";
import { VirtualList, type VirtualListHandle } from "../../components/VirtualList";
import { clauseMargin, paragraphLocator, transcriptGaps, type ParagraphLine } from "../../domain/documents";
import { firstRun, rangesByRun, rangesWithin, type MarkRange } from "../../domain/passages";
import { isStoppedReading } from "../../domain/runs";
import { READING_LINE } from "../../viewers/Previews";
import { ExtractionStateLabel } from "../MatterDocuments";
import { FindBar } from "./FindBar";
import { useFind, type FoundHits } from "./useFind";
import { useReadingRun, type PaneSync } from "./usePaneSync";

/** Reading a document's text layer, offered while it has not been read. */
export interface TextReading {
  running: boolean;
  start: () => void;
}

/** A citation's quote located in the paragraphs: `match` is null when it is not in them, `error` set when it could not be looked for. */
export interface Passage {
  match: SpanMatch | null;
  error: string | null;
}

export interface ScanReading {
  running: boolean;
  error: string | null;
  start: () => void;
  /** Stops a reading going on: the pages read so far are kept. */
  stop?: () => void;
  /** A closed matter reads no scans until it is reopened. */
  closed: boolean;
}

// The error of the last reading (or, muted, that the lawyer stopped it), the button that starts
// one, and what it does while it runs.
function ScanReadingControls({ scan, label, runningLabel, primary, testId, focus }: {
  scan: ScanReading; label: string; runningLabel: string; primary: boolean; testId: string;
  /** Where the view sends the focus back to after a reading failed. */
  focus?: string;
}) {
  return (
    <>
      {scan.error && isStoppedReading(scan.error) && (
        <p className="muted small" role="status" data-testid="scan-stopped">
          {scan.error}
        </p>
      )}
      {scan.error && !isStoppedReading(scan.error) && <ErrorMessage text={scan.error} />}
      <button
        type="button"
        className={primary ? "button button-primary" : "button"}
        onClick={scan.start}
        disabled={scan.running || scan.closed}
        aria-describedby={scan.running ? "scan-reading-status" : scan.closed ? "scan-closed" : undefined}
        data-testid={testId}
        data-focus={focus}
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
        <ScanReadingControls scan={scan} label="Read the scan" runningLabel="Reading the scan…" primary testId="document-read-scan" focus="read-scan" />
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

// The clause number in the margin, once, and the text beside it, each with its share of the marks.
function ParagraphBody({ line, ranges, currentMatch }: { line: ParagraphLine; ranges?: readonly MarkRange[]; currentMatch: number | null }) {
  const { margin, marginAt, body, bodyAt } = clauseMargin(line.text, line.clause);
  return (
    <div className="paragraph-body">
      <span className="paragraph-locator mono" title={paragraphLocator(line) || undefined} data-testid="paragraph-clause">
        {marginAt === null ? margin : <HighlightedText text={margin} ranges={rangesWithin(ranges, marginAt, [...margin].length)} currentMatch={currentMatch} />}
      </span>
      <p className="paragraph-text" data-testid="paragraph-text">
        <HighlightedText text={body} ranges={rangesWithin(ranges, bodyAt)} currentMatch={currentMatch} />
      </p>
    </div>
  );
}

// The search's hits and the quoted passage, by paragraph.
function marksByRun(found: FoundHits | null, passage: SpanMatch | null): Map<number, MarkRange[]> {
  const byRun = new Map<number, MarkRange[]>();
  const add = (m: Map<number, MarkRange[]>) => m.forEach((list, run) => byRun.set(run, [...(byRun.get(run) ?? []), ...list]));
  if (found) add(rangesByRun(found.matches, "hit"));
  if (passage) add(rangesByRun([passage], "passage"));
  return byRun;
}

// The pane scrolls by its own height when it has the focus, whatever the engine's default.
function scrollByKey(e: KeyboardEvent<HTMLDivElement>) {
  const el = e.currentTarget;
  if (e.target !== el) return;
  const by = { PageDown: el.clientHeight * 0.9, PageUp: -el.clientHeight * 0.9, Home: -el.scrollHeight, End: el.scrollHeight }[e.key];
  if (by === undefined) return;
  e.preventDefault();
  el.scrollTop += by;
}

// What stands above the paragraphs: the search's failure, a quote not found, the reading's
// state and what it left out.
function TextNotices({ document, findError, passageMissing, scan }: {
  document: Document; findError: string | null; passageMissing: boolean; scan: ScanReading;
}) {
  const outcome = document.extraction?.outcome;
  return (
    <>
      {findError && <ErrorMessage text={findError} />}
      {passageMissing && (
        <p className="notice notice-warn" role="status" data-testid="passage-missing">
          Quote not found in this document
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
    </>
  );
}

// In place of the paragraphs when there are none: the offer to read a scan, or the text.
function NoParagraphs({ document, readText, scan }: { document: Document; readText: TextReading; scan: ScanReading }) {
  if (document.extraction?.outcome.type === "noTextLayer") return <ScanReadingOffer scan={scan} />;
  return (
    <EmptyState
      title="No paragraphs"
      text={document.extraction ? "This reading holds no text." : "The text of this document has not been read yet."}
    >
      {!document.extraction && (
        <>
          <button
            type="button"
            className="button button-primary"
            onClick={readText.start}
            disabled={readText.running || scan.closed}
            aria-describedby={scan.closed ? "read-text-closed" : undefined}
            data-testid="document-read-text"
          >
            {readText.running ? "Reading the text…" : "Read text"}
          </button>
          {scan.closed && <ClosedMatterNote id="read-text-closed" />}
        </>
      )}
    </EmptyState>
  );
}

export function TextPane({ document, lines, texts, passage, sync, readText, scan }: {
  document: Document;
  lines: readonly ParagraphLine[];
  /** The paragraphs' texts, in order. */
  texts: readonly string[];
  passage: Passage | null;
  sync: PaneSync;
  readText: TextReading;
  scan: ScanReading;
}) {
  const { showInFile, onTextRun, text: textControl } = sync;
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const list = useRef<VirtualListHandle | null>(null);
  const [chosen, setChosen] = useState<number | null>(null);
  const match = passage?.match ?? null;

  const reveal = useCallback(
    (run: number | null) => {
      if (run === null) return;
      list.current?.scrollTo(run, "center");
      showInFile({ run, page: lines[run]?.page ?? null }, "center");
    },
    [lines, showInFile],
  );
  const find = useFind(texts, reveal);
  const marks = useMemo(() => marksByRun(find.found, match), [find.found, match]);
  const estimate = useCallback((run: number, width: number) => paragraphHeight(lines[run], width), [lines]);
  const onUserScroll = useReadingRun(list, onTextRun);

  // The file brings the text to a paragraph.
  useImperativeHandle(textControl, () => ({ showRun: (run) => list.current?.scrollTo(run, READING_LINE) }), []);

  useEffect(() => {
    if (match) reveal(firstRun(match));
  }, [match, reveal]);

  const choose = (line: ParagraphLine, run: number) => {
    // Selecting text to copy it is not a click on the paragraph.
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed) return;
    setChosen(run);
    showInFile({ run, page: line.page ?? null }, "center");
  };

  return (
    <section className="doc-pane doc-text" aria-labelledby="doc-text-heading">
      <div className="pane-toolbar">
        <h2 id="doc-text-heading" className="pane-title">
          Text
        </h2>
        {lines.length > 0 && <FindBar find={find} />}
      </div>
      <div
        ref={setScroller}
        className="pane-scroll doc-text-body"
        tabIndex={0}
        role="region"
        aria-label="Paragraphs"
        onKeyDown={scrollByKey}
        data-testid="text-pane"
        data-focus="text-pane"
      >
        <TextNotices
          document={document}
          findError={find.error}
          passageMissing={!!passage && !passage.error && passage.match === null}
          scan={scan}
        />
        <div data-testid="document-paragraphs">
          {lines.length === 0 ? (
            <NoParagraphs document={document} readText={readText} scan={scan} />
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
                    <ParagraphBody line={line} ranges={marks.get(run)} currentMatch={find.found?.current ?? null} />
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
