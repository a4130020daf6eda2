import { afterEach, describe, expect, it, vi } from "vitest";
import { allMarked, focusSoon, marked } from "./focus";

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("focus after an action", () => {
  it("waits for the element to appear and be enabled, and takes the first candidate found", () => {
    vi.useFakeTimers();
    const next = document.createElement("button");
    next.disabled = true;
    document.body.append(next);
    focusSoon(() => document.querySelector<HTMLElement>("#gone"), () => next);
    expect(document.activeElement).toBe(document.body);
    next.disabled = false;
    vi.advanceTimersByTime(60);
    expect(document.activeElement).toBe(next);
  });

  it("leaves the focus where the user put it meanwhile", () => {
    vi.useFakeTimers();
    const mine = document.createElement("input");
    document.body.append(mine);
    focusSoon(() => document.querySelector<HTMLElement>("#later"));
    mine.focus();
    const later = document.createElement("button");
    later.id = "later";
    document.body.append(later);
    vi.advanceTimersByTime(200);
    expect(document.activeElement).toBe(mine);
  });

  it("gives up after a few seconds", () => {
    vi.useFakeTimers();
    focusSoon(() => document.querySelector<HTMLElement>("#late"));
    vi.advanceTimersByTime(5000);
    const late = document.createElement("button");
    late.id = "late";
    document.body.append(late);
    vi.advanceTimersByTime(200);
    expect(document.activeElement).toBe(document.body);
  });
});

describe("the marks a screen focuses by", () => {
  it("are looked for only within the screen's own part, by the data attributes asked for", () => {
    document.body.innerHTML = `
      <button data-focus="open">another screen's</button>
      <section id="mine">
        <div data-focus="row" data-matter-id="m-1"><button data-focus="open">first</button></div>
        <div data-focus="row" data-matter-id="m-2"><button data-focus="open">second</button></div>
      </section>`;
    const mine = document.getElementById("mine");
    expect(marked(marked(mine, "row", { "matter-id": "m-2" }), "open")?.textContent).toBe("second");
    expect(marked(mine, "open")?.textContent).toBe("first");
    expect(allMarked(mine, "row").map((r) => r.dataset.matterId)).toEqual(["m-1", "m-2"]);
    expect(marked(mine, "row", { "matter-id": "m-3" })).toBeNull();
    // A part not drawn yet holds nothing.
    expect(marked(null, "open")).toBeNull();
    expect(allMarked(undefined, "row")).toEqual([]);
  });
});
