// A matter's drafts on its page: each opens, and the drafts screen makes a new one.

import { api } from "../api/client";
import type { Draft } from "../api/types";
import { LoadedList } from "../components/LoadedList";
import { useLoad } from "../components/useLoad";
import { href } from "../router";

export function MatterDrafts({ matterId }: { matterId: string }) {
  const [drafts, reload] = useLoad<Draft[]>(() => api.listDrafts(matterId), [matterId]);
  return (
    <section className="panel" aria-labelledby="matter-drafts-heading" id="matter-drafts" data-testid="matter-drafts-panel">
      <div className="panel-header">
        <h2 id="matter-drafts-heading">Drafts</h2>
        <a href={href({ name: "drafts", matterId })} data-testid="matter-drafts">
          All drafts and a new one
        </a>
      </div>
      <LoadedList load={drafts} reload={reload} loading="Loading the drafts…" empty={{ title: "No drafts yet", text: "Start one from the drafts screen." }}>
        {(list) => (
          <ul className="plain-list" data-testid="matter-drafts-list">
            {list.map((d) => (
              <li key={d.id}>
                <a href={href({ name: "draft", matterId, id: d.id })} data-testid="matter-draft-open">
                  {d.title}
                </a>{" "}
                <span className="muted">
                  ({d.sections.length} {d.sections.length === 1 ? "section" : "sections"})
                </span>
              </li>
            ))}
          </ul>
        )}
      </LoadedList>
    </section>
  );
}
