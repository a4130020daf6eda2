// The context window of the model chosen for a role, as its provider's model list gives it;
// null while it is asked for, and when the choice or the list does not say.

import { useEffect, useState } from "react";
import { api } from "../api/client";
import type { ModelRole } from "../api/types";

export function useModelWindow(role: ModelRole): number | null {
  const [window, setWindow] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const chosen = (await api.listModelRoles()).find((r) => r.role === role);
        if (!chosen?.provider || !chosen.model) return;
        const model = (await api.listProviderModels(chosen.provider)).find((m) => m.id === chosen.model);
        if (live && model?.contextWindow !== undefined) setWindow(model.contextWindow);
      } catch {
        // Not known: the panel shows the total alone.
      }
    })();
    return () => {
      live = false;
    };
  }, [role]);
  return window;
}

export function useChatModelWindow(): number | null {
  return useModelWindow("conversation");
}
