import { describe, expect, it } from "vitest";
import { pageAt, pageNumber } from "./pages";

// Three pages of 1000 px with 10 px between them.
const pages = [0, 1010, 2020].map((offsetTop) => ({ offsetTop, offsetHeight: 1000 }));

describe("the page under a line of the pane", () => {
  it.each<[string, number, number, number]>([
    ["the top of the first page", 0, 0, 1],
    ["the middle of a pane at the top", 0, 0.5, 1],
    ["just above the second page's top", 709, 0.5, 1],
    ["exactly at the second page's top", 710, 0.5, 2],
    ["the gap between two pages counts for the upper one", 1015, 0, 2],
    ["scrolled beyond the last page", 9000, 0.5, 3],
  ])("%s", (_label, scrollTop, fraction, page) => {
    expect(pageAt(pages, { scrollTop, clientHeight: 600 }, fraction)).toBe(page);
  });

  it("is 0 without pages", () => {
    expect(pageAt([], { scrollTop: 0, clientHeight: 600 }, 0.5)).toBe(0);
  });
});

describe("a typed page number", () => {
  it.each<[string, number | null]>([["1", 1], [" 12 ", 12], ["352", 352], ["0", null], ["353", null], ["2.5", null], ["-1", null], ["", null], ["x", null]])(
    "%o in a document of 352 pages is %o",
    (text, page) => {
      expect(pageNumber(text, 352)).toBe(page);
    },
  );
});
