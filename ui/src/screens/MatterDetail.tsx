import { PageHeading } from "../components/PageHeading";
import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { api, listen } from "../api/client";
import type { DocumentRow, FileEntry, MatterSummary } from "../api/types";
import { focusSoon, marked } from "../components/focus";
import { ErrorMessage } from "../components/ErrorMessage";
import { Loading } from "../components/States";
import { MatterActionButtons, useMatterActions } from "../components/MatterActions";
import { StatusBadge } from "../components/StatusBadge";
import { useLoad } from "../components/useLoad";
import { absoluteTime } from "../domain/activity";
import { fileStates } from "../domain/documents";
import { jurisdictionName } from "../domain/jurisdictions";
import { href, navigate } from "../router";
import { MatterDocuments } from "./MatterDocuments";
import { MatterFolder } from "./MatterFolder";
import { MatterDrafts } from "./MatterDrafts";
import { ReviewRows } from "./ReviewRows";
import { MatterTables } from "./tables/MatterTables";

// The page's routes live in the address's hash, so an in-page link scrolls and moves the focus itself.
function jumpTo(e: MouseEvent<HTMLAnchorElement>, target: string) {
  e.preventDefault();
  const section = document.getElementById(target);
  if (!section) return;
  if (!section.hasAttribute("tabindex")) section.setAttribute("tabindex", "-1");
  section.scrollIntoView?.({ block: "start" });
  section.focus();
}

export function MatterDetail({ id }: { id: string }) {
  const [load, reload] = useLoad<MatterSummary>(() => api.getMatter(id), [id]);
  const pageActions = useRef<HTMLDivElement>(null);
  const actions = useMatterActions((action, _matter, ok) => {
    if (action === "delete" && ok) return navigate({ name: "matters" });
    reload();
    // Close and reopen swap their button; the focus goes to the one that took its place.
    const next = ok ? (action === "close" ? "matter-reopen" : action === "reopen" ? "matter-close" : "matter-delete") : `matter-${action}`;
    focusSoon(() => marked(pageActions.current, next));
  });

  const [documents, reloadDocuments] = useLoad<DocumentRow[]>(() => api.listDocuments(id), [id]);
  const root = load.data?.matter.trustedRoot;
  const [files, reloadFiles] = useLoad<FileEntry[]>(() => api.listMatterFiles(id), [id], [root ?? ""]);
  const states = useMemo(() => fileStates(documents.data ?? [], files.state === "error" ? undefined : files.data), [documents.data, files]);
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
  const closed = summary?.matter.status === "closed";
  return (
    <section aria-labelledby="matter-heading" className={closed ? "matter-closed" : undefined}>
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
              <PageHeading id="matter-heading">{summary.matter.title || "(untitled)"}</PageHeading>
            </div>
            <StatusBadge status={summary.matter.status} />
          </header>
          {closed && (
            <p className="notice closed-notice" data-testid="matter-closed-notice">
              This matter is closed. Its work is kept as it was; reopen it to carry on.
            </p>
          )}
          {actions.error && <ErrorMessage text={actions.error} />}
          <div data-testid="matter-page-actions" ref={pageActions}>
            <MatterActionButtons matter={summary.matter} from="detail" busy={actions.busy === summary.matter.id} onAction={actions.ask} />
          </div>
          {/* The work comes first, and the rest of a big matter's page is a link away. */}
          <nav aria-label="On this page">
            <ul className="matter-work inline-list">
              <li>
                <a href={href({ name: "chat", matterId: id })} data-testid="matter-chat">
                  Chat
                </a>
              </li>
              {[
                ["matter-tables", "Tables"],
                ["matter-drafts", "Drafts"],
                ["matter-review", "Review"],
                ["matter-documents", "Documents"],
                ["matter-folder", "Folder"],
              ].map(([target, label]) => (
                <li key={target}>
                  <a href={`#${target}`} onClick={(e) => jumpTo(e, target)} data-testid={`jump-${target}`}>
                    {label}
                  </a>
                </li>
              ))}
            </ul>
          </nav>
          <MatterTables matterId={id} />
          <MatterDrafts matterId={id} />
          <ReviewRows matterId={id} version={documentsVersion} documents={documents.data ?? []} />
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
            <dt>Details last changed</dt>
            <dd>{absoluteTime(summary.matter.lastActivity)}</dd>
          </dl>
          <div id="matter-folder">
          <MatterFolder
            matter={summary.matter}
            documents={documents.data}
            files={files}
            reloadFiles={reloadFiles}
            onTrusted={reload}
            onAttached={afterDocumentsChange}
          />
          </div>
          <div id="matter-documents">
          <MatterDocuments
            matterId={id}
            load={documents}
            reload={reloadDocuments}
            fileStates={states}
            closed={closed}
            onDetached={() => {
              afterDocumentsChange();
              reloadFiles();
            }}
          />
          </div>
        </>
      )}
      {actions.dialog}
    </section>
  );
}
