// The jobs the program runs on a model, each with the provider and model it will use and where
// that choice came from; a job's provider and model can be chosen here, or its choice cleared.

import { Fragment, useRef, useState, type FormEvent } from "react";
import { api } from "../../api/client";
import type { DeploymentSettings, ModelRole, RoleAssignment } from "../../api/types";
import { ErrorMessage } from "../../components/ErrorMessage";
import { useAction } from "../../components/useAction";
import { providerWords } from "../../domain/activity";
import { jobWords, PROVIDERS, sourceWords } from "../../domain/settings";
import type { ModelLists } from "./modelLists";
import { ModelPicker } from "./ModelPicker";

function ModelChoice({
  assignment,
  chosen,
  models,
  onDone,
  onCancel,
}: {
  assignment: RoleAssignment;
  /** Whether the settings hold a choice of this job's own, which can be cleared. */
  chosen: boolean;
  models: ModelLists;
  onDone: () => void;
  onCancel: () => void;
}) {
  const [provider, setProvider] = useState(assignment.provider !== "" ? assignment.provider : PROVIDERS[0]);
  const [model, setModel] = useState(assignment.model ?? "");
  const [blank, setBlank] = useState(false);
  const { busy, error, run } = useAction();
  const job = jobWords(assignment.role);

  // The editor closes once the choice is saved, so it stays busy until then.
  const change = (work: () => Promise<null>) =>
    run(
      async () => {
        await work();
        onDone();
      },
      { stayBusy: true },
    );

  const save = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (model.trim() === "") {
      setBlank(true);
      return;
    }
    void change(() => api.setRoleSelection(assignment.role, { provider, model }));
  };

  return (
    <form className="role-editor" onSubmit={save} noValidate data-testid="role-editor" aria-label={`Choose the model for ${job.title}`}>
      <ModelPicker
        models={models}
        provider={provider}
        onProvider={setProvider}
        model={model}
        onModel={(m) => {
          setModel(m);
          setBlank(false);
        }}
        modelLabel="Model"
        blank={blank ? "Give the model's id." : null}
        hint
        testids={{ provider: "role-provider-select", model: "role-model-input" }}
      />
      {error && <ErrorMessage text={error} />}
      <div className="form-actions">
        <button type="submit" className="button button-primary" disabled={busy} data-testid="role-save">
          {busy ? "Saving…" : "Use this model"}
        </button>
        {chosen && (
          <button
            type="button"
            className="button"
            disabled={busy}
            onClick={() => void change(() => api.setRoleSelection(assignment.role, null))}
            data-testid="role-clear"
          >
            Clear this job's choice
          </button>
        )}
        <button type="button" className="button button-quiet" onClick={onCancel} data-testid="role-cancel">
          Cancel
        </button>
      </div>
    </form>
  );
}

export function RoleAssignments({
  roles,
  settings,
  models,
  onChanged,
}: {
  roles: RoleAssignment[];
  settings: DeploymentSettings | undefined;
  models: ModelLists;
  onChanged: () => void;
}) {
  const [editing, setEditing] = useState<ModelRole | null>(null);
  // When the editor closes, its job's Change button takes the focus back.
  const changeButtons = useRef(new Map<string, HTMLButtonElement>());
  const close = (role: string) => {
    setEditing(null);
    changeButtons.current.get(role)?.focus();
  };
  const chosen = (role: string) => !!settings?.roleSelections.some((r) => r.role === role);

  return (
    <table className="table roles" data-testid="role-assignments">
      <thead>
        <tr>
          <th scope="col">Job</th>
          <th scope="col">Provider</th>
          <th scope="col">Model</th>
          <th scope="col">Where it comes from</th>
          <th scope="col">
            <span className="visually-hidden">Actions</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {roles.map((a) => {
          const job = jobWords(a.role);
          return (
            <Fragment key={a.role}>
              <tr data-testid="role-row" data-role={a.role}>
                <td>
                  <span className="role-title">{job.title}</span>
                  <span className="muted small role-label">{job.label}</span>
                </td>
                <td data-testid="role-provider" data-provider={a.provider}>
                  {a.provider !== "" ? providerWords(a.provider) : <span className="muted">None</span>}
                </td>
                <td data-testid="role-model" data-model={a.model ?? ""}>
                  {a.model !== undefined ? (
                    <span className="mono">{a.model}</span>
                  ) : (
                    <span className="warn">None set — this job cannot run yet</span>
                  )}
                </td>
                <td data-testid="role-source" data-source={a.source}>
                  {sourceWords(a.source)}
                </td>
                <td className="num">
                  <button
                    ref={(el) => {
                      if (el) changeButtons.current.set(a.role, el);
                      else changeButtons.current.delete(a.role);
                    }}
                    type="button"
                    className="button button-quiet"
                    aria-expanded={editing === a.role}
                    onClick={() => setEditing(editing === a.role ? null : a.role)}
                    data-testid="role-change"
                  >
                    Change
                  </button>
                </td>
              </tr>
              {editing === a.role && (
                <tr className="role-editor-row">
                  <td colSpan={5}>
                    <ModelChoice
                      assignment={a}
                      chosen={chosen(a.role)}
                      models={models}
                      onDone={() => {
                        close(a.role);
                        onChanged();
                      }}
                      onCancel={() => close(a.role)}
                    />
                  </td>
                </tr>
              )}
            </Fragment>
          );
        })}
      </tbody>
    </table>
  );
}
