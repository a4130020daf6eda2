// The comparison table as the screen shows it: the grid as read, with each cell's latest event
// laid over it, the run's progress, and the wording of cells, formats and rows.

import type { Events } from "../api/client";
import type { ColumnFormat, Document, DocumentRow, TabularCell, TabularGrid, Uuid } from "../api/types";
import { isStopped } from "./runs";

export { isStopped, STOPPED_ERROR } from "./runs";

export const COLUMN_FORMATS: readonly ColumnFormat[] = ["text", "yesNo", "date", "currency"];

const FORMAT_WORDS: Record<ColumnFormat, string> = {
  text: "Text",
  yesNo: "Yes or no",
  date: "Date",
  currency: "Amount of money",
};

export function formatWords(format: string): string {
  return Object.prototype.hasOwnProperty.call(FORMAT_WORDS, format) ? FORMAT_WORDS[format as ColumnFormat] : format;
}

export type CellKey = string;

export function cellKey(rowDocumentId: Uuid, columnId: Uuid): CellKey {
  return `${rowDocumentId}/${columnId}`;
}


/**
 * The cells of the run under way (or the last one): asked once started, finished once answered,
 * failed or stopped. A run's sets grow in place as its events come; each event gives a new
 * record around them, so what is drawn still sees a change.
 */
export interface RunProgress {
  asked: ReadonlySet<CellKey>;
  finished: ReadonlySet<CellKey>;
  failed: number;
  /** Of the finished, those the lawyer stopped: counted apart, neither done nor failed. */
  stopped: number;
  /** Set when the run's command has answered: a cell still working then will not be answered. */
  ended: boolean;
}

export interface LiveCell {
  cell: TabularCell;
  /** The count of events received when this one came. */
  seq: number;
}

/**
 * The events heard since the screen opened. A run sends two events a cell over thousands of
 * cells, so an event changes its own cell in place: the map, the rows and the log below are
 * shared by every record made since `emptyLiveCells`, and only `seq` (and `progress`) tell one
 * record from the next.
 */
export interface LiveCells {
  tableId: Uuid;
  /** Events received so far; a grid read remembers the count at which it was asked for. */
  seq: number;
  /** Each cell's latest event since the screen opened. */
  overlay: ReadonlyMap<CellKey, LiveCell>;
  /** Rows first seen in events, in the order they came. */
  newRows: readonly Uuid[];
  /** The rows of `newRows`, to look one up at once. */
  newRowSet: ReadonlySet<Uuid>;
  /** The cell of each event in the order they came: event n (counting from 1) is `changed[n - 1]`. */
  changed: readonly CellKey[];
  progress: RunProgress | null;
}

export type CellEvent =
  | { kind: "started"; payload: Events["table-cell-started"] }
  | { kind: "done"; payload: Events["table-cell-done"] }
  | { kind: "failed"; payload: Events["table-cell-failed"] };

export function emptyLiveCells(tableId: Uuid): LiveCells {
  return { tableId, seq: 0, overlay: new Map(), newRows: [], newRowSet: new Set(), changed: [], progress: null };
}

function freshRun(): RunProgress {
  return { asked: new Set(), finished: new Set(), failed: 0, stopped: 0, ended: false };
}

export function runGoing(progress: RunProgress | null): boolean {
  return !!progress && !progress.ended && (progress.asked.size === 0 || progress.finished.size < progress.asked.size);
}

/** The screen's own run begins: its progress counts from nothing. */
export function beginRun(live: LiveCells): LiveCells {
  return { ...live, progress: freshRun() };
}

/**
 * A run that was going before the screen opened, as the grid read shows it: a cell still
 * working belongs to a live run (the program ends every other at launch), and every cell of the
 * grid was asked by it. Nothing changes while the screen knows a run of its own.
 */
export function adoptRun(live: LiveCells, grid: TabularGrid): LiveCells {
  if (live.progress || !grid.cells.some((c) => c.state === "generating")) return live;
  const asked = new Set<CellKey>();
  const finished = new Set<CellKey>();
  let failed = 0;
  let stopped = 0;
  for (const cell of grid.cells) {
    const key = cellKey(cell.rowDocumentId, cell.columnId);
    asked.add(key);
    if (cell.state === "generating") continue;
    finished.add(key);
    if (isStopped(cell)) stopped++;
    else if (cell.state === "error") failed++;
  }
  return { ...live, progress: { asked, finished, failed, stopped, ended: false } };
}

