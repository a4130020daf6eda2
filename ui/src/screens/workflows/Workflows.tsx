// The workflow library: named, reusable column sets with a text saying what they are for. The
// list with a new workflow, and one workflow's editor (name, text, columns, deletion).

import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { api } from "../../api/client";
import type { TabularColumn, Workflow } from "../../api/types";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ErrorMessage } from "../../components/ErrorMessage";
import { PageHeading } from "../../components/PageHeading";
import { LoadedList } from "../../components/LoadedList";
import { Loading } from "../../components/States";
import { TextField } from "../../components/TextField";
import { useAction } from "../../components/useAction";
import { useLoad } from "../../components/useLoad";
import { absoluteTime } from "../../domain/activity";
import { randomUuid } from "../../domain/ids";
import { formatWords } from "../../domain/tables";
import { href, navigate } from "../../router";
import { BLANK_COLUMN, ColumnFields, columnProblems, hasProblems, type ColumnProblems } from "../tables/ColumnFields";
import "../tables/tables.css";

function blankProblems(name: string, body: string) {
  const found: { name?: string; body?: string } = {};
  if (name.trim() === "") found.name = "Give the workflow a name.";
  if (body.trim() === "") found.body = "Say what the workflow is for.";
  return found;
}

export function WorkflowsScreen() {
  const [workflows, reload] = useLoad<Workflow[]>(() => api.listWorkflows(), []);
  const [name, setName] = useState("");
  const [body, setBody] = useState("");
  const [problems, setProblems] = useState<{ name?: string; body?: string }>({});
  const { busy, error, setError, run } = useAction();

  const create = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const found = blankProblems(name, body);
    setProblems(found);
    setError(null);
    if (found.name || found.body) return;
    await run(async () => navigate({ name: "workflow", id: (await api.createWorkflow(name, body)).id }));
  };

  return (
    <section aria-labelledby="workflows-heading">
      <header className="page-header">
        <PageHeading id="workflows-heading">Workflows</PageHeading>
      </header>
      <p className="muted">
        A workflow keeps a set of comparison-table columns under a name. A matter's table can start from it, and a table can
        be saved as one.
      </p>
      <LoadedList
        load={workflows}
        reload={reload}
        loading="Loading the workflows…"
        empty={{ title: "No workflows yet", text: "Make the first one below." }}
      >
        {(list) => (
          <table className="table" data-testid="workflows-list">
            <thead>
              <tr>
                <th scope="col">Workflow</th>
                <th scope="col">Columns</th>
                <th scope="col">Last changed</th>
              </tr>
            </thead>
            <tbody>
              {list.map((w) => (
                <tr key={w.id} data-testid="workflow-row" data-workflow-id={w.id}>
                  <td>
                    <a href={href({ name: "workflow", id: w.id })} data-testid="workflow-open">
                      {w.name}
                    </a>
                  </td>
                  <td className="num">{w.columns.length}</td>
                  <td className="nowrap">{absoluteTime(w.updatedAt)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </LoadedList>

      <section className="panel" aria-labelledby="workflow-new-heading">
        <h2 id="workflow-new-heading">New workflow</h2>
        <form className="form" onSubmit={create} noValidate data-testid="workflow-create-form">
          <TextField
            id="workflow-new-name"
            label="Name"
            value={name}
            onChange={setName}
            problem={problems.name}
            testid="workflow-create-name"
          />
          <TextField
            id="workflow-new-body"
            label="What it is for"
            rows={4}
            value={body}
            onChange={setBody}
            problem={problems.body}
            testid="workflow-create-body"
          />
          {error && <ErrorMessage text={error} />}
          <div className="form-actions">
            <button type="submit" className="button button-primary" disabled={busy} data-testid="workflow-create">
              {busy ? "Creating…" : "Create the workflow"}
            </button>
          </div>
        </form>
      </section>
    </section>
  );
}

/** A saving step's state: what it is doing, and its outcome. */
function useStep() {
  const action = useAction();
  const [done, setDone] = useState<string | null>(null);
  const run = async (work: () => Promise<unknown>, doneText: string) => {
    if (action.busy) return false;
    setDone(null);
    const ok = await action.run(work);
    if (ok) setDone(doneText);
    return ok;
  };
  return { busy: action.busy, error: action.error, done, run, clear: () => setDone(null) };
}

export function WorkflowScreen({ id }: { id: string }) {
  const [load, reload] = useLoad<Workflow>(() => api.getWorkflow(id), [id]);
  const [deleting, setDeleting] = useState(false);
  const { error: deleteError, run: deleteAction } = useAction();
  const workflow = load.data;

  const remove = async () => {
    setDeleting(false);
    await deleteAction(
      async () => {
        await api.deleteWorkflow(id);
        navigate({ name: "workflows" });
      },
      { busy: false },
    );
  };

  return (
    <section aria-labelledby="workflow-heading">
      <p className="breadcrumb">
        <a href={href({ name: "workflows" })}>← All workflows</a>
      </p>
      {load.state === "error" && <ErrorMessage text={load.error} onRetry={reload} />}
      {load.state === "loading" && !workflow && <Loading text="Loading the workflow…" />}
      {workflow && (
        <>
          <header className="page-header">
            <div>
              <p className="eyebrow">Workflow</p>
              <PageHeading id="workflow-heading">{workflow.name}</PageHeading>
            </div>
            <button
              type="button"
              className="button button-quiet button-danger-quiet"
              onClick={() => setDeleting(true)}
              data-testid="workflow-delete"
            >
              Delete the workflow
            </button>
          </header>
          {deleteError && <ErrorMessage text={deleteError} />}
          <p className="muted small">Last changed {absoluteTime(workflow.updatedAt)}</p>
          <WorkflowText key={`text-${workflow.id}`} workflow={workflow} onSaved={reload} />
          <WorkflowColumns key={`columns-${workflow.id}`} workflow={workflow} onSaved={reload} />
        </>
      )}
      {deleting && workflow && (
        <ConfirmDialog
          title={`Delete the workflow “${workflow.name}”?`}
          confirmLabel="Delete the workflow"
          danger
          onConfirm={() => void remove()}
          onCancel={() => setDeleting(false)}
        >
          <p>Tables already started from it keep their columns.</p>
        </ConfirmDialog>
      )}
    </section>
  );
}

function WorkflowText({ workflow, onSaved }: { workflow: Workflow; onSaved: () => void }) {
  const [name, setName] = useState(workflow.name);
  const [body, setBody] = useState(workflow.body);
  const [problems, setProblems] = useState<{ name?: string; body?: string }>({});
  const renaming = useStep();
  const editing = useStep();

  const rename = async (e: FormEvent) => {
    e.preventDefault();
    const found = blankProblems(name, "x");
    setProblems(found);
    if (found.name) return;
    if (await renaming.run(() => api.renameWorkflow(workflow.id, name), "The name was saved.")) onSaved();
  };
  const edit = async (e: FormEvent) => {
    e.preventDefault();
    const found = blankProblems("x", body);
    setProblems(found);
    if (found.body) return;
    if (await editing.run(() => api.editWorkflowBody(workflow.id, body), "The text was saved.")) onSaved();
  };

  return (
    <>
      <form className="form" onSubmit={rename} noValidate data-testid="workflow-rename-form">
        <div className="field">
          <label htmlFor="workflow-name">Name</label>
          <div className="key-row">
            <input
              id="workflow-name"
              type="text"
              value={name}
              onChange={(e) => setName(e.target.value)}
              aria-invalid={problems.name ? true : undefined}
              data-testid="workflow-name"
            />
            <button type="submit" className="button" disabled={renaming.busy || name === workflow.name} data-testid="workflow-rename">
              {renaming.busy ? "Saving…" : "Rename"}
            </button>
          </div>
          {problems.name && <p className="field-message">{problems.name}</p>}
        </div>
        {renaming.error && <ErrorMessage text={renaming.error} />}
        {renaming.done && (
          <p className="notice notice-ok small" role="status">
            {renaming.done}
          </p>
        )}
      </form>
      <form className="form" onSubmit={edit} noValidate data-testid="workflow-body-form">
        <TextField
          id="workflow-body"
          label="What it is for"
          rows={5}
          value={body}
          onChange={setBody}
          problem={problems.body}
          testid="workflow-body"
        />
        {editing.error && <ErrorMessage text={editing.error} />}
        {editing.done && (
          <p className="notice notice-ok small" role="status">
            {editing.done}
          </p>
        )}
        <div className="form-actions">
          <button type="submit" className="button" disabled={editing.busy || body === workflow.body} data-testid="workflow-body-save">
            {editing.busy ? "Saving…" : "Save the text"}
          </button>
        </div>
      </form>
    </>
  );
}

function sameColumns(a: readonly TabularColumn[], b: readonly TabularColumn[]) {
  return (
    a.length === b.length &&
    a.every((c, i) => c.id === b[i].id && c.name === b[i].name && c.prompt === b[i].prompt && c.format === b[i].format)
  );
}

function WorkflowColumns({ workflow, onSaved }: { workflow: Workflow; onSaved: () => void }) {
  const id = useId();
  const [columns, setColumns] = useState<TabularColumn[]>(workflow.columns);
  const [problems, setProblems] = useState<Map<string, ColumnProblems>>(new Map());
  const saving = useStep();
  const changed = !sameColumns(columns, workflow.columns);

  // A list read back that differs from the last one read becomes the one being edited; a
  // rename or a text edit read back leaves unsaved column changes alone.
  const seen = useRef(workflow.columns);
  useEffect(() => {
    if (sameColumns(seen.current, workflow.columns)) return;
    seen.current = workflow.columns;
    setColumns(workflow.columns);
  }, [workflow.columns]);

  const change = (index: number, next: TabularColumn) => {
    setColumns((prev) => prev.map((c, i) => (i === index ? next : c)));
    setProblems(new Map());
    saving.clear();
  };
  const add = () => {
    setColumns((prev) => [...prev, { id: randomUuid(), ...BLANK_COLUMN }]);
    saving.clear();
  };
  const remove = (index: number) => {
    setColumns((prev) => prev.filter((_, i) => i !== index));
    setProblems(new Map());
    saving.clear();
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    const found = new Map<string, ColumnProblems>();
    for (const c of columns) {
      const p = columnProblems(c);
      if (hasProblems(p)) found.set(c.id, p);
    }
    setProblems(found);
    if (found.size > 0) return;
    if (await saving.run(() => api.setWorkflowColumns(workflow.id, columns), "The columns were saved.")) onSaved();
  };

  return (
    <section className="panel" aria-labelledby={`${id}-heading`}>
      <h2 id={`${id}-heading`}>Columns</h2>
      <form className="form workflow-columns" onSubmit={save} noValidate data-testid="workflow-columns-form">
        {columns.length === 0 && (
          <p className="muted" data-testid="workflow-no-columns">
            No columns yet. A table can start from this workflow once it has one.
          </p>
        )}
        <ol className="column-list">
          {columns.map((c, i) => (
            <li key={c.id} className="card column-card" data-testid="workflow-column" data-column-id={c.id}>
              <div className="column-card-head">
                <span className="muted small">
                  Column {i + 1} · {formatWords(c.format)}
                </span>
                <button
                  type="button"
                  className="button button-quiet button-danger-quiet"
                  onClick={() => remove(i)}
                  aria-label={`Remove column ${i + 1}`}
                  data-testid="workflow-column-remove"
                >
                  Remove
                </button>
              </div>
              <ColumnFields
                value={c}
                onChange={(next) => change(i, { ...c, ...next })}
                problems={problems.get(c.id)}
                testid="workflow-column"
              />
            </li>
          ))}
        </ol>
        {saving.error && <ErrorMessage text={saving.error} />}
        {saving.done && !changed && (
          <p className="notice notice-ok small" role="status" data-testid="workflow-columns-done">
            {saving.done}
          </p>
        )}
        <div className="form-actions">
          <button type="button" className="button" onClick={add} data-testid="workflow-column-add">
            Add a column
          </button>
          <button type="submit" className="button button-primary" disabled={saving.busy || !changed} data-testid="workflow-columns-save">
            {saving.busy ? "Saving…" : "Save the columns"}
          </button>
        </div>
      </form>
    </section>
  );
}
