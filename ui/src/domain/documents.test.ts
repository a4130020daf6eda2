import { describe, expect, it } from "vitest";
import type { Extraction, ExtractionOutcome, OutcomeFigures } from "../api/types";
import {
  attachAllSummary,
  clauseMargin,
  documentTokens,
  extractionState,
  fileAttachment,
  fileLeftFolder,
  fileStates,
  formatBytes,
  isBroadFolder,
  leftOutLine,
  pageRuns,
  paragraphLines,
  paragraphLocator,
  quoteCheck,
  reviewCheck,
  subFoldersLine,
  tokenWords,
  transcriptGaps,
} from "./documents";

const at = "2026-03-01T09:30:00Z";
const para = (page: number, index: number, text: string, clauseNumber?: string) => ({ page, index, text, ...(clauseNumber ? { clauseNumber } : {}) });
const extraction = (outcome: ExtractionOutcome, pageCount = 0): Extraction => ({ pageCount, outcome, extractedAt: at });

describe("what the folder list leaves out", () => {
  it.each([
    ["none", [], null],
    ["one holding one file", [{ name: "Litigation", fileCount: 1 }], "1 sub-folder is not listed: Litigation (1 file)"],
    [
      "two, the count named once",
      [{ name: "Customer contracts", fileCount: 7 }, { name: "Litigation", fileCount: 4 }],
      "2 sub-folders are not listed: Customer contracts (7 files), Litigation (4)",
    ],
    ["an empty one, and a large count", [{ name: "Empty", fileCount: 0 }, { name: "Archive", fileCount: 12500 }], "2 sub-folders are not listed: Empty (0 files), Archive (12,500)"],
  ])("%s", (_, subFolders, want) => {
    expect(subFoldersLine(subFolders)).toBe(want);
  });

  it("tells a file that left the folder from other failures", () => {
    expect(fileLeftFolder("the file is no longer in the folder — if it was moved or renamed, attach it again under its new name and detach this one")).toBe(true);
    expect(fileLeftFolder("the file has changed since it was attached (3 bytes, now 5); detach it and attach it again")).toBe(false);
  });
});

describe("attach-all outcome", () => {
  it.each([
    [{ attached: 2, skipped: 2, failed: [] }, "ok", "2 files attached", ["2 skipped: already attached, or not a PDF or DOCX file"]],
    [{ attached: 1, skipped: 0, failed: [] }, "ok", "1 file attached", []],
    [{ attached: 0, skipped: 0, failed: [] }, "ok", "Nothing new to attach", []],
    [{ attached: 0, skipped: 3, failed: [] }, "ok", "Nothing new to attach", ["3 skipped: already attached, or not a PDF or DOCX file"]],
    [
      { attached: 1, skipped: 0, failed: [{ sourcePath: "b.pdf", error: "b.pdf is already attached to this matter" }] },
      "warn", "1 file attached", ["1 could not be attached:"],
    ],
    [
      { attached: 0, skipped: 1, failed: [{ sourcePath: "a.pdf", error: "actor is dead — cannot send message" }, { sourcePath: "c.docx", error: "x" }] },
      "error", "No files attached", ["1 skipped: already attached, or not a PDF or DOCX file", "2 could not be attached:"],
    ],
  ] as const)("%o reads as %s / %s", (outcome, tone, headline, details) => {
    const summary = attachAllSummary({ ...outcome, failed: [...outcome.failed] });
    expect(summary.tone).toBe(tone);
    expect(summary.headline).toBe(headline);
    expect(summary.details).toEqual(details);
    expect(summary.failures).toEqual(outcome.failed);
  });
});

