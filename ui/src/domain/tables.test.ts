import { describe, expect, it } from "vitest";
import type { Document, TabularCell, TabularGrid } from "../api/types";
import {
  adoptRun,
  applyCellEvent,
  beginRun,
  cellKey,
  cellWords,
  emptyLiveCells,
  endRun,
  exportFileName,
  followGrid,
  gridCells,
  gridRows,
  progressWords,
  rowFailure,
  rowsNotAnswered,
  runGoing,
  settledProgress,
  type CellEvent,
  type LiveCells,
} from "./tables";

const T = "7d4b8a1e-0c1f-4a55-9d0e-3b6f2a9c1d01";
const OTHER = "7d4b8a1e-0c1f-4a55-9d0e-3b6f2a9c1d02";
const [D1, D2, D3] = ["d1", "d2", "d3"];
const [C1, C2] = ["c1", "c2"];

const started = (row: string, col: string, tableId = T): CellEvent => ({
  kind: "started",
  payload: { tableId, rowDocumentId: row, columnId: col },
});
const done = (row: string, col: string, value: string, tableId = T): CellEvent => ({
  kind: "done",
  payload: { tableId, cell: { rowDocumentId: row, columnId: col, state: "done", value } },
});
const failed = (row: string, col: string, error: string): CellEvent => ({
  kind: "failed",
  payload: { tableId: T, rowDocumentId: row, columnId: col, error },
});

const apply = (events: CellEvent[], from: LiveCells = emptyLiveCells(T)) => events.reduce(applyCellEvent, from);

const grid = (rows: string[], cells: TabularCell[]): TabularGrid => ({
  table: { id: T, matterId: "m", name: "Leases", columns: [], createdAt: "", updatedAt: "" },
  rowDocumentIds: rows,
  cells,
});

