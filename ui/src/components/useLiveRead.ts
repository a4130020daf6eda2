// A backend read with what live events said since laid beside it: while a run lasts its events
// are newer than any read, and the read after it is the truth again.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type DependencyList, type Dispatch, type SetStateAction } from "react";
import { useLatest } from "./useLatest";
import { useAwaitedLoad, type Load } from "./useLoad";

export interface LiveEvents<T, L, E> {
  /** The live state before any event. */
  initial: () => L;
  /** Registers the listeners, each handing its event to `on`; gives back their removers. */
  listen: (on: (event: E) => void) => (() => void)[];
  /** The live state after one event. */
  apply: (live: L, event: E) => L;
  /** Whether an event names what the data as read lacks, so that it is read again. */
  readAgainAfter?: (event: E, data: T | undefined) => boolean;
  /** The live state once a read has come; unchanged when not given. */
  settle?: (live: L, data: T) => L;
}

export interface LiveRead<T, L> {
  load: Load<T>;
  /** Reads again; done once the answer is shown (or dropped for a newer read). */
  reload: () => Promise<void>;
  live: L;
  setLive: Dispatch<SetStateAction<L>>;
  /** The live state when the data shown was asked for: the events after it are newer than the data. */
  askedAt: L | undefined;
}

/**
 * Reads as useLoad does (`read` and its `deps` alike) and keeps the live state `events` make.
 * The listeners are registered once; what they call is always the latest given. Each change
 * of the live state is worked out once, as it comes, and not inside React's updater (which may
 * run twice): an `apply` may then change what its state shares in place.
 */
export function useLiveRead<T, L, E>(read: () => Promise<T>, deps: DependencyList, events: LiveEvents<T, L, E>): LiveRead<T, L> {
  const [live, setLiveState] = useState<L>(events.initial);
  const latestLive = useRef(live);
  const setLive = useCallback((action: SetStateAction<L>) => {
    latestLive.current = typeof action === "function" ? (action as (prev: L) => L)(latestLive.current) : action;
    setLiveState(latestLive.current);
  }, []);
  const latestEvents = useLatest(events);
  const latestRead = useLatest(read);
  const [asked, reload] = useAwaitedLoad(
    async () => {
      const askedAt = latestLive.current;
      return { data: await latestRead.current(), askedAt };
    },
    [latestLive, latestRead],
    deps,
  );
  const data = asked.data?.data;
  const latestData = useLatest(data);

  // Before the drawing is shown, so that a read never appears without what it settles.
  useLayoutEffect(() => {
    const settle = latestEvents.current.settle;
    if (data !== undefined && settle) setLive((prev) => settle(prev, data));
  }, [data, latestEvents, setLive]);

  useEffect(() => {
    const offs = latestEvents.current.listen((event) => {
      const { apply, readAgainAfter } = latestEvents.current;
      setLive((prev) => apply(prev, event));
      if (readAgainAfter?.(event, latestData.current)) void reload();
    });
    return () => offs.forEach((off) => off());
  }, [latestEvents, latestData, reload, setLive]);

  const load = { ...asked, data } as Load<T>;
  return { load, reload, live, setLive, askedAt: asked.data?.askedAt };
}
