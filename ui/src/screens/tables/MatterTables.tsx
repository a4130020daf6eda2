// A matter's comparison tables: the list, a new empty table, and a table started from a workflow.

import { useId, useState, type FormEvent } from "react";
import { api } from "../../api/client";
import type { TabularTable, Workflow } from "../../api/types";
import { ErrorMessage } from "../../components/ErrorMessage";
import { LoadedList } from "../../components/LoadedList";
import { useAction } from "../../components/useAction";
import { useLoad } from "../../components/useLoad";
import { absoluteTime } from "../../domain/activity";
import { href, navigate } from "../../router";
import "./tables.css";

export function MatterTables({ matterId }: { matterId: string }) {
  const id = useId();
  const [tables, reloadTables] = useLoad<TabularTable[]>(() => api.listTables(matterId), [matterId]);
  const [workflows] = useLoad<Workflow[]>(() => api.listWorkflows(), []);
  const [name, setName] = useState("");
  const [nameProblem, setNameProblem] = useState<string | null>(null);
  const [workflowId, setWorkflowId] = useState("");
  const { busy, error, setError, run } = useAction<"create" | "start">();

  const open = (tableId: string) => navigate({ name: "table", matterId, id: tableId });

  const create = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setError(null);
    if (name.trim() === "") {
      setNameProblem("Give the table a name.");
      return;
    }
    setNameProblem(null);
    const made = await run(async () => open((await api.createTable(matterId, name)).id), { busy: "create" });
    if (!made) reloadTables();
  };

  const start = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || workflowId === "") return;
    const started = await run(async () => open(await api.startTableFromWorkflow(matterId, workflowId)), { busy: "start" });
    // A table may have been made before a column was refused.
    if (!started) reloadTables();
  };

  const usable = (workflows.data ?? []).filter((w) => w.columns.length > 0);
  return (
    <section className="panel" aria-labelledby={`${id}-heading`} data-testid="matter-tables" id="matter-tables">
      <div className="panel-header">
        <div>
          <h2 id={`${id}-heading`}>Comparison tables</h2>
          <p className="muted">One row per document, one column per question, answered by the model for each document.</p>
        </div>
      </div>
      <LoadedList
        load={tables}
        reload={reloadTables}
        loading="Loading the tables…"
        empty={{ title: "No comparison tables yet", text: "Make one below, empty or from a workflow's columns." }}
      >
        {(list) => (
          <table className="table" data-testid="tables-list">
            <thead>
              <tr>
                <th scope="col">Table</th>
                <th scope="col">Columns</th>
                <th scope="col">Last changed</th>
              </tr>
            </thead>
            <tbody>
              {list.map((t) => (
                <tr key={t.id} data-testid="table-row" data-table-id={t.id}>
                  <td>
                    <a href={href({ name: "table", matterId, id: t.id })} data-testid="table-open">
                      {t.name}
                    </a>
                  </td>
                  <td className="muted">{t.columns.map((c) => c.name).join(", ") || "None yet"}</td>
                  <td className="nowrap">{absoluteTime(t.updatedAt)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </LoadedList>
      {error && <ErrorMessage text={error} />}
      <div className="table-makers">
        <form className="inline-form" onSubmit={create} noValidate data-testid="table-create-form">
          <label htmlFor={`${id}-name`}>New table</label>
          <input
            id={`${id}-name`}
            type="text"
            value={name}
            placeholder="Its name"
            onChange={(e) => {
              setName(e.target.value);
              setNameProblem(null);
            }}
            aria-invalid={nameProblem ? true : undefined}
            aria-describedby={nameProblem ? `${id}-name-message` : undefined}
            data-testid="table-create-name"
          />
          <button type="submit" className="button" disabled={busy !== false} data-testid="table-create">
            {busy === "create" ? "Creating…" : "Create"}
          </button>
          {nameProblem && (
            <p id={`${id}-name-message`} className="field-message">
              {nameProblem}
            </p>
          )}
        </form>
        <form className="inline-form" onSubmit={start} noValidate data-testid="table-from-workflow-form">
          <label htmlFor={`${id}-workflow`}>From a workflow</label>
          <select
            id={`${id}-workflow`}
            value={workflowId}
            onChange={(e) => setWorkflowId(e.target.value)}
            disabled={usable.length === 0}
            data-testid="table-from-workflow-select"
          >
            <option value="">{usable.length === 0 ? "No workflow with columns yet" : "Choose a workflow"}</option>
            {usable.map((w) => (
              <option key={w.id} value={w.id}>
                {w.name} ({w.columns.length} {w.columns.length === 1 ? "column" : "columns"})
              </option>
            ))}
          </select>
          <button type="submit" className="button" disabled={busy !== false || workflowId === ""} data-testid="table-from-workflow">
            {busy === "start" ? "Starting…" : "Start the table"}
          </button>
        </form>
      </div>
      {workflows.state === "error" && <ErrorMessage text={workflows.error} />}
    </section>
  );
}
