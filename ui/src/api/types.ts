// Records exchanged with the backend, in the JSON forms the commands and events use.
// Optional keys are left out by the backend (never null) unless the type says `| null`.

export type Uuid = string;
/** RFC 3339 UTC text, e.g. "2026-03-01T09:30:00.250Z". */
export type Instant = string;

export const MATTER_STATUSES = ["active", "diligence", "drafting", "review", "on-hold", "closed"] as const;
export type MatterStatus = (typeof MATTER_STATUSES)[number];

export const JURISDICTION_CODES = [
  "IN", "GB-EW", "GB-SCT", "GB-NIR", "IE", "US-DE", "US-NY", "SG", "HK", "AE-DIFC", "AE-ADGM",
  "MU", "KY", "VG", "BM", "JE", "GG", "AU", "NZ", "CA-ON", "MY", "ZA",
] as const;
export type Jurisdiction = (typeof JURISDICTION_CODES)[number];

export type RunState = "pending" | "generating" | "done" | "error";
export type ChatRole = "user" | "assistant";
export type ChatStatus = "completed" | "failed" | "cancelled";
export type DocumentKind = "pdf" | "docx";
export type FileKind = "pdf" | "docx" | "xlsx" | "other";
export type ColumnFormat = "text" | "yesNo" | "date" | "currency";
export type ModelTier = "desktopByok" | "serverManagedSingle" | "serverManagedTeam";
/** Tier texts the backend also accepts on input. */
export type ModelTierInput = ModelTier | "byok" | "online" | "hosted";
export type ModelRole = "conversation" | "extraction" | "drafting" | "reading" | "analysis" | "review";
export type CorpusMode = "quillmereCorpus" | "bringYourOwn" | "none";
export type CitationVerification = "verified" | "verified-from-ocr" | "not-found" | "pending";
export type ProviderId = "anthropic" | "gemini" | "openai" | "fireworks";
export type RoutingIntent = "powerful" | "balanced" | "budget";
export type ExportTableFormat = "csv" | "xlsx";

// ---- matters ----

/** The four editable fields; `NewMatter` on creation, `MatterDetails` on edit. */
export interface MatterFields {
  title: string;
  client: string;
  governingLaw: Jurisdiction | string;
  jurisdictions: (Jurisdiction | string)[];
}
export type NewMatter = MatterFields;
export type MatterDetails = MatterFields;

export interface Matter {
  id: Uuid;
  matterNumber: string;
  title: string;
  client: string;
  governingLaw: Jurisdiction;
  jurisdictions: Jurisdiction[];
  status: MatterStatus;
  openedOn: Instant;
  lastActivity: Instant;
  trustedRoot?: string;
}

export interface MatterSummary {
  matter: Matter;
  documentCount: number;
  flaggedCitationCount: number;
}

// ---- system ----

export interface StorageStatus {
  readable: boolean;
  matters: number;
  documents: number;
  drafts: number;
  tables: number;
  workflows: number;
  events: number;
  error?: string;
}

export interface AiStatus {
  tier: ModelTier;
  provider?: string;
  model?: string;
  keyPresent: boolean;
  ready: boolean;
  simulated: boolean;
}

export interface SystemStatus {
  storage: StorageStatus;
  ai: AiStatus;
  version: string;
  /** The folder this run keeps its data in; left out when it could not be told. */
  dataFolder?: string;
}

export const ACTIVITY_KINDS = [
  "matterCreated", "folderTrusted", "matterClosed", "matterEdited", "matterReopened", "matterDeleted",
  "documentAttached", "documentDetached", "documentRead", "documentReadFailed",
  "draftCreated", "draftBriefSet", "sectionAdded", "sectionRemoved", "sectionEdited", "sectionStarted",
  "sectionDrafted", "sectionFilledIn", "sectionFailed", "sectionStopped", "draftDeleted", "draftDocumentsChosen",
  "chatTurn",
] as const;
export type ActivityKind = (typeof ACTIVITY_KINDS)[number];

export interface ActivityEntry {
  id: Uuid;
  matterId?: Uuid;
  kind: ActivityKind | string;
  subject?: string;
  at: Instant;
  /** A scan's reading: the pages it read, in page order. */
  pages?: number[];
}

