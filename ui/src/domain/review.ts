// What a matter's review panel holds: one group per table and one for the chat, each counted
// (answers, to review, failed) and listing only what a lawyer has to look at: the answers
// whose quotes were checked, those to review first (not found, or found with words left out),
// and the cells or answers that failed.
// Answers without a quote are counted, not listed: a big table would bury the page.

import type { ChatMessage, ReviewRow, TabularCell, TabularGrid } from "../api/types";
import { quoteCheck, reviewCheck, type QuoteCheck } from "./documents";
import { isStopped } from "./runs";
import { cellFromEvent, cellKey, withRunState, type CellEvent, type CellKey } from "./tables";

/** A cell that failed, by its row document: its message once for the row. */
export interface FailedRow {
  documentId: string;
  cells: number;
  error: string;
}

export interface TableGroup {
  kind: "table";
  tableId: string;
  name: string;
  answers: number;
  /** Quotes to review, then the other checked quotes, each in the list's order. */
  checked: ReviewRow[];
  toReview: number;
  failed: FailedRow[];
  failedCells: number;
  /** Cells the lawyer stopped: neither answers nor failures. */
  stoppedCells: number;
}

export interface ChatGroup {
  kind: "chat";
  answers: number;
  /** The answers with a quote to check, those with a quote to review first. */
  checked: ChatMessage[];
  toReview: number;
  failed: ChatMessage[];
}

/** A quote the document does not hold, or holds only with words the quote left out. */
function toneToReview(tone: QuoteCheck["tone"]): boolean {
  return tone === "not-found" || tone === "left-out";
}

/** Whether a review row's quote asks the lawyer to look: not found, or found with words left out. */
export function rowToReview(row: ReviewRow): boolean {
  return toneToReview(reviewCheck(row).tone);
}

function answerToReview(message: ChatMessage): boolean {
  return message.citations.some((c) => c.citation.span?.trim() && toneToReview(quoteCheck(c).tone));
}

function byReviewFirst<T>(items: T[], toReview: (item: T) => boolean): T[] {
  return [...items.filter(toReview), ...items.filter((i) => !toReview(i))];
}

/**
 * One group per table, in the order of `tables` (then any table only the rows name), its
 * answers those the rows were read with and those events brought since, its failed and
 * stopped cells those its followed cells hold when there are any.
 */
export function tableGroups(
  rows: readonly ReviewRow[],
  tables: readonly { id: string; name: string }[],
  live: ReviewLive = new Map(),
): TableGroup[] {
  const order = tables.map((t) => ({ id: t.id, name: t.name }));
  for (const row of rows) {
    if (!order.some((t) => t.id === row.tableId)) order.push({ id: row.tableId, name: row.tableName });
  }
  const read = rowsByTable(rows);
  return order.map(({ id, name }) => {
    const { answers, checked, toReview } = read.get(id) ?? { answers: 0, checked: [], toReview: 0 };
    const followed = live.get(id);
    return {
      kind: "table",
      tableId: id,
      name,
      answers: answers + (followed?.answersSince ?? 0),
      checked,
      toReview,
      failed: followed ? failedRows(followed) : [],
      failedCells: followed?.failed ?? 0,
      stoppedCells: followed?.stopped ?? 0,
    };
  });
}

interface ReadGroup {
  answers: number;
  checked: ReviewRow[];
  toReview: number;
}

// Worked out once per read: the panel is drawn again for every cell event of a run.
const readGroups = new WeakMap<readonly ReviewRow[], Map<string, ReadGroup>>();

function rowsByTable(rows: readonly ReviewRow[]): Map<string, ReadGroup> {
  const known = readGroups.get(rows);
  if (known) return known;
  const mine = new Map<string, ReviewRow[]>();
  for (const row of rows) {
    const list = mine.get(row.tableId);
    if (list) list.push(row);
    else mine.set(row.tableId, [row]);
  }
  const groups = new Map<string, ReadGroup>();
  for (const [id, list] of mine) {
    groups.set(id, {
      answers: list.length,
      checked: byReviewFirst(
        list.filter((r) => reviewCheck(r).tone !== "unchecked"),
        rowToReview,
      ),
      toReview: list.filter(rowToReview).length,
    });
  }
  readGroups.set(rows, groups);
  return groups;
}

