import { PageHeading } from "../components/PageHeading";
import { useEffect, useRef } from "react";
import { api, listen } from "../api/client";
import type { MatterSummary } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { LoadedList } from "../components/LoadedList";
import { MatterActionButtons, useMatterActions } from "../components/MatterActions";
import { StatusBadge } from "../components/StatusBadge";
import { allMarked, focusSoon, marked } from "../components/focus";
import { useLoad } from "../components/useLoad";
import { href } from "../router";

export function MattersList() {
  const [load, reload] = useLoad<MatterSummary[]>(() => api.listMatters(), []);
  const screen = useRef<HTMLElement>(null);
  const actions = useMatterActions((action, matter, ok) => {
    const rows = allMarked(screen.current, "matter-row");
    const at = rows.findIndex((r) => r.dataset.matterId === matter.id);
    reload();
    const inRow = (id: string | undefined, name: string) => () =>
      id ? marked(marked(screen.current, "matter-row", { "matter-id": id }), name) : null;
    if (action === "delete" && ok) {
      // The row that took the deleted one's place, else the one before, else "New matter".
      const neighbour = rows[at + 1]?.dataset.matterId ?? rows[at - 1]?.dataset.matterId;
      focusSoon(inRow(neighbour, "matter-open"), () => marked(screen.current, "new-matter"));
      return;
    }
    const next = ok ? (action === "close" ? "matter-reopen" : action === "reopen" ? "matter-close" : "matter-delete") : `matter-${action}`;
    focusSoon(inRow(matter.id, next));
  });

  useEffect(() => listen("data-ready", () => reload()), [reload]);

  return (
    <section aria-labelledby="matters-heading" ref={screen}>
      <header className="page-header">
        <PageHeading id="matters-heading">Matters</PageHeading>
        <a className="button button-primary" href={href({ name: "matter-new" })} data-testid="new-matter" data-focus="new-matter">
          New matter
        </a>
      </header>

      {actions.error && <ErrorMessage text={actions.error} />}
      <LoadedList
        load={load}
        reload={reload}
        loading="Loading matters…"
        empty={{ title: "No matters yet", text: "Open a matter to start gathering its documents, tables and drafts." }}
        testid="matters-list"
      >
        {(matters) => (
          <table className="table">
            <thead>
              <tr>
                <th scope="col">Number</th>
                <th scope="col">Title</th>
                <th scope="col">Client</th>
                <th scope="col">Status</th>
                <th scope="col" className="num">
                  Documents
                </th>
                <th scope="col">
                  <span className="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {matters.map(({ matter, documentCount }) => (
                <tr
                  key={matter.id}
                  className={matter.status === "closed" ? "row-closed" : undefined}
                  data-testid="matter-row"
                  data-focus="matter-row"
                  data-matter-id={matter.id}
                >
                  <td className="mono nowrap">{matter.matterNumber}</td>
                  <td>
                    <a href={href({ name: "matter", id: matter.id })} data-testid="matter-open" data-focus="matter-open">
                      {matter.title || <span className="muted">(untitled)</span>}
                    </a>
                  </td>
                  <td>{matter.client}</td>
                  <td className="nowrap">
                    <StatusBadge status={matter.status} />
                  </td>
                  <td className="num nowrap" data-testid="matter-document-count">
                    {documentCount}
                  </td>
                  <td>
                    <MatterActionButtons matter={matter} from="list" compact busy={actions.busy === matter.id} onAction={actions.ask} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </LoadedList>
      {actions.dialog}
    </section>
  );
}
