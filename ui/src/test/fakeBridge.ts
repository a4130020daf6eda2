// A stand-in for the desktop window's page API: answers commands from a table of handlers, one
// for each command a test needs, typed by the client's own map of commands.

import { vi } from "vitest";
import type { Commands, Facilities, QlmrBridge } from "../api/client";

type Answered = Commands & Facilities;
type Named = keyof Answered;

/**
 * A command's handler: its arguments as the client sends them. Its answer is left untyped, as
 * tests answer with what the backend might send, a value the UI does not know yet among it.
 */
export type Handlers = { [K in Named]?: (args: Answered[K]["args"]) => unknown };

export function installBridge(handlers: Handlers) {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    const h = (handlers as Record<string, ((a: unknown) => unknown) | undefined>)[command];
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
  const calls = <K extends Named>(command: K) =>
    invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a as Answered[K]["args"]);
  return { invoke, emit, calls, listeners };
}
