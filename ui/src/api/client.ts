// The one client of the backend: every command and every UI event goes through here,
// over the page API that the desktop window injects as window.__QLMR__.
// Screens use `api` and `listen`; nothing else calls the bridge.

import type * as T from "./types";

/** The page API the desktop window injects before the page's scripts run. */
export interface QlmrBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  unlisten?(event: string, handler: (payload: unknown) => void): void;
}

declare global {
  interface Window {
    __QLMR__?: QlmrBridge;
  }
}

export const BRIDGE_MISSING_MESSAGE =
  "the Quillmere backend is not reachable — open this page in the Quillmere desktop window";

/** A failed command; `message` is the backend's text, unchanged. */
export class BackendError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BackendError";
  }
}

/** The text to show for any failure caught around a command. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) {
    const m = (error as { message: unknown }).message;
    if (typeof m === "string") return m;
  }
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // fall through
  }
  return String(error);
}

export function bridgeAvailable(): boolean {
  const b = typeof window === "undefined" ? undefined : window.__QLMR__;
  return !!b && typeof b.invoke === "function";
}

function bridge(): QlmrBridge {
  if (!bridgeAvailable()) throw new BackendError(BRIDGE_MISSING_MESSAGE);
  return window.__QLMR__ as QlmrBridge;
}

// ---- commands ----

type NoArgs = Record<string, never>;

/** Every command: its argument object and its result. */
export interface Commands {
  list_matters: { args: NoArgs; result: T.MatterSummary[] };
  get_matter: { args: { matterId: T.Uuid }; result: T.MatterSummary };
  create_matter: { args: { new: T.NewMatter }; result: T.Uuid };
  edit_matter: { args: { matterId: T.Uuid; details: T.MatterDetails }; result: null };
  reopen_matter: { args: { matterId: T.Uuid }; result: null };
  get_system_status: { args: NoArgs; result: T.SystemStatus };
  check_update_fallback: { args: NoArgs; result: T.FallbackUpdate | null };
  list_model_roles: { args: NoArgs; result: T.RoleAssignment[] };
  propose_routing: {
    args: { provider: string; model: string; intent: T.RoutingIntent };
    result: T.ProposedRoute[];
  };
  reveal_logs: { args: NoArgs; result: unknown };
  list_activity: { args: NoArgs; result: T.ActivityEntry[] };
  close_matter: { args: { matterId: T.Uuid }; result: null };
  get_close_question: { args: { matterId: T.Uuid }; result: string | null };
  delete_matter: { args: { matterId: T.Uuid }; result: null };
  attach_document: { args: { matterId: T.Uuid; sourcePath: string }; result: T.Uuid };
  attach_all_documents: { args: { matterId: T.Uuid }; result: T.AttachAllOutcome };
  detach_document: { args: { documentId: T.Uuid }; result: null };
  extract_document: { args: { documentId: T.Uuid }; result: null };
  ocr_document: { args: { documentId: T.Uuid }; result: null };
  /** `withParagraphs: false` gives each extraction as `ExtractionFigures` (as the wrappers type it). */
  list_documents: { args: { matterId: T.Uuid; withParagraphs?: boolean }; result: T.Document[] };
  get_document: { args: { documentId: T.Uuid; withParagraphs?: boolean }; result: T.Document };
  read_document_bytes: { args: { documentId: T.Uuid }; result: T.ByteArray };
  locate_quote_in_runs: { args: { runs: readonly string[]; quote: string }; result: T.SpanMatch | null };
  find_in_runs: { args: { runs: readonly string[]; needle: string }; result: T.SpanMatch[] };
  trust_matter_directory: { args: { matterId: T.Uuid; path: string }; result: null };
  list_matter_files: { args: { matterId: T.Uuid }; result: T.FileEntry[] };
  list_matter_subfolders: { args: { matterId: T.Uuid }; result: T.SubFolder[] };
  list_review_rows: { args: { matterId: T.Uuid }; result: T.ReviewRow[] };
  get_chat_thread: { args: { matterId: T.Uuid }; result: T.ChatMessage[] };
  /** Answers with the assistant message's id before the model does; the answer streams as events. */
  send_chat_message: { args: { matterId: T.Uuid; content: string; sendAnyway?: boolean }; result: T.Uuid };
  get_chat_scope: { args: { matterId: T.Uuid }; result: T.ChatScope };
  set_chat_scope: { args: { matterId: T.Uuid; documentIds: T.Uuid[] }; result: null };
  get_deployment_settings: { args: NoArgs; result: T.DeploymentSettings };
  set_model_tier: { args: { tier: T.ModelTierInput }; result: null };
  set_provider_selection: { args: { selection: T.ProviderSelection }; result: null };
  set_role_selection: {
    args: { role: T.ModelRole; selection: T.ProviderSelection | null };
    result: null;
  };
  list_connectors: { args: NoArgs; result: T.Connector[] };
  add_connector: { args: { name: string; url: string; tokenHeader: string | null }; result: null };
  remove_connector: { args: { name: string }; result: null };
  set_connector_enabled: { args: { name: string; enabled: boolean }; result: null };
  set_connector_token: { args: { name: string; token: string }; result: null };
  delete_connector_token: { args: { name: string }; result: null };
  list_connector_tools: { args: { name: string }; result: string[] };
  set_corpus_mode: { args: { mode: T.CorpusMode }; result: null };
  list_provider_key_states: { args: NoArgs; result: T.ProviderKeyState[] };
  list_provider_models: { args: { provider: string }; result: T.ModelInfo[] };
  set_provider_key: { args: { provider: string; key: string }; result: null };
  delete_provider_key: { args: { provider: string }; result: null };
  create_workflow: { args: { name: string; body: string }; result: T.Workflow };
  rename_workflow: { args: { id: T.Uuid; name: string }; result: null };
  edit_workflow_body: { args: { id: T.Uuid; body: string }; result: null };
  set_workflow_columns: { args: { id: T.Uuid; columns: T.TabularColumn[] }; result: null };
  save_table_as_workflow: {
    args: { tableId: T.Uuid; name: string; body: string };
    result: T.Workflow;
  };
  start_table_from_workflow: { args: { matterId: T.Uuid; workflowId: T.Uuid }; result: T.Uuid };
  delete_workflow: { args: { id: T.Uuid }; result: null };
  list_workflows: { args: NoArgs; result: T.Workflow[] };
  get_workflow: { args: { id: T.Uuid }; result: T.Workflow };
  run_table: { args: { tableId: T.Uuid; onlyNotAnswered?: boolean; sendAnyway?: boolean }; result: null };
  stop_run: { args: { id: T.Uuid }; result: null };
  create_table: { args: { matterId: T.Uuid; name: string }; result: T.TabularTable };
  add_column: {
    args: { tableId: T.Uuid; name: string; prompt: string; format: T.ColumnFormat };
    result: T.TabularColumn;
  };
  remove_column: { args: { tableId: T.Uuid; columnId: T.Uuid }; result: null };
  list_tables: { args: { matterId: T.Uuid }; result: T.TabularTable[] };
  get_grid: { args: { tableId: T.Uuid }; result: T.TabularGrid };
  export_table: {
    args: { tableId: T.Uuid; format: T.ExportTableFormat; path: string };
    result: null;
  };
  run_draft: { args: { draftId: T.Uuid; onlyNotDrafted?: boolean; sendAnyway?: boolean }; result: null };
  create_draft: { args: { matterId: T.Uuid; title: string }; result: T.Draft };
  set_draft_brief: { args: { draftId: T.Uuid; brief: string }; result: null };
  set_draft_documents: { args: { draftId: T.Uuid; documentIds: T.Uuid[] }; result: null };
  add_section: {
    args: { draftId: T.Uuid; title: string; brief: string };
    result: T.DraftSection;
  };
  remove_section: { args: { draftId: T.Uuid; sectionId: T.Uuid }; result: null };
  edit_section: {
    args: { draftId: T.Uuid; sectionId: T.Uuid; title: string; brief: string };
    result: null;
  };
  edit_section_text: {
    args: { draftId: T.Uuid; sectionId: T.Uuid; text: string };
    result: null;
  };
  delete_draft: { args: { draftId: T.Uuid }; result: null };
  list_drafts: { args: { matterId: T.Uuid }; result: T.Draft[] };
  get_draft_view: { args: { draftId: T.Uuid }; result: T.DraftView };
  render_draft: { args: { draftId: T.Uuid }; result: T.ByteArray };
  export_draft: { args: { draftId: T.Uuid; path: string }; result: null };
}

