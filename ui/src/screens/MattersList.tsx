import { useEffect } from "react";
import { api, listen } from "../api/client";
import type { MatterSummary } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { EmptyState, Loading } from "../components/States";
import { MatterActionButtons, useMatterActions } from "../components/MatterActions";
import { StatusBadge } from "../components/StatusBadge";
import { useLoad } from "../components/useLoad";
import { href } from "../router";

export function MattersList() {
  const [load, reload] = useLoad<MatterSummary[]>(() => api.listMatters(), []);
  const actions = useMatterActions(() => reload());

  useEffect(() => listen("data-ready", () => reload()), [reload]);

  const matters = load.data;
  return (
    <section aria-labelledby="matters-heading">
      <header className="page-header">
        <h1 id="matters-heading">Matters</h1>
        <a className="button button-primary" href={href({ name: "matter-new" })} data-testid="new-matter">
          New matter
        </a>
      </header>

      {actions.error && <ErrorMessage text={actions.error} />}
      {load.state === "error" && <ErrorMessage text={load.error} onRetry={reload} />}
      {load.state === "loading" && !matters && <Loading text="Loading matters…" />}

      {matters && (
        <div data-testid="matters-list" aria-busy={load.state === "loading"}>
          {matters.length === 0 ? (
            <EmptyState
              title="No matters yet"
              text="Open a matter to start gathering its documents, tables and drafts."
            />
          ) : (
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
                  <tr key={matter.id} data-testid="matter-row" data-matter-id={matter.id}>
                    <td className="mono">{matter.matterNumber}</td>
                    <td>
                      <a href={href({ name: "matter", id: matter.id })} data-testid="matter-open">
                        {matter.title || <span className="muted">(untitled)</span>}
                      </a>
                    </td>
                    <td>{matter.client}</td>
                    <td>
                      <StatusBadge status={matter.status} />
                    </td>
                    <td className="num" data-testid="matter-document-count">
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
        </div>
      )}
      {actions.dialog}
    </section>
  );
}
