// A draft's run as its screen follows it: the draft as read with the run's events laid over its
// sections, the run started here with its progress and how it ended, and the stop.

import { useCallback, useMemo, useRef, useState, type MutableRefObject } from "react";
import { api, listen } from "../api/client";
import type { DraftView, SectionContent } from "../api/types";
import { useAction } from "../components/useAction";
import { useLiveRead, type LiveRead } from "../components/useLiveRead";
import { useProviderWaiting } from "../components/useProviderWaiting";
import {
  applyDraftEvent,
  applyRunEvent,
  eventSection,
  laidOver,
  noRun,
  progressWords,
  sectionStates,
  settledRun,
  type DraftEvent,
  type RunProgress,
} from "../domain/drafts";

// What the run's events said, over what the read model held when the draft was read.
interface LiveSections {
  sections: Map<string, SectionContent>;
  run: RunProgress;
}

export interface LiveDraft extends LiveRead<DraftView, LiveSections> {
  /** Whether a run started here is going: its events are kept over every read meanwhile. */
  runningNow: MutableRefObject<boolean>;
}

/** The draft as read; the events win while the run lasts, and the read after it is the truth again. */
export function useLiveDraft(id: string): LiveDraft {
  const runningNow = useRef(false);
  const read = useLiveRead<DraftView, LiveSections, DraftEvent>(() => api.getDraftView(id), [id], {
    initial: () => ({ sections: new Map(), run: noRun }),
    listen: (on) => [
      listen("draft-section-started", (payload) => on({ name: "draft-section-started", payload })),
      listen("draft-section-done", (payload) => on({ name: "draft-section-done", payload })),
      listen("draft-section-failed", (payload) => on({ name: "draft-section-failed", payload })),
    ],
    apply: (prev, event) =>
      event.payload.draftId !== id ? prev : { sections: applyDraftEvent(prev.sections, id, event), run: applyRunEvent(prev.run, id, event) },
    // A draft without sections is given one by the run; it is read back to be shown.
    readAgainAfter: (event, view) => event.payload.draftId === id && !view?.draft.sections.some((s) => s.id === eventSection(event)),
    settle: (prev) => (runningNow.current ? prev : { ...prev, sections: new Map() }),
  });
  return { ...read, runningNow };
}

export interface DraftRun {
  /** Each section's state: the draft as read with the run's events over it. */
  states: Map<string, SectionContent>;
  /** A run going that began before the screen opened: its sections show it, and no second starts. */
  elsewhere: boolean;
  /** How many sections are being drafted now. */
  working: number;
  running: boolean;
  /** The progress in words; empty before any run. */
  progress: string;
  anyFailed: boolean;
  runError: string | null;
  stopError: string | null;
  waiting: string | null;
  start: (onlyNotDrafted?: boolean, sendAnyway?: boolean) => Promise<void>;
  /** The last run asked again, once the lawyer answered the backend's question with "send anyway". */
  sendAnyway: () => Promise<void>;
  stop: () => void;
}

/** `beforeRun` is waited for first: the run takes the documents as recorded. */
export function useDraftRun(id: string, draft: LiveDraft, beforeRun: () => Promise<unknown>): DraftRun {
  const { load, reload, live, setLive, runningNow } = draft;
  const view = load.data;
  const { busy: running, error: runError, run: runAction } = useAction();
  // Whether a run started here has ended, and then whether it ended in a failure of its own.
  const [ended, setEnded] = useState<"ok" | "failed" | null>(null);
  const { error: stopError, run: stopAction } = useAction();
  const { waiting, clear: clearWaiting } = useProviderWaiting(id);
  const readStates = useMemo(() => (view ? sectionStates(view) : new Map<string, SectionContent>()), [view]);
  const states = useMemo(() => laidOver(readStates, live.sections), [readStates, live.sections]);

  // What the last run asked for, to send it again once the lawyer answers the backend's question.
  const lastOnlyNotDrafted = useRef(false);
  const start = useCallback(
    async (onlyNotDrafted = false, sendAnyway = false) => {
      lastOnlyNotDrafted.current = onlyNotDrafted;
      runningNow.current = true;
      setLive((prev) => ({ ...prev, run: noRun }));
      setEnded(null);
      await beforeRun();
      const ok = await runAction(() => api.runDraft(id, onlyNotDrafted, sendAnyway));
      clearWaiting();
      setEnded(ok ? "ok" : "failed");
      runningNow.current = false;
      void reload();
    },
    [id, reload, runAction, clearWaiting, beforeRun, setLive, runningNow],
  );

  const sections = view?.draft.sections ?? [];
  // A section the draft as read shows generating belongs to a live run (the program ends every
  // other at launch) started before this screen opened: it is shown going, its sections counted
  // as their events come, and no second run is started.
  const working = sections.filter((s) => states.get(s.id)?.state === "generating").length;
  const elsewhere = !running && working > 0 && sections.some((s) => readStates.get(s.id)?.state === "generating");
  // Once ended, the run is counted by the draft as read after it; a run refused as a whole is
  // told by its events alone.
  const progress = progressWords(!running && ended === "ok" ? settledRun(sections.map((s) => s.id), states) : live.run, running);
  return {
    states,
    elsewhere,
    working,
    running,
    progress,
    anyFailed: live.run.failed.length > 0,
    runError,
    stopError,
    waiting,
    start,
    sendAnyway: () => start(lastOnlyNotDrafted.current, true),
    stop: () => void stopAction(() => api.stopRun(id), { busy: false }),
  };
}
