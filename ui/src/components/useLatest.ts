// A ref that always holds the value of the last drawing: for callbacks handed in as props that
// a listener or a running task calls later, without subscribing anew each time they change.

import { useLayoutEffect, useRef, type MutableRefObject } from "react";

export function useLatest<T>(value: T): Readonly<MutableRefObject<T>> {
  const ref = useRef(value);
  // Set once the drawing is committed; listeners and tasks only run after that.
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
