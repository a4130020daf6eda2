// Loads one backend read and keeps its loading / error / data state; `reload` re-reads.

import { useCallback, useEffect, useRef, useState, type DependencyList } from "react";
import { errorText } from "../api/client";
import { useLatest } from "./useLatest";

export type Load<T> =
  | { state: "loading"; data?: T }
  | { state: "error"; error: string; data?: T }
  | { state: "ready"; data: T };

// How many times `deps` changed (compared item by item, as React compares a dependency list).
function useChanges(deps: DependencyList): number {
  const [seen, setSeen] = useState({ deps, changes: 0 });
  const changed = seen.deps.length !== deps.length || seen.deps.some((d, i) => !Object.is(d, deps[i]));
  if (changed) {
    // Adjusted while drawing, so the effect below sees the new count in the same drawing.
    const next = { deps, changes: seen.changes + 1 };
    setSeen(next);
    return next.changes;
  }
  return seen.changes;
}

/**
 * Reads with `read` now and whenever `deps` or `readAgainWhen` change. `deps` name what the read
 * uses, as for useCallback (the lint checks them, this hook being named to it); `readAgainWhen`
 * names what the read does not use but whose change means the backend's answer changed.
 */
export function useLoad<T>(read: () => Promise<T>, deps: DependencyList, readAgainWhen: DependencyList = []): [Load<T>, () => void] {
  const [load, reload] = useAwaitedLoad(read, deps, readAgainWhen);
  return [load, useCallback(() => void reload(), [reload])];
}

/** As useLoad, its `reload` done once the answer is shown (or dropped for a newer read's). */
export function useAwaitedLoad<T>(
  read: () => Promise<T>,
  deps: DependencyList,
  readAgainWhen: DependencyList = [],
): [Load<T>, () => Promise<void>] {
  const [load, setLoad] = useState<Load<T>>({ state: "loading" });
  const generation = useRef(0);
  const latestRead = useLatest(read);
  const changes = useChanges([...deps, ...readAgainWhen]);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    setLoad((prev) => ({ state: "loading", data: prev.data }));
    return latestRead.current().then(
      (data) => void (mine === generation.current && setLoad({ state: "ready", data })),
      (e: unknown) => void (mine === generation.current && setLoad((prev) => ({ state: "error", error: errorText(e), data: prev.data }))),
    );
  }, [latestRead]);
  // A counter, not a node: bumping it drops the reads still on their way.
  const dropPending = useCallback(() => void generation.current++, []);

  useEffect(() => {
    void reload();
    return dropPending;
  }, [changes, reload, dropPending]);

  return [load, reload];
}