describe("extraction state", () => {
  it.each([
    [undefined, "none", "Text not read yet", undefined],
    [extraction({ type: "text", paragraphs: [para(1, 0, "a"), para(2, 1, "b")] }, 2), "text", "Text read — 2 paragraphs, 2 pages", undefined],
    [extraction({ type: "text", paragraphs: [para(0, 0, "a")] }, 0), "text", "Text read — 1 paragraph", undefined],
    [extraction({ type: "text", paragraphs: [] }, 3), "text", "Text read — no text found, 3 pages", undefined],
    [extraction({ type: "ocr", paragraphs: [para(1, 0, "a")], engine: "anthropic/claude-x" }, 1), "ocr", "Text transcribed from scans — 1 paragraph, 1 page", "Transcribed by anthropic/claude-x"],
    [extraction({ type: "ocr", paragraphs: [para(1, 0, "a")], engine: "e", missingPages: [2, 3] }, 3), "ocr",
      "Text transcribed from scans — 1 paragraph, 3 pages, 2 pages not read", "Transcribed by e"],
    [extraction({ type: "failed", reason: "this PDF is password-protected; Quillmere cannot read its text" }, 12), "failed",
      "Text could not be read", "this PDF is password-protected; Quillmere cannot read its text"],
  ] as const)("%#: %s", (input, state, label, detail) => {
    const s = extractionState(input as Extraction | undefined);
    expect([s.state, s.label, s.detail]).toEqual([state, label, detail]);
  });

  it("says a scan has no text layer and what it needs", () => {
    const s = extractionState(extraction({ type: "noTextLayer" }, 4));
    expect(s.state).toBe("noTextLayer");
    expect(s.label).toBe("Scanned — no text layer, 4 pages");
    expect(s.detail).toMatch(/transcribed/);
    // A reading the program's end cut short left the scan as it was, and says so.
    const stopped = extractionState(extraction({ type: "noTextLayer", readingStopped: true }, 4));
    expect(stopped.label).toBe("Scanned — no text layer, 4 pages");
    expect(stopped.detail).toBe(
      "The last reading of this scan stopped when the program ended, before it was done; the scan is as it was — read it again.",
    );
  });
});