export type CommandName = keyof Commands;

/**
 * Runs one backend command. Resolves with its result; rejects with a BackendError
 * whose message is the backend's text (or the missing-bridge message).
 */
export async function invoke<K extends CommandName>(
  command: K,
  args: Commands[K]["args"],
): Promise<Commands[K]["result"]> {
  const b = bridge();
  try {
    return (await b.invoke(command, args as Record<string, unknown>)) as Commands[K]["result"];
  } catch (error) {
    throw new BackendError(errorText(error));
  }
}

const none: NoArgs = {};

/** The one document a screen opens, with its paragraphs; or its row alone, as the listings give it. */
function getDocument(documentId: T.Uuid): Promise<T.Document>;
function getDocument(documentId: T.Uuid, withParagraphs: false): Promise<T.DocumentRow>;
function getDocument(documentId: T.Uuid, withParagraphs?: false): Promise<T.Document | T.DocumentRow> {
  return withParagraphs === false ? invoke("get_document", { documentId, withParagraphs }) : invoke("get_document", { documentId });
}

/** Named wrappers, one per command, for the screens. */
export const api = {
  listMatters: () => invoke("list_matters", none),
  getMatter: (matterId: T.Uuid) => invoke("get_matter", { matterId }),
  createMatter: (matter: T.NewMatter) => invoke("create_matter", { new: matter }),
  editMatter: (matterId: T.Uuid, details: T.MatterDetails) =>
    invoke("edit_matter", { matterId, details }),
  reopenMatter: (matterId: T.Uuid) => invoke("reopen_matter", { matterId }),
  getSystemStatus: () => invoke("get_system_status", none),
  checkUpdateFallback: () => invoke("check_update_fallback", none),
  listModelRoles: () => invoke("list_model_roles", none),
  proposeRouting: (provider: string, model: string, intent: T.RoutingIntent) =>
    invoke("propose_routing", { provider, model, intent }),
  revealLogs: () => invoke("reveal_logs", none),
  listActivity: () => invoke("list_activity", none),
  closeMatter: (matterId: T.Uuid) => invoke("close_matter", { matterId }),
  getCloseQuestion: (matterId: T.Uuid) => invoke("get_close_question", { matterId }),
  deleteMatter: (matterId: T.Uuid) => invoke("delete_matter", { matterId }),
  attachDocument: (matterId: T.Uuid, sourcePath: string) =>
    invoke("attach_document", { matterId, sourcePath }),
  attachAllDocuments: (matterId: T.Uuid) => invoke("attach_all_documents", { matterId }),
  detachDocument: (documentId: T.Uuid) => invoke("detach_document", { documentId }),
  extractDocument: (documentId: T.Uuid) => invoke("extract_document", { documentId }),
  ocrDocument: (documentId: T.Uuid) => invoke("ocr_document", { documentId }),
  /** The rows the screens show, without the room's text; a document's paragraphs come from getDocument. */
  listDocuments: (matterId: T.Uuid) =>
    invoke("list_documents", { matterId, withParagraphs: false }) as Promise<unknown> as Promise<T.DocumentRow[]>,
  getDocument,
  readDocumentBytes: (documentId: T.Uuid) => invoke("read_document_bytes", { documentId }),
  locateQuoteInRuns: (runs: readonly string[], quote: string) =>
    invoke("locate_quote_in_runs", { runs, quote }),
  findInRuns: (runs: readonly string[], needle: string) => invoke("find_in_runs", { runs, needle }),
  trustMatterDirectory: (matterId: T.Uuid, path: string) =>
    invoke("trust_matter_directory", { matterId, path }),
  listMatterFiles: (matterId: T.Uuid) => invoke("list_matter_files", { matterId }),
  listMatterSubfolders: (matterId: T.Uuid) => invoke("list_matter_subfolders", { matterId }),
  listReviewRows: (matterId: T.Uuid) => invoke("list_review_rows", { matterId }),
  getChatThread: (matterId: T.Uuid) => invoke("get_chat_thread", { matterId }),
  // `sendAnyway` once the lawyer answered the backend's question before a large request.
  sendChatMessage: (matterId: T.Uuid, content: string, sendAnyway = false) =>
    invoke("send_chat_message", sendAnyway ? { matterId, content, sendAnyway } : { matterId, content }),
  getChatScope: (matterId: T.Uuid) => invoke("get_chat_scope", { matterId }),
  setChatScope: (matterId: T.Uuid, documentIds: T.Uuid[]) =>
    invoke("set_chat_scope", { matterId, documentIds }),
  getDeploymentSettings: () => invoke("get_deployment_settings", none),
  setModelTier: (tier: T.ModelTierInput) => invoke("set_model_tier", { tier }),
  setProviderSelection: (selection: T.ProviderSelection) =>
    invoke("set_provider_selection", { selection }),
  /** A null selection clears the role's choice. */
  setRoleSelection: (role: T.ModelRole, selection: T.ProviderSelection | null) =>
    invoke("set_role_selection", { role, selection }),
  listConnectors: () => invoke("list_connectors", none),
  addConnector: (name: string, url: string, tokenHeader: string | null) =>
    invoke("add_connector", { name, url, tokenHeader }),
  removeConnector: (name: string) => invoke("remove_connector", { name }),
  setConnectorEnabled: (name: string, enabled: boolean) =>
    invoke("set_connector_enabled", { name, enabled }),
  setConnectorToken: (name: string, token: string) =>
    invoke("set_connector_token", { name, token }),
  deleteConnectorToken: (name: string) => invoke("delete_connector_token", { name }),
  listConnectorTools: (name: string) => invoke("list_connector_tools", { name }),
  setCorpusMode: (mode: T.CorpusMode) => invoke("set_corpus_mode", { mode }),
  listProviderKeyStates: () => invoke("list_provider_key_states", none),
  listProviderModels: (provider: string) => invoke("list_provider_models", { provider }),
  setProviderKey: (provider: string, key: string) =>
    invoke("set_provider_key", { provider, key }),
  deleteProviderKey: (provider: string) => invoke("delete_provider_key", { provider }),
  createWorkflow: (name: string, body: string) => invoke("create_workflow", { name, body }),
  renameWorkflow: (id: T.Uuid, name: string) => invoke("rename_workflow", { id, name }),
  editWorkflowBody: (id: T.Uuid, body: string) => invoke("edit_workflow_body", { id, body }),
  setWorkflowColumns: (id: T.Uuid, columns: T.TabularColumn[]) =>
    invoke("set_workflow_columns", { id, columns }),
  saveTableAsWorkflow: (tableId: T.Uuid, name: string, body: string) =>
    invoke("save_table_as_workflow", { tableId, name, body }),
  startTableFromWorkflow: (matterId: T.Uuid, workflowId: T.Uuid) =>
    invoke("start_table_from_workflow", { matterId, workflowId }),
  deleteWorkflow: (id: T.Uuid) => invoke("delete_workflow", { id }),
  listWorkflows: () => invoke("list_workflows", none),
  getWorkflow: (id: T.Uuid) => invoke("get_workflow", { id }),
  runTable: (tableId: T.Uuid, onlyNotAnswered = false, sendAnyway = false) =>
    invoke("run_table", { tableId, ...(onlyNotAnswered ? { onlyNotAnswered } : {}), ...(sendAnyway ? { sendAnyway } : {}) }),
  /** Stops the table run, draft run or reading of a scan with this id. */
  stopRun: (id: T.Uuid) => invoke("stop_run", { id }),
  createTable: (matterId: T.Uuid, name: string) => invoke("create_table", { matterId, name }),
  addColumn: (tableId: T.Uuid, name: string, prompt: string, format: T.ColumnFormat) =>
    invoke("add_column", { tableId, name, prompt, format }),
  removeColumn: (tableId: T.Uuid, columnId: T.Uuid) =>
    invoke("remove_column", { tableId, columnId }),
  listTables: (matterId: T.Uuid) => invoke("list_tables", { matterId }),
  getGrid: (tableId: T.Uuid) => invoke("get_grid", { tableId }),
  exportTable: (tableId: T.Uuid, format: T.ExportTableFormat, path: string) =>
    invoke("export_table", { tableId, format, path }),
  runDraft: (draftId: T.Uuid, onlyNotDrafted = false, sendAnyway = false) =>
    invoke("run_draft", { draftId, ...(onlyNotDrafted ? { onlyNotDrafted } : {}), ...(sendAnyway ? { sendAnyway } : {}) }),
  createDraft: (matterId: T.Uuid, title: string) => invoke("create_draft", { matterId, title }),
  setDraftBrief: (draftId: T.Uuid, brief: string) => invoke("set_draft_brief", { draftId, brief }),
  setDraftDocuments: (draftId: T.Uuid, documentIds: T.Uuid[]) =>
    invoke("set_draft_documents", { draftId, documentIds }),
  addSection: (draftId: T.Uuid, title: string, brief: string) =>
    invoke("add_section", { draftId, title, brief }),
  removeSection: (draftId: T.Uuid, sectionId: T.Uuid) =>
    invoke("remove_section", { draftId, sectionId }),
  editSection: (draftId: T.Uuid, sectionId: T.Uuid, title: string, brief: string) =>
    invoke("edit_section", { draftId, sectionId, title, brief }),
  editSectionText: (draftId: T.Uuid, sectionId: T.Uuid, text: string) =>
    invoke("edit_section_text", { draftId, sectionId, text }),
  deleteDraft: (draftId: T.Uuid) => invoke("delete_draft", { draftId }),
  listDrafts: (matterId: T.Uuid) => invoke("list_drafts", { matterId }),
  getDraftView: (draftId: T.Uuid) => invoke("get_draft_view", { draftId }),
  renderDraft: (draftId: T.Uuid) => invoke("render_draft", { draftId }),
  exportDraft: (draftId: T.Uuid, path: string) => invoke("export_draft", { draftId, path }),
} as const;

