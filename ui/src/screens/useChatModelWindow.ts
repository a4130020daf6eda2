// The context window of the model chosen for chat, as its provider's model list gives it; null
// while it is asked for, and when the choice or the list does not say.

import { useEffect, useState } from "react";
import { api } from "../api/client";

export function useChatModelWindow(): number | null {
  const [window, setWindow] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const chosen = (await api.listModelRoles()).find((r) => r.role === "conversation");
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
  }, []);
  return window;
}
