import type { ReactNode } from "react";
import { ErrorMessage } from "./ErrorMessage";
import { EmptyState, Loading } from "./States";
import type { Load } from "./useLoad";

/**
 * A list read from the backend: its failure with a retry, a line while it is first read, what
 * it will hold while it is empty, and its items once read (kept on screen while read again).
 */
export function LoadedList<T>({
  load,
  reload,
  loading,
  empty,
  testid,
  children,
}: {
  load: Load<T[]>;
  reload: () => void;
  loading: string;
  empty: { title: string; text: ReactNode };
  /** Puts the list, empty or not, in a region of this test id that is busy while read again. */
  testid?: string;
  children: (items: T[]) => ReactNode;
}) {
  const items = load.data;
  const shown = items && (items.length === 0 ? <EmptyState title={empty.title} text={empty.text} /> : children(items));
  return (
    <>
      {load.state === "error" && <ErrorMessage text={load.error} onRetry={reload} />}
      {load.state === "loading" && !items && <Loading text={loading} />}
      {items && testid !== undefined ? (
        <div data-testid={testid} aria-busy={load.state === "loading"}>
          {shown}
        </div>
      ) : (
        shown
      )}
    </>
  );
}
