// The file itself beside its text: a PDF drawn page by page, or a DOCX laid out as HTML and
// fitted to the pane's width. The renderers load on first use.

import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { errorText } from "../api/client";
import { ErrorMessage } from "../components/ErrorMessage";
import { pageAt } from "./pages";

/** What the document view can ask of the file's pane. */
export interface PreviewControl {
  scrollToPage(n: number): void;
}

/** The file's pages: how many (0 while unknown, or for a file without pages) and which shows. */
export interface PageState {
  count: number;
  current: number;
}

/** A PDF read in pieces as it is drawn; see pdfRender. */
export interface PdfSource {
  size: number;
  read(begin: number, end: number): Promise<Uint8Array>;
}

interface PreviewProps {
  /** The pane that scrolls the file. */
  scroller: HTMLElement | null;
  control: MutableRefObject<PreviewControl | null>;
  onPages: (pages: PageState) => void;
}

// The line of the pane, from its top, whose page counts as the one shown.
const READING_LINE = 0.3;

function PdfPreview({ source, scroller, control, onPages }: PreviewProps & { source: PdfSource }) {
  const host = useRef<HTMLDivElement>(null);
  const [opening, setOpening] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [pageError, setPageError] = useState<string | null>(null);
  const report = useRef(onPages);
  report.current = onPages;

  useEffect(() => {
    const el = host.current;
    if (!el || !scroller) return;
    let live = true;
    let cancel: (() => void) | undefined;
    let count = 0;
    let current = 0;
    const track = () => {
      if (count === 0) return;
      const n = pageAt(Array.from(el.children) as HTMLElement[], scroller, READING_LINE);
      if (n !== current) {
        current = n;
        report.current({ count, current });
      }
    };
    setOpening(true);
    setError(null);
    setPageError(null);
    import("./pdfRender").then(
      ({ renderPdf }) => {
        if (!live) return;
        const rendering = renderPdf(source, el, scroller, (e) => live && setPageError(errorText(e)));
        cancel = rendering.cancel;
        control.current = { scrollToPage: rendering.scrollToPage };
        rendering.opened.then(
          (n) => {
            if (!live) return;
            count = n;
            setOpening(false);
            track();
            if (current === 0) report.current({ count, current: 1 });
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
      cancel?.();
      el.replaceChildren();
      report.current({ count: 0, current: 0 });
    };
  }, [source, scroller, control]);

  return (
    <div className="preview" data-testid="document-preview" data-kind="pdf">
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

function DocxPreview({ bytes, onPages }: PreviewProps & { bytes: Uint8Array }) {
  const body = useRef<HTMLDivElement>(null);
  const styles = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<{ state: "loading" } | { state: "ready" } | { state: "error"; error: string }>({
    state: "loading",
  });
  const report = useRef(onPages);
  report.current = onPages;

  useEffect(() => {
    const b = body.current;
    const s = styles.current;
    if (!b || !s) return;
    let live = true;
    setState({ state: "loading" });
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
  }, [bytes]);

  return (
    <div className="preview" data-testid="document-preview" data-kind="docx">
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

export type DocumentPreviewProps = PreviewProps & ({ kind: "pdf"; source: PdfSource } | { kind: "docx"; bytes: Uint8Array });

export function DocumentPreview(props: DocumentPreviewProps) {
  return props.kind === "pdf" ? <PdfPreview {...props} /> : <DocxPreview {...props} />;
}
