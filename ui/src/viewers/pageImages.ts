// Shows a PDF's pages as pictures the backend draws on demand: the pages' sizes come first,
// one placeholder per page is laid out at once, and only the pages near the view get their
// picture, which is dropped again once they are far from it. The web view never holds the
// file, a renderer or more than a few pages' pixels.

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

  const placeholder = (slot: HTMLElement) => {
    const note = document.createElement("span");
    note.className = "pdf-page-pending";
    note.textContent = `Drawing page ${slot.dataset.page}…`;
    withMarks(slot, note);
    slot.dataset.drawn = "false";
  };

  const show = (slot: HTMLElement) => {
    if (slot.querySelector("img")) return;
    const n = Number(slot.dataset.page);
    const ratio = window.devicePixelRatio || 1;
    const width = Math.ceil(Math.max(200, slot.clientWidth || 720) * ratio);
    const picture = document.createElement("img");
    picture.className = "pdf-page-picture";
    picture.alt = "";
    picture.decoding = "async";
    picture.onload = () => {
      if (cancelled || picture.parentElement !== slot) return;
      withMarks(slot, picture);
      slot.dataset.drawn = "true";
    };
    picture.onerror = () => {
      if (cancelled || picture.parentElement !== slot) return;
      picture.remove();
      // The picture's error says nothing; the same address read as text says why.
      fetch(picture.src).then(
        async (r) => !cancelled && onPageError(r.ok ? new Error(`page ${n} could not be drawn`) : await refusal(r)),
        (e: unknown) => !cancelled && onPageError(e instanceof Error ? e : new Error(String(e))),
      );
    };
    picture.src = `${base}/${n}/${width}`;
    slot.append(picture);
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

    const near = new Set<number>();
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
      for (const slot of slots) slot.replaceChildren();
    },
  };
}
