import { useEffect, useState } from "react";
import { api, listen } from "../api/client";
import type { Document, MatterSummary } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { Loading } from "../components/States";
import { MatterActionButtons, useMatterActions } from "../components/MatterActions";
import { StatusBadge } from "../components/StatusBadge";
import { useLoad } from "../components/useLoad";
import { absoluteTime } from "../domain/activity";
import { jurisdictionName } from "../domain/jurisdictions";
import { href, navigate } from "../router";
import { MatterDocuments } from "./MatterDocuments";
import { MatterFolder } from "./MatterFolder";
import { ReviewRows } from "./ReviewRows";

export function MatterDetail({ id }: { id: string }) {
  const [load, reload] = useLoad<MatterSummary>(() => api.getMatter(id), [id]);
  const actions = useMatterActions((action, _matter, ok) => {
    if (action === "delete" && ok) navigate({ name: "matters" });
    else reload();
  });

  const [documents, reloadDocuments] = useLoad<Document[]>(() => api.listDocuments(id), [id]);
  // Bumped whenever documents change, so the review rows' sources are read anew.
  const [documentsVersion, setDocumentsVersion] = useState(0);
  const afterDocumentsChange = () => {
    reloadDocuments();
    reload();
    setDocumentsVersion((v) => v + 1);
  };

  useEffect(
    () =>
      listen("data-ready", () => {
        reload();
        reloadDocuments();
      }),
    [reload, reloadDocuments],
  );

  const summary = load.data;
  return (
    <section aria-labelledby="matter-heading">
      <p className="breadcrumb">
        <a href={href({ name: "matters" })}>← All matters</a>
      </p>
      {load.state === "error" && <ErrorMessage text={load.error} onRetry={reload} />}
      {load.state === "loading" && !summary && <Loading text="Loading matter…" />}
      {summary && (
        <>
          <header className="page-header">
            <div>
              <p className="eyebrow mono">{summary.matter.matterNumber}</p>
              <h1 id="matter-heading">{summary.matter.title || "(untitled)"}</h1>
            </div>
            <StatusBadge status={summary.matter.status} />
          </header>
          {actions.error && <ErrorMessage text={actions.error} />}
          <MatterActionButtons matter={summary.matter} from="detail" busy={actions.busy === summary.matter.id} onAction={actions.ask} />
          <dl className="facts">
            <dt>Client</dt>
            <dd>{summary.matter.client || <span className="muted">—</span>}</dd>
            <dt>Governing law</dt>
            <dd>
              {jurisdictionName(summary.matter.governingLaw)} <span className="code">{summary.matter.governingLaw}</span>
            </dd>
            <dt>In-scope jurisdictions</dt>
            <dd>
              <ul className="inline-list">
                {summary.matter.jurisdictions.map((code, i) => (
                  <li key={`${code}-${i}`}>
                    {jurisdictionName(code)} <span className="code">{code}</span>
                  </li>
                ))}
              </ul>
            </dd>
            <dt>Documents</dt>
            <dd data-testid="matter-document-count">{summary.documentCount}</dd>
            <dt>Trusted folder</dt>
            <dd className={summary.matter.trustedRoot ? "mono" : "muted"}>{summary.matter.trustedRoot ?? "No folder trusted yet"}</dd>
            <dt>Opened</dt>
            <dd>{absoluteTime(summary.matter.openedOn)}</dd>
            <dt>Last activity</dt>
            <dd>{absoluteTime(summary.matter.lastActivity)}</dd>
          </dl>
          <MatterFolder matter={summary.matter} documents={documents.data} onTrusted={reload} onAttached={afterDocumentsChange} />
          <MatterDocuments matterId={id} load={documents} reload={reloadDocuments} onDetached={afterDocumentsChange} />
          <ReviewRows matterId={id} version={documentsVersion} />
        </>
      )}
      {actions.dialog}
    </section>
  );
}
