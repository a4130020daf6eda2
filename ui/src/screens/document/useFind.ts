// Find in a document's text: the lawyer's search term, its hits as the backend's matcher finds
// them in the paragraphs, and which hit is the current one.

import { useState } from "react";
import { api } from "../../api/client";
import type { SpanMatch } from "../../api/types";
import { useAction } from "../../components/useAction";
import { firstRun } from "../../domain/passages";

export interface FoundHits {
  needle: string;
  matches: SpanMatch[];
  current: number;
}

/**
 * `texts` are the paragraphs searched; `reveal` brings a hit's first paragraph into view (the
 * text and the file), on a search and on each step.
 */
export function useFind(texts: readonly string[], reveal: (run: number | null) => void) {
  const [needle, setNeedle] = useState("");
  const [found, setFound] = useState<FoundHits | null>(null);
  const { busy, error, setError, run } = useAction();

  const search = async () => {
    if (needle.trim() === "") {
      setFound(null);
      setError(null);
      return;
    }
    await run(async () => {
      const matches = await api.findInRuns(texts, needle);
      setFound({ needle, matches, current: 0 });
      if (matches.length > 0) reveal(firstRun(matches[0]));
    });
  };

  const step = (by: number) => {
    if (!found || found.matches.length === 0) return;
    const current = (found.current + by + found.matches.length) % found.matches.length;
    setFound({ ...found, current });
    reveal(firstRun(found.matches[current]));
  };

  return { needle, setNeedle, found, busy, error, search, step };
}

export type Find = ReturnType<typeof useFind>;
