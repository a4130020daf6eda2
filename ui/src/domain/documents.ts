// Wording for a matter's folder, documents and review rows: sizes, kinds, the attach-all
// outcome, extraction states and the extracted paragraphs with their page and clause.

import type {
  AttachAllOutcome,
  AttachFailure,
  Document,
  DocumentRow,
  Extraction,
  ExtractionFigures,
  ExtractionOutcome,
  ExtractionType,
  FileEntry,
  FileKind,
  PassagePiece,
  ReviewRow,
  SubFolder,
  VerifiedCitation,
} from "../api/types";

/**
 * What the folder list leaves out, in the order given: "2 sub-folders are not listed: Customer
 * contracts (7 files), Litigation (4)"; null when there is none.
 */
export function subFoldersLine(subFolders: readonly SubFolder[]): string | null {
  if (subFolders.length === 0) return null;
  const parts = subFolders.map((f, i) => `${f.name} (${i === 0 ? count(f.fileCount, "file", "files") : f.fileCount.toLocaleString("en-GB")})`);
  const lead = subFolders.length === 1 ? "1 sub-folder is not listed" : `${subFolders.length} sub-folders are not listed`;
  return `${lead}: ${parts.join(", ")}`;
}

/** The first words of the backend's refusal of a document whose file left the folder. */
export const FILE_GONE = "the file is no longer in the folder";

/** Whether a failure is that of a file no longer in the folder, which trying again cannot mend. */
export function fileLeftFolder(error: string): boolean {
  return error.startsWith(FILE_GONE);
}

const UNITS = ["KB", "MB", "GB", "TB"];

/** "0 bytes", "1 byte", "980 bytes", "1.5 KB", "12 MB" (1024 per step, one decimal below 10). */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return String(n);
  if (n < 1024) return `${n} ${n === 1 ? "byte" : "bytes"}`;
  let value = n;
  let unit = -1;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const shown = value < 10 ? Math.round(value * 10) / 10 : Math.round(value);
  return `${shown} ${UNITS[unit]}`;
}

const KIND_WORDS: Record<FileKind, string> = {
  pdf: "PDF",
  docx: "Word document",
  xlsx: "Excel workbook",
  other: "Other file",
};

export function fileKindWords(kind: string): string {
  return Object.prototype.hasOwnProperty.call(KIND_WORDS, kind) ? KIND_WORDS[kind as FileKind] : kind;
}

/** Only PDF and DOCX files can be attached to a matter. */
export function attachable(kind: string): boolean {
  return kind === "pdf" || kind === "docx";
}

export type FileAttachment = "attached" | "changed" | "none";

/**
 * Whether a folder file is one of the matter's documents: the same name and the same size as
 * at attach time. A file of that name with another size is another file ("changed"), which
 * cannot be attached again until the document is detached.
 */
export function fileAttachment(
  file: Pick<FileEntry, "name" | "sizeBytes">,
  documents: readonly Pick<Document, "sourcePath" | "sizeBytes">[],
): FileAttachment {
  const named = documents.find((d) => d.sourcePath === file.name);
  if (!named) return "none";
  return named.sizeBytes === file.sizeBytes ? "attached" : "changed";
}

