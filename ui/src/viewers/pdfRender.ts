// Draws a PDF's pages onto canvases with pdf.js. Loaded on demand: it is large, and only
// the document view needs it.

import { GlobalWorkerOptions, getDocument, type PDFDocumentProxy } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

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

export interface PdfProgress {
  pageCount: number;
  drawn: number;
}

export interface PdfRendering {
  done: Promise<void>;
  cancel(): void;
}

function pageError(error: unknown): Error {
  const message = error instanceof Error ? error.message : String(error);
  return new Error(`the PDF could not be shown: ${message}`);
}

/**
 * Lays out one placeholder per page in `host` and draws each page when it comes near the
 * view, so a long document does not hold every page's pixels at once. `done` settles once
 * the pages are laid out; a page that fails to draw later goes to `onPageError`.
 */
export function renderPdf(
  bytes: Uint8Array,
  host: HTMLElement,
  onProgress: (p: PdfProgress) => void,
  onPageError: (e: Error) => void,
): PdfRendering {
  ensureWorker();
  // pdf.js takes the buffer over, so it gets a copy.
  const task = getDocument({
    data: bytes.slice(),
    standardFontDataUrl: new URL(STANDARD_FONTS_URL, document.baseURI).href,
    isEvalSupported: false,
    enableXfa: false,
  });
  let cancelled = false;
  let observer: IntersectionObserver | undefined;

  const done = (async () => {
    let pdf: PDFDocumentProxy;
    try {
      pdf = await task.promise;
    } catch (e) {
      if (cancelled) return;
      throw pageError(e);
    }
    const progress: PdfProgress = { pageCount: pdf.numPages, drawn: 0 };
    onProgress({ ...progress });
    const width = Math.max(320, Math.min(host.clientWidth || 720, 1200));
    const ratio = window.devicePixelRatio || 1;

    const draw = async (n: number, slot: HTMLElement) => {
      const page = await pdf.getPage(n);
      const viewport = page.getViewport({ scale: width / page.getViewport({ scale: 1 }).width });
      const canvas = document.createElement("canvas");
      canvas.width = Math.floor(viewport.width * ratio);
      canvas.height = Math.floor(viewport.height * ratio);
      canvas.style.width = `${Math.floor(viewport.width)}px`;
      canvas.style.height = `${Math.floor(viewport.height)}px`;
      const context = canvas.getContext("2d");
      if (!context) throw new Error("the PDF could not be shown: no drawing surface");
      await page.render({
        canvasContext: context,
        viewport,
        transform: ratio === 1 ? undefined : [ratio, 0, 0, ratio, 0, 0],
      }).promise;
      page.cleanup();
      if (cancelled) return;
      slot.replaceChildren(canvas);
      slot.dataset.drawn = "true";
      progress.drawn++;
      onProgress({ ...progress });
    };

    const slots: HTMLElement[] = [];
    for (let n = 1; n <= pdf.numPages; n++) {
      const page = await pdf.getPage(n);
      if (cancelled) return;
      const base = page.getViewport({ scale: 1 });
      const slot = document.createElement("div");
      slot.className = "pdf-page";
      slot.setAttribute("role", "img");
      slot.setAttribute("aria-label", `Page ${n} of ${pdf.numPages}`);
      slot.dataset.page = String(n);
      slot.style.width = `${width}px`;
      slot.style.height = `${Math.floor((base.height * width) / base.width)}px`;
      host.append(slot);
      slots.push(slot);
    }

    const drawSlot = (slot: HTMLElement) =>
      draw(Number(slot.dataset.page), slot).catch((e: unknown) => {
        if (!cancelled) onPageError(pageError(e));
      });

    if (typeof IntersectionObserver === "undefined") {
      for (const slot of slots) await drawSlot(slot);
    } else {
      observer = new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            if (!entry.isIntersecting) continue;
            observer?.unobserve(entry.target);
            void drawSlot(entry.target as HTMLElement);
          }
        },
        { rootMargin: "800px 0px" },
      );
      for (const slot of slots) observer.observe(slot);
    }
  })();

  return {
    done,
    cancel() {
      cancelled = true;
      observer?.disconnect();
      void task.destroy();
    },
  };
}
