import { describe, expect, it } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { TableScreen } from "./TableScreen";
import { installBridge, type Handlers } from "../../test/fakeBridge";
import { focusMark } from "../../test/focusMark";
import type { Document, TabularCell, TabularColumn, TabularGrid } from "../../api/types";

const MATTER = "0b0c6a70-5d43-4f1e-8a39-6f3b1d2c4e01";
const TABLE = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e01";
const [D1, D2, D3] = ["d0000000-0000-4000-8000-000000000001", "d0000000-0000-4000-8000-000000000002", "d0000000-0000-4000-8000-000000000003"];

const doc = (id: string, title: string, outcome: "text" | "ocr" | null = "text"): Document => ({
  id,
  matterId: MATTER,
  title,
  kind: "pdf",
  sourcePath: `${title}.pdf`,
  sizeBytes: 100,
  attachedAt: "2026-12-01T09:00:00Z",
  ...(outcome
    ? { extraction: { pageCount: 1, extractedAt: "2026-12-01T09:01:00Z", outcome: outcome === "text" ? { type: "text", paragraphs: [] } : { type: "ocr", paragraphs: [], engine: "m" } } }
    : {}),
});

// A backend holding one table: columns added and removed as asked, and a run that the test
// drives by emitting the cell events itself and then answering.
function backend(options: { columns?: TabularColumn[]; documents?: Document[]; overrides?: Handlers } = {}) {
  const columns: TabularColumn[] = [...(options.columns ?? [])];
  const rows: string[] = [];
  const cells: TabularCell[] = [];
  let finishRun: (error?: string) => void = () => {};
  let nextColumn = 1;
  const grid = (): TabularGrid => ({
    table: { id: TABLE, matterId: MATTER, name: "Lease terms", columns: structuredClone(columns), createdAt: "2026-12-01T10:00:00Z", updatedAt: "2026-12-01T10:00:00Z" },
    rowDocumentIds: [...rows],
    cells: structuredClone(cells),
  });
  const bridge = installBridge({
    get_grid: () => grid(),
    get_matter: () => ({
      matter: { id: MATTER, matterNumber: "M-1", title: "Unit 7 lease", client: "Norrow plc", governingLaw: "IE", jurisdictions: ["IE"], status: "active", openedOn: "2026-12-01T09:00:00Z", lastActivity: "2026-12-01T09:00:00Z", trustedRoot: "/home/u/Lease files" },
      documentCount: 3,
      flaggedCitationCount: 0,
    }),
    list_documents: () => options.documents ?? [doc(D1, "Lease A"), doc(D2, "Lease B"), doc(D3, "Scan C", "ocr")],
    run_table: () => new Promise((resolve, reject) => (finishRun = (error) => (error ? reject(error) : resolve(null)))),
    add_column: ({ name, prompt, format }) => {
      const column = { id: `c000000${nextColumn++}-0000-4000-8000-000000000000`, name, prompt, format } as TabularColumn;
      columns.push(column);
      return column;
    },
    remove_column: ({ columnId }) => {
      columns.splice(columns.findIndex((c) => c.id === columnId), 1);
      return null;
    },
    ...options.overrides,
  });
  const emit = (event: string, payload: object) => act(() => bridge.emit(event, { tableId: TABLE, ...payload }));
  return { bridge, columns, rows, cells, emit, finish: (error?: string) => act(() => finishRun(error)) };
}

const TERM: TabularColumn = { id: "c1000000-0000-4000-8000-000000000000", name: "Term", prompt: "How long is the lease?", format: "text" };
const BREAK: TabularColumn = { id: "c2000000-0000-4000-8000-000000000000", name: "Break clause", prompt: "Can the tenant break?", format: "yesNo" };

const cell = (row: string, column: string) =>
  screen.getAllByTestId("grid-cell").find((c) => c.dataset.row === row && c.dataset.column === column)!;
const texts = () => screen.getAllByTestId("grid-row").map((r) => within(r).getAllByRole("cell").map((c) => c.textContent));

