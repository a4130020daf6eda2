// A screen's heading, where the keyboard focus lands after a route change, so that the
// next Tab starts from the new page instead of the old one's last control or the body.

import { useEffect, useRef, type ReactNode } from "react";

// Set when the route changes; the next heading to mount takes it.
// A screen that shows its heading only after a slow read still gets it, within a while.
const FOCUS_WINDOW_MS = 10_000;
let focusWanted = 0;

// Called as the route changes, before the new screen renders: the old screen's heading is
// still in the page then, so the request waits for the new one to mount.
export function requestHeadingFocus(now: number = Date.now()): void {
  focusWanted = now;
}

function takeFocusRequest(now: number = Date.now()): boolean {
  const wanted = focusWanted !== 0 && now - focusWanted < FOCUS_WINDOW_MS;
  focusWanted = 0;
  return wanted;
}

export function PageHeading({ id, children, className }: { id?: string; children: ReactNode; className?: string }) {
  const ref = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (takeFocusRequest()) ref.current?.focus();
  }, []);
  return (
    <h1 ref={ref} id={id} className={className} tabIndex={-1} data-page-heading="">
      {children}
    </h1>
  );
}
