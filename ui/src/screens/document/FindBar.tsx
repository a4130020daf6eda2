// The search box over a document's text, with the count of hits and the steps between them.

import type { FormEvent } from "react";
import type { Find } from "./useFind";

export function FindBar({ find }: { find: Find }) {
  const { needle, setNeedle, found, busy, search, step } = find;
  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    await search();
  };
  return (
    <form className="inline-form" role="search" onSubmit={onSubmit}>
      <label htmlFor="find-in-text" className="visually-hidden">
        Find in the text
      </label>
      <input
        id="find-in-text"
        type="search"
        placeholder="Find in the text"
        value={needle}
        onChange={(e) => setNeedle(e.target.value)}
        data-testid="find-input"
      />
      <button type="submit" className="button button-quiet" disabled={busy} data-testid="find-submit">
        Find
      </button>
      {found && found.matches.length > 0 && (
        <>
          <button type="button" className="button button-quiet" onClick={() => step(-1)} aria-label="Previous match">
            ↑
          </button>
          <button type="button" className="button button-quiet" onClick={() => step(1)} aria-label="Next match" data-testid="find-next">
            ↓
          </button>
        </>
      )}
      {found && (
        <span className="muted find-count" role="status" data-testid="find-count">
          {found.matches.length === 0
            ? "No matches"
            : `${found.current + 1} of ${found.matches.length} ${found.matches.length === 1 ? "match" : "matches"}`}
        </span>
      )}
    </form>
  );
}
