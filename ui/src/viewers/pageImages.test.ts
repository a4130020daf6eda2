import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/fakeBridge";
import { renderPdf, type PdfRendering } from "./pageImages";

// The observer of page slots, driven by the test: which slots are near the view.
let observed: ((entries: { target: Element; isIntersecting: boolean }[]) => void) | null = null;

class FakeObserver {
  constructor(callback: (entries: { target: Element; isIntersecting: boolean }[]) => void) {
    observed = callback;
  }
  observe() {}
  disconnect() {}
}

function stubWindow(pages: number) {
  installBridge({});
  vi.stubGlobal("IntersectionObserver", FakeObserver);
  vi.stubGlobal(
    "fetch",
    vi.fn(async (address: string) =>
      address.endsWith("/d-1")
        ? new Response(JSON.stringify({ pages: Array.from({ length: pages }, () => ({ width: 612, height: 792 })) }))
        : new Response(new Blob(["png"])),
    ),
  );
  vi.stubGlobal(
    "createImageBitmap",
    vi.fn(async () => ({ width: 1600, height: 2070, close: () => {} })),
  );
  // jsdom draws nothing; the canvas's size is what holds its pixels.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
}

async function drawn(host: HTMLElement, n: number): Promise<HTMLCanvasElement> {
  await vi.waitFor(() => expect(host.querySelector(`[data-page="${n}"][data-drawn="true"] canvas`)).not.toBeNull());
  return host.querySelector<HTMLCanvasElement>(`[data-page="${n}"] canvas`)!;
}

describe("a PDF's page pictures", () => {
  let host: HTMLElement;
  let scroller: HTMLElement;
  let rendering: PdfRendering;

  beforeEach(async () => {
    stubWindow(3);
    scroller = document.createElement("div");
    host = document.createElement("div");
    scroller.append(host);
    document.body.append(scroller);
    rendering = renderPdf("d-1", host, scroller, () => {});
    await rendering.opened;
  });

  afterEach(() => {
    scroller.remove();
    observed = null;
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const near = (pages: number[], far: number[] = []) =>
    observed!([
      ...pages.map((n) => ({ target: host.children[n - 1], isIntersecting: true })),
      ...far.map((n) => ({ target: host.children[n - 1], isIntersecting: false })),
    ]);

  it("lets a page's pixels go once the page is far from the view", async () => {
    near([1, 2]);
    const first = await drawn(host, 1);
    const second = await drawn(host, 2);
    expect([first.width, first.height]).toEqual([1600, 2070]);

    near([], [1]);
    expect([first.width, first.height]).toEqual([0, 0]);
    expect(host.querySelector('[data-page="1"]')).toHaveAttribute("data-drawn", "false");
    expect([second.width, second.height]).toEqual([1600, 2070]);
  });

  it("lets every picture go when the view closes", async () => {
    near([1, 2, 3]);
    const canvases = await Promise.all([1, 2, 3].map((n) => drawn(host, n)));
    rendering.cancel();
    expect(canvases.map((c) => [c.width, c.height])).toEqual([
      [0, 0],
      [0, 0],
      [0, 0],
    ]);
    expect(host.querySelectorAll("canvas")).toHaveLength(0);
  });
});
