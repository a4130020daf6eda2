import { PageHeading } from "../components/PageHeading";
import { useEffect, useState } from "react";
import { api, errorText } from "../api/client";
import type { ActivityEntry, Matter } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { EmptyState, Loading } from "../components/States";
import { useLoad } from "../components/useLoad";
import { absoluteTime, activityWords, relativeTime } from "../domain/activity";
import { href } from "../router";

interface ActivityData {
  entries: ActivityEntry[];
  /** Matters by id, to name the linked matter; null when the list could not be read. */
  matters: Map<string, Matter> | null;
  mattersError: string | null;
}

async function readActivity(): Promise<ActivityData> {
  const [entries, matters] = await Promise.allSettled([api.listActivity(), api.listMatters()]);
  if (entries.status === "rejected") throw entries.reason;
  return {
    entries: entries.value,
    matters: matters.status === "fulfilled" ? new Map(matters.value.map((s) => [s.matter.id, s.matter])) : null,
    mattersError: matters.status === "rejected" ? errorText(matters.reason) : null,
  };
}

function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = window.setInterval(() => setNow(Date.now()), intervalMs);
    return () => window.clearInterval(t);
  }, [intervalMs]);
  return now;
}

function MatterLink({ matterId, matters }: { matterId: string; matters: Map<string, Matter> | null }) {
  const matter = matters?.get(matterId);
  if (matters && !matter) return <span className="muted">Deleted matter</span>;
  return (
    <a href={href({ name: "matter", id: matterId })}>
      {matter ? `${matter.matterNumber} — ${matter.title}` : "Open matter"}
    </a>
  );
}

export function ActivityList() {
  const [load, reload] = useLoad(readActivity, []);
  const now = useNow(30_000);
  const data = load.data;

  return (
    <section aria-labelledby="activity-heading">
      <header className="page-header">
        <PageHeading id="activity-heading">Activity</PageHeading>
        <button type="button" className="button" onClick={reload} disabled={load.state === "loading"} data-testid="activity-refresh">
          Refresh
        </button>
      </header>
      {load.state === "error" && <ErrorMessage text={load.error} onRetry={reload} />}
      {data?.mattersError && <ErrorMessage text={data.mattersError} />}
      {load.state === "loading" && !data && <Loading text="Loading activity…" />}
      {data &&
        (data.entries.length === 0 ? (
          <EmptyState
            title="Nothing has happened yet"
            text="Changes to matters, documents, drafts and chats appear here, newest first."
          />
        ) : (
          <ol className="activity" data-testid="activity-list">
            {data.entries.map((entry) => (
              <li key={entry.id} className="activity-item" data-testid="activity-row" data-kind={entry.kind}>
                <div className="activity-main">
                  <span className="activity-kind">{activityWords(entry.kind, entry.pages)}</span>
                  {entry.subject !== undefined && <span className="activity-subject">{entry.subject || "(untitled)"}</span>}
                </div>
                <div className="activity-meta">
                  {entry.matterId && <MatterLink matterId={entry.matterId} matters={data.matters} />}
                  <time dateTime={entry.at} title={absoluteTime(entry.at)}>
                    {relativeTime(entry.at, now)}
                  </time>
                </div>
              </li>
            ))}
          </ol>
        ))}
    </section>
  );
}
