// A draft as the window shows it: each section's state and text, kept up to date by the run's
// "draft-section-started/-done/-failed" events, the run's progress, and the small checks the
// forms make before the backend judges the rest.

import type { Document, DocumentRow, Draft, DraftSection, DraftView, DraftWarning, RunState, SectionContent } from "../api/types";
import type { Events } from "../api/client";
import { isStopped } from "./runs";

export { isStopped, STOPPED_ERROR } from "./runs";

/** Every section's content by section id; a section without a row is still pending. */
/**
 * The documents a draft's runs draw on: those chosen for it, or, for a draft with no choice
 * recorded, every document whose text layer was read, as the run itself takes them.
 */
export function draftDocumentIds(draft: Pick<Draft, "documentIds">, documents: readonly Pick<Document | DocumentRow, "id" | "extraction">[]): string[] {
  if (draft.documentIds) return [...draft.documentIds];
  return documents.filter((d) => d.extraction?.outcome.type === "text").map((d) => d.id);
}

export function sectionStates(view: DraftView): Map<string, SectionContent> {
  const out = new Map<string, SectionContent>();
  for (const s of view.draft.sections) out.set(s.id, { sectionId: s.id, state: "pending" });
  for (const c of view.sectionsContent) out.set(c.sectionId, c);
  return out;
}

export type DraftEvent =
  | { name: "draft-section-started"; payload: Events["draft-section-started"] }
  | { name: "draft-section-done"; payload: Events["draft-section-done"] }
  | { name: "draft-section-failed"; payload: Events["draft-section-failed"] };

export function eventSection(event: DraftEvent): string {
  return event.name === "draft-section-done" ? event.payload.content.sectionId : event.payload.sectionId;
}

/**
 * A section's run state over what it held: a start or a failure keeps the last text and whether
 * the lawyer wrote it, as the backend does; only a drafted answer replaces them.
 */
function withRunState(earlier: SectionContent | undefined, sectionId: string, state: "generating" | "error", error?: string): SectionContent {
  const next: SectionContent = { sectionId, state };
  if (error !== undefined) next.error = error;
  if (earlier?.text !== undefined) next.text = earlier.text;
  if (earlier?.edited) next.edited = true;
  return next;
}

/** The section states after one event; events of other drafts change nothing. */
export function applyDraftEvent(
  states: ReadonlyMap<string, SectionContent>,
  draftId: string,
  event: DraftEvent,
): Map<string, SectionContent> {
  const next = new Map(states);
  if (event.payload.draftId !== draftId) return next;
  switch (event.name) {
    case "draft-section-started":
      next.set(event.payload.sectionId, withRunState(states.get(event.payload.sectionId), event.payload.sectionId, "generating"));
      break;
    case "draft-section-done":
      next.set(event.payload.content.sectionId, event.payload.content);
      break;
    case "draft-section-failed":
      next.set(
        event.payload.sectionId,
        withRunState(states.get(event.payload.sectionId), event.payload.sectionId, "error", event.payload.error),
      );
      break;
  }
  return next;
}

/**
 * The run's events laid over the draft as read: an event wins, but a start or a failure the
 * page heard of before it knew the section's text keeps the text the read found.
 */
export function laidOver(read: ReadonlyMap<string, SectionContent>, live: ReadonlyMap<string, SectionContent>): Map<string, SectionContent> {
  const merged = new Map(read);
  live.forEach((content, sectionId) => {
    const earlier = read.get(sectionId);
    const keeps = content.text === undefined && (content.state === "generating" || content.state === "error");
    merged.set(sectionId, keeps ? withRunState(earlier, sectionId, content.state as "generating" | "error", content.error) : content);
  });
  return merged;
}


/** One run as its events tell it: the sections it started, and those that have finished or were stopped. */
export interface RunProgress {
  started: string[];
  drafted: string[];
  failed: string[];
  stopped: string[];
}

export const noRun: RunProgress = { started: [], drafted: [], failed: [], stopped: [] };

