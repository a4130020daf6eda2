// One comparison table: a row per document, a column per question, each cell filling as its
// events arrive while a run goes on; its columns added and removed; the run and its progress;
// the export through the desktop's save dialog; and the table saved as a workflow.

import { memo, useRef, useState, type FormEvent } from "react";
import { api, desktop, listen } from "../../api/client";
import type { DocumentRow, ExportTableFormat, MatterSummary, TabularCell, TabularColumn, TabularGrid, Workflow } from "../../api/types";
import { ClosedMatterNote, isClosed } from "../../components/ClosedMatter";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ErrorMessage } from "../../components/ErrorMessage";
import { LongText } from "../../components/LongText";
import { focusSoon, marked } from "../../components/focus";
import { tellRunEnded } from "../../components/runEnds";
import { PageHeading } from "../../components/PageHeading";
import { Loading } from "../../components/States";
import { TextField } from "../../components/TextField";
import { useAction } from "../../components/useAction";
import { useLiveRead } from "../../components/useLiveRead";
import { useLoad } from "../../components/useLoad";
import { useProviderWaiting } from "../../components/useProviderWaiting";
import {
  adoptRun,
  applyCellEvent,
  beginRun,
  cellKey,
  cellWords,
  emptyLiveCells,
  endRun,
  exportConcerns,
  exportFileName,
  followGrid,
  formatWords,
  progressWords,
  rowFailure,
  rowsNotAnswered,
  rowTitle,
  runGoing,
  runnableDocuments,
  settledProgress,
  type CellEvent,
  type CellKey,
  type GridView,
  type LiveCells,
  type UnansweredCell,
} from "../../domain/tables";
import { isSendAnywayQuestion } from "../../domain/chat";
import { leftOutLine } from "../../domain/documents";
import { href } from "../../router";
import { BLANK_COLUMN, ColumnFields, columnProblems, hasProblems, type ColumnDraft, type ColumnProblems } from "./ColumnFields";
import "./tables.css";

// The grid as read, with each cell's events since: a cell's newest word wins.
function useLiveGrid(id: string) {
  return useLiveRead<TabularGrid, LiveCells, CellEvent>(() => api.getGrid(id), [id], {
    initial: () => emptyLiveCells(id),
    listen: (on) => [
      listen("table-cell-started", (payload) => on({ kind: "started", payload })),
      listen("table-cell-done", (payload) => on({ kind: "done", payload })),
      listen("table-cell-failed", (payload) => on({ kind: "failed", payload })),
    ],
    apply: applyCellEvent,
    settle: adoptRun,
  });
}

