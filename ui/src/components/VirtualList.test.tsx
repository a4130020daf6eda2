import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { useState } from "react";
import { RowHeights, estimateTextHeight } from "./rowHeights";
import { VirtualList, type VirtualListHandle } from "./VirtualList";

// jsdom lays nothing out: a row is as tall as its data-height says, the scroller as high as
// VIEW, and every box's top is 0, so the list starts at the scroller's top.
const VIEW = 300;
const heightOf = (i: number) => 20 + (i % 4) * 10;

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return Number(this.dataset.height ?? 0);
  });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.dataset.testid === "scroller" ? VIEW : 0;
  });
});
afterEach(() => vi.restoreAllMocks());

function List({ count, handle, onUserScroll, rowHeight = heightOf }: {
  count: number; handle: { current: VirtualListHandle | null }; onUserScroll?: () => void; rowHeight?: (i: number) => number;
}) {
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  return (
    <div ref={setScroller} data-testid="scroller" style={{ position: "relative", overflow: "auto" }}>
      <VirtualList
        count={count}
        // Every estimate is too short, and by more for some rows than for others.
        estimate={() => 20}
        scroller={scroller}
        handle={handle}
        margin={100}
        onUserScroll={onUserScroll}
        testId="list"
        renderRow={(i) => (
          <li key={i} data-run={i} data-height={rowHeight(i)}>
            Row {i}
          </li>
        )}
      />
    </div>
  );
}

function drawn(container: HTMLElement): number[] {
  return Array.from(container.querySelectorAll<HTMLElement>("[data-run]")).map((r) => Number(r.dataset.run));
}

// Where row `run` stands in the scroller's content, as the page lays it out: the padding
// that stands in for the rows above the drawn ones, then the drawn rows before it.
function layoutTop(container: HTMLElement, run: number): number {
  const list = container.querySelector<HTMLElement>('[data-testid="list"]')!;
  const rows = Array.from(list.querySelectorAll<HTMLElement>("[data-run]"));
  expect(rows.some((r) => Number(r.dataset.run) === run)).toBe(true);
  return parseFloat(list.style.paddingTop) + rows.filter((r) => Number(r.dataset.run) < run).reduce((sum, r) => sum + heightOf(Number(r.dataset.run)), 0);
}

function scrollTo(container: HTMLElement, top: number) {
  const scroller = container.querySelector<HTMLElement>('[data-testid="scroller"]')!;
  act(() => {
    scroller.scrollTop = top;
    scroller.dispatchEvent(new Event("scroll"));
  });
}