// ---- facilities of the desktop window ----

/** Facility commands: argument object and result, as the desktop window answers them. */
export interface Facilities {
  "plugin:dialog|open": {
    args: { directory: true; title?: string; defaultPath?: string };
    /** The chosen path, or null when the dialog was cancelled. */
    result: string | null;
  };
  "plugin:dialog|save": {
    args: { title?: string; defaultPath?: string; filters?: T.FileFilter[] };
    /** The chosen path, or null when the dialog was cancelled. */
    result: string | null;
  };
}

async function invokeFacility<K extends keyof Facilities>(
  command: K,
  args: Facilities[K]["args"],
): Promise<Facilities[K]["result"]> {
  const b = bridge();
  try {
    return (await b.invoke(command, args as Record<string, unknown>)) as Facilities[K]["result"];
  } catch (error) {
    throw new BackendError(errorText(error));
  }
}

export const desktop = {
  /** The native folder chooser; null when the user cancels. */
  chooseFolder: async (options: { title?: string; defaultPath?: string } = {}): Promise<string | null> => {
    const chosen = await invokeFacility("plugin:dialog|open", { directory: true, ...options });
    return typeof chosen === "string" && chosen !== "" ? chosen : null;
  },
  /** The native save dialog; the path to write, or null when the user cancels. */
  chooseSavePath: async (
    options: { title?: string; defaultPath?: string; filters?: T.FileFilter[] } = {},
  ): Promise<string | null> => {
    const chosen = await invokeFacility("plugin:dialog|save", options);
    return typeof chosen === "string" && chosen !== "" ? chosen : null;
  },
} as const;