describe("cells filling from their events", () => {
  // Two columns over three documents: every start first, then the answers in row and column order.
  const startedAll = [D1, D2, D3].flatMap((d) => [started(d, C1), started(d, C2)]);
  const answers = [
    done(D1, C1, "12 months"),
    done(D1, C2, "Yes"),
    failed(D2, C1, "provider timed out"),
    failed(D2, C2, "provider timed out"),
    done(D3, C1, ""),
    done(D3, C2, "No"),
  ];

  it("counts the cells done of the cells asked as each event arrives, failures among them", () => {
    let live = beginRun(emptyLiveCells(T));
    expect(runGoing(live.progress)).toBe(true);
    const seen: string[] = [];
    for (const e of [...startedAll, ...answers]) {
      live = applyCellEvent(live, e);
      seen.push(progressWords(live.progress!));
    }
    expect(seen.slice(5, 8)).toEqual(["0 of 6 cells done", "1 of 6 cells done", "2 of 6 cells done"]);
    expect(seen.slice(-3)).toEqual(["2 of 6 cells done, 2 failed", "3 of 6 cells done, 2 failed", "4 of 6 cells done, 2 failed"]);
    expect(runGoing(live.progress)).toBe(false);
  });

  it("shows each cell's latest state over the grid as read, rows first seen in events after the rows read", () => {
    const read = grid([D2], [{ rowDocumentId: D2, columnId: C1, state: "done", value: "old answer" }]);
    const live = apply([...startedAll, ...answers.slice(0, 3)]);
    expect(gridRows(read, live)).toEqual([D2, D1, D3]);
    const cells = gridCells(read, 0, live);
    expect(cellWords(cells.get(cellKey(D1, C1)))).toEqual({ tone: "value", text: "12 months" });
    // The cell answered before keeps that answer under its failed rerun.
    expect(cellWords(cells.get(cellKey(D2, C1)))).toEqual({
      tone: "failed",
      text: "The rerun failed",
      reason: "provider timed out — the value below is the earlier one",
      earlier: "old answer",
    });
    expect(cellWords(cells.get(cellKey(D2, C2)))).toEqual({ tone: "working", text: "Working…" });
    expect(cellWords(cells.get(cellKey(D3, C2)))).toEqual({ tone: "working", text: "Working…" });
  });

  it("keeps a cell's last answer and citation through its rerun's start and failure until a new answer comes", () => {
    const citation = { number: 1, label: "Lease", documentId: D1, span: "twelve months" };
    const read = grid([D1], [{ rowDocumentId: D1, columnId: C1, state: "done", value: "12 months", citation }]);
    let live = apply([started(D1, C1)]);
    expect(gridCells(read, 0, live).get(cellKey(D1, C1))).toEqual({ rowDocumentId: D1, columnId: C1, state: "generating", value: "12 months", citation });
    live = applyCellEvent(live, failed(D1, C1, "rate limited"));
    // A failure the read has not caught up with keeps the answer too.
    for (const gridSeq of [0, live.seq]) {
      expect(gridCells(read, gridSeq, live).get(cellKey(D1, C1))).toEqual({
        rowDocumentId: D1, columnId: C1, state: "error", error: "rate limited", value: "12 months", citation,
      });
    }
    live = applyCellEvent(live, done(D1, C1, "24 months"));
    expect(gridCells(read, 0, live).get(cellKey(D1, C1))).toEqual({ rowDocumentId: D1, columnId: C1, state: "done", value: "24 months" });
    // An answer heard only in events is kept over a later start and failure too.
    const heard = apply([started(D2, C1), done(D2, C1, "Yes"), started(D2, C1), failed(D2, C1, "timed out")]);
    expect(gridCells(undefined, 0, heard).get(cellKey(D2, C1))).toMatchObject({ state: "error", value: "Yes" });
  });

  it("ignores the events of another table", () => {
    const live = apply([started(D1, C1, OTHER), done(D1, C1, "x", OTHER)]);
    expect(live).toEqual(emptyLiveCells(T));
  });

  it("lets a later read overtake a start whose answer it holds, but never an answer or failure the read lacks", () => {
    const live = apply([started(D1, C1), started(D1, C2), failed(D1, C2, "could not save the result: disk full")]);
    // Read after all three events: the first cell's answer was recorded (its event went missing),
    // the second's failure could not be saved, so the read still has it generating.
    const read = grid([D1], [
      { rowDocumentId: D1, columnId: C1, state: "done", value: "Yes" },
      { rowDocumentId: D1, columnId: C2, state: "generating" },
    ]);
    const cells = gridCells(read, live.seq, live);
    expect(cells.get(cellKey(D1, C1))).toMatchObject({ state: "done", value: "Yes" });
    expect(cells.get(cellKey(D1, C2))).toMatchObject({ state: "error", error: "could not save the result: disk full" });

    // A start that came after the read was asked for wins: a new run is under way.
    const rerun = applyCellEvent(live, started(D1, C1));
    expect(gridCells(read, live.seq, rerun).get(cellKey(D1, C1))?.state).toBe("generating");
  });

  it("calls a cell still working once the run has answered not finished, and a late answer still fills it", () => {
    let live = apply([started(D1, C1), started(D1, C2), done(D1, C1, "Yes")], beginRun(emptyLiveCells(T)));
    live = endRun(live);
    expect(runGoing(live.progress)).toBe(false);
    const stuck = gridCells(undefined, 0, live).get(cellKey(D1, C2));
    expect(cellWords(stuck, true)).toMatchObject({ tone: "failed", text: "Not finished" });
    live = applyCellEvent(live, done(D1, C2, "No"));
    expect(cellWords(gridCells(undefined, 0, live).get(cellKey(D1, C2)), true)).toEqual({ tone: "value", text: "No" });
    expect(progressWords(live.progress!)).toBe("2 of 2 cells done");
  });

  it("counts an ended run by the grid read after it when some of its events never arrived", () => {
    // Three cells asked; the first one's answer and the second's failure were lost on the way.
    let live = apply([started(D1, C1), started(D1, C2), started(D2, C1), done(D2, C1, "No")], beginRun(emptyLiveCells(T)));
    live = endRun(live);
    expect(progressWords(live.progress!)).toBe("1 of 3 cells done, 2 not run");
    const read = grid([D1, D2], [
      { rowDocumentId: D1, columnId: C1, state: "done", value: "Yes" },
      { rowDocumentId: D1, columnId: C2, state: "error", error: "no value returned" },
      { rowDocumentId: D2, columnId: C1, state: "done", value: "No" },
    ]);
    expect(progressWords(settledProgress(live.progress!, gridCells(read, live.seq, live)))).toBe("2 of 3 cells done, 1 failed");
    // Read before the run ended, the grid still had them working: they never finish.
    const early = grid([D1, D2], [{ rowDocumentId: D2, columnId: C1, state: "done", value: "No" }]);
    expect(progressWords(settledProgress(live.progress!, gridCells(early, 0, live)))).toBe("1 of 3 cells done, 2 failed");
  });

  it("takes up a run that was going before the screen opened from the grid read, and counts its answers as they come", () => {
    const read = grid([D1, D2], [
      { rowDocumentId: D1, columnId: C1, state: "done", value: "Yes" },
      { rowDocumentId: D1, columnId: C2, state: "error", error: "no value returned" },
      { rowDocumentId: D2, columnId: C1, state: "generating" },
      { rowDocumentId: D2, columnId: C2, state: "generating" },
    ]);
    let live = adoptRun(emptyLiveCells(T), read);
    expect(runGoing(live.progress)).toBe(true);
    expect(progressWords(live.progress!)).toBe("1 of 4 cells done, 1 failed");
    live = apply([done(D2, C1, "No"), done(D2, C2, "Yes")], live);
    expect(progressWords(live.progress!)).toBe("3 of 4 cells done, 1 failed");
    expect(runGoing(live.progress)).toBe(false);
    // Nothing working: no run to take up; and a run of the screen's own is kept as it is.
    const settled = grid([D1], [{ rowDocumentId: D1, columnId: C1, state: "done", value: "Yes" }]);
    expect(adoptRun(emptyLiveCells(T), settled).progress).toBeNull();
    const own = beginRun(emptyLiveCells(T));
    expect(adoptRun(own, read)).toBe(own);
  });

  it("starts counting anew when a run begins after the last one ended", () => {
    let live = apply([started(D1, C1), done(D1, C1, "Yes")]);
    live = apply([started(D1, C1), started(D2, C1)], live);
    expect(progressWords(live.progress!)).toBe("0 of 2 cells done");
    expect(runGoing(live.progress)).toBe(true);
  });

  it.each([
    [undefined, { tone: "empty", text: "Not run" }],
    [{ state: "pending" }, { tone: "empty", text: "Not run" }],
    [{ state: "done", value: "" }, { tone: "empty", text: "No answer given" }],
    [{ state: "done" }, { tone: "empty", text: "No answer given" }],
    [{ state: "error" }, { tone: "failed", text: "Failed", reason: "no reason was recorded" }],
    [{ state: "generating", value: "Yes" }, { tone: "working", text: "Rerunning…", earlier: "Yes" }],
    [{ state: "generating", value: "" }, { tone: "working", text: "Rerunning…", earlier: "" }],
    [
      { state: "error", value: "Yes", error: "timed out" },
      { tone: "failed", text: "The rerun failed", reason: "timed out — the value below is the earlier one", earlier: "Yes" },
    ],
  ] as const)("words a cell %o as %o", (cell, words) => {
    expect(cellWords(cell && { rowDocumentId: D1, columnId: C1, ...cell })).toEqual(words);
  });

  it("words a rerun left working once the run has answered as not finished, over its earlier value", () => {
    expect(cellWords({ rowDocumentId: D1, columnId: C1, state: "generating", value: "Yes" }, true)).toEqual({
      tone: "failed",
      text: "Not finished",
      reason: "the run ended before this cell was answered — the value below is the earlier one",
      earlier: "Yes",
    });
  });
});

