// What a table's cells and a draft's sections share as items of a run.

import type { RunState } from "../api/types";

/** What the backend fails the items of a run with when the lawyer stops it. */
export const STOPPED_ERROR = "stopped";

/** An item the lawyer's Stop left unanswered: their choice, not a failure. */
export function isStopped(item: { state: RunState; error?: string } | undefined): boolean {
  return item?.state === "error" && item.error === STOPPED_ERROR;
}

/** How the backend begins its answer to a reading of a scan that the lawyer stopped. */
export const STOPPED_READING = "stopped — ";

/** A reading of a scan that the lawyer's Stop ended: their choice, said plainly, not a failure. */
export function isStoppedReading(error: string | null | undefined): boolean {
  return error?.startsWith(STOPPED_READING) ?? false;
}
