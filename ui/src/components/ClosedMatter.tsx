import type { Matter } from "../api/types";

/** Why a closed matter's paid work (chat, runs, attaching, reading) is switched off; the backend refuses it in the same words. */
export const CLOSED_MATTER_TEXT = "This matter is closed — reopen it to work on it.";

export function isClosed(matter: Matter | undefined): boolean {
  return matter?.status === "closed";
}

/** Shown beside the controls a closed matter disables; they point at it with aria-describedby. */
export function ClosedMatterNote({ id }: { id: string }) {
  return (
    <p id={id} className="muted small closed-note" data-testid="closed-matter-note">
      {CLOSED_MATTER_TEXT}
    </p>
  );
}