describe("the table's run", () => {
  it("fills each cell as its events arrive and counts the cells done of those asked", async () => {
    const fake = backend({ columns: [TERM, BREAK] });
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    await user.click(await screen.findByTestId("table-run"));
    expect(screen.getByTestId("run-progress")).toHaveTextContent("Starting the run…");
    expect(screen.getByTestId("table-run")).toBeDisabled();

    for (const d of [D1, D2]) for (const c of [TERM, BREAK]) fake.emit("table-cell-started", { rowDocumentId: d, columnId: c.id });
    expect(screen.getAllByTestId("grid-row").map((r) => r.dataset.documentId)).toEqual([D1, D2]);
    expect(texts()).toEqual([
      ["Working…", "Working…"],
      ["Working…", "Working…"],
    ]);
    expect(screen.getByTestId("run-progress")).toHaveTextContent("Running: 0 of 4 cells done");

    fake.emit("table-cell-done", { cell: { rowDocumentId: D1, columnId: TERM.id, state: "done", value: "15 years" } });
    fake.emit("table-cell-done", { cell: { rowDocumentId: D1, columnId: BREAK.id, state: "done", value: "Yes" } });
    expect(screen.getByTestId("run-progress")).toHaveTextContent("Running: 2 of 4 cells done");
    fake.emit("table-cell-failed", { rowDocumentId: D2, columnId: TERM.id, error: "provider request timed out" });
    fake.emit("table-cell-failed", { rowDocumentId: D2, columnId: BREAK.id, error: "no value returned" });
    // Another table's events are not this one's.
    act(() => fake.bridge.emit("table-cell-done", { tableId: "other", cell: { rowDocumentId: D1, columnId: TERM.id, state: "done", value: "wrong" } }));

    expect(cell(D1, TERM.id)).toHaveTextContent("15 years");
    expect(cell(D2, TERM.id)).toHaveAttribute("data-state", "error");
    expect(within(cell(D2, TERM.id)).getByTestId("cell-reason")).toHaveTextContent("provider request timed out");
    expect(within(cell(D2, BREAK.id)).getByTestId("cell-reason")).toHaveTextContent("no value returned");
    expect(screen.getByTestId("run-progress")).toHaveTextContent("Running: 2 of 4 cells done, 2 failed");

    fake.finish();
    await waitFor(() => expect(screen.getByTestId("table-run")).toBeEnabled());
    // The button held disabled through the run has the focus back.
    await waitFor(() => expect(focusMark("table-run")).toHaveFocus());
    expect(screen.getByTestId("run-progress")).toHaveTextContent("Last run: 2 of 4 cells done, 2 failed");
    expect(fake.bridge.calls("run_table")).toEqual([{ tableId: TABLE }]);
    // Rows are named by their documents.
    expect(screen.getAllByRole("rowheader").map((h) => h.textContent)).toEqual(["Lease A", "Lease B"]);
  });

  it("never leaves a cell working once the run has answered, and shows the run's failure", async () => {
    const fake = backend({ columns: [TERM] });
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    await user.click(await screen.findByTestId("table-run"));
    fake.emit("table-cell-started", { rowDocumentId: D1, columnId: TERM.id });
    fake.emit("table-cell-started", { rowDocumentId: D2, columnId: TERM.id });
    fake.finish("this table does not exist");

    expect(await screen.findByRole("alert")).toHaveTextContent("this table does not exist");
    await waitFor(() => expect(cell(D1, TERM.id)).toHaveTextContent("Not finished"));
    expect(within(cell(D2, TERM.id)).getByTestId("cell-reason")).toHaveTextContent("the run ended before this cell was answered");
  });

  it("keeps each cell's earlier value on show through a rerun, under its state, until a new answer replaces it", async () => {
    const fake = backend({ columns: [TERM, BREAK] });
    fake.rows.push(D1);
    fake.cells.push(
      { rowDocumentId: D1, columnId: TERM.id, state: "done", value: "10 years" },
      { rowDocumentId: D1, columnId: BREAK.id, state: "done", value: "Yes" },
    );
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    await user.click(await screen.findByTestId("table-run"));
    for (const c of [TERM, BREAK]) fake.emit("table-cell-started", { rowDocumentId: D1, columnId: c.id });
    expect(within(cell(D1, TERM.id)).getByTestId("cell-text")).toHaveTextContent("Rerunning…");
    expect(within(cell(D1, TERM.id)).getByTestId("cell-earlier")).toHaveTextContent("10 years");

    fake.emit("table-cell-failed", { rowDocumentId: D1, columnId: TERM.id, error: "the provider answered 500" });
    fake.emit("table-cell-done", { cell: { rowDocumentId: D1, columnId: BREAK.id, state: "done", value: "No" } });
    expect(within(cell(D1, TERM.id)).getByTestId("cell-text")).toHaveTextContent("The rerun failed");
    expect(within(cell(D1, TERM.id)).getByTestId("cell-reason")).toHaveTextContent(
      "the provider answered 500 — the value below is the earlier one",
    );
    expect(within(cell(D1, TERM.id)).getByTestId("cell-earlier")).toHaveTextContent("10 years");
    expect(within(cell(D1, BREAK.id)).getByTestId("cell-text")).toHaveTextContent("No");
    expect(within(cell(D1, BREAK.id)).queryByTestId("cell-earlier")).toBeNull();
  });

  it("shows a grid read before the run, a detached row's document, and cells never run", async () => {
    const fake = backend({ columns: [TERM, BREAK] });
    fake.rows.push(D1, "d0000000-0000-4000-8000-0000000000ff");
    fake.cells.push({ rowDocumentId: D1, columnId: TERM.id, state: "done", value: "10 years" });
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    await screen.findAllByTestId("grid-row");
    expect(screen.getAllByRole("rowheader").map((h) => h.textContent)).toEqual(["Lease A", "(document no longer attached)"]);
    expect(texts()).toEqual([
      ["10 years", "Not run"],
      ["Not run", "Not run"],
    ]);
  });

  it.each<[string, Parameters<typeof backend>[0], string, boolean]>([
    ["without columns", { columns: [] }, "Add a column below", true],
    ["without a document read from its text layer", { columns: [TERM], documents: [doc(D3, "Scan C", "ocr"), doc(D2, "Unread", null)] }, "None of this matter's documents", false],
  ])("says what a table %s lacks to run", async (_, options, hint, disabled) => {
    backend(options);
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    expect(await screen.findByTestId("run-hint")).toHaveTextContent(hint);
    expect(screen.getByTestId("table-run").hasAttribute("disabled")).toBe(disabled);
  });
});

