import { describe, expect, it } from "vitest";

import { estimatedTokens } from "./tokens";

// The backend's own table (libs/tavix-llm/tests/tokens_test.cc): both sides must agree.
describe("estimatedTokens", () => {
  it.each([
    ["nothing", "", 0],
    ["a word", "the", 1],
    ["words joined by single spaces", "the cat sat on the mat", 6],
    ["digits in threes", "1234567", 3],
    ["a figure: digits and marks apart", "12,345.67", 5],
    ["a space before a digit is its own", "page 12", 3],
    ["a run of white space is one, beside a letter each", "a\n\n\n\nb", 3],
    ["single letters apart, and the spaces between", "a b c", 5],
    ["a word each, however short", "I have a dog", 4],
    ["hex: letters apart from digits", "3f9a0c", 6],
    ["a pictograph each", "\u{1F600}\u{1F389}\u2764", 3],
    ["one a CJK character", "契約書の第三条", 7],
    ["CJK beside a figure", "第3条", 3],
    ["accented Latin is prose", "résumé café", 4],
    ["Cyrillic about three bytes a token", "договор", 5],
  ])("%s", (_name, text, tokens) => {
    expect(estimatedTokens(text)).toBe(tokens);
  });
});