export interface FallbackUpdate {
  version: string;
  downloadUrl: string;
  notes: string | null;
  signatureUnavailable: boolean;
  /** The build carries the update signing key: only then could the window install a package. */
  signedBuild: boolean;
}

// ---- documents and files ----

export interface Document {
  id: Uuid;
  matterId: Uuid;
  title: string;
  kind: DocumentKind;
  sourcePath: string;
  sizeBytes: number;
  attachedAt: Instant;
  /** The latest extraction; left out until the document's text has been read once. */
  extraction?: Extraction;
}

/** One paragraph of extracted text. */
export interface Paragraph {
  /** PDF page number from 1; 0 for a DOCX, which has no pages. */
  page: number;
  /** Position in the document's paragraph list, from 0. */
  index: number;
  clauseNumber?: string;
  text: string;
}

export type ExtractionOutcome =
  | { type: "text"; paragraphs: Paragraph[]; runningHeader?: string; runningFooter?: string }
  | {
      type: "ocr";
      paragraphs: Paragraph[];
      engine: string;
      meanConfidence?: number;
      /** Pages the model has not read yet, in page order; left out when none. */
      missingPages?: number[];
      /** The transcript did not tell its pages apart: every paragraph has page 0. */
      pagesUnknown?: boolean;
    }
  /** `readingStopped`: the program ended while the scan was being read, which left it as it was. */
  | { type: "noTextLayer"; readingStopped?: boolean }
  | { type: "failed"; reason: string };

export type ExtractionType = ExtractionOutcome["type"];

export interface Extraction {
  pageCount: number;
  outcome: ExtractionOutcome;
  extractedAt: Instant;
}

/**
 * A reading as the document listings give it: the outcome without its paragraphs, their count
 * and the size the model jobs judge the document by (the tokens of its block) in their place.
 */
export type OutcomeFigures = WithFigures<ExtractionOutcome>;
type WithFigures<O> = O extends { paragraphs: Paragraph[] } ? Omit<O, "paragraphs"> & { paragraphCount: number; tokens: number } : O;

export interface ExtractionFigures {
  pageCount: number;
  outcome: OutcomeFigures;
  extractedAt: Instant;
}

/** A document as the screens list it: its row, without the text. */
export interface DocumentRow extends Omit<Document, "extraction"> {
  extraction?: ExtractionFigures;
}

export interface AttachFailure {
  sourcePath: string;
  error: string;
}

export interface AttachAllOutcome {
  attached: number;
  skipped: number;
  failed: AttachFailure[];
}

/** A choice of file types in the desktop's file dialogs; extensions without the dot. */
export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface FileEntry {
  name: string;
  sizeBytes: number;
  modifiedAt: Instant;
  kind: FileKind;
}

/** A folder inside the matter's folder, which the file list does not show. */
export interface SubFolder {
  name: string;
  /** The files it holds, at any depth. */
  fileCount: number;
}

export interface RunSlice {
  runIndex: number;
  charStart: number;
  charLen: number;
}

export interface SpanMatch {
  slices: RunSlice[];
}

export interface CitationRef {
  number: number;
  label: string;
  /** The cited document; may name one that was detached since. */
  documentId?: Uuid;
  /** The quoted text. */
  span?: string;
}

/** One stretch of a cited passage as the document words it: quoted, or left out by an elision. */
export interface PassagePiece {
  text: string;
  leftOut: boolean;
}

/** What a check found beside its verification. */
export interface QuoteCheckDetail {
  /** A found elided quote that left words out, as the document has it; absent otherwise. */
  passage?: PassagePiece[];
  /** A quote too short to prove anything: "not-found", but no sign of invention. */
  tooShort?: boolean;
  /** A quote cut into too many pieces to check them: "not-found", as it leaves out too much. */
  tooElided?: boolean;
}

export interface VerifiedCitation extends QuoteCheckDetail {
  citation: CitationRef;
  verification: CitationVerification;
}

export interface ReviewRow extends QuoteCheckDetail {
  id: Uuid;
  matterId: Uuid;
  source: string;
  /** The row's document, left out once it is detached. */
  documentId?: Uuid;
  clause: string;
  extractedValue: string;
  citation?: CitationRef;
  /** Review rows are never "pending": the quote is checked when the list is built. */
  verification: Exclude<CitationVerification, "pending">;
  /** The table the answer is in. */
  tableId: Uuid;
  tableName: string;
}

// ---- chat ----