describe("the lawyer's hold on a run", () => {
  // A grid a run left with D1 answered and D2 failed as a whole row.
  const afterFailedRow = () => {
    const fake = backend({ columns: [TERM, BREAK], overrides: { stop_run: () => null } });
    fake.rows.push(D1, D2);
    fake.cells.push(
      { rowDocumentId: D1, columnId: TERM.id, state: "done", value: "10 years" },
      { rowDocumentId: D1, columnId: BREAK.id, state: "done", value: "Yes" },
      { rowDocumentId: D2, columnId: TERM.id, state: "error", error: "Google Gemini is busy — try again in a minute" },
      { rowDocumentId: D2, columnId: BREAK.id, state: "error", error: "Google Gemini is busy — try again in a minute" },
    );
    return fake;
  };

  it("says a failed row's reason once for the row and offers to run only the rows not answered", async () => {
    const fake = afterFailedRow();
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    const run = await screen.findByTestId("table-run");
    await waitFor(() => expect(run).toHaveTextContent("Run the rows not answered (1)"));
    const failedRow = screen.getAllByTestId("grid-row").find((r) => r.dataset.documentId === D2)!;
    expect(within(failedRow).getByTestId("row-reason")).toHaveTextContent("Google Gemini is busy — try again in a minute");
    expect(within(failedRow).queryAllByTestId("cell-reason")).toEqual([]);
    expect(within(failedRow).getAllByTestId("cell-text").map((c) => c.textContent)).toEqual(["Failed", "Failed"]);

    await user.click(run);
    expect(fake.bridge.calls("run_table")).toEqual([{ tableId: TABLE, onlyNotAnswered: true }]);
    // While it goes, the lawyer can stop it, and hears what a busy provider makes the run wait for.
    act(() => fake.bridge.emit("provider-waiting", { id: "another-table", seconds: 5, text: "not this one" }));
    act(() => fake.bridge.emit("provider-waiting", { id: TABLE, seconds: 20, text: "Google Gemini is busy — waiting 20 s, then going on" }));
    expect(screen.getByTestId("provider-waiting")).toHaveTextContent("Google Gemini is busy — waiting 20 s, then going on");
    await user.click(screen.getByTestId("table-stop"));
    expect(fake.bridge.calls("stop_run")).toEqual([{ id: TABLE }]);
    fake.finish();
    await waitFor(() => expect(screen.queryByTestId("table-stop")).toBeNull());
    expect(screen.queryByTestId("provider-waiting")).toBeNull();
  });

  it("shows the cells the lawyer stopped as stopped, not failed, and counts them apart", async () => {
    const fake = backend({ columns: [TERM, BREAK], overrides: { stop_run: () => null } });
    fake.rows.push(D1);
    fake.cells.push({ rowDocumentId: D1, columnId: TERM.id, state: "done", value: "10 years" });
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    await user.click(await screen.findByTestId("table-run"));
    for (const d of [D1, D2]) for (const c of [TERM, BREAK]) fake.emit("table-cell-started", { rowDocumentId: d, columnId: c.id });
    fake.emit("table-cell-done", { cell: { rowDocumentId: D1, columnId: BREAK.id, state: "done", value: "Yes" } });
    fake.emit("table-cell-failed", { rowDocumentId: D1, columnId: TERM.id, error: "stopped" });
    fake.emit("table-cell-failed", { rowDocumentId: D2, columnId: TERM.id, error: "no value returned" });
    fake.emit("table-cell-failed", { rowDocumentId: D2, columnId: BREAK.id, error: "stopped" });
    expect(screen.getByTestId("run-progress")).toHaveTextContent("Running: 1 of 4 cells done, 1 failed, 2 stopped");

    // A stopped rerun keeps the earlier answer on show; nothing of a stopped cell is red.
    const kept = cell(D1, TERM.id);
    expect(kept).toHaveClass("cell-stopped");
    expect(kept).not.toHaveClass("cell-failed");
    expect(within(kept).getByTestId("cell-text")).toHaveTextContent("Stopped");
    expect(within(kept).getByTestId("cell-earlier")).toHaveTextContent("10 years");
    expect(within(kept).queryByTestId("cell-reason")).toBeNull();
    expect(cell(D2, BREAK.id)).toHaveClass("cell-stopped");
    expect(cell(D2, TERM.id)).toHaveClass("cell-failed");
    fake.finish();
    await waitFor(() => expect(screen.getByTestId("run-progress")).toHaveTextContent("Last run: 1 of 4 cells done, 1 failed, 2 stopped"));
  });

  it("runs every row again only once the lawyer has said so", async () => {
    const fake = afterFailedRow();
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    await user.click(await screen.findByTestId("table-run-all"));
    const question = screen.getByRole("alertdialog");
    expect(question).toHaveTextContent("Run every row again?");
    await user.click(within(question).getByTestId("confirm-cancel"));
    expect(fake.bridge.calls("run_table")).toEqual([]);

    await user.click(screen.getByTestId("table-run-all"));
    await user.click(within(screen.getByRole("alertdialog")).getByTestId("confirm-ok"));
    expect(fake.bridge.calls("run_table")).toEqual([{ tableId: TABLE }]);
  });
});

