// The file itself beside its text: a PDF's pages as pictures the backend draws, or a DOCX laid
// out as HTML and fitted to the pane's width. Either follows the text and tells where the
// lawyer has scrolled it, so that the text can follow the file.

import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { errorText, readPageWords, type PageWord } from "../api/client";
import { ErrorMessage } from "../components/ErrorMessage";
import { useOwnScrollPage, useOwnScrollTop } from "../components/ownScroll";
import { useLatest } from "../components/useLatest";
import { linkParagraphs } from "./docxLinks";
import type { PageBox, PdfRendering } from "./pageImages";
import { pageAt } from "./pages";
import { passageWords } from "./pageWords";

/** A paragraph of the text: its place among the paragraphs (its run) and its page, if any. */
export interface TextPlace {
  run: number;
  page: number | null;
}

/** A piece of a cited passage: characters of one paragraph of the text, and the paragraph's page. */
export interface CitedPiece {
  page: number | null;
  paragraph: string;
  start: number;
  length: number;
}

/** What the document view can ask of the file's pane. */
export interface PreviewControl {
  scrollToPage(n: number): void;
  /** Brings the paragraph's place in the file into view: its page, or its laid-out paragraph. */
  show(place: TextPlace, where: "top" | "center"): void;
}

/** The file's pages: how many (0 while unknown, or for a file without pages) and which shows. */
export interface PageState {
  count: number;
  current: number;
}

interface PreviewProps {
  /** The pane that scrolls the file. */
  scroller: HTMLElement | null;
  control: MutableRefObject<PreviewControl | null>;
  onPages: (pages: PageState) => void;
  /**
   * Where the lawyer has scrolled the file to: a PDF's page, or the text paragraph whose
   * laid-out paragraph stands at a DOCX's reading line. Not called for the scrolls `show` makes.
   */
  onPlace: (place: { page: number } | { run: number }) => void;
  /** The text's paragraphs, in order. */
  texts: readonly string[];
  /** The paragraphs of a quoted passage, marked in a Word file too. */
  marked: readonly number[];
  /** The quoted passage's pieces, whose words are marked on a PDF's pages. */
  cited: readonly CitedPiece[];
}

// The line of the pane, from its top, whose page counts as the one shown.
export const READING_LINE = 0.3;

// The boxes of the passage's words on each page they stand on, read from the pages' words.
async function citedBoxes(documentId: string, cited: readonly CitedPiece[], count: number): Promise<Map<number, PageBox[]>> {
  const read = new Map<number, Promise<PageWord[]>>();
  // A page whose words cannot be read marks nothing; the text still shows the passage.
  const wordsOf = (n: number) => {
    if (!read.has(n)) read.set(n, readPageWords(documentId, n).catch(() => []));
    return read.get(n)!;
  };
  const out = new Map<number, PageBox[]>();
  for (const piece of cited) {
    if (piece.page === null || piece.page > count) continue;
    // A paragraph may run on to the next page.
    const pages = piece.page < count ? [piece.page, piece.page + 1] : [piece.page];
    const words = await Promise.all(pages.map(wordsOf));
    for (const at of passageWords(words, piece.paragraph, piece.start, piece.length)) {
      const n = pages[at.page];
      out.set(n, [...(out.get(n) ?? []), words[at.page][at.word].box]);
    }
  }
  return out;
}

