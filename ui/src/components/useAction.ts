// One action of a screen that calls the backend: what it is doing and the failure it last met,
// the failure shown in the backend's own words.

import { useCallback, useState } from "react";
import { errorText } from "../api/client";

export interface RunOptions<B> {
  /** What the action is doing while the work runs; false runs it without showing busy. */
  busy?: B | false;
  /** Turns the failure's text into the one to show (a key sent is taken out of it). */
  failure?: (text: string) => string;
  /** Stays busy after the work succeeded: the screen is on its way elsewhere. */
  stayBusy?: boolean;
}

export interface Action<B> {
  /** What is being done, or false. */
  busy: B | false;
  error: string | null;
  setError: (text: string | null) => void;
  /**
   * Runs `work` with the error cleared; a failure becomes the error. Resolves true when the
   * work finished, false when it failed; busy ends either way unless asked to stay.
   */
  run: (work: () => Promise<unknown>, options?: RunOptions<B>) => Promise<boolean>;
}

export function useAction<B = true>(): Action<B> {
  const [busy, setBusy] = useState<B | false>(false);
  const [error, setError] = useState<string | null>(null);

  const run = useCallback(async (work: () => Promise<unknown>, options: RunOptions<B> = {}) => {
    const { busy: as = true as B, failure, stayBusy = false } = options;
    setBusy(as);
    setError(null);
    let ok = false;
    try {
      await work();
      ok = true;
    } catch (e) {
      const text = errorText(e);
      setError(failure ? failure(text) : text);
    } finally {
      if (!ok || !stayBusy) setBusy(false);
    }
    return ok;
  }, []);

  return { busy, error, setError, run };
}