describe("paragraph list", () => {
  it("keeps the order and marks where each page starts, with clause numbers where set", () => {
    const lines = paragraphLines({
      type: "text",
      paragraphs: [para(1, 0, "Lease", undefined), para(1, 1, "Definitions", "1"), para(2, 2, "Rent", "1.1"), para(4, 3, "Term", "  ")],
    });
    expect(lines.map((l) => [l.index, l.page, l.clause, l.startsPage, l.text])).toEqual([
      [0, 1, null, true, "Lease"],
      [1, 1, "1", false, "Definitions"],
      [2, 2, "1.1", true, "Rent"],
      [3, 4, null, true, "Term"],
    ]);
    expect(lines.map(paragraphLocator)).toEqual(["p. 1", "p. 1 · 1", "p. 2 · 1.1", "p. 4"]);
  });

  it.each([
    // text, clause: margin, where the margin starts, body, where the body starts
    ["1.1 The Tenant shall pay.", "1.1", "1.1", 0, "The Tenant shall pay.", 4],
    ["1. Definitions", "1", "1.", 0, "Definitions", 3],
    ["  2.1(a)(ii)\tthe Goods", "2.1(a)(ii)", "2.1(a)(ii)", 2, "the Goods", 13],
    ["SCHEDULE 2 — Fees", "SCHEDULE 2", "SCHEDULE 2", 0, "— Fees", 11],
    ["3.", "3", "3.", 0, "", 2],
    ["See 1.1 below.", "1.1", "1.1", null, "See 1.1 below.", 0], // the number is not where the text opens
    ["Definitions apply.", "1.1", "1.1", null, "Definitions apply.", 0], // a Word list's number
    ["1.1a text", "1.1", "1.1", null, "1.1a text", 0],
    ["Plain text.", null, "", null, "Plain text.", 0],
  ])("puts the clause number of %j in the margin once", (text, clause, margin, marginAt, body, bodyAt) => {
    expect(clauseMargin(text, clause)).toEqual({ margin, marginAt, body, bodyAt });
  });

  it("gives a DOCX's paragraphs no page, and scans and failures no paragraphs", () => {
    const docx = paragraphLines({ type: "text", paragraphs: [para(0, 0, "Clause", "2.3(a)")] });
    expect(docx.map((l) => [l.page, l.clause, l.startsPage])).toEqual([[null, "2.3(a)", false]]);
    expect(paragraphLocator(docx[0])).toBe("2.3(a)");
    expect(paragraphLines({ type: "noTextLayer" })).toEqual([]);
    expect(paragraphLines({ type: "failed", reason: "x" })).toEqual([]);
    expect(paragraphLines(undefined)).toEqual([]);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 bytes"], [1, "1 byte"], [1023, "1023 bytes"], [1024, "1 KB"], [1536, "1.5 KB"],
    [10 * 1024 + 300, "10 KB"], [67108864, "64 MB"], [5 * 1024 ** 3, "5 GB"],
  ])("%d reads %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("files of attached documents in the folder", () => {
  const doc = (id: string, sourcePath: string, sizeBytes: number) => ({ id, sourcePath, sizeBytes });
  it("marks each document present, gone or changed by name and size", () => {
    const states = fileStates(
      [doc("a", "Lease.pdf", 100), doc("b", "Moved.pdf", 50), doc("c", "Grown.docx", 10), doc("d", "lease.pdf", 100)],
      [{ name: "Lease.pdf", sizeBytes: 100 }, { name: "Grown.docx", sizeBytes: 11 }, { name: "Other.pdf", sizeBytes: 50 }],
    );
    expect(Object.fromEntries(states)).toEqual({ a: "present", b: "gone", c: "changed", d: "gone" });
  });

  it("says nothing while the listing is unknown", () => {
    expect(fileStates([doc("a", "Lease.pdf", 1)], undefined).size).toBe(0);
  });
});

describe("a folder too broad for one matter", () => {
  it.each<[string, boolean]>([
    ["/", true], ["/home/lena", true], ["/home/lena/", true], ["/root", true], ["/Users/lena", true],
    ["/home", false], ["/home/lena/Matters", false], ["/srv/data-room", false], ["/home/lena/Lease 2023", false],
  ])("%s: %s", (path, broad) => {
    expect(isBroadFolder(path)).toBe(broad);
  });
});

describe("folder file against the attached documents", () => {
  const documents = [{ sourcePath: "Contract.pdf", sizeBytes: 81_920 }];
  it.each([
    [{ name: "Contract.pdf", sizeBytes: 81_920 }, "attached"],
    [{ name: "Contract.pdf", sizeBytes: 75_776 }, "changed"],
    [{ name: "contract.pdf", sizeBytes: 81_920 }, "none"],
    [{ name: "Other.pdf", sizeBytes: 81_920 }, "none"],
  ] as const)("%o is %s", (file, expected) => {
    expect(fileAttachment(file, documents)).toBe(expected);
  });
});

describe("transcript gaps", () => {
  it.each([
    [[], ""],
    [[3], "3"],
    [[3, 5], "3 and 5"],
    [[41, 42, 43, 44, 45], "41–45"],
    [[3, 5, 7, 41, 42, 43, 44, 45], "3, 5, 7 and 41–45"],
    [[1, 2, 4], "1–2 and 4"],
  ])("pages %o read as %s", (pages, text) => {
    expect(pageRuns(pages)).toBe(text);
  });

  it("names the pages not read, says when the pages are unknown, and nothing for a whole reading", () => {
    const ocr = (more: object): ExtractionOutcome => ({ type: "ocr", paragraphs: [para(1, 0, "a")], engine: "e", ...more });
    expect(transcriptGaps(ocr({ missingPages: [41, 42, 43, 44, 45] }))).toEqual({ missing: "Pages 41–45 were not read.", pagesUnknown: null });
    expect(transcriptGaps(ocr({ missingPages: [3] })).missing).toBe("Page 3 was not read.");
    expect(transcriptGaps(ocr({ pagesUnknown: true })).pagesUnknown).toMatch(/does not tell where each page begins/);
    for (const whole of [ocr({}), ocr({ missingPages: [] }), { type: "text", paragraphs: [] } as ExtractionOutcome, undefined]) {
      expect(transcriptGaps(whole)).toEqual({ missing: null, pagesUnknown: null });
    }
  });
});

describe("documents a table or the chat leaves out", () => {
  it("names each document without a text layer with why, in the list's order", () => {
    const documents = [
      { title: "Lease.pdf", extraction: extraction({ type: "text", paragraphs: [para(1, 0, "Rent.")] }) },
      { title: "Bulletin.pdf", extraction: extraction({ type: "noTextLayer" }) },
      { title: "Broken.docx", extraction: extraction({ type: "failed", reason: "the file is damaged" }) },
      { title: "Seal.pdf", extraction: extraction({ type: "ocr", paragraphs: [para(1, 0, "Seal.")], engine: "x/y" }) },
      { title: "New.pdf" },
    ];
    expect(leftOutLine("Not in this table", documents)).toBe(
      "Not in this table: Bulletin.pdf (scan, not read yet), Broken.docx (could not be read), Seal.pdf (transcribed from a scan), New.pdf (not read yet)",
    );
    expect(leftOutLine("Not in the chat", documents.slice(0, 1))).toBeNull();
  });

  it("sizes a listed document by the backend's figure, and one without text as nothing", () => {
    const listed = (outcome: OutcomeFigures) => ({ extraction: { pageCount: 1, outcome, extractedAt: at } });
    expect(documentTokens(listed({ type: "text", paragraphCount: 1, tokens: 45 }))).toBe(45);
    expect(documentTokens(listed({ type: "ocr", paragraphCount: 2, tokens: 41, engine: "x/y" }))).toBe(41);
    expect(documentTokens(listed({ type: "noTextLayer" }))).toBe(0);
    expect(documentTokens(listed({ type: "failed", reason: "broken" }))).toBe(0);
    expect(documentTokens({})).toBe(0);
    expect(tokenWords(174_612)).toBe("about 175,000 tokens");
    expect(tokenWords(9_876)).toBe("about 9,876 tokens");
  });
});

describe("a quote's check as the window shows it", () => {
  const passage = (...pieces: [string, boolean][]) => pieces.map(([text, leftOut]) => ({ text, leftOut }));
  it.each<[string, Parameters<typeof quoteCheck>[0], ReturnType<typeof quoteCheck>]>([
    ["found whole", { verification: "verified" }, { tone: "verified", words: "Quote found", leftOut: [] }],
    ["found in a scan's text", { verification: "verified-from-ocr" }, { tone: "verified-from-ocr", words: "Quote found in transcribed text", leftOut: [] }],
    ["not found", { verification: "not-found" }, { tone: "not-found", words: "Quote not found", leftOut: [] }],
    [
      "one word left out, never plainly found",
      { verification: "verified", passage: passage(["The Landlord shall", false], [" not ", true], ["be liable", false]) },
      { tone: "left-out", words: "Found, with words left out", leftOut: ["not"] },
    ],
    [
      "words left out of a scan's text, each elision its own, without the commas around them",
      { verification: "verified-from-ocr", passage: passage(["shall", false], [", in each case, ", true], ["pay", false], [" promptly ", true], ["on demand", false]) },
      { tone: "left-out", words: "Found in transcribed text, with words left out", leftOut: ["in each case", "promptly"] },
    ],
    ["too short to prove anything", { verification: "not-found", tooShort: true }, { tone: "too-short", words: "Too short to check", leftOut: [] }],
    [
      "cut into too many pieces to check",
      { verification: "not-found", tooElided: true },
      { tone: "not-found", words: "Quote not found: it leaves out too much to check", leftOut: [] },
    ],
  ])("%s", (_label, check, shown) => {
    expect(quoteCheck(check)).toEqual(shown);
  });

  it("checks nothing in a review row without a quote", () => {
    expect(reviewCheck({ verification: "not-found", tooShort: true })).toEqual({ tone: "unchecked", words: "No quote to check", leftOut: [] });
    expect(reviewCheck({ citation: { number: 1, label: "[1]", span: "pay the rent" }, verification: "not-found", tooShort: true }).words).toBe(
      "Too short to check",
    );
  });
});