describe("the table's columns", () => {
  it("adds a column with its format once the form says nothing is missing", async () => {
    const fake = backend();
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    const form = await screen.findByTestId("add-column-form");
    await user.click(within(form).getByTestId("column-add"));
    expect(within(form).getByTestId("column-name-message")).toHaveTextContent("Give the column a name.");
    expect(within(form).getByTestId("column-prompt-message")).toHaveTextContent("Write the question");
    expect(fake.bridge.calls("add_column")).toEqual([]);

    await user.type(within(form).getByTestId("column-name"), "Break clause");
    await user.type(within(form).getByTestId("column-prompt"), "May the tenant end the lease early?");
    await user.selectOptions(within(form).getByTestId("column-format"), "yesNo");
    await user.click(within(form).getByTestId("column-add"));

    expect(await screen.findByTestId("grid-column")).toHaveTextContent("Break clause");
    expect(screen.getByTestId("grid-column-format")).toHaveAttribute("data-format", "yesNo");
    expect(fake.bridge.calls("add_column")).toEqual([
      { tableId: TABLE, name: "Break clause", prompt: "May the tenant end the lease early?", format: "yesNo" },
    ]);
    expect(within(form).getByTestId("column-name")).toHaveValue("");
  });

  it("shows the backend's refusal of a column and keeps what was typed", async () => {
    backend({ overrides: { add_column: () => Promise.reject("a column name must be at most 200 characters") } });
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    const form = await screen.findByTestId("add-column-form");
    await user.type(within(form).getByTestId("column-name"), "Long");
    await user.type(within(form).getByTestId("column-prompt"), "Question");
    await user.click(within(form).getByTestId("column-add"));
    expect(await within(form).findByRole("alert")).toHaveTextContent("a column name must be at most 200 characters");
    expect(within(form).getByTestId("column-name")).toHaveValue("Long");
  });

  it("removes a column only once the removal is confirmed", async () => {
    const fake = backend({ columns: [TERM, BREAK] });
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    await screen.findAllByTestId("grid-column");
    await user.click(screen.getAllByTestId("column-remove")[0]);
    await user.click(screen.getByTestId("confirm-cancel"));
    expect(fake.bridge.calls("remove_column")).toEqual([]);

    await user.click(screen.getAllByTestId("column-remove")[0]);
    await user.click(screen.getByTestId("confirm-ok"));
    await waitFor(() => expect(screen.getAllByTestId("grid-column").map((c) => c.dataset.columnId)).toEqual([BREAK.id]));
    expect(fake.bridge.calls("remove_column")).toEqual([{ tableId: TABLE, columnId: TERM.id }]);
  });
});

