// A matter's trusted folder: choose it with the desktop's folder dialog, list its files,
// attach one or all of them.

import { useEffect, useState } from "react";
import { api, desktop, errorText } from "../api/client";
import type { AttachAllOutcome, Document, FileEntry, Matter } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { EmptyState, Loading } from "../components/States";
import { useLoad } from "../components/useLoad";
import { absoluteTime } from "../domain/activity";
import { attachable, attachAllSummary, fileAttachment, fileKindWords, formatBytes } from "../domain/documents";

const byName = new Intl.Collator("en-GB", { numeric: true, sensitivity: "base" });

function AttachAllResult({ outcome }: { outcome: AttachAllOutcome }) {
  const summary = attachAllSummary(outcome);
  return (
    <div className={`notice notice-${summary.tone}`} role="status" data-testid="attach-all-outcome" data-tone={summary.tone}>
      <p className="notice-title">{summary.headline}</p>
      {summary.details.map((line) => (
        <p key={line}>{line}</p>
      ))}
      {summary.failures.length > 0 && (
        <ul className="failures">
          {summary.failures.map((f, i) => (
            <li key={`${f.sourcePath}-${i}`} data-testid="attach-failure">
              <span className="mono">{f.sourcePath}</span> — <span className="error-text">{f.error}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function MatterFolder({
  matter,
  documents,
  onTrusted,
  onAttached,
}: {
  matter: Matter;
  /** The attached documents, to mark files already attached; undefined while unknown. */
  documents: Document[] | undefined;
  onTrusted: () => void;
  onAttached: () => void;
}) {
  const root = matter.trustedRoot;
  const [files, reloadFiles] = useLoad<FileEntry[]>(() => api.listMatterFiles(matter.id), [matter.id, root ?? ""]);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<AttachAllOutcome | null>(null);

  useEffect(() => setOutcome(null), [root]);

  const run = async (what: string, work: () => Promise<void>) => {
    setError(null);
    setBusy(what);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const chooseFolder = () =>
    run("trust", async () => {
      const path = await desktop.chooseFolder({ title: "Choose the matter's folder", defaultPath: root });
      if (path === null) return;
      await api.trustMatterDirectory(matter.id, path);
      setOutcome(null);
      onTrusted();
      reloadFiles();
    });

  const attachOne = (file: FileEntry) =>
    run(`attach:${file.name}`, async () => {
      setOutcome(null);
      try {
        await api.attachDocument(matter.id, file.name);
      } finally {
        onAttached();
      }
    });

  const attachAll = () =>
    run("attach-all", async () => {
      setOutcome(null);
      try {
        setOutcome(await api.attachAllDocuments(matter.id));
      } finally {
        onAttached();
      }
    });

  const list = files.data ? [...files.data].sort((a, b) => byName.compare(a.name, b.name)) : undefined;

  return (
    <section className="panel" aria-labelledby="folder-heading">
      <header className="panel-header">
        <div>
          <h2 id="folder-heading">Folder</h2>
          <p className={root ? "mono folder-path" : "muted"} data-testid="trusted-folder">
            {root ?? "No folder trusted yet. Quillmere reads this matter's files only from the folder you choose."}
          </p>
        </div>
        <div className="actions">
          <button type="button" className="button" onClick={chooseFolder} disabled={busy !== null} data-testid="trust-folder">
            {busy === "trust" ? "Choosing…" : root ? "Change folder…" : "Choose folder…"}
          </button>
          {root && (
            <button
              type="button"
              className="button button-primary"
              onClick={attachAll}
              disabled={busy !== null || !list}
              data-testid="attach-all"
            >
              {busy === "attach-all" ? "Attaching…" : "Attach all PDF and DOCX files"}
            </button>
          )}
        </div>
      </header>

      {error && <ErrorMessage text={error} />}
      {outcome && <AttachAllResult outcome={outcome} />}
      {files.state === "error" && <ErrorMessage text={files.error} onRetry={reloadFiles} />}
      {root && files.state === "loading" && !list && <Loading text="Reading the folder…" />}
      {root && list && (
        <div data-testid="folder-files" aria-busy={files.state === "loading"}>
          {list.length === 0 ? (
            <EmptyState
              title="The folder holds no files"
              text="Put the matter's PDF and DOCX files in the folder, then refresh."
            >
              <button type="button" className="button" onClick={reloadFiles}>
                Refresh
              </button>
            </EmptyState>
          ) : (
            <table className="table">
              <thead>
                <tr>
                  <th scope="col">Name</th>
                  <th scope="col">Kind</th>
                  <th scope="col" className="num">
                    Size
                  </th>
                  <th scope="col">Modified</th>
                  <th scope="col">
                    <span className="visually-hidden">Actions</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {list.map((file) => {
                  const attachment = fileAttachment(file, documents ?? []);
                  return (
                    <tr key={file.name} data-testid="file-row" data-name={file.name} data-kind={file.kind}>
                      <td className="file-name">{file.name}</td>
                      <td>{fileKindWords(file.kind)}</td>
                      <td className="num">{formatBytes(file.sizeBytes)}</td>
                      <td>
                        <time dateTime={file.modifiedAt}>{absoluteTime(file.modifiedAt)}</time>
                      </td>
                      <td>
                        {attachment === "attached" ? (
                          <span className="muted" data-testid="file-attached">
                            Attached
                          </span>
                        ) : attachment === "changed" ? (
                          <span className="muted" data-testid="file-changed">
                            Not the attached file (its size differs)
                          </span>
                        ) : attachable(file.kind) ? (
                          <button
                            type="button"
                            className="button button-quiet"
                            onClick={() => attachOne(file)}
                            disabled={busy !== null}
                            data-testid="file-attach"
                          >
                            {busy === `attach:${file.name}` ? "Attaching…" : "Attach"}
                          </button>
                        ) : (
                          <span className="muted">Not a PDF or DOCX</span>
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>
      )}
    </section>
  );
}