export function applyRunEvent(run: RunProgress, draftId: string, event: DraftEvent): RunProgress {
  if (event.payload.draftId !== draftId) return run;
  const id = eventSection(event);
  const without = (list: string[]) => list.filter((s) => s !== id);
  const ended = { drafted: without(run.drafted), failed: without(run.failed), stopped: without(run.stopped) };
  switch (event.name) {
    case "draft-section-started":
      return { started: [...without(run.started), id], ...ended };
    case "draft-section-done":
      return { ...run, ...ended, drafted: [...ended.drafted, id] };
    case "draft-section-failed":
      return isStopped({ state: "error", error: event.payload.error })
        ? { ...run, ...ended, stopped: [...ended.stopped, id] }
        : { ...run, ...ended, failed: [...ended.failed, id] };
  }
}

/**
 * After a run has ended, the draft's sections as they now stand, told by the draft as read: a
 * section whose event was lost is counted by its stored state, and one added since the run is
 * counted too, as not finished.
 */
export function settledRun(sectionIds: readonly string[], states: ReadonlyMap<string, SectionContent>): RunProgress {
  const ids = [...sectionIds];
  const stateOf = (id: string) => states.get(id);
  return {
    started: ids,
    drafted: ids.filter((id) => stateOf(id)?.state === "done"),
    failed: ids.filter((id) => stateOf(id)?.state === "error" && !isStopped(stateOf(id))),
    stopped: ids.filter((id) => isStopped(stateOf(id))),
  };
}

/**
 * The sections a run of those not drafted takes: failed, stopped or never drafted, but never
 * one whose text the lawyer wrote, which only a redraft of every section replaces.
 */
export function notDraftedSections(sections: readonly DraftSection[], states: ReadonlyMap<string, SectionContent>): DraftSection[] {
  return sections.filter((s) => {
    const content = states.get(s.id);
    return content?.state !== "done" && !(content?.text !== undefined && content.edited === true);
  });
}

/** The sections, in order, whose text the lawyer wrote and a run over the whole draft would replace. */
export function editedSections(sections: readonly DraftSection[], states: ReadonlyMap<string, SectionContent>): DraftSection[] {
  return sections.filter((s) => {
    // A redraft that failed keeps the lawyer's text, and the next one would still replace it.
    const content = states.get(s.id);
    return content?.text !== undefined && content.edited === true;
  });
}

/** A section not drafted as it stands, and what the document holds of it. */
export interface UnfinishedSection {
  section: DraftSection;
  /** "(the text of an earlier run is kept)", "(the text you wrote is kept)" or "(not drafted — left out)". */
  holds: string;
}

/** What an export would go out with unresolved: sections not drafted as they stand, and open markers. */
export interface ExportConcerns {
  unfinished: UnfinishedSection[];
  markers: DraftWarning[];
}

export const KEPT_EARLIER = "(the text of an earlier run is kept)";
export const KEPT_YOURS = "(the text you wrote is kept)";
export const LEFT_OUT = "(not drafted — left out)";

/** The document carries a section's last text, whatever became of the run after it; one without text is left out. */
export function exportConcerns(
  sections: readonly DraftSection[],
  states: ReadonlyMap<string, SectionContent>,
  warnings: readonly DraftWarning[],
): ExportConcerns | null {
  const unfinished = sections.flatMap((section) => {
    const content = states.get(section.id);
    if (content?.state === "done") return [];
    const holds = content?.text === undefined ? LEFT_OUT : content.edited ? KEPT_YOURS : KEPT_EARLIER;
    return [{ section, holds }];
  });
  return unfinished.length === 0 && warnings.length === 0 ? null : { unfinished, markers: [...warnings] };
}

