// A citation's quote and its check, as the chat's citations and the Review panel show them. A
// found elided quote that left words out is shown as the document words it, the left-out
// words greyed in place and named beside the check.

import type { PassagePiece } from "../api/types";
import type { QuoteCheck } from "../domain/documents";

export function CheckWords({ check, testid }: { check: QuoteCheck; testid: string }) {
  return (
    <>
      <span className={`verification verification-${check.tone}`} data-testid={testid}>
        {check.words}
      </span>
      {check.leftOut.length > 0 && (
        <span className="left-out-list small" data-testid="left-out">
          left out: {check.leftOut.join("; ")}
        </span>
      )}
    </>
  );
}

export function CitedQuote({ span, passage, check }: { span?: string; passage?: PassagePiece[]; check: QuoteCheck }) {
  if (check.leftOut.length > 0 && passage) {
    return (
      <q className="quote passage" data-testid="citation-passage">
        {passage.map((piece, i) =>
          piece.leftOut ? (
            <span key={i} className="left-out" data-testid="left-out-words">
              {piece.text}
            </span>
          ) : (
            <span key={i}>{piece.text}</span>
          ),
        )}
      </q>
    );
  }
  return span ? <q className="quote">{span}</q> : null;
}
