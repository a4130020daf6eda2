// Wording for the settings: the providers and their keys, the jobs and where their model comes
// from, the corpus modes and the routing intents.

import type { AssignmentSource, CorpusMode, KeyStatus, ModelInfo, ModelRole, ModelTier, ProviderId, RoutingIntent } from "../api/types";

export const PROVIDERS: readonly ProviderId[] = ["anthropic", "gemini", "openai", "fireworks"];

export const MODEL_TIERS: readonly ModelTier[] = ["desktopByok", "serverManagedSingle", "serverManagedTeam"];

/** The environment variable that may hold a provider's key. */
export function keyVariable(provider: string): string {
  return `${provider.toUpperCase()}_API_KEY`;
}

export interface KeyStateWords {
  tone: "ok" | "warn" | "error";
  label: string;
  detail?: string;
}

/**
 * How a provider's key stands. A key that is set but whose provider's model list failed (the
 * provider refused it, or answered no list) leaves the provider not ready, whatever its source.
 */
export function keyStateWords(provider: string, status: KeyStatus, listFailure?: string): KeyStateWords {
  if (status.status === "set" && (listFailure || status.refused)) {
    return { tone: "error", label: "Set — but not ready", detail: listFailure ?? status.refused };
  }
  switch (status.status) {
    case "set":
      return status.source === "keychain"
        ? { tone: "ok", label: "Set — kept in this computer's secret store" }
        : {
            tone: "ok",
            label: `Set — from the environment variable ${keyVariable(provider)}`,
            detail: "A key saved here is used instead of it.",
          };
    case "notSet":
      return { tone: "warn", label: "Not set" };
    case "unavailable":
      return { tone: "error", label: "Unavailable — the secret store could not be read", detail: status.detail };
    default:
      return { tone: "warn", label: "In an unknown state" };
  }
}

interface JobWords {
  title: string;
  label: string;
}

const JOB_WORDS: Record<ModelRole, JobWords> = {
  conversation: { title: "Chat", label: "answering questions in chat" },
  extraction: { title: "Comparison tables", label: "filling a comparison grid" },
  drafting: { title: "Drafting", label: "writing draft sections" },
  reading: { title: "Reading scans", label: "reading scanned documents" },
  analysis: { title: "Planning", label: "planning multi-step work" },
  review: { title: "Review", label: "judging generated output" },
};

export function jobWords(role: string): JobWords {
  return Object.prototype.hasOwnProperty.call(JOB_WORDS, role) ? JOB_WORDS[role as ModelRole] : { title: role, label: role };
}

const SOURCE_WORDS: Record<AssignmentSource, string> = {
  pinned: "Chosen in settings",
  curated: "Curated choice",
  environment: "From the environment (QUILLMERE_MODEL)",
  providerDefault: "No model chosen",
};

export function sourceWords(source: string): string {
  return Object.prototype.hasOwnProperty.call(SOURCE_WORDS, source) ? SOURCE_WORDS[source as AssignmentSource] : source;
}

export const CORPUS_MODES: readonly CorpusMode[] = ["quillmereCorpus", "bringYourOwn", "none"];

const CORPUS_WORDS: Record<CorpusMode, string> = {
  quillmereCorpus: "Quillmere's reference corpus",
  bringYourOwn: "Your own corpus",
  none: "No reference corpus",
};

export function corpusWords(mode: string): string {
  return Object.prototype.hasOwnProperty.call(CORPUS_WORDS, mode) ? CORPUS_WORDS[mode as CorpusMode] : mode;
}

export const ROUTING_INTENTS: readonly { intent: RoutingIntent; label: string; hint: string }[] = [
  { intent: "powerful", label: "Powerful", hint: "the strongest model for every job" },
  { intent: "balanced", label: "Balanced", hint: "fast where the work is high-volume, strong where it is filed or sent" },
  { intent: "budget", label: "Budget", hint: "the cheapest model that can still do each job" },
];

/** A listed model in a few words: its name, whether it reads images, its context window. */
export function modelFacts(model: ModelInfo): string {
  const facts: string[] = [];
  if (model.displayName && model.displayName !== model.id) facts.push(model.displayName);
  if (model.supportsImageInput === true) facts.push("reads images");
  if (model.supportsTools === true) facts.push("uses tools");
  if (model.contextWindow !== undefined) facts.push(`${model.contextWindow.toLocaleString("en-GB")} tokens`);
  if (model.embedding === true) facts.push("embedding model");
  return facts.join(" · ");
}

const KEY_STAND_IN = "[the key]";

/**
 * A failure text with the key that was just entered taken out: some providers repeat the key
 * they refused, whole or with its middle starred out, and a key is never shown back.
 */
export function withoutKey(text: string, key: string): string {
  if (key.trim() === "") return text;
  let out = text.split(key).join(KEY_STAND_IN);
  const head = key.slice(0, 4);
  if (head.length === 4) {
    // A starred echo: a word starting like the key, with stars in it.
    out = out
      .split(/(\s+)/)
      .map((word) => (word.includes(head) && word.includes("*") ? KEY_STAND_IN : word))
      .join("");
  }
  return out;
}
