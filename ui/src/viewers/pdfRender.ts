// Draws a PDF's pages onto canvases with pdf.js. Loaded on demand: it is large, and only
// the document view needs it.

import { GlobalWorkerOptions, PDFDataRangeTransport, getDocument, type PDFDocumentProxy } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { pageAt } from "./pages";

const STANDARD_FONTS_URL = "/pdfjs/standard_fonts/";

// pdf.js wraps a worker it judges cross-origin in a blob: URL, which the page's policy
// refuses; the app scheme's origin may read as opaque, so we start the worker ourselves.
let port: Worker | undefined;
function ensureWorker(): void {
  if (port) return;
  GlobalWorkerOptions.workerSrc = workerUrl;
  port = new Worker(workerUrl, { type: "module" });
  GlobalWorkerOptions.workerPort = port;
}

export const PASSWORD_MESSAGE = "this PDF is password-protected; Quillmere cannot show it";

export interface PdfRendering {
  /** Settles once the pages are laid out, with their count. */
  opened: Promise<number>;
  scrollToPage(n: number): void;
  cancel(): void;
}

/** A PDF read in pieces: its length and a way to read the bytes [begin, end). */
export interface PdfSource {
  size: number;
  read(begin: number, end: number): Promise<Uint8Array>;
}

// The pieces pdf.js asks for; a first page needs a few of them, not the whole file.
const RANGE_CHUNK = 256 * 1024;

function openError(error: unknown): Error {
  // The backend's own refusal (a file gone or changed) is shown as it came.
  if (error instanceof Error && error.name === "BackendError") return error;
  if (error && typeof error === "object" && (error as { name?: unknown }).name === "PasswordException") {
    return new Error(PASSWORD_MESSAGE);
  }
  const message = error instanceof Error ? error.message : String(error);
  return new Error(`the PDF could not be shown: ${message}`);
}

// Pages this far outside the pane are drawn ahead of the scroll, and dropped again beyond it,
// so a long document never holds every page's pixels at once.
const NEAR_MARGIN = "1200px 0px";

/**
 * Opens the PDF from `source` piece by piece, lays out one placeholder per page in `host` (inside the scrolling `scroller`) at once, from
 * the first page's shape, and draws the pages that come near the view one at a time, the
 * one nearest the middle of the view first. A page that fails to draw goes to `onPageError`.
 */
export function renderPdf(
  source: PdfSource,
  host: HTMLElement,
  scroller: HTMLElement,
  onPageError: (e: Error) => void,
): PdfRendering {
  ensureWorker();
  let opened_ = false;
  let fail: (e: Error) => void = () => {};
  const failed = new Promise<never>((_, reject) => {
    fail = (e) => (opened_ ? onPageError(e) : reject(e));
  });
  const transport = new PDFDataRangeTransport(source.size, null);
  transport.requestDataRange = (begin: number, end: number) => {
    source.read(begin, end).then(
      (chunk) => {
        if (!cancelled) transport.onDataRange(begin, chunk);
      },
      (e: unknown) => {
        if (!cancelled) fail(openError(e));
      },
    );
  };
  const task = getDocument({
    range: transport,
    length: source.size,
    rangeChunkSize: RANGE_CHUNK,
    disableAutoFetch: true,
    disableStream: true,
    standardFontDataUrl: new URL(STANDARD_FONTS_URL, document.baseURI).href,
    isEvalSupported: false,
    enableXfa: false,
  });
  let cancelled = false;
  let observer: IntersectionObserver | undefined;
  const slots: HTMLElement[] = [];
  let pendingScroll: number | null = null;

  const scrollToPage = (n: number) => {
    if (slots.length === 0) {
      pendingScroll = n;
      return;
    }
    const slot = slots[Math.min(Math.max(1, Math.round(n)), slots.length) - 1];
    // The scroller is the slots' offset parent (it is positioned), so offsets are its own.
    scroller.scrollTop = Math.max(0, slot.offsetTop - 8);
  };

  const opened = (async () => {
    let pdf: PDFDocumentProxy;
    try {
      pdf = await Promise.race([task.promise, failed]);
      opened_ = true;
    } catch (e) {
      if (cancelled) return 0;
      throw openError(e);
    }
    if (cancelled) return 0;
    const first = (await pdf.getPage(1)).getViewport({ scale: 1 });
    if (cancelled) return 0;
    const placeholder = (slot: HTMLElement) => {
      const note = document.createElement("span");
      note.className = "pdf-page-pending";
      note.textContent = `Drawing page ${slot.dataset.page}…`;
      slot.replaceChildren(note);
      slot.dataset.drawn = "false";
    };
    for (let n = 1; n <= pdf.numPages; n++) {
      const slot = document.createElement("div");
      slot.className = "pdf-page";
      slot.setAttribute("role", "img");
      slot.setAttribute("aria-label", `Page ${n} of ${pdf.numPages}`);
      slot.dataset.page = String(n);
      slot.dataset.testid = "pdf-page";
      slot.style.aspectRatio = `${first.width} / ${first.height}`;
      placeholder(slot);
      slots.push(slot);
    }
    host.replaceChildren(...slots);

    const near = new Set<number>();
    let drawing = false;
    const draw = async (n: number) => {
      const slot = slots[n - 1];
      const page = await pdf.getPage(n);
      const base = page.getViewport({ scale: 1 });
      // A page of another shape than the first gets its own.
      slot.style.aspectRatio = `${base.width} / ${base.height}`;
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(200, slot.clientWidth || 720);
      const viewport = page.getViewport({ scale: width / base.width });
      const canvas = document.createElement("canvas");
      canvas.width = Math.floor(viewport.width * ratio);
      canvas.height = Math.floor(viewport.height * ratio);
      const context = canvas.getContext("2d");
      if (!context) throw new Error("the PDF could not be shown: no drawing surface");
      await page.render({
        canvasContext: context,
        viewport,
        transform: ratio === 1 ? undefined : [ratio, 0, 0, ratio, 0, 0],
      }).promise;
      page.cleanup();
      if (cancelled || !near.has(n)) return;
      slot.replaceChildren(canvas);
      slot.dataset.drawn = "true";
    };
    const next = (): number | null => {
      const middle = pageAt(slots, scroller, 0.5);
      let best: number | null = null;
      for (const n of near) {
        if (slots[n - 1].dataset.drawn === "true") continue;
        if (best === null || Math.abs(n - middle) < Math.abs(best - middle)) best = n;
      }
      return best;
    };
    const pump = async () => {
      if (drawing) return;
      drawing = true;
      try {
        for (let n = next(); n !== null && !cancelled; n = next()) {
          await draw(n).catch((e: unknown) => {
            if (cancelled) return;
            near.delete(n);
            onPageError(openError(e));
          });
        }
      } finally {
        drawing = false;
      }
    };

    if (typeof IntersectionObserver === "undefined") {
      for (let n = 1; n <= slots.length; n++) near.add(n);
    } else {
      observer = new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            const slot = entry.target as HTMLElement;
            const n = Number(slot.dataset.page);
            if (entry.isIntersecting) {
              near.add(n);
            } else {
              near.delete(n);
              if (slot.dataset.drawn === "true") placeholder(slot);
            }
          }
          void pump();
        },
        { root: scroller, rootMargin: NEAR_MARGIN },
      );
      for (const slot of slots) observer.observe(slot);
    }
    if (pendingScroll !== null) scrollToPage(pendingScroll);
    void pump();
    return pdf.numPages;
  })();

  return {
    opened,
    scrollToPage,
    cancel() {
      cancelled = true;
      observer?.disconnect();
      void task.destroy();
    },
  };
}
