// What a busy provider is making the lawyer wait for, as the backend announces it: the words
// of the latest "provider-waiting" for this table, draft or matter, until its wait is over or
// the work it held up goes on.

import { useCallback, useEffect, useState } from "react";
import { listen } from "../api/client";

export function useProviderWaiting(id: string): { waiting: string | null; clear: () => void } {
  const [waiting, setWaiting] = useState<{ text: string; until: number } | null>(null);

  useEffect(
    () =>
      listen("provider-waiting", (payload) => {
        if (payload.id !== id) return;
        setWaiting({ text: payload.text, until: Date.now() + Math.max(payload.seconds, 1) * 1000 });
      }),
    [id],
  );

  useEffect(() => {
    if (!waiting) return;
    const timer = setTimeout(() => setWaiting(null), Math.max(waiting.until - Date.now(), 0));
    return () => clearTimeout(timer);
  }, [waiting]);

  const clear = useCallback(() => setWaiting(null), []);
  return { waiting: waiting?.text ?? null, clear };
}
