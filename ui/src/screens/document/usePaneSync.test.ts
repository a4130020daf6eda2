import { describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import type { ParagraphLine } from "../../domain/documents";
import type { TextPlace } from "../../viewers/Previews";
import { usePaneSync } from "./usePaneSync";

const line = (run: number, page: number | null): ParagraphLine => ({ key: String(run), index: run, page, clause: null, text: `P${run}`, startsPage: false });
// Pages 1, 1, 3, 4: page 2 holds no paragraph of its own.
const pdf = [line(0, 1), line(1, 1), line(2, 3), line(3, 4)];

function panes(lines: ParagraphLine[]) {
  const { result } = renderHook(() => usePaneSync(lines));
  const fileShown: [TextPlace, string][] = [];
  const textShown: number[] = [];
  const layOut = () => {
    result.current.file.current = { scrollToPage: () => {}, show: (place, where) => void fileShown.push([place, where]) };
    result.current.text.current = { showRun: (run) => void textShown.push(run) };
  };
  return { sync: () => result.current, layOut, fileShown, textShown };
}

describe("the two panes in step", () => {
  it("keeps a place asked for before the file is laid out, and shows it once the file tells its pages", () => {
    const p = panes(pdf);
    act(() => p.sync().showInFile({ run: 2, page: 3 }, "top"));
    expect(p.fileShown).toEqual([]);
    p.layOut();
    act(() => p.sync().onPages({ count: 4, current: 1 }));
    expect(p.fileShown).toEqual([[{ run: 2, page: 3 }, "center"]]);
    act(() => p.sync().onPages({ count: 4, current: 2 }));
    expect(p.fileShown).toHaveLength(1);
    expect(p.sync().pages).toEqual({ count: 4, current: 2 });
  });

  it.each<[string, { page: number } | { run: number }, number[]]>([
    ["a page brings the text to its first paragraph", { page: 3 }, [2]],
    ["a page without paragraphs, to the next page's first", { page: 2 }, [2]],
    ["a page past the last paragraph's, nowhere", { page: 9 }, []],
    ["a Word file's paragraph, to that paragraph", { run: 1 }, [1]],
  ])("file scrolled: %s", (_label, place, shown) => {
    const p = panes(pdf);
    p.layOut();
    act(() => p.sync().onFilePlace(place));
    expect(p.textShown).toEqual(shown);
  });

  it.each<[string, ParagraphLine[], number, number, [TextPlace, string][]]>([
    ["a paragraph of another page shows its page", pdf, 2, 1, [[{ run: 2, page: 3 }, "top"]]],
    ["a paragraph of the page shown moves nothing", pdf, 1, 1, []],
    ["a Word file's paragraph is shown itself", [line(0, null), line(1, null)], 1, 0, [[{ run: 1, page: null }, "top"]]],
    ["a run past the paragraphs moves nothing", pdf, 7, 1, []],
  ])("text scrolled: %s", (_label, lines, run, current, shown) => {
    const p = panes(lines);
    p.layOut();
    act(() => p.sync().onPages({ count: current, current }));
    act(() => p.sync().onTextRun(run));
    expect(p.fileShown).toEqual(shown);
  });
});