/** The run's command has answered; its cells' events have all been sent by then. */
export function endRun(live: LiveCells): LiveCells {
  return live.progress ? { ...live, progress: { ...live.progress, ended: true } } : live;
}

/**
 * A cell's run state over what it held: a start or a failure keeps the last answer and its
 * citation, as the backend does; only a new answer replaces them.
 */
export function withRunState(earlier: TabularCell | undefined, cell: TabularCell): TabularCell {
  if (cell.state === "done" || cell.value !== undefined || earlier?.value === undefined) return cell;
  const kept: TabularCell = { ...cell, value: earlier.value };
  if (earlier.citation !== undefined) kept.citation = earlier.citation;
  return kept;
}

/** The cell as one event tells it, before what it held is laid under it (see `withRunState`). */
export function cellFromEvent(event: CellEvent): TabularCell {
  return event.kind === "started"
    ? { rowDocumentId: event.payload.rowDocumentId, columnId: event.payload.columnId, state: "generating" }
    : event.kind === "done"
      ? { ...event.payload.cell, state: "done" }
      : {
          rowDocumentId: event.payload.rowDocumentId,
          columnId: event.payload.columnId,
          state: "error",
          error: event.payload.error,
        };
}

/**
 * The state after one cell event; events of other tables change nothing. What `live` shares
 * with the records before it is changed in place (see `LiveCells`): the cost of an event does
 * not grow with the table.
 */
export function applyCellEvent(live: LiveCells, event: CellEvent): LiveCells {
  if (event.payload.tableId !== live.tableId) return live;
  const told = cellFromEvent(event);
  const key = cellKey(told.rowDocumentId, told.columnId);
  const overlay = live.overlay as Map<CellKey, LiveCell>;
  const cell = withRunState(overlay.get(key)?.cell, told);
  const seq = live.seq + 1;
  overlay.set(key, { cell, seq });
  if (!live.newRowSet.has(cell.rowDocumentId)) {
    (live.newRowSet as Set<Uuid>).add(cell.rowDocumentId);
    (live.newRows as Uuid[]).push(cell.rowDocumentId);
  }
  (live.changed as CellKey[]).push(key);

  let progress = live.progress;
  if (event.kind === "started") {
    // Every cell of a run is started before any is answered: a start after a run has ended begins a new one.
    const base = progress && !progress.ended && progress.finished.size === 0 ? progress : freshRun();
    (base.asked as Set<CellKey>).add(key);
    progress = { ...base };
  } else if (progress && progress.asked.has(key) && !progress.finished.has(key)) {
    const stopped = event.kind === "failed" && isStopped(told);
    (progress.finished as Set<CellKey>).add(key);
    progress = {
      ...progress,
      failed: progress.failed + (event.kind === "failed" && !stopped ? 1 : 0),
      stopped: progress.stopped + (stopped ? 1 : 0),
    };
  }
  return { ...live, seq, progress };
}

/** The rows in order: those read, then those first seen in events. */
export function gridRows(grid: TabularGrid | undefined, live: LiveCells): Uuid[] {
  const rows = [...(grid?.rowDocumentIds ?? [])];
  const read = new Set(rows);
  for (const row of live.newRows) if (!read.has(row)) rows.push(row);
  return rows;
}

/**
 * Where each cell stands. An event that came after the grid was asked for wins over it. An
 * older event still wins with its answer or failure (the read model may not hold a result it
 * could not save), but a start is overtaken by what the later read found.
 */
export function gridCells(grid: TabularGrid | undefined, gridSeq: number, live: LiveCells): Map<CellKey, TabularCell> {
  const cells = readCells(grid);
  for (const [key, heard] of live.overlay) {
    const shown = shownCell(cells.get(key), heard, gridSeq);
    if (shown) cells.set(key, shown);
  }
  return cells;
}

function readCells(grid: TabularGrid | undefined): Map<CellKey, TabularCell> {
  const cells = new Map<CellKey, TabularCell>();
  for (const cell of grid?.cells ?? []) cells.set(cellKey(cell.rowDocumentId, cell.columnId), cell);
  return cells;
}

/** A cell as read and its latest event: what the page shows (undefined: nothing at all). */
function shownCell(read: TabularCell | undefined, heard: LiveCell | undefined, gridSeq: number): TabularCell | undefined {
  // A start or a failure heard of before the page knew the cell's answer keeps the answer read.
  if (heard && (heard.seq > gridSeq || heard.cell.state !== "generating" || !read)) return withRunState(read, heard.cell);
  return read;
}

