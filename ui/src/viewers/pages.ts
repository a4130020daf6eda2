// Which page of a laid-out document stands at a given height of its scrolling pane.

/** What the page needs of a page's box: its top within the pane's content, and its height. */
export interface PageBox {
  offsetTop: number;
  offsetHeight: number;
}

export interface Scroller {
  scrollTop: number;
  clientHeight: number;
}

/**
 * The page (from 1) under the line at `fraction` of the pane's visible height: the last page
 * whose top is at or above that line. 1 before the first page; 0 when there are no pages.
 */
export function pageAt(pages: readonly PageBox[], scroller: Scroller, fraction: number): number {
  if (pages.length === 0) return 0;
  const line = scroller.scrollTop + scroller.clientHeight * fraction;
  let lo = 0;
  let hi = pages.length - 1;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (pages[mid].offsetTop <= line) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found + 1;
}

/** A typed page number within 1..count, or null when it is not one. */
export function pageNumber(text: string, count: number): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= count ? n : null;
}
