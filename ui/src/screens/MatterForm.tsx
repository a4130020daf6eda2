// Create or edit a matter. The backend judges the details; its message is shown as given.

import { useEffect, useId, useReducer, useRef, useState, type FormEvent } from "react";
import { api, errorText } from "../api/client";
import type { Matter } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { Loading } from "../components/States";
import { JURISDICTIONS, jurisdictionName } from "../domain/jurisdictions";
import {
  emptyMatterForm,
  fieldsFromForm,
  formFromMatter,
  governingLawOptions,
  matterFormHints,
  matterFormReducer,
  type MatterFormState,
} from "../domain/matterForm";
import { useLoad } from "../components/useLoad";
import { href, navigate, type Route } from "../router";

export function NewMatterScreen() {
  return (
    <MatterForm
      heading="New matter"
      initial={emptyMatterForm}
      saveLabel="Create matter"
      cancelTo={{ name: "matters" }}
      save={async (fields) => {
        await api.createMatter(fields);
        navigate({ name: "matters" });
      }}
    />
  );
}

export function EditMatterScreen({ id, from }: { id: string; from: "list" | "detail" }) {
  const [load, reload] = useLoad(() => api.getMatter(id), [id]);
  const back: Route = from === "detail" ? { name: "matter", id } : { name: "matters" };
  if (load.state === "error" && !load.data) {
    return (
      <section>
        <h1>Edit matter</h1>
        <ErrorMessage text={load.error} onRetry={reload} />
        <a href={href(back)}>Back</a>
      </section>
    );
  }
  if (!load.data) {
    return <Loading text="Loading matter…" />;
  }
  const matter: Matter = load.data.matter;
  return (
    <MatterForm
      key={matter.id}
      heading={`Edit ${matter.matterNumber}`}
      initial={formFromMatter(matter)}
      saveLabel="Save changes"
      cancelTo={back}
      save={async (fields) => {
        await api.editMatter(matter.id, fields);
        navigate(back);
      }}
    />
  );
}

export interface MatterFormProps {
  heading: string;
  initial: MatterFormState;
  saveLabel: string;
  cancelTo: Route;
  save: (fields: ReturnType<typeof fieldsFromForm>) => Promise<void>;
}

export function MatterForm({ heading, initial, saveLabel, cancelTo, save }: MatterFormProps) {
  const [form, dispatch] = useReducer(matterFormReducer, initial);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  const ids = { title: useId(), client: useId(), law: useId(), hints: useId(), juris: useId() };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    if (saving) return;
    setSaving(true);
    setError(null);
    try {
      await save(fieldsFromForm(form));
    } catch (err) {
      setError(errorText(err));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const options = governingLawOptions(form);
  const hints = matterFormHints(form);
  const lawKnown = options.includes(form.governingLaw);

  return (
    <section aria-labelledby="form-heading">
      <p className="breadcrumb">
        <a href={href(cancelTo)}>← Back</a>
      </p>
      <h1 id="form-heading">{heading}</h1>
      <form className="form" onSubmit={onSubmit} noValidate aria-busy={saving}>
        {error && <ErrorMessage text={error} />}

        <div className="field">
          <label htmlFor={ids.title}>Title</label>
          <input
            id={ids.title}
            type="text"
            value={form.title}
            autoFocus
            autoComplete="off"
            onChange={(e) => dispatch({ type: "title", value: e.target.value })}
            data-testid="matter-title"
          />
        </div>

        <div className="field">
          <label htmlFor={ids.client}>Client</label>
          <input
            id={ids.client}
            type="text"
            value={form.client}
            autoComplete="off"
            onChange={(e) => dispatch({ type: "client", value: e.target.value })}
            data-testid="matter-client"
          />
        </div>

        <fieldset className="field" aria-describedby={hints.length ? ids.hints : undefined}>
          <legend>In-scope jurisdictions</legend>
          <div className="checkbox-grid">
            {JURISDICTIONS.map(({ code, name }) => (
              <label key={code} className="checkbox">
                <input
                  type="checkbox"
                  checked={form.jurisdictions.includes(code)}
                  onChange={(e) => dispatch({ type: "toggleJurisdiction", code, checked: e.target.checked })}
                  data-testid={`matter-jurisdiction-${code}`}
                />
                <span>{name}</span> <span className="code">{code}</span>
              </label>
            ))}
          </div>
        </fieldset>

        <div className="field">
          <label htmlFor={ids.law}>Governing law</label>
          <select
            id={ids.law}
            value={lawKnown ? form.governingLaw : ""}
            disabled={options.length === 0}
            onChange={(e) => dispatch({ type: "governingLaw", code: e.target.value })}
            data-testid="matter-governing-law"
          >
            {!lawKnown && (
              <option value="" disabled>
                {options.length === 0 ? "Choose in-scope jurisdictions first" : "Choose the governing law"}
              </option>
            )}
            {options.map((code) => (
              <option key={code} value={code}>
                {jurisdictionName(code)} ({code})
              </option>
            ))}
          </select>
        </div>

        {hints.length > 0 && (
          <ul id={ids.hints} className="hints">
            {hints.map((h) => (
              <li key={h}>{h}</li>
            ))}
          </ul>
        )}

        <div className="form-actions">
          <button type="submit" className="button button-primary" disabled={saving} data-testid="matter-save">
            {saving ? "Saving…" : saveLabel}
          </button>
          <a className="button" href={href(cancelTo)} data-testid="matter-cancel">
            Cancel
          </a>
        </div>
      </form>
    </section>
  );
}