/**
 * `gridCells` kept up to date event by event: built whole when a read lands (or the events
 * start afresh), then changed only at the cells of the events since. `rowVersion` counts, per
 * row, the changes to its cells since the build, so that a row is drawn again only when one of
 * its own cells changed.
 */
export interface GridView {
  grid: TabularGrid | undefined;
  gridSeq: number;
  overlay: ReadonlyMap<CellKey, LiveCell>;
  read: ReadonlyMap<CellKey, TabularCell>;
  cells: ReadonlyMap<CellKey, TabularCell>;
  rows: readonly Uuid[];
  /** The rows first seen in events that `rows` holds. */
  newRowCount: number;
  /** Events laid over so far. */
  applied: number;
  rowVersion: ReadonlyMap<Uuid, number>;
}

/** The view after the events `live` holds beyond what `view` has laid over; `view` changes in place. */
export function followGrid(view: GridView | null, grid: TabularGrid | undefined, gridSeq: number, live: LiveCells): GridView {
  if (!view || view.grid !== grid || view.gridSeq !== gridSeq || view.overlay !== live.overlay || live.seq < view.applied) {
    return {
      grid, gridSeq, overlay: live.overlay, read: readCells(grid), cells: gridCells(grid, gridSeq, live),
      rows: gridRows(grid, live), newRowCount: live.newRows.length, applied: live.seq, rowVersion: new Map(),
    };
  }
  if (view.applied === live.seq) return view;
  const cells = view.cells as Map<CellKey, TabularCell>;
  const rowVersion = view.rowVersion as Map<Uuid, number>;
  for (let i = view.applied; i < live.seq; i++) {
    const key = live.changed[i];
    const heard = live.overlay.get(key);
    const shown = shownCell(view.read.get(key), heard, gridSeq);
    if (!shown) continue;
    cells.set(key, shown);
    rowVersion.set(shown.rowDocumentId, (rowVersion.get(shown.rowDocumentId) ?? 0) + 1);
  }
  const rows = view.newRowCount === live.newRows.length ? view.rows : gridRows(grid, live);
  return { ...view, rows, newRowCount: live.newRows.length, applied: live.seq };
}

/** `earlier`: the answer a rerun going or failed has not replaced, shown below its state. */
export type CellWords =
  | { tone: "empty"; text: string }
  | { tone: "working"; text: string; earlier?: string }
  | { tone: "value"; text: string }
  | { tone: "failed"; text: string; reason: string; earlier?: string }
  | { tone: "stopped"; text: string; earlier?: string };

export const UNFINISHED_REASON = "the run ended before this cell was answered";
export const EARLIER_VALUE = "the value below is the earlier one";

/** A cell's words; `runEnded` once this screen's run has answered, so a cell still working never will be. */
export function cellWords(cell: TabularCell | undefined, runEnded = false): CellWords {
  const earlier = cell?.value;
  const failed = (text: string, reason: string): CellWords =>
    earlier === undefined ? { tone: "failed", text, reason } : { tone: "failed", text, reason: `${reason} — ${EARLIER_VALUE}`, earlier };
  switch (cell?.state) {
    case "generating":
      if (runEnded) return failed("Not finished", UNFINISHED_REASON);
      return earlier === undefined ? { tone: "working", text: "Working…" } : { tone: "working", text: "Rerunning…", earlier };
    case "done":
      return cell.value === undefined || cell.value === ""
        ? { tone: "empty", text: "No answer given" }
        : { tone: "value", text: cell.value };
    case "error":
      if (isStopped(cell)) return earlier === undefined ? { tone: "stopped", text: "Stopped" } : { tone: "stopped", text: "Stopped", earlier };
      return failed(earlier === undefined ? "Failed" : "The rerun failed", cell.error ?? "no reason was recorded");
    default:
      return { tone: "empty", text: "Not run" };
  }
}

export const DETACHED_ROW = "(document no longer attached)";

export function rowTitle(documents: readonly Pick<DocumentRow, "id" | "title">[] | undefined, id: Uuid): string {
  return documents?.find((d) => d.id === id)?.title ?? DETACHED_ROW;
}

