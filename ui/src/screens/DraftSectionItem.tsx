// One section of a draft: its title and brief, its state in the run, its drafted text or why
// drafting failed; the title and brief edited, the text written anew by hand, the section removed.

import { useRef, useState, type FormEvent } from "react";
import { api } from "../api/client";
import type { DraftSection, SectionContent } from "../api/types";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ErrorMessage } from "../components/ErrorMessage";
import { focusSoon, marked } from "../components/focus";
import { useAction } from "../components/useAction";
import {
  isStopped,
  sectionFailureWords,
  sectionProblems,
  sectionStateTone,
  sectionStateWords,
  sectionTextProblem,
  type SectionProblems,
} from "../domain/drafts";

/** The title and brief fields of a section, for adding one and for editing one. */
export function SectionFields({
  prefix,
  title,
  brief,
  problems,
  onTitle,
  onBrief,
}: {
  prefix: string;
  title: string;
  brief: string;
  problems: SectionProblems;
  onTitle: (v: string) => void;
  onBrief: (v: string) => void;
}) {
  return (
    <>
      <div className="field">
        <label htmlFor={`${prefix}-title`}>Section title</label>
        <input
          id={`${prefix}-title`}
          type="text"
          value={title}
          aria-invalid={problems.title ? true : undefined}
          aria-describedby={problems.title ? `${prefix}-title-message` : undefined}
          onChange={(e) => onTitle(e.target.value)}
          data-testid="section-title-input"
        />
        {problems.title && (
          <p id={`${prefix}-title-message`} className="field-message" data-testid="section-title-message">
            {problems.title}
          </p>
        )}
      </div>
      <div className="field">
        <label htmlFor={`${prefix}-brief`}>What the section should cover</label>
        <textarea
          id={`${prefix}-brief`}
          rows={3}
          value={brief}
          aria-invalid={problems.brief ? true : undefined}
          aria-describedby={problems.brief ? `${prefix}-brief-message` : undefined}
          onChange={(e) => onBrief(e.target.value)}
          data-testid="section-brief-input"
        />
        {problems.brief && (
          <p id={`${prefix}-brief-message`} className="field-message" data-testid="section-brief-message">
            {problems.brief}
          </p>
        )}
      </div>
    </>
  );
}

type Mode = "view" | "edit" | "text";

