// A text that may run to thousands of characters, shown as its first lines with a button that
// opens it whole, so that one long answer never makes a table many screens tall.

import { useState } from "react";

// Texts up to this length are shown whole at once.
export const CLAMP_CHARS = 320;

export function LongText({ text, className, testid }: { text: string; className?: string; testid?: string }) {
  const [open, setOpen] = useState(false);
  const long = text.length > CLAMP_CHARS;
  return (
    <>
      <span className={`${className ?? ""}${long && !open ? " text-clamped" : ""}`} data-testid={testid} data-clamped={long && !open ? "true" : undefined}>
        {text}
      </span>
      {long && (
        <button type="button" className="button button-quiet text-toggle" aria-expanded={open} onClick={() => setOpen(!open)} data-testid="text-toggle">
          {open ? "Show less" : "Show all"}
        </button>
      )}
    </>
  );
}