/** The documents a run reads: those whose text came from a text layer. */
export function runnableDocuments<D extends Pick<Document | DocumentRow, "extraction">>(documents: readonly D[]): D[] {
  return documents.filter((d) => d.extraction?.outcome.type === "text");
}

/**
 * An ended run's progress as the cells now stand: a cell whose event never reached the page
 * counts by what the grid read after the run found, and a cell left working counts as failed.
 */
export function settledProgress(progress: RunProgress, cells: ReadonlyMap<CellKey, TabularCell>): RunProgress {
  const finished = new Set<CellKey>();
  let failed = 0;
  let stopped = 0;
  for (const key of progress.asked) {
    const cell = cells.get(key);
    const state = cell?.state;
    if (state === "done" || state === "error" || state === "generating") finished.add(key);
    if (isStopped(cell)) stopped++;
    else if (state === "error" || state === "generating") failed++;
  }
  return { ...progress, finished, failed, stopped };
}

/**
 * "1 of 4 cells done, 1 failed, 2 stopped": done, failed, stopped and (once the run has ended)
 * not run counted apart, summing to the cells asked; a stopped cell is the lawyer's choice, not
 * a failure.
 */
export function progressWords(progress: RunProgress): string {
  const total = progress.asked.size;
  const done = progress.finished.size - progress.failed - progress.stopped;
  const notRun = progress.ended ? total - progress.finished.size : 0;
  const apart = [
    ...(progress.failed > 0 ? [`${progress.failed} failed`] : []),
    ...(progress.stopped > 0 ? [`${progress.stopped} stopped`] : []),
    ...(notRun > 0 ? [`${notRun} not run`] : []),
  ];
  return [`${done} of ${total} ${total === 1 ? "cell" : "cells"} done`, ...apart].join(", ");
}

/** A cell an export would carry unanswered by the last run, and what the file holds for it. */
export interface UnansweredCell {
  row: Uuid;
  column: Uuid;
  stopped: boolean;
  /** "(the value of an earlier run is kept)" or "(written as “[extraction failed]”)". */
  holds: string;
}

export const EXPORT_KEPT_EARLIER = "(the value of an earlier run is kept)";
export const EXPORT_FAILED_TEXT = "(written as “[extraction failed]”)";

/** The failed and stopped cells of the rows and columns an export writes, in row and then column order. */
export function exportConcerns(
  rows: readonly Uuid[],
  columns: readonly { id: Uuid }[],
  cells: ReadonlyMap<CellKey, TabularCell>,
): UnansweredCell[] {
  return rows.flatMap((row) =>
    columns.flatMap((column) => {
      const cell = cells.get(cellKey(row, column.id));
      if (cell?.state !== "error") return [];
      const holds = cell.value !== undefined ? EXPORT_KEPT_EARLIER : EXPORT_FAILED_TEXT;
      return [{ row, column: column.id, stopped: isStopped(cell), holds }];
    }),
  );
}

/** A file name for the export, from the table's name, without characters a folder may refuse. */
export function exportFileName(tableName: string, format: "csv" | "xlsx"): string {
  // eslint-disable-next-line no-control-regex
  const base = tableName.replace(/[\u0000-\u001f\u007f/\\:*?"<>|]+/g, " ").replace(/\s+/g, " ").trim().replace(/^\.+/, "");
  return `${base === "" ? "table" : base}.${format}`;
}

/**
 * The one reason a row failed with as a whole (every column failed for the same reason, as a
 * row whose call failed does), shown once for the row rather than in each cell; null otherwise.
 */
export function rowFailure(
  row: Uuid,
  columns: readonly { id: Uuid }[],
  cells: ReadonlyMap<CellKey, TabularCell>,
  runEnded = false,
): string | null {
  if (columns.length < 2) return null;
  let reason: string | null = null;
  for (const column of columns) {
    const words = cellWords(cells.get(cellKey(row, column.id)), runEnded);
    if (words.tone !== "failed" || (reason !== null && words.reason !== reason)) return null;
    reason = words.reason;
  }
  return reason;
}

/** The documents a run of the rows not answered would ask: those with a column not answered. */
export function rowsNotAnswered(
  documents: readonly Pick<Document | DocumentRow, "id" | "extraction">[],
  columns: readonly { id: Uuid }[],
  cells: ReadonlyMap<CellKey, TabularCell>,
): number {
  return runnableDocuments(documents).filter((d) =>
    columns.some((c) => cells.get(cellKey(d.id, c.id))?.state !== "done"),
  ).length;
}
