// Shows a PDF's pages as pictures the backend draws on demand: the pages' sizes come first,
// one placeholder per page is laid out at once, and only the pages near the view get their
// picture, which is dropped again once they are far from it (and its request given up while
// it is still being drawn). The web view never holds the file, a renderer or more than a few
// pages' pixels.

import { documentPagesAddress, readDocumentPages } from "../api/client";
import { pageAt } from "./pages";

/** A box on a page, in ten-thousandths of its width and height: left, top, right, bottom. */
export type PageBox = readonly [number, number, number, number];

export interface PdfRendering {
  /** Settles once the pages are laid out, with their count. */
  opened: Promise<number>;
  scrollToPage(n: number): void;
  /** Marks the boxes on page n (from 1) over its picture, in place of those marked before on it. */
  mark(n: number, boxes: readonly PageBox[]): void;
  /** Takes every mark away. */
  unmark(): void;
  /** Scrolls page n so that the height `top` (ten-thousandths of the page) stands at `fraction` of the view. */
  scrollToPlace(n: number, top: number, fraction: number): void;
  cancel(): void;
}

// Pages this far outside the pane get their picture ahead of the scroll, and lose it beyond.
const NEAR_MARGIN = "1200px 0px";
// Pictures are drawn for at most this many device pixels per pane pixel.
const MAX_PIXEL_RATIO = 2;

async function refusal(response: Response): Promise<Error> {
  const text = (await response.text().catch(() => "")).trim();
  return new Error(text !== "" ? text : `the PDF could not be shown (status ${response.status})`);
}

/**
 * Lays out the document's pages in `host` (inside the scrolling `scroller`) and shows the
 * pictures of those near the view, the one nearest the middle first. A page that cannot be
 * drawn goes to `onPageError` with the backend's reason.
 */
