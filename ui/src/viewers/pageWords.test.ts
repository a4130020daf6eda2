import { describe, expect, it } from "vitest";
import type { PageWord } from "../api/client";
import { passageWords, type WordAt } from "./pageWords";

const page = (text: string): PageWord[] => text.split(" ").map((t, i) => ({ text: t, box: [i, 0, i + 1, 1] }));
// The page words marked, as "page:word" of the pages given.
const texts = (pages: PageWord[][], found: WordAt[]) => found.map((at) => `${at.page}:${pages[at.page][at.word].text}`);
// The characters of `part` within `paragraph`: start and length in characters.
const within = (paragraph: string, part: string): [number, number] => {
  const at = paragraph.indexOf(part);
  expect(at).toBeGreaterThanOrEqual(0);
  return [Array.from(paragraph.slice(0, at)).length, Array.from(part).length];
};

describe("a cited passage's words on the page", () => {
  it.each([
    [
      "where its paragraph stands, not at the same words elsewhere on the page",
      [page("3. The Tenant pays the rent. 4. The Tenant pays the rent monthly, in advance.")],
      "The Tenant pays the rent monthly, in advance.",
      "The Tenant pays the rent",
      ["0:The", "0:Tenant", "0:pays", "0:the", "0:rent"],
    ],
    [
      "whatever the case and stops around the words",
      [page("RENT. The rent is payable monthly")],
      "Rent: the Rent is payable monthly",
      "the Rent is payable",
      ["0:The", "0:rent", "0:is", "0:payable"],
    ],
    [
      "with both halves of a word split at a line end",
      [page("paid by stand- ing order only")],
      "paid by standing order only",
      "standing order",
      ["0:stand-", "0:ing", "0:order"],
    ],
    [
      "over a page break, past the page's foot and the next page's head",
      [page("The Landlord shall keep the roof Page 4 of 9"), page("ACME LEASE and walls in repair.")],
      "The Landlord shall keep the roof and walls in repair.",
      "keep the roof and walls",
      ["0:keep", "0:the", "0:roof", "1:and", "1:walls"],
    ],
    [
      "by the passage's own words where the page reads its paragraph otherwise",
      [page("The Landlord (as defined) shall insure the Building.")],
      "The Landlord shall insure the Building.",
      "shall insure the Building",
      ["0:shall", "0:insure", "0:the", "0:Building."],
    ],
    ["nowhere when the page does not show it", [page("Schedule 2 Plans")], "The Landlord shall insure.", "shall insure", []],
  ])("are found %s", (_label, pages, paragraph, part, marked) => {
    const [start, length] = within(paragraph, part);
    expect(texts(pages, passageWords(pages, paragraph, start, length))).toEqual(marked);
  });

  it("counts the passage in characters, as the backend does", () => {
    const paragraph = "𝔄 clause: the Tenant pays";
    const pages = [page("𝔄 clause: the Tenant pays")];
    // "the Tenant" starts at character 10, though at UTF-16 unit 11.
    expect(texts(pages, passageWords(pages, paragraph, 10, 10))).toEqual(["0:the", "0:Tenant"]);
  });
});
