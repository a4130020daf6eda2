import { describe, expect, it } from "vitest";
import { storedZip } from "../test/zip";
import { renderDocx } from "./docxRender";

const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const PKG = "http://schemas.openxmlformats.org/package/2006/relationships";

// A Word file with two paragraphs, the second a link; its document part's relationships
// only where asked for.
function wordFile(withDocumentRels: boolean): Uint8Array {
  const files: Record<string, string> = {
    "[Content_Types].xml":
      '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    "_rels/.rels":
      `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${PKG}"><Relationship Id="rId1" ` +
      'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
    "word/document.xml":
      `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="${W}" xmlns:r="${R}"><w:body>` +
      "<w:p><w:r><w:t>1. The Tenant pays the rent.</w:t></w:r></w:p>" +
      '<w:p><w:hyperlink r:id="rId9"><w:r><w:t>See the schedule.</w:t></w:r></w:hyperlink></w:p>' +
      "</w:body></w:document>",
  };
  if (withDocumentRels) files["word/_rels/document.xml.rels"] = `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${PKG}"/>`;
  return storedZip(files);
}

describe("a Word file laid out", () => {
  it.each([
    ["with its document part's relationships", true],
    ["without them, as some writers leave them out", false],
  ])("shows its paragraphs %s", async (_label, withRels) => {
    const body = document.createElement("div");
    const styles = document.createElement("div");
    await renderDocx(wordFile(withRels), body, styles);
    expect(Array.from(body.querySelectorAll("p")).map((p) => p.textContent)).toEqual(["1. The Tenant pays the rent.", "See the schedule."]);
    expect(styles.querySelector("style")).not.toBeNull();
  });

  it("says in plain words when the bytes are no Word file", async () => {
    const body = document.createElement("div");
    await expect(renderDocx(new TextEncoder().encode("not a zip"), body, body)).rejects.toThrow(/^the document could not be shown: /);
  });
});