describe("virtual list", () => {
  it("draws only the rows near the view, and is as tall as all its rows once they are drawn", () => {
    const handle = { current: null as VirtualListHandle | null };
    const { container } = render(<List count={3000} handle={handle} />);
    const list = container.querySelector<HTMLElement>('[data-testid="list"]')!;
    // From the top: the view and the margin below it, no more.
    const top = drawn(container);
    expect(top[0]).toBe(0);
    expect(top.length).toBeLessThan(25);
    const shown = top.reduce((sum, i) => sum + heightOf(i), 0);
    expect(shown).toBeGreaterThanOrEqual(VIEW + 100);
    // The rows not drawn are estimated at the drawn rows' mean height (35 px).
    const whole = parseFloat(list.style.paddingTop) + shown + parseFloat(list.style.paddingBottom);
    expect(whole).toBeGreaterThan(3000 * 35 * 0.9);
    expect(whole).toBeLessThan(3000 * 35 * 1.1);

    // Far down: the rows around the view, each once, in order, and none from the top.
    scrollTo(container, 60_000);
    const middle = drawn(container);
    expect(middle.length).toBeLessThan(25);
    expect(middle).toEqual(Array.from({ length: middle.length }, (_, k) => middle[0] + k));
    const scroller = container.querySelector<HTMLElement>('[data-testid="scroller"]')!;
    const atTop = handle.current!.rowAt(0);
    expect(layoutTop(container, atTop)).toBeLessThanOrEqual(scroller.scrollTop);
    expect(layoutTop(container, atTop) + heightOf(atTop)).toBeGreaterThan(scroller.scrollTop);
    expect(layoutTop(container, middle[0])).toBeLessThanOrEqual(scroller.scrollTop - 100 + 1);
  });

  it.each([
    ["at the reading line", 0.3 as const, (row: number) => VIEW * 0.3 + 0 * row],
    ["centred", "center" as const, (row: number) => (VIEW - row) / 2],
  ])("brings a row never drawn %s, however wrong the estimates above it were", (_label, align, at) => {
    const handle = { current: null as VirtualListHandle | null };
    const { container } = render(<List count={3000} handle={handle} />);
    const scroller = container.querySelector<HTMLElement>('[data-testid="scroller"]')!;
    for (const run of [2500, 1234, 7]) {
      act(() => handle.current!.scrollTo(run, align));
      expect(drawn(container)).toContain(run);
      expect(scroller.scrollTop).toBeCloseTo(layoutTop(container, run) - at(heightOf(run)), 0);
      expect(handle.current!.rowAt(align === "center" ? 0.5 : 0.3)).toBe(run);
    }
  });

  it("keeps the row at the view's top in place when the rows drawn around it turn out taller", () => {
    const handle = { current: null as VirtualListHandle | null };
    // The first rows are as estimated, the later ones three times as tall.
    const rowHeight = (i: number) => (i < 1000 ? 20 : 60);
    const { container } = render(<List count={3000} handle={handle} rowHeight={rowHeight} />);
    const scroller = container.querySelector<HTMLElement>('[data-testid="scroller"]')!;
    // The lawyer drags the bar to where, by the estimates, row 2000 stands.
    scrollTo(container, 2000 * 20);
    // Drawing the rows there corrected every height above them; row 2000 still stands at
    // the top, not a row some thousand rows off.
    expect(handle.current!.rowAt(0)).toBe(2000);
    const list = container.querySelector<HTMLElement>('[data-testid="list"]')!;
    const rows = Array.from(list.querySelectorAll<HTMLElement>("[data-run]"));
    const top = parseFloat(list.style.paddingTop) + rows.filter((r) => Number(r.dataset.run) < 2000).length * 60;
    expect(scroller.scrollTop).toBeCloseTo(top, 0);
    // Nothing moves once it is in place.
    const settled = scroller.scrollTop;
    act(() => {
      scroller.dispatchEvent(new Event("scroll"));
    });
    expect(scroller.scrollTop).toBe(settled);
    expect(handle.current!.rowAt(0)).toBe(2000);
  });

  it("tells the lawyer's scrolls, not those it makes itself", () => {
    const handle = { current: null as VirtualListHandle | null };
    const onUserScroll = vi.fn();
    const { container } = render(<List count={500} handle={handle} onUserScroll={onUserScroll} />);
    act(() => handle.current!.scrollTo(400, 0.3));
    const scroller = container.querySelector<HTMLElement>('[data-testid="scroller"]')!;
    act(() => {
      scroller.dispatchEvent(new Event("scroll"));
    });
    expect(onUserScroll).not.toHaveBeenCalled();
    scrollTo(container, scroller.scrollTop - 500);
    expect(onUserScroll).toHaveBeenCalledTimes(1);
  });

  // A busy page may draw the list again between the lawyer's scroll and its scroll event; the
  // jump still under way must not take the scroller back, nor the event then pass as the list's.
  it("keeps the lawyer's scroll that comes before the list has drawn its jump, and tells it", () => {
    const handle = { current: null as VirtualListHandle | null };
    const onUserScroll = vi.fn();
    const { container } = render(<List count={500} handle={handle} onUserScroll={onUserScroll} />);
    const scroller = container.querySelector<HTMLElement>('[data-testid="scroller"]')!;
    let row = -1;
    act(() => {
      handle.current!.scrollTo(100, 0.3);
      scroller.scrollTop += 700;
      row = handle.current!.rowAt(0);
    });
    act(() => {
      scroller.dispatchEvent(new Event("scroll"));
    });
    expect(onUserScroll).toHaveBeenCalled();
    expect(handle.current!.rowAt(0)).toBe(row);
    expect(layoutTop(container, row)).toBeLessThanOrEqual(scroller.scrollTop);
    expect(layoutTop(container, row) + heightOf(row)).toBeGreaterThan(scroller.scrollTop);
  });

  it("draws nothing for no rows", () => {
    const handle = { current: null as VirtualListHandle | null };
    const { container } = render(<List count={0} handle={handle} />);
    expect(drawn(container)).toEqual([]);
    expect(handle.current!.rowAt(0.3)).toBe(-1);
  });
});

describe("row heights", () => {
  it("sums drawn heights and scaled estimates, and finds the row at a height", () => {
    const rows = new RowHeights([10, 10, 10, 10]);
    expect([rows.total(), rows.indexAt(-5), rows.indexAt(15), rows.indexAt(1000)]).toEqual([40, 0, 1, 3]);
    // A drawn row twice its estimate makes every estimated row count twice too.
    expect(rows.measure(0, 20)).toBe(true);
    expect(rows.measure(0, 20.2)).toBe(false);
    expect(rows.measure(1, 0)).toBe(false);
    expect([rows.offsetOf(1), rows.offsetOf(2), rows.total(), rows.scale]).toEqual([20, 40, 80, 2]);
    expect(rows.measure(1, 5)).toBe(true);
    expect(rows.scale).toBeCloseTo(25 / 20);
    expect(rows.total()).toBeCloseTo(20 + 5 + 2 * 12.5);
    expect(rows.range(21, 10, 0)).toEqual({ first: 1, last: 2 });
    expect(rows.range(21, 10, 7)).toEqual({ first: 0, last: 3 });
    expect(new RowHeights([]).range(0, 100, 10)).toEqual({ first: 0, last: -1 });
  });

  it.each([
    ["a short line", "Rent.", 40, 20, 6, 26],
    ["wrapped at the width", "x".repeat(100), 40, 20, 6, 66],
    ["each own line break", "a\nb\n\nc", 40, 20, 0, 80],
    ["a width too narrow for any", "x".repeat(16), 1, 10, 0, 20],
  ])("estimates %s", (_label, text, perLine, lineHeight, extra, height) => {
    expect(estimateTextHeight(text, perLine, lineHeight, extra)).toBe(height);
  });
});