// ---- files the window serves to its own page ----

/** Where the window streams an attached document's file from beneath its matter's folder. */
export function documentFileAddress(documentId: T.Uuid): string {
  return `/document-files/${encodeURIComponent(documentId)}`;
}

async function fetchFile(address: string): Promise<Uint8Array> {
  if (!bridgeAvailable()) throw new BackendError(BRIDGE_MISSING_MESSAGE);
  let response: Response;
  try {
    response = await fetch(address);
  } catch (error) {
    throw new BackendError(errorText(error));
  }
  if (!response.ok) {
    const text = await response.text().catch(() => "");
    throw new BackendError(text || `the file could not be read (status ${response.status})`);
  }
  return new Uint8Array(await response.arrayBuffer());
}

/**
 * An attached document's bytes, served by the window (not as JSON). Rejects with a
 * BackendError holding the backend's text when the file cannot be served.
 */
export function readDocumentFile(documentId: T.Uuid): Promise<Uint8Array> {
  return fetchFile(documentFileAddress(documentId));
}

/** A word drawn on a PDF's page; its box (left, top, right, bottom) in ten-thousandths of the page. */
export interface PageWord {
  text: string;
  box: [number, number, number, number];
}

/** Where the window serves a PDF's pages drawn as pictures: "<address>/<page>/<width>". */
export function documentPagesAddress(documentId: T.Uuid): string {
  return `/document-pages/${encodeURIComponent(documentId)}`;
}

