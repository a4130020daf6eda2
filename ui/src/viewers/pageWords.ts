// Where a cited passage stands on a PDF page: the page's words (with their boxes, as the
// backend reads them from the file) matched against the paragraph the passage lies in, so
// that the words of the passage can be marked on the page's picture. The text was read with
// a layout of its own, so words are compared by their letters and digits only, and a word
// the file splits at a line-end hyphen is matched by its two halves.

import type { PageWord } from "../api/client";

/** A word to mark: which of the pages given (0 for the first) and which of its words. */
export interface WordAt {
  page: number;
  word: number;
}

function key(text: string): string {
  return text.normalize("NFKC").toLowerCase().replace(/[^\p{L}\p{N}]+/gu, "");
}

interface Token {
  key: string;
  /** Characters (scalar values) of the paragraph it spans. */
  start: number;
  end: number;
}

function tokens(text: string): Token[] {
  const out: Token[] = [];
  const chars = Array.from(text);
  let start = -1;
  for (let i = 0; i <= chars.length; i++) {
    const blank = i === chars.length || /\s/u.test(chars[i]);
    if (!blank && start < 0) start = i;
    if (blank && start >= 0) {
      const k = key(chars.slice(start, i).join(""));
      if (k !== "") out.push({ key: k, start, end: i });
      start = -1;
    }
  }
  return out;
}

interface Flat {
  key: string;
  at: WordAt;
}

// The page's words in order, those without a letter or digit left out.
function flatten(pages: readonly (readonly PageWord[])[]): Flat[] {
  const out: Flat[] = [];
  pages.forEach((words, page) =>
    words.forEach((w, word) => {
      const k = key(w.text);
      if (k !== "") out.push({ key: k, at: { page, word } });
    }),
  );
  return out;
}

// How many of a page's words around a page break (its running lines, a page number) may
// stand between two words of a paragraph that runs on over the break.
const BREAK_WORDS = 30;

// The page words that show `want`, in order, starting at `from`: one word each, or two
// halves of a word split at a line end; words of a page's foot and the next page's head are
// stepped over where the paragraph runs on to that page. Null where they differ.
function matchAt(flat: readonly Flat[], from: number, want: readonly Token[]): WordAt[][] | null {
  const out: WordAt[][] = [];
  let i = from;
  let crossed = -1;
  for (const t of want) {
    const one = (at: number): number => {
      if (at >= flat.length) return 0;
      if (flat[at].key === t.key) return 1;
      if (at + 1 < flat.length && flat[at].key + flat[at + 1].key === t.key) return 2;
      return 0;
    };
    let n = one(i);
    if (n === 0 && i > from && crossed < 0) {
      // Over a page break, the paragraph's next word may come after the page's own lines.
      const page = flat[i - 1].at.page;
      for (let j = i; j < Math.min(flat.length, i + BREAK_WORDS) && n === 0; j++) {
        if (flat[j].at.page === page) continue;
        n = one(j);
        if (n > 0) {
          crossed = j;
          i = j;
        }
      }
    }
    if (n === 0) return null;
    out.push(flat.slice(i, i + n).map((f) => f.at));
    i += n;
  }
  return out;
}

function firstMatch(flat: readonly Flat[], want: readonly Token[]): WordAt[][] | null {
  if (want.length === 0) return null;
  for (let from = 0; from < flat.length; from++) {
    if (flat[from].key !== want[0].key && !want[0].key.startsWith(flat[from].key)) continue;
    const found = matchAt(flat, from, want);
    if (found) return found;
  }
  return null;
}

/**
 * The words of `pages` (the paragraph's page and those after it, in order) that show the
 * characters `start` to `start + length` of `paragraph`. The whole paragraph is looked for
 * first, so that a few common words are found where the paragraph stands; failing that, the
 * passage's own words. Empty when the page does not show them.
 */
export function passageWords(pages: readonly (readonly PageWord[])[], paragraph: string, start: number, length: number): WordAt[] {
  const all = tokens(paragraph);
  const inside = (t: Token) => t.end > start && t.start < start + length;
  const flat = flatten(pages);
  const whole = firstMatch(flat, all);
  if (whole) return whole.filter((_, i) => inside(all[i])).flat();
  const own = firstMatch(flat, all.filter(inside));
  return own ? own.flat() : [];
}