describe("the table's export", () => {
  it("writes the file the save dialog chose, starting with the name alone, the focus back on its button", async () => {
    const fake = backend({ columns: [TERM], overrides: { "plugin:dialog|save": () => "/home/u/Lease files/terms.xlsx", export_table: () => null } });
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    await user.click(await screen.findByTestId("export-xlsx"));
    expect(await screen.findByTestId("export-done")).toHaveTextContent("/home/u/Lease files/terms.xlsx");
    expect(fake.bridge.calls("plugin:dialog|save")).toEqual([
      { title: "Export “Lease terms”", defaultPath: "Lease terms.xlsx", filters: [{ name: "Excel workbook", extensions: ["xlsx"] }] },
    ]);
    expect(fake.bridge.calls("export_table")).toEqual([{ tableId: TABLE, format: "xlsx", path: "/home/u/Lease files/terms.xlsx" }]);
    await waitFor(() => expect(focusMark("export-xlsx")).toHaveFocus());
  });

  it("asks first when cells failed or were stopped, naming what the file holds of each; Go back is the default", async () => {
    const fake = backend({
      columns: [TERM, BREAK],
      overrides: { "plugin:dialog|save": () => "/home/u/terms.csv", export_table: () => null },
    });
    fake.rows.push(D1, D2);
    fake.cells.push(
      { rowDocumentId: D1, columnId: TERM.id, state: "error", error: "stopped", value: "10 years" },
      { rowDocumentId: D1, columnId: BREAK.id, state: "done", value: "Yes" },
      { rowDocumentId: D2, columnId: TERM.id, state: "error", error: "no value returned" },
      { rowDocumentId: D2, columnId: BREAK.id, state: "error", error: "stopped" },
    );
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    await user.click(await screen.findByTestId("export-csv"));
    const question = screen.getByRole("alertdialog");
    expect(question).toHaveTextContent("Export the table with cells not answered?");
    expect(within(question).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "Lease A — Term: stopped (the value of an earlier run is kept)",
      "Lease B — Term: failed (written as “[extraction failed]”)",
      "Lease B — Break clause: stopped (written as “[extraction failed]”)",
    ]);
    expect(within(question).getByTestId("confirm-cancel")).toHaveTextContent("Go back");
    expect(within(question).getByTestId("confirm-cancel")).toHaveFocus();
    await user.keyboard("{Enter}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(fake.bridge.calls("plugin:dialog|save")).toEqual([]);
    await waitFor(() => expect(focusMark("export-csv")).toHaveFocus());

    await user.click(screen.getByTestId("export-csv"));
    await user.click(within(screen.getByRole("alertdialog")).getByTestId("confirm-ok"));
    expect(await screen.findByTestId("export-done")).toHaveTextContent("/home/u/terms.csv");
    expect(fake.bridge.calls("export_table")).toEqual([{ tableId: TABLE, format: "csv", path: "/home/u/terms.csv" }]);
  });

  it("writes nothing when the dialog is cancelled, and shows a failed write", async () => {
    let chosen: string | null = null;
    const fake = backend({
      overrides: {
        "plugin:dialog|save": () => chosen,
        export_table: ({ path }) => Promise.reject(`could not write ${path}: Permission denied`),
      },
    });
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    await user.click(await screen.findByTestId("export-csv"));
    await waitFor(() => expect(screen.getByTestId("export-csv")).toBeEnabled());
    expect(fake.bridge.calls("export_table")).toEqual([]);

    chosen = "/etc/terms.csv";
    await user.click(screen.getByTestId("export-csv"));
    expect(await screen.findByRole("alert")).toHaveTextContent("could not write /etc/terms.csv: Permission denied");
    expect(screen.queryByTestId("export-done")).toBeNull();
  });
});