describe("the grid kept up event by event", () => {
  const read = grid([D1, D2], [
    { rowDocumentId: D1, columnId: C1, state: "done", value: "Yes" },
    { rowDocumentId: D2, columnId: C1, state: "generating" },
  ]);
  // Each case: events before the read was asked for, then events after; the view built at the
  // read must then follow the later ones to what a whole build would show.
  it.each<[string, CellEvent[], CellEvent[]]>([
    ["answers to cells read", [], [done(D2, C1, "No"), done(D1, C1, "Maybe")]],
    ["a rerun's start and failure over an answer read", [], [started(D1, C1), failed(D1, C1, "timed out")]],
    ["a start heard before the read, overtaken by it", [started(D1, C1)], [done(D2, C1, "No")]],
    ["a row first seen in events, twice over", [started(D3, C1)], [started(D3, C2), done(D3, C1, "x"), done(D3, C2, "y")]],
    ["events of another table", [], [done(D1, C1, "x", OTHER)]],
  ])("shows %s as a whole build would", (_, before, after) => {
    let live = apply(before);
    const gridSeq = live.seq;
    let view = followGrid(null, read, gridSeq, live);
    for (const e of after) {
      live = applyCellEvent(live, e);
      view = followGrid(view, read, gridSeq, live);
      expect(new Map(view.cells)).toEqual(gridCells(read, gridSeq, live));
      expect(view.rows).toEqual(gridRows(read, live));
    }
  });

  it("changes an event's own cell and row, and nothing is copied whole per event", () => {
    let live = apply([started(D1, C1), started(D2, C1)]);
    let view = followGrid(null, read, live.seq, live);
    const { cells, overlay } = { cells: view.cells, overlay: live.overlay };
    const gridSeq = live.seq;
    live = applyCellEvent(live, done(D2, C1, "No"));
    view = followGrid(view, read, gridSeq, live);
    expect(live.overlay).toBe(overlay);
    expect(view.cells).toBe(cells);
    expect([...view.rowVersion]).toEqual([[D2, 1]]);
    // A new read starts the view afresh.
    const again = followGrid(view, { ...read }, live.seq, live);
    expect(again.cells).not.toBe(cells);
    expect(again.rowVersion.size).toBe(0);
  });
});

