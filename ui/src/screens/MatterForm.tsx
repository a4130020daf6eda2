// Create or edit a matter. The form asks for what it can check itself (a title, a
// jurisdiction, a governing law among them) beside the field before anything is sent; the
// backend still judges the details, and its refusal is shown as given.

import { useId, useReducer, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { api } from "../api/client";
import type { Matter } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { Loading } from "../components/States";
import { useAction } from "../components/useAction";
import { JURISDICTIONS, jurisdictionName } from "../domain/jurisdictions";
import {
  emptyMatterForm,
  fieldsFromForm,
  formFromMatter,
  firstProblem,
  governingLawOptions,
  matterFormProblems,
  matterFormReducer,
  type MatterFormField,
  type MatterFormState,
} from "../domain/matterForm";
import { PageHeading } from "../components/PageHeading";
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
        // The new matter's next step is its folder, on its own page.
        const id = await api.createMatter(fields);
        navigate({ name: "matter", id });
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
        <PageHeading>Edit matter</PageHeading>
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
  const { busy: saving, error, setError, run } = useAction();
  // The form's own messages show once sending was tried, and then follow the corrections.
  const [tried, setTried] = useState(false);
  const fields = { title: useRef<HTMLInputElement>(null), jurisdictions: useRef<HTMLFieldSetElement>(null), governingLaw: useRef<HTMLSelectElement>(null) };
  const ids = { title: useId(), client: useId(), law: useId(), juris: useId(), titleMsg: useId(), jurisMsg: useId(), lawMsg: useId() };

  const problems = tried ? matterFormProblems(form) : {};

  const focusField = (field: MatterFormField) => {
    if (field === "jurisdictions") fields.jurisdictions.current?.querySelector<HTMLInputElement>("input")?.focus();
    else fields[field].current?.focus();
  };

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    if (saving) return;
    setTried(true);
    setError(null);
    const first = firstProblem(matterFormProblems(form));
    if (first) {
      focusField(first);
      return;
    }
    await run(() => save(fieldsFromForm(form)));
  };

  // Enter on a checkbox would submit the form; it only ever ticks with Space.
  const keepEnterOnCheckbox = (e: KeyboardEvent<HTMLElement>) => {
    const target = e.target as HTMLInputElement;
    if (e.key === "Enter" && target.type === "checkbox") e.preventDefault();
  };

  const options = governingLawOptions(form);
  const lawKnown = options.includes(form.governingLaw);

  return (
    <section aria-labelledby="form-heading">
      <p className="breadcrumb">
        <a href={href(cancelTo)}>← Back</a>
      </p>
      <PageHeading id="form-heading">{heading}</PageHeading>
      <form className="form" onSubmit={onSubmit} noValidate aria-busy={saving}>
        {error && <ErrorMessage text={error} />}

        <div className="field">
          <label htmlFor={ids.title}>Title</label>
          <input
            ref={fields.title}
            id={ids.title}
            type="text"
            value={form.title}
            autoFocus
            autoComplete="off"
            aria-invalid={problems.title ? true : undefined}
            aria-describedby={problems.title ? ids.titleMsg : undefined}
            onChange={(e) => dispatch({ type: "title", value: e.target.value })}
            data-testid="matter-title"
          />
          <FieldMessage id={ids.titleMsg} text={problems.title} field="title" />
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

        <fieldset
          ref={fields.jurisdictions}
          className="field"
          aria-invalid={problems.jurisdictions ? true : undefined}
          aria-describedby={problems.jurisdictions ? ids.jurisMsg : undefined}
          onKeyDown={keepEnterOnCheckbox}
        >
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
          <FieldMessage id={ids.jurisMsg} text={problems.jurisdictions} field="jurisdictions" />
        </fieldset>

        <div className="field">
          <label htmlFor={ids.law}>Governing law</label>
          <select
            ref={fields.governingLaw}
            id={ids.law}
            value={lawKnown ? form.governingLaw : ""}
            disabled={options.length === 0}
            aria-invalid={problems.governingLaw ? true : undefined}
            aria-describedby={problems.governingLaw ? ids.lawMsg : undefined}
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
          <FieldMessage id={ids.lawMsg} text={problems.governingLaw} field="governingLaw" />
        </div>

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

function FieldMessage({ id, text, field }: { id: string; text: string | undefined; field: MatterFormField }) {
  if (!text) return null;
  return (
    <p id={id} className="field-message" data-testid={`field-message-${field}`}>
      {text}
    </p>
  );
}
