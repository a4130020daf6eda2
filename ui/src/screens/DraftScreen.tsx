// One draft: its brief, its sections with their state in the run, the run with its progress
// (asked first when it would replace text the lawyer wrote), the numbered text as it will be
// exported with the markers still to resolve, and the export to a Word document through the
// desktop's save dialog (asked first while a section has failed or a marker is open).

import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { api } from "../api/client";
import type { DocumentRow, DraftSection, DraftView, MatterSummary } from "../api/types";
import { ClosedMatterNote, isClosed } from "../components/ClosedMatter";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ErrorMessage } from "../components/ErrorMessage";
import { PageHeading } from "../components/PageHeading";
import { EmptyState, Loading } from "../components/States";
import { useAction } from "../components/useAction";
import { useLoad } from "../components/useLoad";
import { draftDocumentIds, editedSections, notDraftedSections, sectionProblems, warningWords, type SectionProblems } from "../domain/drafts";
import { isSendAnywayQuestion } from "../domain/chat";
import { href, navigate } from "../router";
import { ScopePanel, type ScopeWords } from "./ChatScope";
import { DraftExportQuestion } from "./DraftExportQuestion";
import { DraftSectionItem, SectionFields } from "./DraftSectionItem";
import { useModelWindow } from "./useChatModelWindow";
import { useDocumentChoice } from "./useDocumentChoice";
import { useDraftExport } from "./useDraftExport";
import { useDraftRun, useLiveDraft } from "./useDraftRun";

const documentWords: ScopeWords = {
  name: "draft-documents",
  heading: "Documents the draft draws on",
  leftOutLead: "Not in the draft",
  noneTicked: "With no document ticked, the sections are drafted without the matter's documents.",
  noDocuments: "Attach documents to the matter for the draft to draw on.",
};

function BriefEditor({ draftId, brief, locked, onSaved }: { draftId: string; brief: string; locked: boolean; onSaved: () => void }) {
  const [value, setValue] = useState(brief);
  const { busy: saving, error, run } = useAction();
  const [saved, setSaved] = useState(false);
  useEffect(() => setValue(brief), [brief]);

  const save = async (e: FormEvent) => {
    e.preventDefault();
    await run(async () => {
      await api.setDraftBrief(draftId, value);
      setSaved(true);
      onSaved();
    });
  };

  return (
    <form className="form draft-brief" onSubmit={save} aria-label="Brief">
      <div className="field">
        <label htmlFor="draft-brief">About this document</label>
        <textarea
          id="draft-brief"
          rows={4}
          value={value}
          placeholder="What the whole document is for: the parties, the deal, the tone."
          onChange={(e) => {
            setValue(e.target.value);
            setSaved(false);
          }}
          data-testid="draft-brief-input"
        />
      </div>
      {error && <ErrorMessage text={error} />}
      <div className="form-actions">
        <button type="submit" className="button" disabled={saving || locked || value === brief} data-testid="draft-brief-save">
          {saving ? "Saving…" : "Save brief"}
        </button>
        {saved && value === brief && (
          <span className="muted small" role="status">
            Saved
          </span>
        )}
      </div>
    </form>
  );
}

function AddSectionForm({ draftId, locked, onAdded }: { draftId: string; locked: boolean; onAdded: () => void }) {
  const [title, setTitle] = useState("");
  const [brief, setBrief] = useState("");
  const [problems, setProblems] = useState<SectionProblems>({});
  const { busy: saving, error, run } = useAction();

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const found = sectionProblems(title, brief);
    setProblems(found);
    if (found.title || found.brief) {
      document.getElementById(found.title ? "new-section-title" : "new-section-brief")?.focus();
      return;
    }
    await run(async () => {
      await api.addSection(draftId, title, brief);
      setTitle("");
      setBrief("");
      onAdded();
      document.getElementById("new-section-title")?.focus();
    });
  };

  return (
    <form className="form add-section" onSubmit={submit} noValidate aria-labelledby="add-section-heading" data-testid="add-section">
      <h3 id="add-section-heading">Add a section</h3>
      <SectionFields prefix="new-section" title={title} brief={brief} problems={problems} onTitle={setTitle} onBrief={setBrief} />
      {error && <ErrorMessage text={error} />}
      <div className="form-actions">
        <button type="submit" className="button" disabled={saving || locked} data-testid="section-add">
          {saving ? "Adding…" : "Add section"}
        </button>
      </div>
    </form>
  );
}

