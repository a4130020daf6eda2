// What one cell event costs the table page, from the event to the drawing committed, at 50, 500
// and 5,000 cells (rows of 10 columns). The page at 50 cells is the floor; the report gives the
// median cost at each size and its multiple of the floor. The goal: at most 1.5x at 5,000.

import { act, render, screen } from "@testing-library/react";
import { it } from "vitest";
import type { Document, TabularCell, TabularColumn } from "../src/api/types";
import { TableScreen } from "../src/screens/tables/TableScreen";
import { installBridge } from "../src/test/fakeBridge";

const MATTER = "0b0c6a70-5d43-4f1e-8a39-6f3b1d2c4e01";
const TABLE = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e01";
const COLUMNS = 10;
const EVENTS = 300;
const WARM_UP = 30;

const hex = (n: number) => n.toString(16).padStart(12, "0");
const docId = (i: number) => `d0000000-0000-4000-8000-${hex(i)}`;
const columnId = (j: number) => `c0000000-0000-4000-8000-${hex(j)}`;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** The median milliseconds one "table-cell-done" costs the page over a grid of `rows` × 10 cells. */
async function perEvent(rows: number): Promise<number> {
  const columns: TabularColumn[] = Array.from({ length: COLUMNS }, (_, j) => ({ id: columnId(j), name: `Question ${j}`, prompt: "?", format: "text" }));
  const documents: Document[] = Array.from({ length: rows }, (_, i) => ({
    id: docId(i), matterId: MATTER, title: `Document ${i}`, kind: "pdf", sourcePath: `${i}.pdf`, sizeBytes: 1, attachedAt: "2026-12-01T09:00:00Z",
    extraction: { pageCount: 1, extractedAt: "2026-12-01T09:00:00Z", outcome: { type: "text", paragraphs: [] } },
  }));
  const cells: TabularCell[] = documents.flatMap((d) => columns.map((c) => ({ rowDocumentId: d.id, columnId: c.id, state: "generating" as const })));
  const bridge = installBridge({
    get_grid: () => ({
      table: { id: TABLE, matterId: MATTER, name: "Bench", columns, createdAt: "2026-12-01T10:00:00Z", updatedAt: "2026-12-01T10:00:00Z" },
      rowDocumentIds: documents.map((d) => d.id),
      cells,
    }),
    get_matter: () => ({
      matter: { id: MATTER, matterNumber: "M-1", title: "Bench", client: "C", governingLaw: "IE", jurisdictions: ["IE"], status: "active", openedOn: "2026-12-01T09:00:00Z", lastActivity: "2026-12-01T09:00:00Z", trustedRoot: "/tmp" },
      documentCount: rows,
      flaggedCitationCount: 0,
    }),
    list_documents: () => documents,
  });
  const view = render(<TableScreen matterId={MATTER} id={TABLE} />);
  await screen.findAllByTestId("grid-row");
  const times: number[] = [];
  for (let n = 0; n < WARM_UP + EVENTS; n++) {
    const cell = cells[n % cells.length];
    const payload = { tableId: TABLE, cell: { rowDocumentId: cell.rowDocumentId, columnId: cell.columnId, state: "done", value: `answer ${n}` } };
    const start = performance.now();
    act(() => bridge.emit("table-cell-done", payload));
    if (n >= WARM_UP) times.push(performance.now() - start);
  }
  view.unmount();
  return median(times);
}

it("times one cell event on the table page", async () => {
  const sizes = [5, 50, 500];
  const costs: number[] = [];
  for (const rows of sizes) costs.push(await perEvent(rows));
  const lines = sizes.map((rows, i) => `  ${String(rows * COLUMNS).padStart(5)} cells  ${costs[i].toFixed(3)} ms per event  ${(costs[i] / costs[0]).toFixed(2)}x`);
  console.log(["table page, one cell event (median of 300), as a multiple of the page at 50 cells (goal: at most 1.5x at 5,000)", ...lines].join("\n"));
});