/** The chat's answers: the completed ones counted, the failed ones listed. */
export function chatGroup(thread: readonly ChatMessage[]): ChatGroup {
  const answers = thread.filter((m) => m.role === "assistant" && m.status === "completed");
  const checked = byReviewFirst(
    answers.filter((m) => m.citations.some((c) => c.citation.span?.trim())),
    answerToReview,
  );
  return {
    kind: "chat",
    answers: answers.length,
    checked,
    toReview: answers.filter(answerToReview).length,
    failed: thread.filter((m) => m.role === "assistant" && m.status === "failed"),
  };
}

function count(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** "Key terms: 480 answers, 0 to review, 24 failed", then ", 3 stopped" when the lawyer stopped any. */
export function groupSummary(name: string, group: { answers: number; toReview: number }, failed: number, stopped = 0): string {
  const words = `${name}: ${count(group.answers, "answer", "answers")}, ${group.toReview} to review, ${failed} failed`;
  return stopped > 0 ? `${words}, ${stopped} stopped` : words;
}

/**
 * One table's cells as the panel follows them, keyed by cell and changed in place, with its
 * counts kept as each event comes: a run ends its cells by the thousand.
 */
export interface ReviewTable {
  cells: Map<CellKey, TabularCell>;
  /** Answers gained since the rows were read, less those a rerun took back to working. */
  answersSince: number;
  failed: number;
  stopped: number;
  working: number;
  /** Changes since the read, so that what is worked out of the cells is worked out once per change. */
  version: number;
  failedRows?: { version: number; rows: FailedRow[] };
}

/** The tables the panel follows, by table id. */
export type ReviewLive = Map<string, ReviewTable>;

const answered = (cell: TabularCell | undefined) => cell?.state === "done" && cell.value !== undefined;

function tally(table: ReviewTable, cell: TabularCell | undefined, by: 1 | -1) {
  if (!cell) return;
  if (isStopped(cell)) table.stopped += by;
  else if (cell.state === "error") table.failed += by;
  else if (cell.state === "generating") table.working += by;
}

/** The panel's tables as the grids were read. */
export function followReview(grids: ReadonlyMap<string, TabularGrid>): ReviewLive {
  const live: ReviewLive = new Map();
  for (const [id, grid] of grids) {
    const table: ReviewTable = { cells: new Map(), answersSince: 0, failed: 0, stopped: 0, working: 0, version: 0 };
    for (const cell of grid.cells) {
      table.cells.set(cellKey(cell.rowDocumentId, cell.columnId), cell);
      tally(table, cell, 1);
    }
    live.set(id, table);
  }
  return live;
}

/**
 * One cell event laid over its own table, in place: `known` is false for a table the panel has
 * not read (a whole read is wanted), `runEnded` true when the event finished the last working
 * cell of its table (its answers' quotes are checked only by a read).
 */
export function applyReviewCellEvent(live: ReviewLive, event: CellEvent): { known: boolean; runEnded: boolean } {
  const table = live.get(event.payload.tableId);
  if (!table) return { known: false, runEnded: false };
  const told = cellFromEvent(event);
  const key = cellKey(told.rowDocumentId, told.columnId);
  const before = table.cells.get(key);
  const cell: TabularCell = event.kind === "done" ? event.payload.cell : withRunState(before, told);
  table.cells.set(key, cell);
  tally(table, before, -1);
  tally(table, cell, 1);
  table.answersSince += Number(answered(cell)) - Number(answered(before));
  table.version++;
  return { known: true, runEnded: event.kind !== "started" && before?.state === "generating" && table.working === 0 };
}

/** A table's failed cells by row document, its message once for the row; a stopped cell is no failure. */
function failedRows(table: ReviewTable): FailedRow[] {
  if (table.failedRows?.version === table.version) return table.failedRows.rows;
  const byRow = new Map<string, FailedRow>();
  if (table.failed > 0) {
    for (const cell of table.cells.values()) {
      if (cell.state !== "error" || isStopped(cell)) continue;
      const row = byRow.get(cell.rowDocumentId);
      if (row) row.cells++;
      else byRow.set(cell.rowDocumentId, { documentId: cell.rowDocumentId, cells: 1, error: cell.error ?? "" });
    }
  }
  const rows = [...byRow.values()];
  table.failedRows = { version: table.version, rows };
  return rows;
}