function Outline({ view }: { view: DraftView }) {
  return (
    <section className="panel" aria-labelledby="outline-heading">
      <header className="panel-header">
        <h2 id="outline-heading">Numbered text</h2>
      </header>
      {view.warnings.length > 0 && (
        <div className="notice notice-warn" data-testid="draft-warnings">
          <p className="notice-title">To resolve before the draft goes out</p>
          <ul className="plain-list">
            {view.warnings.map((w, i) => (
              <li key={i} data-testid="draft-warning" data-kind={w.kind} data-node={w.nodeNumber}>
                <span className="mono">{w.nodeNumber}</span> {warningWords(w.kind)}: <q>{w.snippet}</q>
              </li>
            ))}
          </ul>
        </div>
      )}
      {view.numbered.length === 0 ? (
        <p className="muted">No section has been drafted yet; the drafted sections appear here numbered as they are exported.</p>
      ) : (
        <ol className="plain-list outline" data-testid="draft-outline">
          {view.numbered.map((line, i) => (
            <li key={i} className="outline-line" data-testid="outline-line" data-number={line.number}>
              <span className="mono outline-number">{line.number}</span>
              <span className="prose">{line.text}</span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

export function DraftScreen({ matterId, id }: { matterId: string; id: string }) {
  const draft = useLiveDraft(id);
  const { load, reload } = draft;
  const view = load.data;
  const [matter] = useLoad<MatterSummary>(() => api.getMatter(matterId), [matterId]);
  const closed = isClosed(matter.data?.matter);
  // The documents each section is drafted from, chosen as the chat's scope is.
  const [documents, reloadDocuments] = useLoad<DocumentRow[]>(() => api.listDocuments(matterId), [matterId]);
  const recordDocuments = useCallback((ids: string[]) => api.setDraftDocuments(id, ids), [id]);
  const chosenDocuments = view && documents.data ? draftDocumentIds(view.draft, documents.data) : null;
  const choice = useDocumentChoice(chosenDocuments, recordDocuments, documents.data ?? []);
  const draftingWindow = useModelWindow("drafting");
  const run = useDraftRun(id, draft, choice.settled);
  const { states, running } = run;
  const screen = useRef<HTMLElement>(null);
  const exporter = useDraftExport(id, view, states, screen);
  const [deleting, setDeleting] = useState(false);
  const { error: deleteError, run: deleteAction } = useAction();
  // While the window asks before a run: the sections of the lawyer's own text it would replace.
  const [replacing, setReplacing] = useState<DraftSection[] | null>(null);
  // While the window asks before drafting every section again when only some lack a draft.
  const [askingAll, setAskingAll] = useState(false);

  // A run makes the last export's file out of date.
  const startRun = (onlyNotDrafted = false) => {
    exporter.forget();
    void run.start(onlyNotDrafted);
  };
  const sendAnyway = () => {
    exporter.forget();
    void run.sendAnyway();
  };

  const deleteDraft = async () => {
    setDeleting(false);
    await deleteAction(
      async () => {
        await api.deleteDraft(id);
        navigate({ name: "drafts", matterId });
      },
      { busy: false },
    );
  };

  const sections = view?.draft.sections ?? [];
  // The lawyer's own text is never replaced without a word: the run waits for an answer.
  const requestRun = (otherwise: () => void = startRun) => {
    const mine = editedSections(sections, states);
    if (mine.length > 0) setReplacing(mine);
    else otherwise();
  };
  const anyText = [...states.values()].some((s) => s.text !== undefined);
  // While some sections are drafted or the lawyer's own, the default drafts only the others:
  // those failed, stopped or added since, never the lawyer's text.
  const notDrafted = notDraftedSections(sections, states).length;
  const partly = notDrafted > 0 && notDrafted < sections.length;
  const { elsewhere, working, progress } = run;
  const busy = running || elsewhere;
  return (
    <section aria-labelledby="draft-heading" className="draft-screen" ref={screen}>
      <p className="breadcrumb">
        <a href={href({ name: "drafts", matterId })}>← All drafts of the matter</a>
      </p>
      {load.state === "error" && <ErrorMessage text={load.error} onRetry={reload} />}
      {load.state === "loading" && !view && <Loading text="Loading the draft…" />}
      {view && (
        <>
          <header className="page-header">
            <div>
              <p className="eyebrow">Draft</p>
              <PageHeading id="draft-heading">{view.draft.title.trim() === "" ? "(untitled)" : view.draft.title}</PageHeading>
            </div>
            <div className="actions">
              {running && (
                <button type="button" className="button" onClick={run.stop} data-testid="draft-stop">
                  Stop
                </button>
              )}
              {!busy && partly && (
                <button
                  type="button"
                  className="button"
                  // Over the lawyer's own text, the question naming it is the one asked.
                  onClick={() => requestRun(() => setAskingAll(true))}
                  disabled={closed}
                  data-testid="draft-run-all"
                >
                  Redraft all sections
                </button>
              )}
              <button
                type="button"
                className="button button-primary"
                onClick={() => (partly ? startRun(true) : requestRun())}
                disabled={busy || closed}
                aria-describedby={closed ? "draft-closed" : undefined}
                data-testid="draft-run"
              >
                {busy
                  ? "Drafting…"
                  : partly
                    ? `Draft the sections not drafted (${notDrafted})`
                    : anyText
                      ? "Redraft all sections"
                      : "Draft the sections"}
              </button>
              <button type="button" className="button" onClick={exporter.request} disabled={exporter.exporting || running} data-testid="draft-export" data-focus="draft-export">
                {exporter.exporting ? "Exporting…" : "Export to Word"}
              </button>
              <button type="button" className="button button-quiet button-danger-quiet" onClick={() => setDeleting(true)} disabled={running} data-testid="draft-delete">
                Delete draft
              </button>
            </div>
          </header>
          {closed && <ClosedMatterNote id="draft-closed" />}
          {view.documentsLeftOut && (
            <p className="notice notice-warn" data-testid="draft-documents-left-out">
              {view.documentsLeftOut} — a run leaves them out.
            </p>
          )}
          {elsewhere && (
            <p className="notice" role="status" data-testid="draft-progress" data-running="true">
              Drafting: {sections.length - working} of {sections.length} {sections.length === 1 ? "section" : "sections"} done
            </p>
          )}
          {progress && !elsewhere && (
            <p className={`notice${run.anyFailed ? " notice-warn" : ""}`} role="status" data-testid="draft-progress" data-running={running ? "true" : "false"}>
              {progress}
            </p>
          )}
          {running && run.waiting && (
            <p className="notice notice-warn" role="status" data-testid="provider-waiting">
              {run.waiting}
            </p>
          )}
          {run.runError && (
            <ErrorMessage text={run.runError}>
              {isSendAnywayQuestion(run.runError) && (
                <button type="button" className="button" onClick={sendAnyway} disabled={running !== false} data-testid="draft-send-anyway">
                  Send anyway
                </button>
              )}
            </ErrorMessage>
          )}
          {run.stopError && <ErrorMessage text={run.stopError} />}
          {exporter.error && <ErrorMessage text={exporter.error} />}
          {deleteError && <ErrorMessage text={deleteError} />}
          {exporter.exported && (
            <p className="notice notice-ok" role="status" data-testid="draft-exported">
              Saved as <span className="mono">{exporter.exported}</span>
            </p>
          )}
          <BriefEditor draftId={id} brief={view.draft.brief ?? ""} locked={busy} onSaved={reload} />
          <ScopePanel
            documents={documents}
            reloadDocuments={reloadDocuments}
            choice={choice}
            recorded={{ error: null, ready: true, reload }}
            modelWindow={draftingWindow}
            words={documentWords}
          />
          <section className="panel" aria-labelledby="sections-heading">
            <header className="panel-header">
              <h2 id="sections-heading">Sections</h2>
            </header>
            {sections.length === 0 ? (
              <EmptyState
                title="No sections yet"
                text="Add the sections one by one, or run the draft as it is: it is then written as one section following the documents' own structure."
              />
            ) : (
              <ol className="plain-list draft-sections" data-testid="draft-sections">
                {sections.map((s) => (
                  <DraftSectionItem
                    key={`${s.id}-${s.title}-${s.brief}`}
                    draftId={id}
                    section={s}
                    content={states.get(s.id) ?? { sectionId: s.id, state: "pending" }}
                    locked={busy}
                    onChanged={reload}
                  />
                ))}
              </ol>
            )}
            <AddSectionForm draftId={id} locked={busy} onAdded={reload} />
          </section>
          <Outline view={view} />
        </>
      )}
      {replacing && (
        <ConfirmDialog
          title={replacing.length === 1 ? "Replace the text you wrote?" : `Replace the text you wrote in ${replacing.length} sections?`}
          confirmLabel="Redraft all sections"
          danger
          onCancel={() => setReplacing(null)}
          onConfirm={() => {
            setReplacing(null);
            startRun();
          }}
        >
          <p>Redrafting writes every section anew. You wrote the text of {replacing.length === 1 ? "this section" : "these sections"} yourself, and it would be replaced:</p>
          <ul data-testid="edited-sections">
            {replacing.map((s) => (
              <li key={s.id} data-section-id={s.id}>
                {s.title}
              </li>
            ))}
          </ul>
        </ConfirmDialog>
      )}
      {askingAll && (
        <ConfirmDialog
          title="Redraft every section?"
          confirmLabel="Redraft all sections"
          onCancel={() => setAskingAll(false)}
          onConfirm={() => {
            setAskingAll(false);
            requestRun();
          }}
        >
          <p>Every section is written anew and paid for again, the drafted ones too; their text is replaced.</p>
        </ConfirmDialog>
      )}
      {exporter.unresolved && (
        <DraftExportQuestion concerns={exporter.unresolved} onBack={() => exporter.answer(false)} onExport={() => exporter.answer(true)} />
      )}
      {deleting && view && (
        <ConfirmDialog title={`Delete “${view.draft.title}”?`} confirmLabel="Delete draft" danger onCancel={() => setDeleting(false)} onConfirm={deleteDraft}>
          <p>The draft, its sections and their text are deleted. Files exported before stay where they are.</p>
        </ConfirmDialog>
      )}
    </section>
  );
}
