// Loads one backend read and keeps its loading / error / data state; `reload` re-reads.

import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../api/client";

export type Load<T> =
  | { state: "loading"; data?: T }
  | { state: "error"; error: string; data?: T }
  | { state: "ready"; data: T };

export function useLoad<T>(read: () => Promise<T>, deps: unknown[]): [Load<T>, () => void] {
  const [load, setLoad] = useState<Load<T>>({ state: "loading" });
  const generation = useRef(0);
  // The caller names what the read depends on, as for useCallback itself.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const run = useCallback(read, deps);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    setLoad((prev) => ({ state: "loading", data: prev.data }));
    run().then(
      (data) => mine === generation.current && setLoad({ state: "ready", data }),
      (e: unknown) => mine === generation.current && setLoad((prev) => ({ state: "error", error: errorText(e), data: prev.data })),
    );
  }, [run]);

  useEffect(() => {
    reload();
    return () => {
      // A counter, not a node: bumping its latest value drops the reads still on their way.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      generation.current++;
    };
  }, [reload]);

  return [load, reload];
}
