// One draft: its brief, its sections with their state in the run, the run with its progress
// (asked first when it would replace text the lawyer wrote), the numbered text as it will be
// exported with the markers still to resolve, and the export to a Word document through the
// desktop's save dialog (asked first while a section has failed or a marker is open).

import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { api, desktop, listen } from "../api/client";
import type { DocumentRow, DraftSection, DraftView, MatterSummary, SectionContent } from "../api/types";
import { ClosedMatterNote, isClosed } from "../components/ClosedMatter";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ErrorMessage } from "../components/ErrorMessage";
import { focusSoon } from "../components/focus";
import { PageHeading } from "../components/PageHeading";
import { EmptyState, Loading } from "../components/States";
import { useAction } from "../components/useAction";
import { useProviderWaiting } from "../components/useProviderWaiting";
import { useLiveRead } from "../components/useLiveRead";
import { useLoad } from "../components/useLoad";
import {
  applyDraftEvent,
  applyRunEvent,
  draftDocumentIds,
  editedSections,
  eventSection,
  exportConcerns,
  exportFileName,
  laidOver,
  noRun,
  notDraftedSections,
  progressWords,
  sectionProblems,
  sectionStates,
  settledRun,
  warningWords,
  type DraftEvent,
  type ExportConcerns,
  type RunProgress,
  type SectionProblems,
} from "../domain/drafts";
import { isSendAnywayQuestion } from "../domain/chat";
import { href, navigate } from "../router";
import { ScopePanel, type ScopeWords } from "./ChatScope";
import { DraftExportQuestion } from "./DraftExportQuestion";
import { DraftSectionItem, SectionFields } from "./DraftSectionItem";
import { useModelWindow } from "./useChatModelWindow";
import { useDocumentChoice } from "./useDocumentChoice";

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

// What the run's events said, over what the read model held when the draft was read.
interface LiveDraft {
  sections: Map<string, SectionContent>;
  run: RunProgress;
}