export function renderPdf(documentId: string, host: HTMLElement, scroller: HTMLElement, onPageError: (e: Error) => void): PdfRendering {
  let cancelled = false;
  let observer: IntersectionObserver | undefined;
  const slots: HTMLElement[] = [];
  let pendingScroll: number | null = null;
  const base = documentPagesAddress(documentId);

  const scrollToPage = (n: number) => {
    if (slots.length === 0) {
      pendingScroll = n;
      return;
    }
    const slot = slots[Math.min(Math.max(1, Math.round(n)), slots.length) - 1];
    // The scroller is the slots' offset parent (it is positioned), so offsets are its own.
    scroller.scrollTop = Math.max(0, slot.offsetTop - 8);
  };

  // The marks of each page, a layer over its picture that stays while the picture comes and goes.
  const marks = new Map<number, HTMLElement>();
  const withMarks = (slot: HTMLElement, ...children: HTMLElement[]) => {
    const layer = marks.get(Number(slot.dataset.page));
    slot.replaceChildren(...children, ...(layer ? [layer] : []));
  };

  // The picture requests under way, by page: a page that leaves the view gives its request
  // up, so the backend drops it unless it is already being drawn.
  const requests = new Map<number, AbortController>();
  const letGo = (n: number) => {
    requests.get(n)?.abort();
    requests.delete(n);
  };

  // A canvas holds its pixels until it is collected, long after it left the page; emptied,
  // it lets them go at once.
  const release = (slot: HTMLElement) => {
    for (const canvas of slot.querySelectorAll("canvas")) {
      canvas.width = 0;
      canvas.height = 0;
    }
  };

  const placeholder = (slot: HTMLElement) => {
    letGo(Number(slot.dataset.page));
    release(slot);
    const note = document.createElement("span");
    note.className = "pdf-page-pending";
    note.textContent = `Drawing page ${slot.dataset.page}…`;
    withMarks(slot, note);
    slot.dataset.drawn = "false";
  };

  // Pages near the view, kept by the observer below.
  const near = new Set<number>();

  const show = (slot: HTMLElement, tries = 0) => {
    const n = Number(slot.dataset.page);
    if (slot.querySelector("canvas") || requests.has(n)) return;
    // No wider than the pane shows it, and never more than a display of twice the density needs.
    const ratio = Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
    const width = Math.ceil(Math.max(200, slot.clientWidth || 720) * ratio);
    const request = new AbortController();
    requests.set(n, request);
    const settled = () => !cancelled && requests.get(n) === request;
    fetch(`${base}/${n}/${width}`, { signal: request.signal })
      .then(async (response) => {
        if (!settled()) return;
        if (!response.ok) {
          requests.delete(n);
          // A request the backend dropped while the view moved is asked again if the page is back in view.
          if (response.status === 503 && near.has(n) && tries < 2) return show(slot, tries + 1);
          onPageError(await refusal(response));
          return;
        }
        // Drawn into a canvas: the page's policy admits no blob: pictures, and a data: one
        // would hold the picture a third larger again.
        const picture = await createImageBitmap(await response.blob());
        if (!settled()) return picture.close();
        requests.delete(n);
        const canvas = document.createElement("canvas");
        canvas.className = "pdf-page-picture";
        canvas.width = picture.width;
        canvas.height = picture.height;
        canvas.getContext("2d")?.drawImage(picture, 0, 0);
        picture.close();
        withMarks(slot, canvas);
        slot.dataset.drawn = "true";
      })
      .catch((e: unknown) => {
        // A request given up rejects too; only one still awaited says why it failed.
        if (!settled()) return;
        requests.delete(n);
        onPageError(e instanceof Error ? e : new Error(String(e)));
      });
  };

  const opened = (async () => {
    const pages = await readDocumentPages(documentId);
    if (cancelled) return 0;
    pages.forEach((size, i) => {
      const n = i + 1;
      const slot = document.createElement("div");
      slot.className = "pdf-page";
      slot.setAttribute("role", "img");
      slot.setAttribute("aria-label", `Page ${n} of ${pages.length}`);
      slot.dataset.page = String(n);
      slot.dataset.testid = "pdf-page";
      slot.style.aspectRatio = `${size.width} / ${size.height}`;
      placeholder(slot);
      slots.push(slot);
    });
    host.replaceChildren(...slots);

    // The pages near the view, nearest the middle first, are asked for in that order.
    const showNear = () => {
      const middle = pageAt(slots, scroller, 0.5);
      [...near].sort((a, b) => Math.abs(a - middle) - Math.abs(b - middle)).forEach((n) => show(slots[n - 1]));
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
              placeholder(slot);
            }
          }
          showNear();
        },
        { root: scroller, rootMargin: NEAR_MARGIN },
      );
      for (const slot of slots) observer.observe(slot);
    }
    if (pendingScroll !== null) scrollToPage(pendingScroll);
    showNear();
    return pages.length;
  })();

  const mark = (n: number, boxes: readonly PageBox[]) => {
    marks.get(n)?.remove();
    marks.delete(n);
    if (boxes.length === 0) return;
    const layer = document.createElement("div");
    layer.className = "pdf-page-marks";
    for (const [left, top, right, bottom] of boxes) {
      const box = document.createElement("div");
      box.className = "pdf-word-mark";
      box.dataset.testid = "pdf-word-mark";
      box.style.left = `${left / 100}%`;
      box.style.top = `${top / 100}%`;
      box.style.width = `${(right - left) / 100}%`;
      box.style.height = `${(bottom - top) / 100}%`;
      layer.append(box);
    }
    marks.set(n, layer);
    slots[n - 1]?.append(layer);
  };

  return {
    opened,
    scrollToPage,
    mark,
    unmark() {
      for (const n of [...marks.keys()]) mark(n, []);
    },
    scrollToPlace(n, top, fraction) {
      const slot = slots[Math.min(Math.max(1, Math.round(n)), slots.length) - 1];
      if (!slot) return;
      scroller.scrollTop = Math.max(0, slot.offsetTop + (slot.offsetHeight * top) / 10000 - scroller.clientHeight * fraction);
    },
    cancel() {
      cancelled = true;
      observer?.disconnect();
      for (const n of [...requests.keys()]) letGo(n);
      for (const slot of slots) {
        release(slot);
        slot.replaceChildren();
      }
    },
  };
}
