// A paragraph's text with its marked passages: the search's hits and a quoted passage. The
// document view and the chat's citations both draw passages with this one component.

import { markedPieces, type MarkRange } from "../domain/passages";

export function HighlightedText({ text, ranges, currentMatch }: { text: string; ranges?: readonly MarkRange[]; currentMatch?: number | null }) {
  const pieces = markedPieces(text, ranges);
  return (
    <>
      {pieces.map((piece, i) =>
        piece.mark ? (
          <mark
            key={i}
            className={`mark-${piece.mark.tone}${piece.mark.tone === "hit" && piece.mark.match === currentMatch ? " mark-current" : ""}`}
            data-testid={`mark-${piece.mark.tone}`}
            data-match={piece.mark.match}
          >
            {piece.text}
          </mark>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
    </>
  );
}
