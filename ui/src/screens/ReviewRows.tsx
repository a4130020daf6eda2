// What a matter's tables and chat hold for review: one collapsed group per table and one for
// the chat, each with its counts, listing the checked quotes (those to review first) and what
// failed.

import { useCallback, useEffect, useRef, useState } from "react";
import { api, listen } from "../api/client";
import type { ChatMessage, DocumentRow, ReviewRow, TabularGrid, TabularTable } from "../api/types";
import { LoadedList } from "../components/LoadedList";
import { CheckWords, CitedQuote } from "../components/CitedQuote";
import { LongText } from "../components/LongText";
import { onRunEnded } from "../components/runEnds";
import { useLatest } from "../components/useLatest";
import { useLoad, type Load } from "../components/useLoad";
import { quoteCheck, reviewCheck } from "../domain/documents";
import { applyReviewCellEvent, chatGroup, followReview, groupSummary, tableGroups, type ChatGroup, type ReviewLive, type TableGroup } from "../domain/review";
import type { CellEvent } from "../domain/tables";
import { href } from "../router";

interface ReviewData {
  rows: ReviewRow[];
  tables: TabularTable[];
  grids: Map<string, TabularGrid>;
  thread: ChatMessage[];
}

/** A read and the count of events heard when it was asked for. */
interface AskedRead {
  data: ReviewData;
  askedAt: number;
}

type Group = TableGroup | ChatGroup;

type Heard = { kind: "cell"; event: CellEvent } | { kind: "answer"; message: ChatMessage };

/** A read of the panel with the events heard since it was asked laid over it. */
interface LiveReview {
  base: AskedRead;
  tables: ReviewLive;
  thread: ChatMessage[];
}

async function readReview(matterId: string): Promise<ReviewData> {
  const [rows, tables, thread] = await Promise.all([api.listReviewRows(matterId), api.listTables(matterId), api.getChatThread(matterId)]);
  const grids = new Map<string, TabularGrid>();
  for (const grid of await Promise.all(tables.map((t) => api.getGrid(t.id)))) grids.set(grid.table.id, grid);
  return { rows, tables, grids, thread };
}

/** One event over the panel, in place; whether it asks for a whole read. */
function hear(at: LiveReview, heard: Heard): boolean {
  if (heard.kind === "cell") {
    const applied = applyReviewCellEvent(at.tables, heard.event);
    return !applied.known || applied.runEnded;
  }
  const { message } = heard;
  const i = at.thread.findIndex((m) => m.id === message.id);
  at.thread = i < 0 ? [...at.thread, message] : at.thread.map((m, j) => (j === i ? message : m));
  // An answer is shown at once; its quotes are checked by the read it asks for.
  return true;
}

