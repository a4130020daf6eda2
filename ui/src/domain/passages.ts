// Marked passages in a document's paragraphs: the quote matcher's and the search's spans
// (character ranges of the runs they were given) turned into marked pieces of each
// paragraph's text. The backend counts characters as Unicode scalar values; JavaScript
// strings count UTF-16 units, so every range is converted before the text is cut.

import type { SpanMatch } from "../api/types";

export type MarkTone = "hit" | "passage";

/** One marked range of a run, in characters (scalar values). */
export interface MarkRange {
  start: number;
  length: number;
  tone: MarkTone;
  /** Which match it belongs to (its position in the list given), for "the current hit". */
  match: number;
}

/** The slices of `matches`, by run index, in the order given. */
export function rangesByRun(matches: readonly SpanMatch[], tone: MarkTone): Map<number, MarkRange[]> {
  const out = new Map<number, MarkRange[]>();
  matches.forEach((m, match) => {
    for (const s of m.slices) {
      if (s.charLen <= 0) continue;
      const list = out.get(s.runIndex) ?? [];
      list.push({ start: s.charStart, length: s.charLen, tone, match });
      out.set(s.runIndex, list);
    }
  });
  return out;
}

/** The first run a match touches, where the view scrolls to show it; null for no slices. */
export function firstRun(match: SpanMatch | null | undefined): number | null {
  if (!match || match.slices.length === 0) return null;
  return Math.min(...match.slices.map((s) => s.runIndex));
}

export interface TextPiece {
  text: string;
  mark: MarkRange | null;
}

// UTF-16 offset of every character boundary: offsets[i] is where character i starts.
function characterOffsets(text: string): number[] {
  const offsets: number[] = [];
  let at = 0;
  for (const ch of text) {
    offsets.push(at);
    at += ch.length;
  }
  offsets.push(at);
  return offsets;
}

/**
 * The text cut into plain and marked pieces. Ranges are clipped to the text; where two
 * overlap, the one that starts first keeps the overlap.
 */
export function markedPieces(text: string, ranges: readonly MarkRange[] | undefined): TextPiece[] {
  if (!ranges || ranges.length === 0) return text === "" ? [] : [{ text, mark: null }];
  const offsets = characterOffsets(text);
  const count = offsets.length - 1;
  const sorted = [...ranges].sort((a, b) => a.start - b.start || b.length - a.length);
  const pieces: TextPiece[] = [];
  let at = 0; // in characters
  for (const r of sorted) {
    const start = Math.max(r.start, at);
    const end = Math.min(r.start + r.length, count);
    if (end <= start) continue;
    if (start > at) pieces.push({ text: text.slice(offsets[at], offsets[start]), mark: null });
    pieces.push({ text: text.slice(offsets[start], offsets[end]), mark: r });
    at = end;
  }
  if (at < count) pieces.push({ text: text.slice(offsets[at]), mark: null });
  return pieces;
}

/**
 * The ranges as they fall on a piece of the text that starts at character `from` and is
 * `length` characters long (to the end when omitted): cut to the piece and counted from its start.
 */
export function rangesWithin(ranges: readonly MarkRange[] | undefined, from: number, length = Infinity): MarkRange[] {
  const out: MarkRange[] = [];
  for (const r of ranges ?? []) {
    const start = Math.max(r.start, from);
    const end = Math.min(r.start + r.length, from + length);
    if (end > start) out.push({ ...r, start: start - from, length: end - start });
  }
  return out;
}
