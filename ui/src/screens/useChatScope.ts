// The chat's scope as the lawyer ticks it: the recorded scope, read once, and every change
// recorded at once (see useDocumentChoice).

import { useCallback } from "react";
import { api } from "../api/client";
import type { ChatScope as Scope, Document } from "../api/types";
import { useLoad, type Load } from "../components/useLoad";
import { useDocumentChoice, type DocumentChoice } from "./useDocumentChoice";

export interface ChatScopeState extends DocumentChoice {
  scope: Load<Scope>;
  reloadScope: () => void;
}

export function useChatScope(matterId: string, documents: readonly Pick<Document, "id">[]): ChatScopeState {
  const [scope, reloadScope] = useLoad<Scope>(() => api.getChatScope(matterId), [matterId]);
  const record = useCallback((ids: string[]) => api.setChatScope(matterId, ids), [matterId]);
  const choice = useDocumentChoice(scope.data?.documentIds ?? null, record, documents);
  return { scope, reloadScope, ...choice };
}
