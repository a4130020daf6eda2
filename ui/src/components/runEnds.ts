// A table run's end as its command's answer tells it, for what follows the run from its cell
// events elsewhere in the window: the bridge drops events when it falls behind, and the last of
// them may be among those dropped.

type OnRunEnded = (tableId: string) => void;

const listeners = new Set<OnRunEnded>();

export function tellRunEnded(tableId: string): void {
  listeners.forEach((on) => on(tableId));
}

/** Registers `on` for every run's end; gives back its remover. */
export function onRunEnded(on: OnRunEnded): () => void {
  listeners.add(on);
  return () => void listeners.delete(on);
}