/** A backend text as a sentence on its own. */
function sentence(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function CheckedRows({ matterId, rows }: { matterId: string; rows: ReviewRow[] }) {
  return (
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
                {row.citation && (
                  <>
                    <span>
                      [{row.citation.number}] {row.citation.label}
                    </span>
                    <CitedQuote span={row.citation.span} passage={row.passage} check={check} />
                  </>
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
  );
}

function TableReview({ matterId, group, documents }: { matterId: string; group: TableGroup; documents: DocumentRow[] }) {
  const title = (id: string) => documents.find((d) => d.id === id)?.title ?? "(document no longer attached)";
  const nothing = group.checked.length === 0 && group.failed.length === 0;
  return (
    <details className="review-group" data-testid="review-group" data-table-id={group.tableId}>
      <summary data-testid="review-group-summary">{groupSummary(group.name, group, group.failedCells, group.stoppedCells)}</summary>
      <p>
        <a href={href({ name: "table", matterId, id: group.tableId })} data-testid="review-group-open">
          Open the table
        </a>
      </p>
      {nothing && <p className="muted">No quote to check and nothing failed.</p>}
      {group.failed.length > 0 && (
        <ul className="review-failed" aria-label="Failed rows">
          {group.failed.map((f) => (
            <li key={f.documentId} data-testid="review-failed">
              {title(f.documentId)} ({f.cells} {f.cells === 1 ? "cell" : "cells"}): {sentence(f.error)}
            </li>
          ))}
        </ul>
      )}
      {group.checked.length > 0 && <CheckedRows matterId={matterId} rows={group.checked} />}
    </details>
  );
}

function ChatReview({ matterId, group }: { matterId: string; group: ChatGroup }) {
  return (
    <details className="review-group" data-testid="review-group" data-chat="true">
      <summary data-testid="review-group-summary">{groupSummary("Chat", group, group.failed.length)}</summary>
      <p>
        <a href={href({ name: "chat", matterId })} data-testid="review-group-open">
          Open the chat
        </a>
      </p>
      {group.failed.length > 0 && (
        <ul className="review-failed" aria-label="Failed answers">
          {group.failed.map((m) => (
            <li key={m.id} data-testid="review-failed">
              {m.error ? sentence(m.error) : "The answer failed."}
            </li>
          ))}
        </ul>
      )}
      {group.checked.length > 0 && (
        <ul className="review-answers" aria-label="Answers with quotes">
          {group.checked.map((m) => (
            <li key={m.id} data-testid="review-answer">
              <ul className="inline-list">
                {m.citations
                  .filter((c) => c.citation.span?.trim())
                  .map((c, i) => (
                    <li key={i} data-check={quoteCheck(c).tone}>
                      <span>
                        [{c.citation.number}] {c.citation.label}
                      </span>{" "}
                      <CheckWords check={quoteCheck(c)} testid="review-check" />
                    </li>
                  ))}
              </ul>
            </li>
          ))}
        </ul>
      )}
    </details>
  );
}

export function ReviewRows({ matterId, version, documents }: { matterId: string; version: number; documents: DocumentRow[] }) {
  // Every event since the oldest read still wanted: `heard[i]` is event `heardFrom + i`.
  const heard = useRef<Heard[]>([]);
  const heardFrom = useRef(0);
  const [load, reload] = useLoad<AskedRead>(
    async () => {
      const askedAt = heardFrom.current + heard.current.length;
      return { data: await readReview(matterId), askedAt };
    },
    [matterId],
    [version],
  );

  // While a read is on its way, a wish for another only asks for one more read after it.
  const latest = useLatest(load);
  const reading = useRef(false);
  const readAgain = useRef(false);
  const readSoon = useCallback(() => {
    if (reading.current || latest.current.state === "loading") {
      readAgain.current = true;
      return;
    }
    reading.current = true;
    reload();
  }, [latest, reload]);

  // A read that lands is the truth as of when it was asked: the events heard since are laid
  // over it again, so that none is lost; one of them that ends a run, names a table the read
  // did not know or brings a chat answer asks for one more read.
  const live = useRef<LiveReview | null>(null);
  const wantedWhileReading = useRef(false);
  const asked = load.data;
  if (asked && live.current?.base !== asked) {
    const at: LiveReview = { base: asked, tables: followReview(asked.data.grids), thread: asked.data.thread };
    const since = heard.current.slice(Math.max(asked.askedAt - heardFrom.current, 0));
    heard.current = since;
    heardFrom.current = Math.max(asked.askedAt, heardFrom.current);
    for (const h of since) if (hear(at, h)) wantedWhileReading.current = true;
    live.current = at;
  }
  useEffect(() => {
    if (load.state === "loading") return;
    reading.current = false;
    if (readAgain.current || wantedWhileReading.current) {
      readAgain.current = false;
      wantedWhileReading.current = false;
      reading.current = true;
      reload();
    }
  }, [load, reload]);

  // A run ends its cells by the thousand: each event changes its own cell of the panel, and the
  // panel is read whole only once the run's last cell has ended (its quotes are checked then),
  // or the run's command has answered, whose end the events may not have told.
  const [, redraw] = useState(0);
  useEffect(() => {
    const on = (h: Heard) => {
      // Kept until a read asked after it lands; before the first read, kept for it alone.
      heard.current.push(h);
      const at = live.current;
      if (!at) return;
      if (hear(at, h)) readSoon();
      redraw((n) => n + 1);
    };
    const offs = [
      listen("table-cell-started", (payload) => on({ kind: "cell", event: { kind: "started", payload } })),
      listen("table-cell-done", (payload) => on({ kind: "cell", event: { kind: "done", payload } })),
      listen("table-cell-failed", (payload) => on({ kind: "cell", event: { kind: "failed", payload } })),
      listen("chat-completed", ({ message }) => on({ kind: "answer", message })),
      listen("chat-failed", ({ message }) => on({ kind: "answer", message })),
      onRunEnded(readSoon),
    ];
    return () => offs.forEach((off) => off());
  }, [readSoon, latest]);

  const shown = live.current;
  const groups: Group[] | undefined = shown
    ? [
        ...tableGroups(shown.base.data.rows, shown.base.data.tables, shown.tables),
        ...(shown.thread.some((m) => m.role === "assistant") ? [chatGroup(shown.thread)] : []),
      ]
    : undefined;
  const list: Load<Group[]> =
    load.state === "ready" && groups
      ? { state: "ready", data: groups }
      : load.state === "error"
        ? { state: "error", error: load.error, ...(groups ? { data: groups } : {}) }
        : { state: "loading", ...(groups ? { data: groups } : {}) };
  return (
    <section className="panel" aria-labelledby="review-heading" id="matter-review">
      <header className="panel-header">
        <h2 id="review-heading">Review</h2>
      </header>
      <LoadedList
        load={list}
        reload={reload}
        loading="Loading what to review…"
        empty={{ title: "Nothing to review yet", text: "Answers from this matter's tables and chat appear here, grouped, with their citations checked." }}
        testid="review-rows"
      >
        {(items) =>
          items.map((group) =>
            group.kind === "table" ? (
              <TableReview key={group.tableId} matterId={matterId} group={group} documents={documents} />
            ) : (
              <ChatReview key="chat" matterId={matterId} group={group} />
            ),
          )
        }
      </LoadedList>
    </section>
  );
}
