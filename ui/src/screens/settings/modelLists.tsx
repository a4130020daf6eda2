// The providers' model lists, read once each when first wanted and shared by the provider
// cards, the job editor and the routing proposal; read again after the provider's key changes.

import { useCallback, useRef, useState } from "react";
import { api, errorText } from "../../api/client";
import type { ModelInfo } from "../../api/types";
import type { Load } from "../../components/useLoad";

export interface ModelLists {
  get(provider: string): Load<ModelInfo[]> | undefined;
  /** Reads the provider's list unless it is read or on its way; `again` reads it anew. */
  want(provider: string, again?: boolean): void;
  /** Drops what is known of the provider's list (its key changed). */
  forget(provider: string): void;
}

export function useModelLists(): ModelLists {
  const [lists, setLists] = useState<Record<string, Load<ModelInfo[]>>>({});
  const known = useRef(lists);
  // A list read before its provider's key changed is not the one to show.
  const generation = useRef<Record<string, number>>({});

  const want = useCallback((provider: string, again = false) => {
    const current = known.current[provider];
    if (!again && current) return;
    const mine = (generation.current[provider] ?? 0) + 1;
    generation.current[provider] = mine;
    const put = (load: Load<ModelInfo[]>) => {
      if (generation.current[provider] !== mine) return;
      // Kept at once as well, so that a second want before the next render reads nothing twice.
      known.current = { ...known.current, [provider]: load };
      setLists(known.current);
    };
    put({ state: "loading", data: current?.data });
    api.listProviderModels(provider).then(
      (data) => put({ state: "ready", data }),
      (e: unknown) => put({ state: "error", error: errorText(e) }),
    );
  }, []);

  const forget = useCallback((provider: string) => {
    generation.current[provider] = (generation.current[provider] ?? 0) + 1;
    const rest = { ...known.current };
    delete rest[provider];
    known.current = rest;
    setLists(rest);
  }, []);

  const get = useCallback((provider: string) => lists[provider], [lists]);
  return { get, want, forget };
}

/**
 * Beside a model field, why the provider's list could not be read: the field still takes any
 * model id, so this is a hint rather than an alert.
 */
export function ListFailure({ text, retry }: { text: string; retry: () => void }) {
  return (
    <p className="small warn list-failure" data-testid="model-list-failure">
      {text}{" "}
      <button type="button" className="button button-quiet" onClick={retry}>
        Read the list again
      </button>
    </p>
  );
}