describe("the export's file", () => {
  it.each([
    ["Leases 2026", "csv", "Leases 2026.csv"],
    ["Rent / break: clauses?", "xlsx", "Rent break clauses.xlsx"],
    ["..hidden", "csv", "hidden.csv"],
    ["  \t ", "csv", "table.csv"],
  ] as const)("names %j as %j", (name, format, expected) => {
    expect(exportFileName(name, format)).toBe(expected);
  });
});

describe("rows as a whole", () => {
  const cols = [{ id: "c1" }, { id: "c2" }];
  const failedCell = (row: string, column: string, error: string): TabularCell => ({ rowDocumentId: row, columnId: column, state: "error", error });
  const doneCell = (row: string, column: string): TabularCell => ({ rowDocumentId: row, columnId: column, state: "done", value: "v" });
  const cellsOf = (...list: TabularCell[]) => new Map(list.map((c) => [cellKey(c.rowDocumentId, c.columnId), c]));

  it.each<[string, TabularCell[], string | null]>([
    ["every column failed alike", [failedCell("r", "c1", "busy"), failedCell("r", "c2", "busy")], "busy"],
    ["the columns failed for different reasons", [failedCell("r", "c1", "busy"), failedCell("r", "c2", "no value returned")], null],
    ["one column answered", [failedCell("r", "c1", "busy"), doneCell("r", "c2")], null],
    ["one column never run", [failedCell("r", "c1", "busy")], null],
  ])("says a row's reason once when %s", (_, list, reason) => {
    expect(rowFailure("r", cols, cellsOf(...list))).toBe(reason);
  });

  it("counts the documents a run of the rows not answered would ask", () => {
    const text = (id: string) => ({ id, extraction: { outcome: { type: "text" } } }) as unknown as Document;
    const scan = { id: "s", extraction: { outcome: { type: "ocr" } } } as unknown as Document;
    const cells = cellsOf(doneCell("a", "c1"), doneCell("a", "c2"), doneCell("b", "c1"), failedCell("b", "c2", "busy"));
    // "a" is answered, "b" half, "new" never run; the scan is no row.
    expect(rowsNotAnswered([text("a"), text("b"), text("new"), scan], cols, cells)).toBe(2);
  });
});