function count(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export interface AttachAllSummary {
  tone: "ok" | "warn" | "error";
  headline: string;
  /** One line each for the skipped and the failed files, when there are any. */
  details: string[];
  failures: AttachFailure[];
}

export function attachAllSummary(outcome: AttachAllOutcome): AttachAllSummary {
  const { attached, skipped, failed } = outcome;
  const headline =
    attached > 0
      ? `${count(attached, "file", "files")} attached`
      : failed.length > 0
        ? "No files attached"
        : "Nothing new to attach";
  const details: string[] = [];
  if (skipped > 0) details.push(`${skipped} skipped: already attached, or not a PDF or DOCX file`);
  if (failed.length > 0) details.push(`${failed.length} could not be attached:`);
  const tone = failed.length === 0 ? "ok" : attached > 0 ? "warn" : "error";
  return { tone, headline, details, failures: failed };
}

export type ExtractionStateName = ExtractionType | "none";

export interface ExtractionState {
  state: ExtractionStateName;
  label: string;
  /** The backend's reason for a failed reading, or a hint on what comes next. */
  detail?: string;
}

function pagesPart(pageCount: number): string {
  return pageCount > 0 ? `, ${count(pageCount, "page", "pages")}` : "";
}

/** How many paragraphs a reading holds, whether it came with them or as a listing's figures. */
function paragraphCount(outcome: { paragraphs: unknown[] } | { paragraphCount: number }): number {
  return "paragraphs" in outcome ? outcome.paragraphs.length : outcome.paragraphCount;
}

export function extractionState(extraction: Extraction | ExtractionFigures | undefined): ExtractionState {
  if (!extraction) return { state: "none", label: "Text not read yet" };
  const { outcome, pageCount } = extraction;
  switch (outcome.type) {
    case "text":
      return paragraphCount(outcome) === 0
        ? { state: "text", label: `Text read — no text found${pagesPart(pageCount)}` }
        : { state: "text", label: `Text read — ${count(paragraphCount(outcome), "paragraph", "paragraphs")}${pagesPart(pageCount)}` };
    case "ocr":
      return {
        state: "ocr",
        label: `Text transcribed from scans — ${count(paragraphCount(outcome), "paragraph", "paragraphs")}${pagesPart(pageCount)}${
          outcome.missingPages?.length ? `, ${count(outcome.missingPages.length, "page", "pages")} not read` : ""
        }`,
        detail: `Transcribed by ${outcome.engine}`,
      };
    case "noTextLayer":
      return {
        state: "noTextLayer",
        label: `Scanned — no text layer${pagesPart(pageCount)}`,
        detail: outcome.readingStopped
          ? "The last reading of this scan stopped when the program ended, before it was done; the scan is as it was — read it again."
          : "The pages are pictures; their text has to be transcribed before it can be searched or cited.",
      };
    case "failed":
      return { state: "failed", label: "Text could not be read", detail: outcome.reason };
    default:
      return { state: "none", label: "Text in an unknown form" };
  }
}

export interface ParagraphLine {
  key: string;
  index: number;
  /** The PDF page from 1; null for a DOCX, which has no pages. */
  page: number | null;
  clause: string | null;
  text: string;
  /** The first paragraph of its page, where a page label goes. */
  startsPage: boolean;
}

/** The paragraphs of a reading, in order; none for a scan or a failed reading. */
export function paragraphLines(outcome: ExtractionOutcome | undefined): ParagraphLine[] {
  if (!outcome || (outcome.type !== "text" && outcome.type !== "ocr")) return [];
  let lastPage: number | null | undefined;
  return outcome.paragraphs.map((p, i) => {
    const page = p.page > 0 ? p.page : null;
    const startsPage = page !== null && page !== lastPage;
    lastPage = page;
    return {
      key: `${p.index}-${i}`,
      index: p.index,
      page,
      clause: p.clauseNumber && p.clauseNumber.trim() !== "" ? p.clauseNumber : null,
      text: p.text,
      startsPage,
    };
  });
}

/**
 * A paragraph's clause number as the margin shows it, and the text beside it. A PDF's
 * paragraph opens with its number as printed ("1. Definitions"): the margin takes it, with the
 * full stops printed after it, and the text goes on after the space that follows, so the number
 * shows once. `marginAt` and `bodyAt` say where the two begin in the paragraph's text, in
 * characters (as the matcher counts them), for its marks; `marginAt` is null when the number
 * is not part of the text (a Word list's number).
 */
export interface ClauseMargin {
  margin: string;
  marginAt: number | null;
  body: string;
  bodyAt: number;
}

const characters = (text: string) => [...text].length;

export function clauseMargin(text: string, clause: string | null): ClauseMargin {
  const whole: ClauseMargin = { margin: clause ?? "", marginAt: null, body: text, bodyAt: 0 };
  if (!clause) return whole;
  const lead = /^\s*/.exec(text)![0];
  if (!text.startsWith(clause, lead.length)) return whole;
  let end = lead.length + clause.length;
  while (text[end] === ".") end++;
  const gap = /^\s*/.exec(text.slice(end))![0];
  // "1.1a" is no number followed by text: parsing never gives such a key, but a stored one may.
  if (gap === "" && end < text.length) return whole;
  const bodyStart = end + gap.length;
  return {
    margin: text.slice(lead.length, end),
    marginAt: characters(lead),
    body: text.slice(bodyStart),
    bodyAt: characters(text.slice(0, bodyStart)),
  };
}

/** Page numbers in order as runs: "3", "3 and 5", "3, 5 and 41–45". */
export function pageRuns(pages: readonly number[]): string {
  const runs: string[] = [];
  for (let i = 0; i < pages.length; ) {
    let j = i;
    while (j + 1 < pages.length && pages[j + 1] === pages[j] + 1) j++;
    runs.push(j > i ? `${pages[i]}–${pages[j]}` : String(pages[i]));
    i = j + 1;
  }
  return runs.length > 1 ? `${runs.slice(0, -1).join(", ")} and ${runs[runs.length - 1]}` : (runs[0] ?? "");
}

export interface TranscriptGaps {
  /** "Pages 3 and 41–45 were not read." — null when every page was. */
  missing: string | null;
  /** Said when the transcript could not be split into its pages. */
  pagesUnknown: string | null;
}

/** What a transcript lacks: pages the model has not read, or the pages of its paragraphs. */
export function transcriptGaps(outcome: ExtractionOutcome | undefined): TranscriptGaps {
  if (outcome?.type !== "ocr") return { missing: null, pagesUnknown: null };
  const pages = outcome.missingPages ?? [];
  const single = pages.length === 1;
  return {
    missing: pages.length === 0 ? null : `${single ? "Page" : "Pages"} ${pageRuns(pages)} ${single ? "was" : "were"} not read.`,
    pagesUnknown: outcome.pagesUnknown
      ? "The transcript does not tell where each page begins, so its paragraphs give no page."
      : null,
  };
}

/** "p. 3 · 4.2", "p. 3", "4.2" or "" — where a paragraph stands. */
export function paragraphLocator(line: Pick<ParagraphLine, "page" | "clause">): string {
  return [line.page !== null ? `p. ${line.page}` : null, line.clause].filter(Boolean).join(" · ");
}

/**
 * A folder too broad to be one matter's: the whole disk or a home folder (/home/<name>,
 * /root, /Users/<name>). The page is not told the user's home, so it goes by these forms.
 */
export function isBroadFolder(path: string): boolean {
  const p = path.length > 1 ? path.replace(/\/+$/, "") : path;
  return p === "/" || p === "" || /^\/(root|home\/[^/]+|Users\/[^/]+)$/.test(p);
}

export type FileState = "present" | "gone" | "changed";

/**
 * Whether each document's file is still in the folder listing as attached: gone when no
 * listed file has its name, changed when the listed size differs from the size recorded at
 * attach (the check the backend makes before it reads the file). Nothing is said while the
 * listing is unknown (not read yet, or unreadable).
 */
export function fileStates(
  documents: readonly Pick<Document, "id" | "sourcePath" | "sizeBytes">[],
  files: readonly Pick<FileEntry, "name" | "sizeBytes">[] | undefined,
): Map<string, FileState> {
  const out = new Map<string, FileState>();
  if (!files) return out;
  const sizes = new Map(files.map((f) => [f.name, f.sizeBytes]));
  for (const d of documents) {
    const size = sizes.get(d.sourcePath);
    out.set(d.id, size === undefined ? "gone" : size === d.sizeBytes ? "present" : "changed");
  }
  return out;
}

const VERIFICATION_WORDS: Record<ReviewRow["verification"], string> = {
  verified: "Quote found",
  "verified-from-ocr": "Quote found in transcribed text",
  "not-found": "Quote not found",
};

/** What a quote's check tells the lawyer: the words, the tone they are drawn in, the words left out. */
export interface QuoteCheck {
  tone: "verified" | "verified-from-ocr" | "not-found" | "left-out" | "too-short" | "unchecked";
  words: string;
  leftOut: string[];
}

/** The words an elided quote left out, one entry an elision, without the spaces and commas around them. */
export function leftOutWords(passage: readonly PassagePiece[] | undefined): string[] {
  return (passage ?? []).filter((p) => p.leftOut).map((p) => p.text.replace(/^[\s,;:]+|[\s,;:]+$/gu, "")).filter((t) => t !== "");
}

/**
 * A quote's check as the window shows it. One left-out word can turn a clause around, so an
 * elided quote that left words out is never shown as plainly found; a quote too short to prove
 * anything is no sign that the model invented it.
 */
export function quoteCheck(check: Pick<VerifiedCitation, "verification" | "passage" | "tooShort" | "tooElided">): QuoteCheck {
  if (check.tooShort) return { tone: "too-short", words: "Too short to check", leftOut: [] };
  if (check.tooElided) return { tone: "not-found", words: "Quote not found: it leaves out too much to check", leftOut: [] };
  const leftOut = leftOutWords(check.passage);
  if (leftOut.length > 0 && (check.verification === "verified" || check.verification === "verified-from-ocr")) {
    const words = check.verification === "verified" ? "Found, with words left out" : "Found in transcribed text, with words left out";
    return { tone: "left-out", words, leftOut };
  }
  return { tone: check.verification === "pending" ? "unchecked" : check.verification, words: verificationWords(check.verification), leftOut: [] };
}

/** A review row's check: a row without a quote to look for had nothing checked, which is no failure. */
export function reviewCheck(row: Pick<ReviewRow, "citation" | "verification" | "passage" | "tooShort" | "tooElided">): QuoteCheck {
  if (!row.citation?.span) return { tone: "unchecked", words: "No quote to check", leftOut: [] };
  return quoteCheck(row);
}

export function verificationWords(verification: string): string {
  return Object.prototype.hasOwnProperty.call(VERIFICATION_WORDS, verification)
    ? VERIFICATION_WORDS[verification as ReviewRow["verification"]]
    : verification;
}

/**
 * Why a document has no part in a table, nor in the chat until it is ticked: null for one
 * whose text layer was read.
 */
export function leftOutReason(extraction: Extraction | ExtractionFigures | undefined): string | null {
  if (!extraction) return "not read yet";
  switch (extraction.outcome.type) {
    case "text":
      return null;
    case "ocr":
      return "transcribed from a scan";
    case "noTextLayer":
      return "scan, not read yet";
    case "failed":
      return "could not be read";
    default:
      return "not read yet";
  }
}

/** "{lead}: A (scan, not read yet), B (could not be read)", or null when no document is left out. */
export function leftOutLine(lead: string, documents: readonly Pick<Document | DocumentRow, "title" | "extraction">[]): string | null {
  const parts = documents.flatMap((d) => {
    const why = leftOutReason(d.extraction);
    return why === null ? [] : [`${d.title} (${why})`];
  });
  return parts.length === 0 ? null : `${lead}: ${parts.join(", ")}`;
}

/**
 * About how many tokens a listed document's text brings to a model: the backend's own figure,
 * worked out once per reading as the model jobs judge it before sending; none without text.
 */
export function documentTokens(document: Pick<DocumentRow, "extraction">): number {
  const outcome = document.extraction?.outcome;
  return outcome && (outcome.type === "text" || outcome.type === "ocr") ? outcome.tokens : 0;
}

/** "about 175,000 tokens": to the nearest thousand from ten thousand on. */
export function tokenWords(tokens: number): string {
  const rough = tokens >= 10000 ? Math.round(tokens / 1000) * 1000 : tokens;
  return `about ${rough.toLocaleString("en-GB")} tokens`;
}