function count(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** "Drafting 3 sections…", "2 of 3 sections finished", with the failures and the stopped sections counted apart. */
export function progressWords(run: RunProgress, running: boolean): string {
  const total = run.started.length;
  const finished = run.drafted.length + run.failed.length;
  if (total === 0) return running ? "Starting the run…" : "";
  if (finished === 0 && run.stopped.length === 0) return `Drafting ${count(total, "section", "sections")}…`;
  const apart = [
    ...(run.failed.length > 0 ? [`${count(run.failed.length, "section", "sections")} failed`] : []),
    ...(run.stopped.length > 0 ? [`${run.stopped.length} stopped`] : []),
  ];
  return `${finished} of ${count(total, "section", "sections")} finished${apart.length > 0 ? ` — ${apart.join(", ")}` : ""}`;
}

const STATE_WORDS: Record<RunState, string> = {
  pending: "Not drafted yet",
  generating: "Drafting…",
  done: "Drafted",
  error: "Failed",
};

/** The words of a section's state; over an earlier text, a run is a redraft, and the lawyer's own text says so. */
export function sectionStateWords(content: Pick<SectionContent, "state" | "text" | "error" | "edited">): string {
  const { state } = content;
  const hasText = content.text !== undefined;
  if (isStopped(content)) return "Stopped";
  if (state === "done" && content.edited) return "Written by you";
  if (hasText && state === "generating") return "Redrafting…";
  if (hasText && state === "error") return "Redraft failed";
  return Object.prototype.hasOwnProperty.call(STATE_WORDS, state) ? STATE_WORDS[state as RunState] : state;
}

/** The class of a section's state: a stopped section reads as the lawyer's choice, not as a failure. */
export function sectionStateTone(content: Pick<SectionContent, "state" | "error">): string {
  return isStopped(content) ? "stopped" : content.state;
}

/** Why a section's run failed or that it was stopped, and, when it kept an earlier text, that the text shown is that one. */
export function sectionFailureWords(content: SectionContent): string {
  if (isStopped(content)) {
    return content.text !== undefined ? "The redraft was stopped — the text below is the earlier one" : "Stopped before it was drafted";
  }
  if (content.text !== undefined) {
    return `The redraft failed${content.error ? `: ${content.error}` : ""} — the text below is the earlier one`;
  }
  return `Drafting failed${content.error ? `: ${content.error}` : "."}`;
}

const WARNING_WORDS: Record<DraftWarning["kind"], string> = {
  citationNeeded: "Citation needed",
  placeholder: "Placeholder to fill in",
  lawyerToConfirm: "Lawyer to confirm",
};

export function warningWords(kind: string): string {
  return Object.prototype.hasOwnProperty.call(WARNING_WORDS, kind) ? WARNING_WORDS[kind as DraftWarning["kind"]] : kind;
}

export const DRAFT_TITLE_MISSING = "Give the draft a title.";
export const SECTION_TITLE_MISSING = "Give the section a title.";
export const SECTION_BRIEF_MISSING = "Say what the section should cover.";
export const SECTION_TEXT_MISSING = "Write the section's text, or remove the section instead.";

export interface SectionProblems {
  title?: string;
  brief?: string;
}

/** What the section form asks for before it sends; lengths are the backend's to judge. */
export function sectionProblems(title: string, brief: string): SectionProblems {
  return {
    ...(title.trim() === "" ? { title: SECTION_TITLE_MISSING } : {}),
    ...(brief.trim() === "" ? { brief: SECTION_BRIEF_MISSING } : {}),
  };
}

export function draftTitleProblem(title: string): string | null {
  return title.trim() === "" ? DRAFT_TITLE_MISSING : null;
}

export function sectionTextProblem(text: string): string | null {
  return text.trim() === "" ? SECTION_TEXT_MISSING : null;
}

/** The file name the save dialog suggests: the title without what a file name cannot hold. */
export function exportFileName(title: string): string {
  // eslint-disable-next-line no-control-regex
  const name = title.replace(/[\u0000-\u001f\u007f/\\:*?"<>|]+/g, " ").replace(/\s+/g, " ").trim().replace(/^\.+/, "");
  return `${name === "" ? "Draft" : name}.docx`;
}
