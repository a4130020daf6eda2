// A choice of the matter's documents as the lawyer ticks it, for the chat's scope and a draft's
// documents alike. Every change is recorded at once, so what is ticked is what the next question
// or run sends: there is no unsaved choice. Changes made while one is being recorded are
// recorded after it, only the newest of them; a question or run waits until all are.

import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../api/client";
import type { Document } from "../api/types";
import { scopeSelection } from "../domain/chat";

export interface DocumentChoice {
  /** The ticked documents; null until the recorded choice has arrived. */
  ticks: ReadonlySet<string> | null;
  /** Ticks these documents, and records the choice, in the matter's order. */
  choose: (next: ReadonlySet<string>) => Promise<void>;
  recording: boolean;
  /** Why the last change could not be recorded; the ticks went back to what is recorded. */
  error: string | null;
  /** Waits for every change to be recorded; the failure's text when the last could not be. */
  settled: () => Promise<string | null>;
}

/**
 * `recorded` is the choice as stored, null while it is read; `record` stores a new one.
 * A recorded choice that arrives anew with the same documents changes no tick.
 */
export function useDocumentChoice(
  recorded: readonly string[] | null,
  record: (ids: string[]) => Promise<unknown>,
  documents: readonly Pick<Document, "id">[],
): DocumentChoice {
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const writer = useRef<{ next: string[] | null; running: Promise<void> | null; recorded: readonly string[] | null; failed: string | null }>({
    next: null,
    running: null,
    recorded: null,
    failed: null,
  });

  const key = recorded === null ? null : recorded.join(",");
  useEffect(() => {
    if (key === null) return;
    const ids = key === "" ? [] : key.split(",");
    writer.current.recorded = ids;
    setChosen(new Set(ids));
  }, [key]);

  const drain = useCallback(async () => {
    const w = writer.current;
    setRecording(true);
    while (w.next) {
      const ids = w.next;
      w.next = null;
      try {
        await record(ids);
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
  }, [record]);

  // Until the recorded choice has been copied, it is what the boxes show: never a moment of
  // clear boxes, nor a first tick made from nothing.
  const held = recorded ? new Set(recorded) : null;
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

  return { ticks, choose, recording, error, settled };
}