/** The sizes of a PDF's pages in points, in page order; rejects like readDocumentFile. */
export async function readDocumentPages(documentId: T.Uuid): Promise<{ width: number; height: number }[]> {
  const bytes = await fetchFile(documentPagesAddress(documentId));
  return (JSON.parse(new TextDecoder().decode(bytes)) as { pages: { width: number; height: number }[] }).pages;
}

/** The words drawn on a PDF's page (from 1) with their boxes; rejects like readDocumentFile. */
export async function readPageWords(documentId: T.Uuid, page: number): Promise<PageWord[]> {
  const bytes = await fetchFile(`${documentPagesAddress(documentId)}/${page}/words`);
  return (JSON.parse(new TextDecoder().decode(bytes)) as { words: PageWord[] }).words;
}

export const BYTES_MALFORMED_MESSAGE = "the file's contents came back in an unexpected form";

/** The backend's byte array as bytes; anything but whole numbers 0..255 is refused. */
export function bytesFromJson(value: unknown): Uint8Array {
  if (!Array.isArray(value)) throw new BackendError(BYTES_MALFORMED_MESSAGE);
  const bytes = new Uint8Array(value.length);
  for (let i = 0; i < value.length; i++) {
    const b = value[i];
    if (typeof b !== "number" || !Number.isInteger(b) || b < 0 || b > 255) throw new BackendError(BYTES_MALFORMED_MESSAGE);
    bytes[i] = b;
  }
  return bytes;
}

