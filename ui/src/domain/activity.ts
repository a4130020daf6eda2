// Wording for the activity feed: kinds in words and times relative to now.

import type { ActivityKind, MatterStatus, ModelTier } from "../api/types";

const KIND_WORDS: Record<ActivityKind, string> = {
  matterCreated: "Matter opened",
  matterEdited: "Matter details edited",
  matterClosed: "Matter closed",
  matterReopened: "Matter reopened",
  matterDeleted: "Matter deleted",
  folderTrusted: "Folder trusted",
  documentAttached: "Document attached",
  documentDetached: "Document detached",
  documentRead: "Document text read",
  documentReadFailed: "Document reading failed",
  draftCreated: "Draft created",
  draftBriefSet: "Draft brief set",
  sectionAdded: "Section added",
  sectionRemoved: "Section removed",
  sectionEdited: "Section edited",
  sectionStarted: "Section drafting started",
  sectionDrafted: "Section drafted",
  sectionFilledIn: "Section text edited",
  sectionFailed: "Section drafting failed",
  sectionStopped: "Section drafting stopped",
  draftDeleted: "Draft deleted",
  draftDocumentsChosen: "Draft documents chosen",
  chatTurn: "Chat turn",
};

export function activityKindWords(kind: string): string {
  return Object.prototype.hasOwnProperty.call(KIND_WORDS, kind)
    ? KIND_WORDS[kind as ActivityKind]
    : kind;
}

/** "page 3", "pages 1–40", "pages 1–3, 5": runs of pages in a row as their ends. */
export function pagesWords(pages: readonly number[]): string {
  const runs: string[] = [];
  for (let i = 0; i < pages.length; ) {
    let j = i;
    while (j + 1 < pages.length && pages[j + 1] === pages[j] + 1) j += 1;
    runs.push(j === i ? `${pages[i]}` : `${pages[i]}–${pages[j]}`);
    i = j + 1;
  }
  return `${pages.length === 1 ? "page" : "pages"} ${runs.join(", ")}`;
}

/** The kind in words, with the pages a scan's reading read: "Document text read — pages 1–40". */
export function activityWords(kind: string, pages?: readonly number[]): string {
  const words = activityKindWords(kind);
  return pages && pages.length > 0 ? `${words} — ${pagesWords(pages)}` : words;
}

const STATUS_WORDS: Record<MatterStatus, string> = {
  active: "Active",
  diligence: "Diligence",
  drafting: "Drafting",
  review: "Review",
  "on-hold": "On hold",
  closed: "Closed",
};

export function statusWords(status: string): string {
  return Object.prototype.hasOwnProperty.call(STATUS_WORDS, status)
    ? STATUS_WORDS[status as MatterStatus]
    : status;
}

const TIER_WORDS: Record<ModelTier, string> = {
  desktopByok: "Desktop — your own provider keys",
  serverManagedSingle: "Server-managed (single user)",
  serverManagedTeam: "Server-managed (team)",
};

export function tierWords(tier: string): string {
  return Object.prototype.hasOwnProperty.call(TIER_WORDS, tier) ? TIER_WORDS[tier as ModelTier] : tier;
}

const PROVIDER_WORDS: Record<string, string> = {
  anthropic: "Anthropic",
  openai: "OpenAI",
  gemini: "Google Gemini",
  fireworks: "Fireworks",
};

export function providerWords(provider: string): string {
  return PROVIDER_WORDS[provider] ?? provider;
}

/**
 * Milliseconds since the epoch for an RFC 3339 instant, or NaN. Fractions beyond
 * milliseconds are cut first, since not every engine parses nine digits.
 */
export function parseInstant(text: string): number {
  const trimmed = text.replace(/(\.\d{3})\d+/, "$1");
  return Date.parse(trimmed);
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function plural(n: number, unit: string): string {
  return `${n} ${unit}${n === 1 ? "" : "s"} ago`;
}

const dateFormat = new Intl.DateTimeFormat("en-GB", {
  day: "numeric",
  month: "short",
  year: "numeric",
  timeZone: "UTC",
});
const dateTimeFormat = new Intl.DateTimeFormat("en-GB", {
  day: "numeric",
  month: "short",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

/** "just now", "5 minutes ago", "yesterday", "3 days ago", then the date. */
export function relativeTime(at: string, now: number = Date.now()): string {
  const t = parseInstant(at);
  if (Number.isNaN(t)) return at;
  const diff = now - t;
  if (diff < 45_000) return "just now";
  if (diff < HOUR) return plural(Math.max(1, Math.floor(diff / MINUTE)), "minute");
  if (diff < DAY) return plural(Math.floor(diff / HOUR), "hour");
  if (diff < 2 * DAY) return "yesterday";
  if (diff < 30 * DAY) return plural(Math.floor(diff / DAY), "day");
  return dateFormat.format(new Date(t));
}

/** Full local date and time, for tooltips and detail fields. */
export function absoluteTime(at: string): string {
  const t = parseInstant(at);
  return Number.isNaN(t) ? at : dateTimeFormat.format(new Date(t));
}