describe("saving the table as a workflow", () => {
  it("asks for what the workflow is for, then links to the saved workflow", async () => {
    const fake = backend({
      columns: [TERM],
      overrides: {
        save_table_as_workflow: ({ name, body }) => ({ id: "w1", name, body, columns: [], origin: { kind: "authored" }, createdAt: "", updatedAt: "" }),
      },
    });
    const user = userEvent.setup();
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    const form = await screen.findByTestId("save-workflow-form");
    expect(within(form).getByTestId("save-workflow-name")).toHaveValue("Lease terms");
    await user.click(within(form).getByTestId("save-workflow"));
    expect(within(form).getByText("Say what the workflow is for.")).toBeInTheDocument();
    expect(fake.bridge.calls("save_table_as_workflow")).toEqual([]);

    await user.type(within(form).getByTestId("save-workflow-body"), "Key terms of a commercial lease");
    await user.click(within(form).getByTestId("save-workflow"));
    expect(await within(form).findByTestId("save-workflow-done")).toHaveTextContent("Lease terms");
    expect(within(form).getByRole("link", { name: "Lease terms" })).toHaveAttribute("href", "#/workflows/w1");
    expect(fake.bridge.calls("save_table_as_workflow")).toEqual([{ tableId: TABLE, name: "Lease terms", body: "Key terms of a commercial lease" }]);
  });
});

describe("the table of a closed matter", () => {
  it("disables the run, saying why", async () => {
    const closed = { matter: { id: MATTER, matterNumber: "M-1", title: "Unit 7 lease", client: "Norrow plc", governingLaw: "IE", jurisdictions: ["IE"], status: "closed", openedOn: "2026-12-01T09:00:00Z", lastActivity: "2026-12-01T09:00:00Z" }, documentCount: 3, flaggedCitationCount: 0 };
    backend({ columns: [TERM], overrides: { get_matter: () => closed } });
    render(<TableScreen matterId={MATTER} id={TABLE} />);
    const note = await screen.findByTestId("closed-matter-note");
    expect(note).toHaveTextContent("This matter is closed — reopen it to work on it.");
    expect(screen.getByTestId("table-run")).toBeDisabled();
    expect(screen.getByTestId("table-run")).toHaveAccessibleDescription(note.textContent!);
  });
});
