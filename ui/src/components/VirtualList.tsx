// A long list of which only the rows near the view are in the page: the rows above and below
// are stood in for by the list's padding, their heights estimated until they are drawn and
// measured. Laying out thousands of paragraphs at once kept a long document's first page off
// the screen for seconds, and held their boxes in memory for as long as it was open.

import { useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactElement, type Ref } from "react";
import { useOwnScrollTop } from "./ownScroll";
import { RowHeights } from "./rowHeights";
import { useLatest } from "./useLatest";

/** Where a row should stand: its top at that share of the view's height, or centred in it. */
export type RowAlign = number | "center";

export interface VirtualListHandle {
  /** Brings row `index` to where `align` says, once its neighbours are drawn and measured too. */
  scrollTo(index: number, align: RowAlign): void;
  /** The row at `fraction` of the view's height: the last one whose top is at or above that line; -1 for none. */
  rowAt(fraction: number): number;
}

interface VirtualListProps {
  count: number;
  /**
   * Row i's height before it is drawn, for a list `width` pixels wide. Must keep its identity
   * while the rows stay the same (a `useCallback` over what the heights depend on): a new
   * function drops every height measured so far, and the list is estimated afresh.
   */
  estimate: (index: number, width: number) => number;
  /** The element that scrolls the list; it must be positioned. A new one subscribes anew. */
  scroller: HTMLElement | null;
  /** Set to the list's handle while it is shown. */
  handle: Ref<VirtualListHandle>;
  /** Row i, as one keyed element; may be a new function at every drawing. */
  renderRow: (index: number) => ReactElement;
  /** Called when the lawyer scrolls; not for the scrolls the list makes itself. May be a new function at every drawing. */
  onUserScroll?: () => void;
  className?: string;
  /** How far beyond the view, above and below, rows are drawn ahead of the scroll. */
  margin?: number;
  testId?: string;
}

// Before the list has a width of its own (no layout yet).
const DEFAULT_WIDTH = 600;

interface Anchor {
  index: number;
  /** Where the row's top should stand below the view's top, given the row's height. */
  at: (rowHeight: number, viewHeight: number) => number;
  /** A jump that keeps its place until the rows around it are measured; kept places end with the pass that took them. */
  jump: boolean;
  /** Where the scroller stood when the anchor was taken or last applied. */
  left?: number;
}

export function VirtualList({ count, estimate, scroller, handle, renderRow, onUserScroll, className, margin = 1600, testId }: VirtualListProps) {
  const list = useRef<HTMLOListElement>(null);
  const [width, setWidth] = useState(0);
  const heights = useMemo(
    () => new RowHeights(Array.from({ length: count }, (_, i) => estimate(i, width > 0 ? width : DEFAULT_WIDTH))),
    [count, estimate, width],
  );
  const [view, setView] = useState({ top: 0, height: 0 });
  const [, redraw] = useState(0);
  const anchor = useRef<Anchor | null>(null);
  // The scroll position the list set itself: reaching it is no move of the lawyer's.
  const own = useOwnScrollTop();
  const userScroll = useLatest(onUserScroll);

  // The list's top within the scroller's content (the scroller, being positioned, is an
  // offset parent of the list).
  const listTop = () => {
    let top = 0;
    for (let e: Element | null = list.current; e instanceof HTMLElement && e !== scroller; e = e.offsetParent) top += e.offsetTop;
    return top;
  };

  const readView = () => {
    if (!scroller) return;
    const top = scroller.scrollTop - listTop();
    const height = scroller.clientHeight;
    setView((v) => (Math.abs(v.top - top) < 1 && v.height === height ? v : { top, height }));
  };

  const applyAnchor = () => {
    const a = anchor.current;
    if (!a || !scroller || count === 0) return;
    if (a.left !== undefined && Math.abs(scroller.scrollTop - a.left) >= 1) {
      // Moved since the anchor left it: the lawyer scrolled, and the page is drawing again
      // before the scroll event. Putting the row back would undo their scroll, and the event
      // would then find the list's own place and pass as its own.
      anchor.current = null;
      readView();
      userScroll.current?.();
      return;
    }
    const index = Math.min(Math.max(0, a.index), count - 1);
    const want = Math.max(0, listTop() + heights.offsetOf(index) - a.at(heights.height(index), scroller.clientHeight));
    if (Math.abs(scroller.scrollTop - want) >= 1) {
      scroller.scrollTop = want;
      own.claim(scroller.scrollTop);
    }
    a.left = scroller.scrollTop;
    readView();
  };

  // No dependency list: the handle is made anew with each drawing, so it always works on the
  // rows, heights and scroller drawn last.
  useImperativeHandle(handle, () => ({
    scrollTo(index, align) {
      anchor.current = {
        index,
        at: (row, viewHeight) => (align === "center" ? (viewHeight - row) / 2 : viewHeight * align),
        jump: true,
      };
      applyAnchor();
      redraw((n) => n + 1);
    },
    rowAt(fraction) {
      if (!scroller || count === 0) return -1;
      return heights.indexAt(scroller.scrollTop - listTop() + scroller.clientHeight * fraction);
    },
  }));

  useEffect(() => {
    if (!scroller) return;
    const onScroll = () => {
      readView();
      if (own.isOwn(scroller.scrollTop)) return;
      anchor.current = null;
      userScroll.current?.();
    };
    scroller.addEventListener("scroll", onScroll, { passive: true });
    const resized = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(() => {
      readView();
      const w = list.current?.clientWidth ?? 0;
      // Estimates follow the width in steps, not on every pixel of a drag.
      setWidth((old) => (Math.abs(old - w) >= 24 ? w : old));
    });
    resized?.observe(scroller);
    readView();
    setWidth(list.current?.clientWidth ?? 0);
    return () => {
      scroller.removeEventListener("scroll", onScroll);
      resized?.disconnect();
    };
    // readView reads only the scroller and refs; naming it would subscribe anew on every drawing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scroller]);

  const { first, last } = heights.range(view.top, view.height, margin);

  // After each drawing: put the anchored row in place, measure what was drawn and, when that
  // changed any height, draw again with the anchor kept where it stood. No dependency list:
  // it runs after every drawing, and stops drawing again once no height changes.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const l = list.current;
    if (!l || !scroller) return;
    applyAnchor();
    if (!anchor.current) {
      const index = heights.indexAt(scroller.scrollTop - listTop());
      const offset = listTop() + heights.offsetOf(index) - scroller.scrollTop;
      anchor.current = { index, at: () => offset, jump: false, left: scroller.scrollTop };
    }
    let changed = false;
    Array.from(l.children).forEach((row, k) => {
      if (heights.measure(first + k, (row as HTMLElement).offsetHeight)) changed = true;
    });
    if (changed) {
      redraw((n) => n + 1);
    } else if (!anchor.current.jump) {
      anchor.current = null;
    } else if (first <= anchor.current.index && anchor.current.index <= last) {
      // The jump's row and its neighbours are measured: it stands where it will stay.
      anchor.current = null;
    }
  });

  const rows: ReactElement[] = [];
  for (let i = first; i <= last; i++) rows.push(renderRow(i));
  return (
    <ol
      ref={list}
      className={className}
      style={{ paddingTop: heights.offsetOf(first), paddingBottom: heights.total() - heights.offsetOf(last + 1) }}
      data-testid={testId}
      data-first={first}
      data-last={last}
    >
      {rows}
    </ol>
  );
}
