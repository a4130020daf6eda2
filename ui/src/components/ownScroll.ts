// Telling a pane's own scrolls from the lawyer's. A pane that scrolls itself (to follow the
// other pane, or to show a passage) claims the place it went to; a scroll event that finds it
// still there is its own, and the first one that finds it elsewhere is the lawyer's and ends
// the claim.

import { useState } from "react";

export class OwnScroll<Place> {
  private claimed: Place | null = null;

  constructor(private readonly same: (a: Place, b: Place) => boolean) {}

  /** The pane's own scroll went to `place`. */
  claim(place: Place): void {
    this.claimed = place;
  }

  release(): void {
    this.claimed = null;
  }

  /** Whether the pane, now at `place`, is where its own scroll took it; if not, the claim ends. */
  isOwn(place: Place): boolean {
    if (this.claimed !== null && this.same(this.claimed, place)) return true;
    this.claimed = null;
    return false;
  }
}

// Scroll positions land within a pixel or so of what was set.
const nearTop = (a: number, b: number) => Math.abs(a - b) < 2;

/** A guard by scroll position (pixels from the top), kept for the component's life. */
export function useOwnScrollTop(): OwnScroll<number> {
  return useState(() => new OwnScroll<number>(nearTop))[0];
}

/** A guard by the page shown at the reading line. */
export function useOwnScrollPage(): OwnScroll<number> {
  return useState(() => new OwnScroll<number>((a, b) => a === b))[0];
}