export function DraftSectionItem({
  draftId,
  section,
  content,
  locked,
  onChanged,
}: {
  draftId: string;
  section: DraftSection;
  content: SectionContent;
  /** While the draft runs, the sections are the run's to change; a section being drafted is locked in any case. */
  locked: boolean;
  onChanged: () => void;
}) {
  const [mode, setMode] = useState<Mode>("view");
  const [title, setTitle] = useState(section.title);
  const [brief, setBrief] = useState(section.brief);
  const [text, setText] = useState(content.text ?? "");
  const [problems, setProblems] = useState<SectionProblems>({});
  const [textProblem, setTextProblem] = useState<string | null>(null);
  const { busy, error, setError, run } = useAction();
  const [removing, setRemoving] = useState(false);
  const item = useRef<HTMLLIElement>(null);
  const prefix = `section-${section.id}`;
  // The backend refuses changes to a section a run is drafting: its answer would replace them.
  const frozen = locked || content.state === "generating";

  const open = (next: Mode) => {
    setTitle(section.title);
    setBrief(section.brief);
    setText(content.text ?? "");
    setProblems({});
    setTextProblem(null);
    setError(null);
    setMode(next);
    // The form's first field takes the focus from the button that opened it.
    focusSoon(() => document.getElementById(next === "text" ? `${prefix}-text` : `${prefix}-title`));
  };

  // Back to the section as it reads, the focus on the button that opened the form.
  const close = () => {
    const from = mode;
    setMode("view");
    const button = from === "text" ? "section-edit-text" : "section-edit";
    focusSoon(() => marked(item.current, button));
  };

  const change = (work: () => Promise<unknown>) =>
    run(async () => {
      await work();
      close();
      onChanged();
    });

  const saveFields = (e: FormEvent) => {
    e.preventDefault();
    const found = sectionProblems(title, brief);
    setProblems(found);
    if (found.title || found.brief) {
      document.getElementById(found.title ? `${prefix}-title` : `${prefix}-brief`)?.focus();
      return;
    }
    void change(() => api.editSection(draftId, section.id, title, brief));
  };

  const saveText = (e: FormEvent) => {
    e.preventDefault();
    const missing = sectionTextProblem(text);
    setTextProblem(missing);
    if (missing) return;
    void change(() => api.editSectionText(draftId, section.id, text));
  };

  return (
    <li ref={item} className="draft-section card" data-testid="draft-section" data-section-id={section.id} data-state={content.state}>
      <header className="draft-section-header">
        <h3 className="draft-section-title">{section.title}</h3>
        <span className={`run-state run-state-${sectionStateTone(content)}`} data-testid="section-state">
          {sectionStateWords(content)}
        </span>
      </header>
      {mode === "edit" ? (
        <form className="form section-form" onSubmit={saveFields} noValidate aria-label={`Edit ${section.title}`}>
          <SectionFields prefix={prefix} title={title} brief={brief} problems={problems} onTitle={setTitle} onBrief={setBrief} />
          {error && <ErrorMessage text={error} />}
          <div className="form-actions">
            <button type="submit" className="button button-primary" disabled={busy || frozen} data-testid="section-save">
              Save section
            </button>
            <button type="button" className="button" onClick={close} data-testid="section-cancel">
              Cancel
            </button>
          </div>
        </form>
      ) : (
        <p className="muted draft-section-brief prose">{section.brief}</p>
      )}
      {mode === "text" ? (
        <form className="form section-form" onSubmit={saveText} noValidate aria-label={`Text of ${section.title}`}>
          <div className="field">
            <label htmlFor={`${prefix}-text`}>Section text</label>
            <textarea
              id={`${prefix}-text`}
              rows={10}
              value={text}
              aria-invalid={textProblem ? true : undefined}
              aria-describedby={textProblem ? `${prefix}-text-message` : undefined}
              onChange={(e) => setText(e.target.value)}
              data-testid="section-text-input"
            />
            {textProblem && (
              <p id={`${prefix}-text-message`} className="field-message" data-testid="section-text-message">
                {textProblem}
              </p>
            )}
          </div>
          {error && <ErrorMessage text={error} />}
          <div className="form-actions">
            <button type="submit" className="button button-primary" disabled={busy || frozen} data-testid="section-text-save">
              Save text
            </button>
            <button type="button" className="button" onClick={close} data-testid="section-text-cancel">
              Cancel
            </button>
          </div>
        </form>
      ) : (
        <>
          {content.state === "error" && (
            <p className={isStopped(content) ? "notice" : "notice notice-error"} data-testid="section-error">
              {sectionFailureWords(content)}
            </p>
          )}
          {/* A redraft going or failed shows the text it has not replaced. */}
          {content.text !== undefined &&
            (content.text ? (
              <p className="prose draft-section-text" data-testid="section-text">
                {content.text}
              </p>
            ) : (
              <p className="muted" data-testid="section-text">
                The model answered with no text.
              </p>
            ))}
        </>
      )}
      {mode === "view" && (
        <>
          {error && <ErrorMessage text={error} />}
          <div className="actions">
            <button type="button" className="button button-quiet" onClick={() => open("edit")} disabled={frozen} data-testid="section-edit" data-focus="section-edit">
              Edit title and brief
            </button>
            <button type="button" className="button button-quiet" onClick={() => open("text")} disabled={frozen} data-testid="section-edit-text" data-focus="section-edit-text">
              {content.text ? "Edit text" : "Write the text"}
            </button>
            <button
              type="button"
              className="button button-quiet button-danger-quiet"
              onClick={() => setRemoving(true)}
              disabled={frozen || busy}
              data-testid="section-remove"
            >
              Remove
            </button>
          </div>
        </>
      )}
      {removing && (
        <ConfirmDialog
          title={`Remove “${section.title}”?`}
          confirmLabel="Remove section"
          danger
          onCancel={() => setRemoving(false)}
          onConfirm={() => {
            setRemoving(false);
            void change(() => api.removeSection(draftId, section.id));
          }}
        >
          <p>The section and its text leave the draft.</p>
        </ConfirmDialog>
      )}
    </li>
  );
}
