// A stand-in for the desktop window's page API: answers commands from a table of handlers.

import { vi } from "vitest";
import type { QlmrBridge } from "../api/client";

export type Handler = (args: Record<string, unknown>) => unknown;

export function installBridge(handlers: Record<string, Handler>) {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    const h = handlers[command];
    if (!h) throw `unknown command ${command}`;
    return h(args);
  });
  const bridge: QlmrBridge = {
    invoke,
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
  };
  window.__QLMR__ = bridge;
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload));
  const calls = (command: string) => invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a);
  return { invoke, emit, calls, listeners };
}
