// The answers that a matter's comparison tables hold, one row per filled cell.

import { useEffect } from "react";
import { api, listen } from "../api/client";
import type { ReviewRow } from "../api/types";
import { LoadedList } from "../components/LoadedList";
import { CheckWords, CitedQuote } from "../components/CitedQuote";
import { LongText } from "../components/LongText";
import { useLoad } from "../components/useLoad";
import { reviewCheck } from "../domain/documents";
import { href } from "../router";

export function ReviewRows({ matterId, version }: { matterId: string; version: number }) {
  const [load, reload] = useLoad<ReviewRow[]>(() => api.listReviewRows(matterId), [matterId], [version]);

  useEffect(
    () => listen("table-cell-done", () => reload()),
    [reload],
  );

  return (
    <section className="panel" aria-labelledby="review-heading">
      <header className="panel-header">
        <h2 id="review-heading">Review</h2>
      </header>
      <LoadedList
        load={load}
        reload={reload}
        loading="Loading review rows…"
        empty={{ title: "Nothing to review yet", text: "Answers from this matter's comparison tables appear here with their citations." }}
        testid="review-rows"
      >
        {(rows) => (
          <table className="table">
            <thead>
              <tr>
                <th scope="col">Source</th>
                <th scope="col">Question</th>
                <th scope="col">Answer</th>
                <th scope="col">Citation</th>
                <th scope="col">Check</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => {
                const check = reviewCheck(row);
                return (
                  <tr key={row.id} data-testid="review-row" data-verification={row.verification} data-check={check.tone}>
                    <td>
                      {row.documentId ? (
                        <a href={href({ name: "document", matterId, id: row.documentId })} data-testid="review-row-open">
                          {row.source}
                        </a>
                      ) : (
                        row.source
                      )}
                    </td>
                    <td>{row.clause}</td>
                    <td className="prose">
                      <LongText text={row.extractedValue} />
                    </td>
                    <td>
                      {row.citation ? (
                        <>
                          <span>
                            [{row.citation.number}] {row.citation.label}
                          </span>
                          <CitedQuote span={row.citation.span} passage={row.passage} check={check} />
                        </>
                      ) : (
                        <span className="muted">No citation</span>
                      )}
                    </td>
                    <td>
                      <CheckWords check={check} testid="review-check" />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </LoadedList>
    </section>
  );
}
