import { describe, expect, it } from "vitest";
import { linkParagraphs } from "./docxLinks";

describe("the laid-out paragraph of each text paragraph", () => {
  it.each<[string, string[], string[], (number | null)[]]>([
    ["the same paragraphs in the same order", ["Parties", "Rent"], ["Parties", "Rent"], [0, 1]],
    ["empty laid-out paragraphs are passed over", ["Parties", "Rent"], ["", "Parties", "  ", "Rent"], [1, 3]],
    ["a list number the layout draws itself", ["1.1 The rent is monthly.", "1.2 Interest"], ["The rent is monthly.", "Interest"], [0, 1]],
    ["white space differs", ["The  Tenant\tpays."], [" The Tenant pays. "], [0]],
    ["a paragraph the layout does not show", ["Parties", "Hidden", "Rent"], ["Parties", "Rent"], [0, null, 1]],
    ["an element is paired once, in order", ["Rent", "Rent"], ["Rent", "Other", "Rent"], [0, 2]],
    ["an empty text paragraph pairs with nothing", [""], ["x"], [null]],
  ])("%s", (_label, texts, elements, links) => {
    expect(linkParagraphs(texts, elements)).toEqual(links);
  });
});
