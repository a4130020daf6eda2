import { describe, expect, it } from "vitest";
import { firstRun, markedPieces, rangesByRun, rangesWithin, type MarkRange } from "./passages";

const hit = (start: number, length: number, match = 0): MarkRange => ({ start, length, tone: "hit", match });
const shown = (text: string, ranges?: MarkRange[]) =>
  markedPieces(text, ranges).map((p) => (p.mark ? `[${p.text}]` : p.text)).join("");

describe("marked pieces of a paragraph", () => {
  it.each<[string, string, MarkRange[] | undefined, string]>([
    ["no ranges", "The Tenant shall pay", undefined, "The Tenant shall pay"],
    ["one range inside", "The Tenant shall pay", [hit(4, 6)], "The [Tenant] shall pay"],
    ["ranges at both ends", "rent due", [hit(0, 4), hit(5, 3)], "[rent] [due]"],
    ["ranges out of order are put in order", "rent due", [hit(5, 3), hit(0, 4)], "[rent] [due]"],
    ["a range past the end is cut at the end", "rent", [hit(2, 10)], "re[nt]"],
    ["a range wholly past the end marks nothing", "rent", [hit(9, 2)], "rent"],
    ["overlapping ranges: the first keeps the overlap", "abcdef", [hit(1, 3), hit(2, 3)], "a[bcd][e]f"],
    ["an empty range marks nothing", "abc", [hit(1, 0)], "abc"],
    // Characters beyond the basic plane are two UTF-16 units but one character to the backend.
    ["characters outside the basic plane count once", "𝐀𝐁 rent", [hit(3, 4)], "𝐀𝐁 [rent]"],
    ["a mark over such a character takes both halves", "a𝐁c", [hit(1, 1)], "a[𝐁]c"],
    ["combining accents are characters of their own", "cafe\u0301 rent", [hit(0, 5)], "[cafe\u0301] rent"],
  ])("%s", (_label, text, ranges, expected) => {
    expect(shown(text, ranges)).toBe(expected);
  });
});

describe("ranges on a piece of a paragraph", () => {
  it.each<[string, number, number | undefined, MarkRange[]]>([
    ["inside the piece, counted from its start", 4, undefined, [hit(0, 6), hit(10, 2, 1)]],
    ["cut where the piece begins", 5, undefined, [hit(0, 5), hit(9, 2, 1)]],
    ["cut where the piece ends", 0, 6, [hit(4, 2)]],
    ["none beyond the piece", 16, undefined, []],
    ["none before it", 0, 4, []],
  ])("%s", (_label, from, length, expected) => {
    expect(rangesWithin([hit(4, 6), hit(14, 2, 1)], from, length)).toEqual(expected);
  });
});

describe("ranges of span matches by run", () => {
  it("files each slice under its run with the match it belongs to", () => {
    const byRun = rangesByRun(
      [
        { slices: [{ runIndex: 0, charStart: 4, charLen: 16 }, { runIndex: 1, charStart: 0, charLen: 8 }] },
        { slices: [{ runIndex: 3, charStart: 2, charLen: 0 }, { runIndex: 1, charStart: 10, charLen: 2 }] },
      ],
      "passage",
    );
    expect([...byRun.keys()]).toEqual([0, 1]);
    expect(byRun.get(1)).toEqual([
      { start: 0, length: 8, tone: "passage", match: 0 },
      { start: 10, length: 2, tone: "passage", match: 1 },
    ]);
  });

  it("finds the first run a match touches", () => {
    expect(firstRun({ slices: [{ runIndex: 4, charStart: 0, charLen: 1 }, { runIndex: 2, charStart: 0, charLen: 1 }] })).toBe(2);
    expect(firstRun({ slices: [] })).toBeNull();
    expect(firstRun(null)).toBeNull();
  });
});