export interface ChatMessage {
  id: Uuid;
  matterId: Uuid;
  role: ChatRole;
  content: string;
  status: ChatStatus;
  provider?: string;
  model?: string;
  error?: string;
  /** A completed answer that is not whole: cut at the model's output limit, or refused. */
  notice?: string;
  citations: VerifiedCitation[];
  createdAt: Instant;
}

export interface ChatScope {
  matterId: Uuid;
  documentIds: Uuid[];
}

// ---- settings, providers, routing ----

export interface ProviderSelection {
  provider: string;
  model: string;
}

export interface RoleSelection {
  role: ModelRole;
  selection: ProviderSelection;
}

export interface DeploymentSettings {
  modelTier: ModelTier;
  /** Left out when no overall selection is set (an older reader wrote null). */
  providerSelection?: ProviderSelection | null;
  roleSelections: RoleSelection[];
  corpusMode: CorpusMode;
}

export type AssignmentSource = "pinned" | "curated" | "environment" | "providerDefault";

export interface RoleAssignment {
  role: ModelRole;
  /** Empty text when no provider was resolved. */
  provider: string;
  model?: string;
  source: AssignmentSource;
  dispatched: boolean;
}

export interface ProposedRoute {
  role: ModelRole;
  model: string;
  reason: string;
}

export type KeyStatus =
  | { status: "notSet" }
  // `refused`: the provider refused the key when the program read its models.
  | { status: "set"; source: "env" | "keychain"; refused?: string }
  | { status: "unavailable"; detail: string };

export interface ProviderKeyState {
  provider: ProviderId;
  status: KeyStatus;
}

export interface ModelInfo {
  id: string;
  displayName?: string;
  supportsImageInput?: boolean;
  supportsTools?: boolean;
  contextWindow?: number;
  embedding?: boolean;
}

// ---- connectors ----

export type ConnectorOrigin = "required" | "added";
export type TokenState = "set" | "notSet" | "unavailable";

export interface Connector {
  name: string;
  url: string;
  enabled: boolean;
  tokenHeader: string | null;
  origin: ConnectorOrigin;
  token: TokenState;
}

// ---- tables and workflows ----

export interface TabularColumn {
  id: Uuid;
  name: string;
  prompt: string;
  format: ColumnFormat;
}

export interface TabularTable {
  id: Uuid;
  matterId: Uuid;
  name: string;
  columns: TabularColumn[];
  createdAt: Instant;
  updatedAt: Instant;
}

export interface TabularCell {
  rowDocumentId: Uuid;
  columnId: Uuid;
  state: RunState;
  value?: string;
  citation?: CitationRef;
  error?: string;
}

export interface TabularGrid {
  table: TabularTable;
  rowDocumentIds: Uuid[];
  cells: TabularCell[];
}

export type PlaybookOrigin =
  | { kind: "authored" }
  | { kind: "shipped"; catalogVersion: string; contentHash: string };

export interface Workflow {
  id: Uuid;
  name: string;
  body: string;
  columns: TabularColumn[];
  origin: PlaybookOrigin;
  createdAt: Instant;
  updatedAt: Instant;
}

// ---- drafts ----

export interface DraftSection {
  id: Uuid;
  title: string;
  brief: string;
}

export interface Draft {
  id: Uuid;
  matterId: Uuid;
  title: string;
  brief?: string;
  sections: DraftSection[];
  createdAt: Instant;
  updatedAt: Instant;
  /** The documents the lawyer chose for the runs; left out while none was chosen. */
  documentIds?: Uuid[];
}

export interface SectionContent {
  sectionId: Uuid;
  state: RunState;
  text?: string;
  error?: string;
  /** The text is the lawyer's own, written by hand; a run would replace it. */
  edited?: boolean;
}

export interface DraftWarning {
  nodeNumber: string;
  kind: "citationNeeded" | "placeholder" | "lawyerToConfirm";
  snippet: string;
}

export interface NumberedLine {
  number: string;
  text: string;
}

export interface DraftView {
  draft: Draft;
  sectionsContent: SectionContent[];
  warnings: DraftWarning[];
  numbered: NumberedLine[];
  /** The chosen documents a run cannot send: "2 of the chosen documents are no longer attached: …". */
  documentsLeftOut?: string;
}

/** File contents as the backend returns them: one number (0..255) per byte. */
export type ByteArray = number[];
