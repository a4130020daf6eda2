// What a matter's review panel holds: one group per table and one for the chat, each counted
// (answers, to review, failed) and listing only what a lawyer has to look at: the answers
// whose quotes were checked, those to review first (not found, or found with words left out),
// and the cells or answers that failed.
// Answers without a quote are counted, not listed: a big table would bury the page.

import type { ChatMessage, ReviewRow, TabularCell, TabularGrid } from "../api/types";
import { quoteCheck, reviewCheck, type QuoteCheck } from "./documents";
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
 * failed cells read from its grid when there is one.
 */
export function tableGroups(
  rows: readonly ReviewRow[],
  tables: readonly { id: string; name: string }[],
  grids: ReadonlyMap<string, TabularGrid>,
  /** Per table, the answers events brought since the rows were read (their quotes not yet checked). */
  freshAnswers: ReadonlyMap<string, ReadonlySet<CellKey>> = new Map(),
): TableGroup[] {
  const order = tables.map((t) => ({ id: t.id, name: t.name }));
  for (const row of rows) {
    if (!order.some((t) => t.id === row.tableId)) order.push({ id: row.tableId, name: row.tableName });
  }
  return order.map(({ id, name }) => {
    const mine = rows.filter((r) => r.tableId === id);
    const checked = byReviewFirst(
      mine.filter((r) => reviewCheck(r).tone !== "unchecked"),
      rowToReview,
    );
    const failedByRow = new Map<string, FailedRow>();
    let failedCells = 0;
    for (const cell of grids.get(id)?.cells ?? []) {
      if (cell.state !== "error") continue;
      failedCells++;
      const row = failedByRow.get(cell.rowDocumentId);
      if (row) row.cells++;
      else failedByRow.set(cell.rowDocumentId, { documentId: cell.rowDocumentId, cells: 1, error: cell.error ?? "" });
    }
    return {
      kind: "table",
      tableId: id,
      name,
      answers: mine.length + (freshAnswers.get(id)?.size ?? 0),
      checked,
      toReview: mine.filter(rowToReview).length,
      failed: [...failedByRow.values()],
      failedCells,
    };
  });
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

/** "Key terms: 480 answers, 0 to review, 24 failed". */
export function groupSummary(name: string, group: { answers: number; toReview: number }, failed: number): string {
  return `${name}: ${count(group.answers, "answer", "answers")}, ${group.toReview} to review, ${failed} failed`;
}

/** The panel's grids and the answers that came since they were read, as cell events leave them. */
export interface ReviewLive {
  grids: ReadonlyMap<string, TabularGrid>;
  freshAnswers: ReadonlyMap<string, ReadonlySet<CellKey>>;
}

/**
 * One cell event applied to its own table's grid, so the panel follows a run without reading
 * every grid again: `known` is false for a table the panel has not read (a whole read is
 * wanted), `runEnded` true when the event finished the last working cell of its table (its
 * answers' quotes are checked only by a read).
 */
export function applyReviewCellEvent(live: ReviewLive, event: CellEvent): { live: ReviewLive; known: boolean; runEnded: boolean } {
  const { tableId } = event.payload;
  const grid = live.grids.get(tableId);
  if (!grid) return { live, known: false, runEnded: false };
  const told = cellFromEvent(event);
  const { rowDocumentId: row, columnId: column } = told;
  const at = grid.cells.findIndex((c) => c.rowDocumentId === row && c.columnId === column);
  const before: TabularCell | undefined = at < 0 ? undefined : grid.cells[at];
  const cell: TabularCell = event.kind === "done" ? event.payload.cell : withRunState(before, told);
  const cells = at < 0 ? [...grid.cells, cell] : grid.cells.map((c, i) => (i === at ? cell : c));
  const grids = new Map(live.grids).set(tableId, {
    ...grid,
    rowDocumentIds: grid.rowDocumentIds.includes(row) ? grid.rowDocumentIds : [...grid.rowDocumentIds, row],
    cells,
  });
  let freshAnswers = live.freshAnswers;
  if (event.kind === "done" && cell.value !== undefined && before?.state !== "done") {
    freshAnswers = new Map(freshAnswers).set(tableId, new Set(freshAnswers.get(tableId)).add(cellKey(row, column)));
  }
  const runEnded = event.kind !== "started" && before?.state === "generating" && !cells.some((c) => c.state === "generating");
  return { live: { grids, freshAnswers }, known: true, runEnded };
}