export function DraftScreen({ matterId, id }: { matterId: string; id: string }) {
  const runningNow = useRef(false);
  // The events win while the run lasts, and the read after it is the truth again.
  const { load, reload, live, setLive } = useLiveRead<DraftView, LiveDraft, DraftEvent>(() => api.getDraftView(id), [id], {
    initial: () => ({ sections: new Map(), run: noRun }),
    listen: (on) => [
      listen("draft-section-started", (payload) => on({ name: "draft-section-started", payload })),
      listen("draft-section-done", (payload) => on({ name: "draft-section-done", payload })),
      listen("draft-section-failed", (payload) => on({ name: "draft-section-failed", payload })),
    ],
    apply: (prev, event) =>
      event.payload.draftId !== id ? prev : { sections: applyDraftEvent(prev.sections, id, event), run: applyRunEvent(prev.run, id, event) },
    // A draft without sections is given one by the run; it is read back to be shown.
    readAgainAfter: (event, read) => event.payload.draftId === id && !read?.draft.sections.some((s) => s.id === eventSection(event)),
    settle: (prev) => (runningNow.current ? prev : { ...prev, sections: new Map() }),
  });
  const view = load.data;
  const run = live.run;
  const [matter] = useLoad<MatterSummary>(() => api.getMatter(matterId), [matterId]);
  const closed = isClosed(matter.data?.matter);
  // The documents each section is drafted from, chosen as the chat's scope is.
  const [documents, reloadDocuments] = useLoad<DocumentRow[]>(() => api.listDocuments(matterId), [matterId]);
  const recordDocuments = useCallback((ids: string[]) => api.setDraftDocuments(id, ids), [id]);
  const chosenDocuments = view && documents.data ? draftDocumentIds(view.draft, documents.data) : null;
  const choice = useDocumentChoice(chosenDocuments, recordDocuments, documents.data ?? []);
  const draftingWindow = useModelWindow("drafting");
  const documentsSettled = choice.settled;
  const { busy: running, error: runError, run: runAction } = useAction();
  // Whether a run started here has ended, and then whether it ended in a failure of its own.
  const [ended, setEnded] = useState<"ok" | "failed" | null>(null);
  const { busy: exporting, error: exportError, run: exportAction } = useAction();
  const [exported, setExported] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const { error: deleteError, run: deleteAction } = useAction();
  // While the window asks before a run: the sections of the lawyer's own text it would replace.
  const [replacing, setReplacing] = useState<DraftSection[] | null>(null);
  // While the window asks before drafting every section again when only some lack a draft.
  const [askingAll, setAskingAll] = useState(false);
  const { error: stopError, run: stopAction } = useAction();
  const { waiting, clear: clearWaiting } = useProviderWaiting(id);
  // While the window asks before an export: what the document would go out without.
  const [unresolved, setUnresolved] = useState<ExportConcerns | null>(null);
  const states = useMemo(
    () => laidOver(view ? sectionStates(view) : new Map<string, SectionContent>(), live.sections),
    [view, live.sections],
  );

  // What the last run asked for, to send it again once the lawyer answers the backend's question.
  const lastOnlyNotDrafted = useRef(false);
  const startRun = useCallback(
    async (onlyNotDrafted = false, sendAnyway = false) => {
      lastOnlyNotDrafted.current = onlyNotDrafted;
      runningNow.current = true;
      setLive((prev) => ({ ...prev, run: noRun }));
      setEnded(null);
      setExported(null);
      // The run takes the documents as recorded: every tick is in first.
      await documentsSettled();
      const ok = await runAction(() => api.runDraft(id, onlyNotDrafted, sendAnyway));
      clearWaiting();
      setEnded(ok ? "ok" : "failed");
      runningNow.current = false;
      void reload();
    },
    [id, reload, runAction, clearWaiting, documentsSettled, setLive],
  );

  const exportDraft = async () => {
    if (!view) return;
    setExported(null);
    // Busy from when a path is chosen: the button keeps its words while the dialog is open.
    const chosen: { path: string | null } = { path: null };
    const asked = await exportAction(
      async () => {
        chosen.path = await desktop.chooseSavePath({
          title: "Export the draft as a Word document",
          // A name alone: the dialog starts among the user's documents, not in the matter's folder.
          defaultPath: exportFileName(view.draft.title),
          filters: [{ name: "Word document", extensions: ["docx"] }],
        });
      },
      { busy: false },
    );
    const path = chosen.path;
    if (asked && path) {
      await exportAction(async () => {
        await api.exportDraft(id, path);
        setExported(path);
      });
    }
    focusSoon(() => document.querySelector<HTMLElement>('[data-focus="draft-export"]'));
  };

  // A failed section or an open marker is never exported without a word.
  const requestExport = () => {
    if (!view) return;
    const concerns = exportConcerns(view.draft.sections, states, view.warnings);
    if (concerns) setUnresolved(concerns);
    else void exportDraft();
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
  const requestRun = () => {
    const mine = editedSections(sections, states);
    if (mine.length > 0) setReplacing(mine);
    else void startRun();
  };
  const anyText = [...states.values()].some((s) => s.text !== undefined);
  // While some sections are drafted or the lawyer's own, the default drafts only the others:
  // those failed, stopped or added since, never the lawyer's text.
  const notDrafted = notDraftedSections(sections, states).length;
  const partly = notDrafted > 0 && notDrafted < sections.length;
  // A section the draft as read shows generating belongs to a live run (the program ends every
  // other at launch) started before this screen opened: it is shown going, its sections counted
  // as their events come, and no second run is started.
  const readStates = view ? sectionStates(view) : new Map<string, SectionContent>();
  const working = sections.filter((s) => states.get(s.id)?.state === "generating").length;
  const elsewhere = !running && working > 0 && sections.some((s) => readStates.get(s.id)?.state === "generating");
  const busy = running || elsewhere;
  // Once ended, the run is counted by the draft as read after it; a run refused as a whole is
  // told by its events alone.
  const progress = progressWords(!running && ended === "ok" ? settledRun(sections.map((s) => s.id), states) : run, running);
  return (
    <section aria-labelledby="draft-heading" className="draft-screen">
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
                <button type="button" className="button" onClick={() => void stopAction(() => api.stopRun(id), { busy: false })} data-testid="draft-stop">
                  Stop
                </button>
              )}
              {!busy && partly && (
                <button
                  type="button"
                  className="button"
                  // Over the lawyer's own text, the question naming it is the one asked.
                  onClick={() => (editedSections(sections, states).length > 0 ? requestRun() : setAskingAll(true))}
                  disabled={closed}
                  data-testid="draft-run-all"
                >
                  Redraft all sections
                </button>
              )}
              <button
                type="button"
                className="button button-primary"
                onClick={() => (partly ? void startRun(true) : requestRun())}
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
              <button type="button" className="button" onClick={requestExport} disabled={exporting || running} data-testid="draft-export" data-focus="draft-export">
                {exporting ? "Exporting…" : "Export to Word"}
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
            <p className={`notice${run.failed.length > 0 ? " notice-warn" : ""}`} role="status" data-testid="draft-progress" data-running={running ? "true" : "false"}>
              {progress}
            </p>
          )}
          {running && waiting && (
            <p className="notice notice-warn" role="status" data-testid="provider-waiting">
              {waiting}
            </p>
          )}
          {runError && (
            <ErrorMessage text={runError}>
              {isSendAnywayQuestion(runError) && (
                <button type="button" className="button" onClick={() => void startRun(lastOnlyNotDrafted.current, true)} disabled={running !== false} data-testid="draft-send-anyway">
                  Send anyway
                </button>
              )}
            </ErrorMessage>
          )}
          {stopError && <ErrorMessage text={stopError} />}
          {exportError && <ErrorMessage text={exportError} />}
          {deleteError && <ErrorMessage text={deleteError} />}
          {exported && (
            <p className="notice notice-ok" role="status" data-testid="draft-exported">
              Saved as <span className="mono">{exported}</span>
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
            void startRun();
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
      {unresolved && (
        <DraftExportQuestion
          concerns={unresolved}
          onBack={() => setUnresolved(null)}
          onExport={() => {
            setUnresolved(null);
            void exportDraft();
          }}
        />
      )}
      {deleting && view && (
        <ConfirmDialog title={`Delete “${view.draft.title}”?`} confirmLabel="Delete draft" danger onCancel={() => setDeleting(false)} onConfirm={deleteDraft}>
          <p>The draft, its sections and their text are deleted. Files exported before stay where they are.</p>
        </ConfirmDialog>
      )}
    </section>
  );
}