// ---- events ----

/** Every UI event and its payload. */
export interface Events {
  "data-received": "matter";
  "data-ready": "matter";
  "chat-token": { matterId: T.Uuid; messageId: T.Uuid; token: string };
  "chat-completed": { matterId: T.Uuid; message: T.ChatMessage };
  "chat-failed": { matterId: T.Uuid; message: T.ChatMessage; error: string };
  "table-cell-started": { tableId: T.Uuid; rowDocumentId: T.Uuid; columnId: T.Uuid };
  "table-cell-done": { tableId: T.Uuid; cell: T.TabularCell };
  "table-cell-failed": {
    tableId: T.Uuid;
    rowDocumentId: T.Uuid;
    columnId: T.Uuid;
    error: string;
  };
  "draft-section-started": { draftId: T.Uuid; sectionId: T.Uuid };
  "draft-section-done": { draftId: T.Uuid; content: T.SectionContent };
  "draft-section-failed": { draftId: T.Uuid; sectionId: T.Uuid; error: string };
  /** A busy provider is being waited out: `id` is the table's or draft's, or the matter's for a chat answer. */
  "provider-waiting": { id: T.Uuid; messageId?: T.Uuid; seconds: number; text: string };
}

export type EventName = keyof Events;

export const EVENT_NAMES: readonly EventName[] = [
  "data-received", "data-ready", "chat-token", "chat-completed", "chat-failed",
  "table-cell-started", "table-cell-done", "table-cell-failed",
  "draft-section-started", "draft-section-done", "draft-section-failed", "provider-waiting",
];

/**
 * Subscribes to one UI event; returns the unsubscribe function. Outside the desktop
 * window there are no events, so this subscribes to nothing rather than throwing
 * (the commands report the missing backend).
 */
export function listen<K extends EventName>(
  event: K,
  handler: (payload: Events[K]) => void,
): () => void {
  if (!bridgeAvailable() || typeof window.__QLMR__?.listen !== "function") return () => {};
  const unlisten = window.__QLMR__.listen(event, handler as (payload: unknown) => void);
  return typeof unlisten === "function" ? unlisten : () => {};
}
