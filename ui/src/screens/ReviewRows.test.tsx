import { describe, expect, it } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { ReviewRows } from "./ReviewRows";
import { installBridge } from "../test/fakeBridge";
import { tellRunEnded } from "../components/runEnds";
import type { ChatMessage, ReviewRow, TabularCell, TabularTable } from "../api/types";

const MATTER = "m-1";
const TABLE = "t-1";
const ROWS = ["d-1", "d-2"];
const COLUMNS = ["c-1", "c-2"];
const CELLS = ROWS.flatMap((row) => COLUMNS.map((column) => [row, column] as const));
const table: TabularTable = {
  id: TABLE, matterId: MATTER, name: "Key terms", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z",
  columns: COLUMNS.map((id) => ({ id, name: id, prompt: "?", format: "text" })),
};

type Step =
  | { start: readonly [string, string] }
  | { done: readonly [string, string] }
  | { failed: readonly [string, string]; error: string }
  /** A read asked for (by a chat answer) and held until `land`. */
  | "ask"
  | "land";

// The backend's table: each step records a cell before its event is sent, as the program does;
// a read answers with the cells as they stood when it was asked for.
function backend(initial: TabularCell[] = []) {
  const cells = new Map(initial.map((c) => [`${c.rowDocumentId}/${c.columnId}`, c]));
  let asked: TabularCell[] = [];
  let holding = false;
  const held: (() => void)[] = [];
  const rowsOf = (list: TabularCell[]): ReviewRow[] =>
    list
      .filter((c) => c.state === "done" && c.value !== undefined)
      .map((c) => ({
        id: `${c.rowDocumentId}/${c.columnId}`, matterId: MATTER, source: c.rowDocumentId, documentId: c.rowDocumentId,
        clause: c.columnId, extractedValue: c.value!, verification: "not-found", tableId: TABLE, tableName: "Key terms",
      }));
  const bridge = installBridge({
    list_review_rows: () => {
      asked = structuredClone([...cells.values()]);
      const rows = rowsOf(asked);
      return holding ? new Promise((resolve) => held.push(() => resolve(rows))) : rows;
    },
    list_tables: () => [table],
    get_chat_thread: () => [],
    get_grid: () => ({ table, rowDocumentIds: ROWS, cells: asked }),
  });
  let answers = 0;
  const record = (cell: TabularCell, event: string, payload: object) => {
    cells.set(`${cell.rowDocumentId}/${cell.columnId}`, cell);
    act(() => bridge.emit(event, { tableId: TABLE, ...payload }));
  };
  const step = async (s: Step) => {
    if (s === "ask") {
      holding = true;
      const message: ChatMessage = { id: `a-${++answers}`, matterId: MATTER, role: "assistant", content: "x", status: "completed", citations: [], createdAt: "2026-01-01T00:00:00Z" };
      act(() => bridge.emit("chat-completed", { matterId: MATTER, message }));
      await waitFor(() => expect(held.length).toBe(1));
    } else if (s === "land") {
      holding = false;
      await act(async () => held.splice(0).forEach((go) => go()));
    } else if ("start" in s) {
      const [rowDocumentId, columnId] = s.start;
      const before = cells.get(`${rowDocumentId}/${columnId}`);
      record({ rowDocumentId, columnId, state: "generating", ...(before?.value !== undefined ? { value: before.value } : {}) }, "table-cell-started", { rowDocumentId, columnId });
    } else if ("done" in s) {
      const [rowDocumentId, columnId] = s.done;
      const cell: TabularCell = { rowDocumentId, columnId, state: "done", value: `${rowDocumentId} ${columnId}` };
      record(cell, "table-cell-done", { cell });
    } else {
      const [rowDocumentId, columnId] = s.failed;
      record({ rowDocumentId, columnId, state: "error", error: s.error }, "table-cell-failed", { rowDocumentId, columnId, error: s.error });
    }
  };
  // The panel's words for the table as the backend holds it now.
  const truth = () => {
    const list = [...cells.values()];
    const n = (p: (c: TabularCell) => boolean) => list.filter(p).length;
    const answered = rowsOf(list).length;
    const stopped = n((c) => c.state === "error" && c.error === "stopped");
    const failed = n((c) => c.state === "error") - stopped;
    return `Key terms: ${answered} ${answered === 1 ? "answer" : "answers"}, 0 to review, ${failed} failed${stopped > 0 ? `, ${stopped} stopped` : ""}`;
  };
  const lastReadHeld = () => rowsOf(asked).length;
  return { step, truth, lastReadHeld, cells, bridge };
}

const summary = () => screen.getAllByTestId("review-group-summary")[0].textContent;
const startAll: Step[] = CELLS.map((cell) => ({ start: cell }));
const [A, B, C, D] = CELLS;
const done = (cell: readonly [string, string]): Step => ({ done: cell });
const allDone: TabularCell[] = CELLS.map(([rowDocumentId, columnId]) => ({ rowDocumentId, columnId, state: "done", value: "earlier" }));

describe("the review panel's counts beside the grid's", () => {
  it.each<[string, Step[], TabularCell[]?]>([
    ["events before a read", [...startAll, done(A), done(B), { failed: C, error: "no value returned" }, { failed: D, error: "stopped" }, "ask", "land"]],
    ["events during a read", ["ask", ...startAll, done(A), done(B), { failed: C, error: "stopped" }, "land", done(D)]],
    ["events after a read", [...startAll, "ask", "land", done(A), { failed: B, error: "stopped" }, done(C), done(D)]],
    ["the end event during a read", [...startAll, done(A), "ask", done(B), { failed: C, error: "no value returned" }, done(D), "land"]],
    ["a rerun read halfway", [...startAll, "ask", done(A), done(B), "land", done(C), done(D)], allDone],
    ["a rerun of one row", [{ start: A }, { start: B }, done(A), done(B)], allDone],
  ])("match after %s", async (_, steps, initial) => {
    const fake = backend(initial);
    render(<ReviewRows matterId={MATTER} version={0} documents={[]} />);
    await waitFor(() => expect(summary()).toBe(fake.truth()));
    for (const s of steps) {
      await fake.step(s);
      // While a read is out as well as after it: every event heard counts at once.
      expect(summary()).toBe(fake.truth());
    }
    // Once the run has ended, the panel has read it again (its quotes are checked by that read).
    await waitFor(() => expect(fake.lastReadHeld()).toBe([...fake.cells.values()].filter((c) => c.state === "done").length));
    expect(summary()).toBe(fake.truth());
  });

  it("reads again when the run's command answers, though the run's last events never came", async () => {
    const fake = backend();
    render(<ReviewRows matterId={MATTER} version={0} documents={[]} />);
    await waitFor(() => expect(summary()).toBe(fake.truth()));
    for (const s of [...startAll, done(A), done(B)]) await fake.step(s);
    // The bridge fell behind: C and D were recorded, their events lost.
    fake.cells.set("d-2/c-1", { rowDocumentId: "d-2", columnId: "c-1", state: "done", value: "x" });
    fake.cells.set("d-2/c-2", { rowDocumentId: "d-2", columnId: "c-2", state: "error", error: "stopped" });
    expect(summary()).not.toBe(fake.truth());
    act(() => tellRunEnded(TABLE));
    await waitFor(() => expect(summary()).toBe(fake.truth()));
    expect(summary()).toBe("Key terms: 3 answers, 0 to review, 0 failed, 1 stopped");
  });
});