function PdfPreview({ documentId, scroller, control, onPages, onPlace, cited }: PreviewProps & { documentId: string }) {
  const host = useRef<HTMLDivElement>(null);
  const rendering = useRef<PdfRendering | null>(null);
  const [pageCount, setPageCount] = useState(0);
  // The page that `show` brought into view: reaching it is no move of the lawyer's.
  const shown = useOwnScrollPage();
  const [opening, setOpening] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [pageError, setPageError] = useState<string | null>(null);
  const report = useLatest(onPages);
  const place = useLatest(onPlace);

  useEffect(() => {
    const el = host.current;
    if (!el || !scroller) return;
    let live = true;
    let cancel: (() => void) | undefined;
    let count = 0;
    let current = 0;
    shown.release();
    // Through the latest `onPages`, from the listener, the opened file and the clean-up alike.
    const tell = (pages: PageState) => report.current(pages);
    const track = () => {
      if (count === 0) return;
      const n = pageAt(Array.from(el.children) as HTMLElement[], scroller, READING_LINE);
      const moved = !shown.isOwn(n);
      if (n !== current) {
        current = n;
        tell({ count, current });
        if (moved) place.current({ page: n });
      }
    };
    setOpening(true);
    setError(null);
    setPageError(null);
    import("./pageImages").then(
      ({ renderPdf }) => {
        if (!live) return;
        const drawing = renderPdf(documentId, el, scroller, (e) => live && setPageError(errorText(e)));
        rendering.current = drawing;
        cancel = drawing.cancel;
        control.current = {
          scrollToPage: drawing.scrollToPage,
          show: (p) => {
            if (!p.page) return;
            shown.claim(p.page);
            drawing.scrollToPage(p.page);
          },
        };
        drawing.opened.then(
          (n) => {
            if (!live) return;
            count = n;
            setPageCount(n);
            setOpening(false);
            track();
            if (current === 0) tell({ count, current: 1 });
          },
          (e: unknown) => {
            if (!live) return;
            setOpening(false);
            setError(errorText(e));
          },
        );
      },
      (e: unknown) => {
        if (!live) return;
        setOpening(false);
        setError(errorText(e));
      },
    );
    scroller.addEventListener("scroll", track, { passive: true });
    return () => {
      live = false;
      scroller.removeEventListener("scroll", track);
      control.current = null;
      rendering.current = null;
      setPageCount(0);
      cancel?.();
      el.replaceChildren();
      tell({ count: 0, current: 0 });
    };
  }, [documentId, scroller, control, shown, report, place]);

  // The cited words are marked on their pages, and the first of them brought to the reading line.
  const [markedWords, setMarkedWords] = useState(0);
  useEffect(() => {
    const drawing = rendering.current;
    if (!drawing || pageCount === 0) return;
    let live = true;
    citedBoxes(documentId, cited, pageCount).then((boxes) => {
      if (!live) return;
      drawing.unmark();
      boxes.forEach((list, n) => drawing.mark(n, list));
      setMarkedWords([...boxes.values()].reduce((sum, list) => sum + list.length, 0));
      const first = Math.min(...boxes.keys());
      if (!Number.isFinite(first)) return;
      shown.claim(first);
      drawing.scrollToPlace(first, Math.min(...boxes.get(first)!.map((b) => b[1])), READING_LINE);
    });
    return () => {
      live = false;
      drawing.unmark();
      setMarkedWords(0);
    };
  }, [documentId, cited, pageCount, shown]);

  return (
    <div className="preview" data-testid="document-preview" data-kind="pdf" data-marked={markedWords > 0 ? markedWords : undefined}>
      {error && <ErrorMessage text={error} />}
      {pageError && <ErrorMessage text={pageError} />}
      {opening && !error && (
        <p className="muted preview-status" role="status">
          Opening the PDF…
        </p>
      )}
      <div ref={host} className="pdf-pages" />
    </div>
  );
}

// docx-preview lays pages out at their printed width; the pane may be narrower.
function fitToWidth(body: HTMLElement): void {
  const wrapper = body.querySelector<HTMLElement>(".docx-wrapper");
  if (!wrapper) return;
  wrapper.style.zoom = "1";
  const natural = wrapper.scrollWidth;
  const room = body.clientWidth;
  if (natural <= 0 || room <= 0) return;
  wrapper.style.zoom = String(Math.min(1, room / natural));
}

// The element's top within the scroller's content.
function topIn(scroller: HTMLElement, el: HTMLElement): number {
  return el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
}

