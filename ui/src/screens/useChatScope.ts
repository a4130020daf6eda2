// The chat's scope as the lawyer ticks it. Every change is recorded at once, so what is ticked
// is what the next question sends: there is no unsaved choice. Changes made while one is being
// recorded are recorded after it, only the newest of them; a question waits until all are.

import { useCallback, useEffect, useRef, useState } from "react";
import { api, errorText } from "../api/client";
import type { ChatScope as Scope, Document } from "../api/types";
import { useLoad, type Load } from "../components/useLoad";
import { scopeSelection } from "../domain/chat";

export interface ChatScopeState {
  scope: Load<Scope>;
  reloadScope: () => void;
  /** The ticked documents; null until the recorded scope has arrived. */
  ticks: ReadonlySet<string> | null;
  /** Ticks these documents, and records the scope, in the matter's order. */
  choose: (next: ReadonlySet<string>) => Promise<void>;
  recording: boolean;
  /** Why the last change could not be recorded; the ticks went back to what is recorded. */
  error: string | null;
  /** Waits for every change to be recorded; the failure's text when the last could not be. */
  settled: () => Promise<string | null>;
}

export function useChatScope(matterId: string, documents: readonly Pick<Document, "id">[]): ChatScopeState {
  const [scope, reloadScope] = useLoad<Scope>(() => api.getChatScope(matterId), [matterId]);
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const writer = useRef<{ next: string[] | null; running: Promise<void> | null; recorded: string[] | null; failed: string | null }>({
    next: null,
    running: null,
    recorded: null,
    failed: null,
  });

  useEffect(() => {
    if (scope.state !== "ready") return;
    writer.current.recorded = scope.data.documentIds;
    setChosen(new Set(scope.data.documentIds));
  }, [scope]);

  const drain = useCallback(async () => {
    const w = writer.current;
    setRecording(true);
    while (w.next) {
      const ids = w.next;
      w.next = null;
      try {
        await api.setChatScope(matterId, ids);
        w.recorded = ids;
        w.failed = null;
      } catch (e) {
        w.failed = errorText(e);
      }
    }
    w.running = null;
    setRecording(false);
    setError(w.failed);
    // What is ticked must be what is recorded.
    if (w.failed && w.recorded) setChosen(new Set(w.recorded));
  }, [matterId]);

  // Until the recorded scope has been copied, it is what the boxes show: never a moment of
  // clear boxes, nor a first tick made from nothing.
  const held = scope.data ? new Set(scope.data.documentIds) : null;
  const ticks = chosen ?? held;

  const choose = useCallback(
    (next: ReadonlySet<string>) => {
      setChosen(new Set(next));
      setError(null);
      const w = writer.current;
      w.next = scopeSelection(documents, next);
      if (!w.running) w.running = drain();
      return w.running;
    },
    [documents, drain],
  );

  const settled = useCallback(async () => {
    while (writer.current.running) await writer.current.running;
    return writer.current.failed;
  }, []);

  return { scope, reloadScope, ticks, choose, recording, error, settled };
}