export function TableScreen({ matterId, id }: { matterId: string; id: string }) {
  const { load: read, live, setLive, askedAt, reload } = useLiveGrid(id);
  const [matter] = useLoad<MatterSummary>(() => api.getMatter(matterId), [matterId]);
  const [documents, reloadDocuments] = useLoad<DocumentRow[]>(() => api.listDocuments(matterId), [matterId]);
  const { busy: running, error: runError, run: runAction } = useAction();
  const [removing, setRemoving] = useState<TabularColumn | null>(null);
  const [askingAll, setAskingAll] = useState(false);
  const { error: columnError, run: columnAction } = useAction();
  const { error: stopError, run: stopAction } = useAction();
  const { waiting, clear: clearWaiting } = useProviderWaiting(id);

  const grid = read.data;
  const table = grid?.table;
  // Kept from drawing to drawing: an event changes its own cell, not the whole grid.
  const view = useRef<GridView | null>(null);
  view.current = followGrid(view.current, grid, askedAt?.seq ?? 0, live);
  const { rows, cells, rowVersion } = view.current;
  const going = running || runGoing(live.progress);
  const runEnded = !going && !!live.progress?.ended;
  const textDocuments = documents.data ? runnableDocuments(documents.data).length : undefined;
  // A run reads only documents whose text layer was read; the others are named, not dropped silently.
  const leftOut = documents.data ? leftOutLine("Not in this table", documents.data) : null;

  // After a run that left rows failed or stopped, the default is to ask only the rows not answered.
  const leftUnanswered = !going && [...cells.values()].some((c) => c.state === "error");
  const notAnswered = leftUnanswered && documents.data && table ? rowsNotAnswered(documents.data, table.columns, cells) : 0;

  // What the last run asked for, to send it again once the lawyer answers the backend's question.
  const lastOnlyNotAnswered = useRef(false);
  const screen = useRef<HTMLElement>(null);
  const run = async (onlyNotAnswered: boolean, sendAnyway = false) => {
    if (running) return;
    lastOnlyNotAnswered.current = onlyNotAnswered;
    setAskingAll(false);
    setLive((prev) => beginRun(prev));
    await runAction(() => api.runTable(id, onlyNotAnswered, sendAnyway));
    tellRunEnded(id);
    clearWaiting();
    setLive((prev) => endRun(prev));
    reload();
    reloadDocuments();
    focusSoon(() => marked(screen.current, "table-run"));
  };

  const remove = async () => {
    const column = removing;
    setRemoving(null);
    if (!column) return;
    await columnAction(() => api.removeColumn(id, column.id), { busy: false });
    reload();
  };

  const matterTitle = matter.data?.matter.title;
  const closed = isClosed(matter.data?.matter);
  return (
    <section aria-labelledby="table-heading" className="table-screen" ref={screen}>
      <p className="breadcrumb">
        <a href={href({ name: "matter", id: matterId })}>← {matterTitle ? matterTitle : "The matter"}</a>
      </p>
      {read.state === "error" && <ErrorMessage text={read.error} onRetry={reload} />}
      {read.state === "loading" && !table && <Loading text="Loading the table…" />}
      {table && (
        <>
          <header className="page-header">
            <div>
              <p className="eyebrow">Comparison table</p>
              <PageHeading id="table-heading">{table.name}</PageHeading>
            </div>
            <div className="actions">
              {going && (
                <button
                  type="button"
                  className="button"
                  onClick={() => void stopAction(() => api.stopRun(id), { busy: false })}
                  data-testid="table-stop"
                >
                  Stop
                </button>
              )}
              {!going && notAnswered > 0 && (
                <button
                  type="button"
                  className="button"
                  onClick={() => setAskingAll(true)}
                  disabled={table.columns.length === 0 || closed}
                  data-testid="table-run-all"
                >
                  Run every row again
                </button>
              )}
              <button
                type="button"
                className="button button-primary"
                onClick={() => void run(notAnswered > 0)}
                disabled={going || table.columns.length === 0 || closed}
                aria-describedby={closed ? "table-closed" : undefined}
                data-testid="table-run"
                data-focus="table-run"
              >
                {going ? "Running…" : notAnswered > 0 ? `Run the rows not answered (${notAnswered})` : "Run the table"}
              </button>
            </div>
          </header>
          {closed && <ClosedMatterNote id="table-closed" />}

          <RunState
            going={going}
            progress={runEnded && live.progress ? settledProgress(live.progress, cells) : live.progress}
            columns={table.columns.length}
            textDocuments={textDocuments}
          />
          {leftOut && (
            <p className="muted small" data-testid="table-left-out">
              {leftOut}
            </p>
          )}
          {going && waiting && (
            <p className="notice notice-warn" role="status" data-testid="provider-waiting">
              {waiting}
            </p>
          )}
          {runError && (
            <ErrorMessage text={runError}>
              {isSendAnywayQuestion(runError) && (
                <button type="button" className="button" onClick={() => void run(lastOnlyNotAnswered.current, true)} disabled={running !== false} data-testid="table-send-anyway">
                  Send anyway
                </button>
              )}
            </ErrorMessage>
          )}
          {stopError && <ErrorMessage text={stopError} />}
          {columnError && <ErrorMessage text={columnError} />}

          <div className="grid-scroll" data-testid="table-grid-scroll">
            <table className="table grid" data-testid="table-grid">
              <thead>
                <tr>
                  <th scope="col" className="grid-document">
                    Document
                  </th>
                  {table.columns.map((c) => (
                    <th scope="col" key={c.id} data-testid="grid-column" data-column-id={c.id}>
                      <div className="grid-column-head">
                        <span className="grid-column-name">{c.name}</span>
                        <button
                          type="button"
                          className="button button-quiet button-danger-quiet grid-column-remove"
                          onClick={() => setRemoving(c)}
                          disabled={going}
                          aria-label={`Remove the column ${c.name}`}
                          data-testid="column-remove"
                        >
                          Remove
                        </button>
                      </div>
                      <span className="grid-column-format" data-testid="grid-column-format" data-format={c.format}>
                        {formatWords(c.format)}
                      </span>
                      <span className="grid-column-prompt">{c.prompt}</span>
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {rows.map((row) => (
                  <GridRow
                    key={row}
                    matterId={matterId}
                    row={row}
                    version={rowVersion.get(row) ?? 0}
                    cells={cells}
                    columns={table.columns}
                    documents={documents.data}
                    runEnded={runEnded}
                  />
                ))}
              </tbody>
            </table>
          </div>
          {rows.length === 0 && (
            <p className="muted grid-empty" data-testid="grid-empty">
              No rows yet: each document of the matter whose text has been read becomes a row when the table is run.
            </p>
          )}

          <AddColumn tableId={id} onAdded={reload} />
          <ExportTable
            tableId={id}
            tableName={table.name}
            unanswered={() => exportConcerns(rows, table.columns, cells)}
            cellName={(cell) => `${rowTitle(documents.data, cell.row)} — ${table.columns.find((c) => c.id === cell.column)?.name ?? ""}`}
          />
          <SaveAsWorkflow tableId={id} tableName={table.name} />
        </>
      )}
      {askingAll && (
        <ConfirmDialog
          title="Run every row again?"
          confirmLabel="Run every row again"
          onConfirm={() => void run(false)}
          onCancel={() => setAskingAll(false)}
        >
          <p>Every row is asked again and paid for again, the answered ones too; their answers are replaced.</p>
        </ConfirmDialog>
      )}
      {removing && (
        <ConfirmDialog
          title={`Remove the column “${removing.name}”?`}
          confirmLabel="Remove the column"
          danger
          onConfirm={() => void remove()}
          onCancel={() => setRemoving(null)}
        >
          <p>Its answers in every row are deleted with it.</p>
        </ConfirmDialog>
      )}
    </section>
  );
}

/**
 * One row of the grid, drawn again only when its props change: `version` counts the changes to
 * its own cells (the map `cells` is changed in place as events come).
 */
const GridRow = memo(function GridRow({
  matterId,
  row,
  cells,
  columns,
  documents,
  runEnded,
}: {
  matterId: string;
  row: string;
  version: number;
  cells: ReadonlyMap<CellKey, TabularCell>;
  columns: readonly TabularColumn[];
  documents: DocumentRow[] | undefined;
  runEnded: boolean;
}) {
  // A row whose call failed says why once, not in every one of its cells.
  const failure = rowFailure(row, columns, cells, runEnded);
  return (
    <tr data-testid="grid-row" data-document-id={row}>
      <th scope="row" className="grid-document">
        {documents?.some((d) => d.id === row) ? (
          <a href={href({ name: "document", matterId, id: row })} data-testid="grid-row-open">
            {rowTitle(documents, row)}
          </a>
        ) : (
          rowTitle(documents, row)
        )}
        {failure !== null && (
          <span className="cell-reason" data-testid="row-reason">
            {failure}
          </span>
        )}
      </th>
      {columns.map((c) => {
        const cell = cells.get(cellKey(row, c.id));
        const words = cellWords(cell, runEnded);
        return (
          <td
            key={c.id}
            className={`grid-cell cell-${words.tone}`}
            data-testid="grid-cell"
            data-row={row}
            data-column={c.id}
            data-state={cell?.state ?? "none"}
          >
            <LongText text={words.text} className="cell-text" testid="cell-text" />
            {words.tone === "failed" && failure === null && (
              <span className="cell-reason" data-testid="cell-reason">
                {words.reason}
              </span>
            )}
            {(words.tone === "working" || words.tone === "failed" || words.tone === "stopped") && words.earlier !== undefined && (
              <LongText text={words.earlier} className="cell-earlier" testid="cell-earlier" />
            )}
          </td>
        );
      })}
    </tr>
  );
});

function RunState({
  going,
  progress,
  columns,
  textDocuments,
}: {
  going: boolean;
  progress: LiveCells["progress"];
  columns: number;
  textDocuments: number | undefined;
}) {
  if (going) {
    return (
      <p className="notice run-progress" role="status" data-testid="run-progress" data-going="true">
        {progress && progress.asked.size > 0 ? `Running: ${progressWords(progress)}` : "Starting the run…"}
      </p>
    );
  }
  return (
    <>
      {progress && progress.asked.size > 0 && (
        <p className="notice run-progress" role="status" data-testid="run-progress" data-going="false">
          Last run: {progressWords(progress)}
        </p>
      )}
      {columns === 0 && (
        <p className="muted" data-testid="run-hint">
          Add a column below to ask the documents a question; the table runs once it has one.
        </p>
      )}
      {columns > 0 && textDocuments === 0 && (
        <p className="notice notice-warn" data-testid="run-hint">
          None of this matter's documents has text read from its text layer yet, so a run has no rows to fill. Read the
          documents' text on the matter's page first.
        </p>
      )}
    </>
  );
}

function AddColumn({ tableId, onAdded }: { tableId: string; onAdded: () => void }) {
  const [draft, setDraft] = useState<ColumnDraft>(BLANK_COLUMN);
  const [problems, setProblems] = useState<ColumnProblems>({});
  const { busy, error, setError, run } = useAction();

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const found = columnProblems(draft);
    setProblems(found);
    setError(null);
    if (hasProblems(found)) return;
    await run(async () => {
      await api.addColumn(tableId, draft.name, draft.prompt, draft.format);
      setDraft(BLANK_COLUMN);
      onAdded();
    });
  };

  return (
    <section className="panel" aria-labelledby="add-column-heading">
      <h2 id="add-column-heading">Add a column</h2>
      <form className="form column-form" onSubmit={submit} noValidate data-testid="add-column-form">
        <ColumnFields
          value={draft}
          onChange={(next) => {
            setDraft(next);
            setProblems({});
          }}
          problems={problems}
        />
        {error && <ErrorMessage text={error} />}
        <div className="form-actions">
          <button type="submit" className="button button-primary" disabled={busy} data-testid="column-add">
            {busy ? "Adding…" : "Add the column"}
          </button>
        </div>
      </form>
    </section>
  );
}

const EXPORT_KINDS: { format: ExportTableFormat; label: string; filter: string }[] = [
  { format: "csv", label: "Export as CSV", filter: "CSV file" },
  { format: "xlsx", label: "Export as XLSX", filter: "Excel workbook" },
];

// Past this many, the question counts the rest of the cells instead of naming them.
const NAMED_CELLS = 20;

function ExportTable({
  tableId,
  tableName,
  unanswered,
  cellName,
}: {
  tableId: string;
  tableName: string;
  /** The failed and stopped cells the file would carry, asked about first (worked out on asking: a grid may hold thousands). */
  unanswered: () => UnansweredCell[];
  cellName: (cell: UnansweredCell) => string;
}) {
  const { busy, error, run } = useAction<ExportTableFormat>();
  const [saved, setSaved] = useState<string | null>(null);
  const [asking, setAsking] = useState<{ kind: (typeof EXPORT_KINDS)[number]; cells: UnansweredCell[] } | null>(null);
  const panel = useRef<HTMLElement>(null);
  const focusButton = (format: ExportTableFormat) => focusSoon(() => marked(panel.current, `export-${format}`));

  const requestExport = (kind: (typeof EXPORT_KINDS)[number]) => {
    if (busy) return;
    const cells = unanswered();
    if (cells.length > 0) setAsking({ kind, cells });
    else void exportAs(kind.format, kind.filter);
  };

  const exportAs = async (format: ExportTableFormat, filter: string) => {
    if (busy) return;
    setSaved(null);
    await run(
      async () => {
        const path = await desktop.chooseSavePath({
          title: `Export “${tableName}”`,
          // A name alone: the dialog starts among the user's documents, never in the matter's
          // folder, where attaching all would take the export for a source.
          defaultPath: exportFileName(tableName, format),
          filters: [{ name: filter, extensions: [format] }],
        });
        if (path === null) return;
        await api.exportTable(tableId, format, path);
        setSaved(path);
      },
      { busy: format },
    );
    focusButton(format);
  };

  return (
    <section className="panel" aria-labelledby="export-heading" ref={panel}>
      <h2 id="export-heading">Export</h2>
      <p className="muted">Each row's document title, then one cell per column as the table shows it now.</p>
      <div className="actions">
        {EXPORT_KINDS.map((k) => (
          <button
            key={k.format}
            type="button"
            className="button"
            disabled={busy !== false}
            onClick={() => requestExport(k)}
            data-testid={`export-${k.format}`}
            data-focus={`export-${k.format}`}
          >
            {busy === k.format ? "Exporting…" : k.label}
          </button>
        ))}
      </div>
      {saved && (
        <p className="notice notice-ok small export-done" role="status" data-testid="export-done">
          Saved as <span className="mono">{saved}</span>
        </p>
      )}
      {error && <ErrorMessage text={error} />}
      {asking && (
        <ConfirmDialog
          title="Export the table with cells not answered?"
          confirmLabel="Export anyway"
          cancelLabel="Go back"
          cancelFirst
          onConfirm={() => {
            setAsking(null);
            void exportAs(asking.kind.format, asking.kind.filter);
          }}
          onCancel={() => {
            setAsking(null);
            focusButton(asking.kind.format);
          }}
        >
          <p>{asking.cells.length === 1 ? "This cell was not answered in the last run:" : "These cells were not answered in the last run:"}</p>
          <ul data-testid="export-unanswered-cells">
            {asking.cells.slice(0, NAMED_CELLS).map((cell) => (
              <li key={`${cell.row}/${cell.column}`} data-row={cell.row} data-column={cell.column}>
                {cellName(cell)}: {cell.stopped ? "stopped" : "failed"} {cell.holds}
              </li>
            ))}
          </ul>
          {asking.cells.length > NAMED_CELLS && <p data-testid="export-unanswered-more">And {asking.cells.length - NAMED_CELLS} more.</p>}
        </ConfirmDialog>
      )}
    </section>
  );
}

function SaveAsWorkflow({ tableId, tableName }: { tableId: string; tableName: string }) {
  const [name, setName] = useState(tableName);
  const [body, setBody] = useState("");
  const [problems, setProblems] = useState<{ name?: string; body?: string }>({});
  const { busy, error, setError, run } = useAction();
  const [saved, setSaved] = useState<Workflow | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const found: { name?: string; body?: string } = {};
    if (name.trim() === "") found.name = "Give the workflow a name.";
    if (body.trim() === "") found.body = "Say what the workflow is for.";
    setProblems(found);
    setError(null);
    setSaved(null);
    if (found.name || found.body) return;
    await run(async () => setSaved(await api.saveTableAsWorkflow(tableId, name, body)));
  };

  return (
    <section className="panel" aria-labelledby="save-workflow-heading">
      <h2 id="save-workflow-heading">Save as a workflow</h2>
      <p className="muted">A workflow keeps this table's columns, so that another matter's table can start from them.</p>
      <form className="form" onSubmit={submit} noValidate data-testid="save-workflow-form">
        <TextField
          id="save-workflow-name"
          label="Workflow name"
          value={name}
          onChange={setName}
          problem={problems.name}
          testid="save-workflow-name"
        />
        <TextField
          id="save-workflow-body"
          label="What it is for"
          rows={3}
          value={body}
          onChange={setBody}
          problem={problems.body}
          testid="save-workflow-body"
        />
        {error && <ErrorMessage text={error} />}
        {saved && (
          <p className="notice notice-ok small" role="status" data-testid="save-workflow-done">
            Saved as the workflow <a href={href({ name: "workflow", id: saved.id })}>{saved.name}</a>.
          </p>
        )}
        <div className="form-actions">
          <button type="submit" className="button" disabled={busy} data-testid="save-workflow">
            {busy ? "Saving…" : "Save as a workflow"}
          </button>
        </div>
      </form>
    </section>
  );
}