function DocxPreview({ bytes, scroller, control, onPlace, onPages, texts, marked }: PreviewProps & { bytes: Uint8Array }) {
  const body = useRef<HTMLDivElement>(null);
  const styles = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<{ state: "loading" } | { state: "ready" } | { state: "error"; error: string }>({
    state: "loading",
  });
  const report = useLatest(onPages);
  const place = useLatest(onPlace);
  // Where `show` scrolled to: a scroll event there is no move of the lawyer's.
  const shown = useOwnScrollTop();
  // Each text paragraph's laid-out element, once the file is laid out.
  const [links, setLinks] = useState<(HTMLElement | null)[]>([]);

  useEffect(() => {
    const b = body.current;
    const s = styles.current;
    if (!b || !s) return;
    let live = true;
    setState({ state: "loading" });
    setLinks([]);
    // A DOCX has no pages of its own; its text carries no page numbers to follow.
    report.current({ count: 0, current: 0 });
    const resize = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(() => fitToWidth(b));
    import("./docxRender")
      .then(({ renderDocx }) => (live ? renderDocx(bytes, b, s) : undefined))
      .then(
        () => {
          if (!live) return;
          fitToWidth(b);
          resize?.observe(b);
          setState({ state: "ready" });
        },
        (e: unknown) => live && setState({ state: "error", error: errorText(e) }),
      );
    return () => {
      live = false;
      resize?.disconnect();
      b.replaceChildren();
      s.replaceChildren();
    };
  }, [bytes, report]);

  useEffect(() => {
    const b = body.current;
    if (state.state !== "ready" || !b) return;
    const elements = Array.from(b.querySelectorAll<HTMLElement>("p"));
    const found = linkParagraphs(texts, elements.map((e) => e.textContent ?? ""));
    setLinks(found.map((i) => (i === null ? null : elements[i])));
  }, [state.state, texts]);

  useEffect(() => {
    if (!scroller || links.length === 0) return;
    shown.release();
    control.current = {
      scrollToPage: () => {},
      show: (p, where) => {
        const el = links[p.run];
        if (!el) return;
        if (el.scrollIntoView) {
          // The file is laid out under the wrapper's zoom, where the engine's client rectangles
          // of what it holds are not where it draws them (a hit landed above the pane); its own
          // scrolling places the paragraph rightly, then the reading line is a move of the
          // scroller's own measure.
          el.scrollIntoView({ block: where === "center" ? "center" : "start" });
          if (where !== "center") scroller.scrollTop = Math.max(0, scroller.scrollTop - scroller.clientHeight * READING_LINE);
        } else {
          const room = where === "center" ? scroller.clientHeight / 2 : scroller.clientHeight * READING_LINE;
          scroller.scrollTop = Math.max(0, topIn(scroller, el) - room);
        }
        shown.claim(scroller.scrollTop);
      },
    };
    // Now linked, the file can show what the text asked for before it was laid out.
    report.current({ count: 0, current: 0 });
    // The text paragraph whose element is the last one at or above the reading line.
    let frame = 0;
    const track = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        if (shown.isOwn(scroller.scrollTop)) return;
        const line = scroller.scrollTop + scroller.clientHeight * READING_LINE;
        let at = -1;
        for (let run = 0; run < links.length; run++) {
          const el = links[run];
          if (el && topIn(scroller, el) <= line) at = run;
        }
        if (at >= 0) place.current({ run: at });
      });
    };
    scroller.addEventListener("scroll", track, { passive: true });
    return () => {
      cancelAnimationFrame(frame);
      scroller.removeEventListener("scroll", track);
      control.current = null;
    };
  }, [links, scroller, control, shown, report, place]);

  useEffect(() => {
    const els = marked.map((run) => links[run]).filter((el): el is HTMLElement => !!el);
    els.forEach((el) => el.classList.add("docx-passage"));
    return () => els.forEach((el) => el.classList.remove("docx-passage"));
  }, [links, marked]);

  return (
    <div className="preview" data-testid="document-preview" data-kind="docx" data-linked={links.length > 0 ? "true" : undefined}>
      {state.state === "error" && <ErrorMessage text={state.error} />}
      {state.state === "loading" && (
        <p className="muted preview-status" role="status">
          Opening the document…
        </p>
      )}
      <div ref={styles} />
      <div ref={body} className="docx-pages" data-testid="docx-pages" />
    </div>
  );
}

export type DocumentPreviewProps = PreviewProps & ({ kind: "pdf"; documentId: string } | { kind: "docx"; bytes: Uint8Array });

export function DocumentPreview(props: DocumentPreviewProps) {
  return props.kind === "pdf" ? <PdfPreview {...props} /> : <DocxPreview {...props} />;
}
