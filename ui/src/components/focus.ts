// Keeping the keyboard focus useful after an action: the element that should have it next
// often appears only once the screen has re-read the backend, so it is looked for a while.
// Screens find such elements by a ref or a data-focus mark within a part they hold a ref to,
// never by a test id, which tests are free to rename.

const LOOK_FOR_MS = 3000;
const EVERY_MS = 50;

/**
 * Focuses the first element found by one of `candidates` (tried in order) as soon as one
 * exists, for up to a few seconds; nothing when the user moved the focus elsewhere meanwhile
 * (the focus is then on something other than the body or what it was at the start).
 */
export function focusSoon(...candidates: (() => HTMLElement | null | undefined)[]): void {
  const start = Date.now();
  const before = document.activeElement;
  const attempt = () => {
    // The page went while it looked (a test's page ends between its steps): nothing to focus.
    if (typeof document === "undefined") return;
    const now = document.activeElement;
    const moved = now !== before && now !== document.body && now !== null && document.contains(now);
    if (moved && before !== null) return;
    for (const find of candidates) {
      const el = find();
      // A control the screen still holds disabled cannot take the focus yet.
      if (el && document.contains(el) && !el.matches(":disabled")) {
        el.focus();
        return;
      }
    }
    if (Date.now() - start < LOOK_FOR_MS) window.setTimeout(attempt, EVERY_MS);
  };
  attempt();
}

/**
 * The element marked `name` inside `within`, the part of the page the caller draws (never the
 * whole page, where another screen's mark could answer); with `data`, the one whose data
 * attributes (named as in the markup, without "data-") hold those values.
 */
export function marked(within: ParentNode | null | undefined, name: string, data: Record<string, string> = {}): HTMLElement | null {
  const attributes = Object.entries(data).map(([key, value]) => `[data-${key}="${value}"]`);
  return within?.querySelector<HTMLElement>(`[data-focus="${name}"]${attributes.join("")}`) ?? null;
}

/** Every element marked `name` inside `within`, in the page's order. */
export function allMarked(within: ParentNode | null | undefined, name: string): HTMLElement[] {
  return Array.from(within?.querySelectorAll<HTMLElement>(`[data-focus="${name}"]`) ?? []);
}
