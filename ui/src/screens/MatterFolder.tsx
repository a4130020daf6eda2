// A matter's trusted folder: choose it with the desktop's folder dialog, list its files
// (read again on Refresh, after attaching and when the window gets the focus back), attach
// one or all of them.

import { useEffect, useRef, useState } from "react";
import { api, desktop } from "../api/client";
import type { AttachAllOutcome, DocumentRow, FileEntry, Matter, SubFolder } from "../api/types";
import { ClosedMatterNote, isClosed } from "../components/ClosedMatter";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ErrorMessage } from "../components/ErrorMessage";
import { allMarked, focusSoon, marked } from "../components/focus";
import { EmptyState, Loading } from "../components/States";
import { useAction } from "../components/useAction";
import { useLoad, type Load } from "../components/useLoad";
import { absoluteTime } from "../domain/activity";
import { attachable, attachAllSummary, fileAttachment, fileKindWords, formatBytes, isBroadFolder, subFoldersLine } from "../domain/documents";

const byName = new Intl.Collator("en-GB", { numeric: true, sensitivity: "base" });

// The folder chosen last, for any matter: where the folder dialog starts for a matter that
// has none yet (without one, the dialog starts in the home folder).
const LAST_FOLDER_KEY = "qlmr.lastFolder";

function lastFolder(): string | undefined {
  try {
    return window.localStorage.getItem(LAST_FOLDER_KEY) ?? undefined;
  } catch {
    return undefined;
  }
}

function rememberFolder(path: string): void {
  try {
    window.localStorage.setItem(LAST_FOLDER_KEY, path);
  } catch {
    // Without storage the dialog starts in the home folder; nothing else depends on it.
  }
}

function AttachAllResult({ outcome }: { outcome: AttachAllOutcome }) {
  const summary = attachAllSummary(outcome);
  return (
    <div
      className={`notice notice-${summary.tone}`}
      role="status"
      tabIndex={-1}
      data-testid="attach-all-outcome"
      data-focus="attach-all-outcome"
      data-tone={summary.tone}
    >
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
  files,
  reloadFiles,
  onTrusted,
  onAttached,
}: {
  matter: Matter;
  /** The attached documents, to mark files already attached; undefined while unknown. */
  documents: DocumentRow[] | undefined;
  files: Load<FileEntry[]>;
  reloadFiles: () => void;
  onTrusted: () => void;
  onAttached: () => void;
}) {
  const root = matter.trustedRoot;
  const action = useAction<string>();
  const { busy, error } = action;
  const [outcome, setOutcome] = useState<AttachAllOutcome | null>(null);
  const [confirmChange, setConfirmChange] = useState(false);
  const panel = useRef<HTMLElement>(null);

  useEffect(() => setOutcome(null), [root]);

  // Files come and go in the folder while the window is elsewhere.
  useEffect(() => {
    if (!root) return;
    const onFocus = () => reloadFiles();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [root, reloadFiles]);

  const run = (what: string, work: () => Promise<void>) => action.run(work, { busy: what });

  const [broad, setBroad] = useState<string | null>(null);

  const trust = (path: string) =>
    run("trust", async () => {
      await api.trustMatterDirectory(matter.id, path);
      rememberFolder(path);
      setOutcome(null);
      onTrusted();
      reloadFiles();
    });

  // Back from the desktop's dialog, the focus returns to the button that opened it.
  const focusChooser = () => focusSoon(() => marked(panel.current, "trust-folder"));

  const chooseFolder = () =>
    run("choose", async () => {
      const path = await desktop.chooseFolder({ title: "Choose the matter's folder", defaultPath: root ?? lastFolder() });
      focusChooser();
      if (path === null) return;
      // A whole disk or home folder is asked about before it is trusted.
      if (isBroadFolder(path)) setBroad(path);
      else void trust(path);
    });

  const attachedCount = documents?.length ?? 0;
  const askChange = () => {
    if (root && attachedCount > 0) setConfirmChange(true);
    else void chooseFolder();
  };

  const fileRow = (name: string) => allMarked(panel.current, "file-row").find((r) => r.dataset.name === name);

  const attachOne = (file: FileEntry) =>
    run(`attach:${file.name}`, async () => {
      setOutcome(null);
      try {
        await api.attachDocument(matter.id, file.name);
      } finally {
        onAttached();
        reloadFiles();
      }
      // Focus goes on to the next file that can be attached, or stays on this file's row.
      const rows = allMarked(panel.current, "file-row");
      const at = rows.findIndex((r) => r.dataset.name === file.name);
      const next = rows.slice(at + 1).find((r) => marked(r, "file-attach"));
      focusSoon(
        () => (next && document.contains(next) ? marked(next, "file-attach") : null),
        () => marked(fileRow(file.name), "file-attached"),
      );
    });

  const attachAll = () =>
    run("attach-all", async () => {
      setOutcome(null);
      try {
        setOutcome(await api.attachAllDocuments(matter.id));
      } finally {
        onAttached();
        reloadFiles();
      }
      focusSoon(() => marked(panel.current, "attach-all-outcome"));
    });

  const list = files.data ? [...files.data].sort((a, b) => byName.compare(a.name, b.name)) : undefined;
  // The list is one level deep: the sub-folders are named, read again with the files.
  const [subFolders] = useLoad<SubFolder[]>(() => (root ? api.listMatterSubfolders(matter.id) : Promise.resolve([])), [matter.id, root], [files.data]);
  const notListed = subFoldersLine([...(subFolders.data ?? [])].sort((a, b) => byName.compare(a.name, b.name)));
  const closed = isClosed(matter);
  const closedNote = closed ? "folder-closed" : undefined;

  return (
    <section className="panel" aria-labelledby="folder-heading" ref={panel}>
      <header className="panel-header">
        <div>
          <h2 id="folder-heading">Folder</h2>
          <p className={root ? "mono folder-path" : "muted"} data-testid="trusted-folder">
            {root ?? "No folder trusted yet. Quillmere reads this matter's files only from the folder you choose."}
          </p>
        </div>
        <div className="actions">
          <button type="button" className="button" onClick={askChange} disabled={busy !== false} data-testid="trust-folder" data-focus="trust-folder">
            {busy === "trust" || busy === "choose" ? "Choosing…" : root ? "Change folder…" : "Choose folder…"}
          </button>
          {root && (
            <button type="button" className="button" onClick={reloadFiles} disabled={files.state === "loading"} data-testid="folder-refresh">
              Refresh
            </button>
          )}
          {root && (
            <button
              type="button"
              className="button button-primary"
              onClick={attachAll}
              disabled={busy !== false || !list || closed}
              aria-describedby={closedNote}
              data-testid="attach-all"
            >
              {busy === "attach-all" ? "Attaching…" : "Attach all PDF and DOCX files"}
            </button>
          )}
          {root && closed && <ClosedMatterNote id="folder-closed" />}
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
                    <tr key={file.name} data-testid="file-row" data-focus="file-row" data-name={file.name} data-kind={file.kind}>
                      <td className="file-name">{file.name}</td>
                      <td className="nowrap">{fileKindWords(file.kind)}</td>
                      <td className="num nowrap">{formatBytes(file.sizeBytes)}</td>
                      <td className="nowrap">
                        <time dateTime={file.modifiedAt}>{absoluteTime(file.modifiedAt)}</time>
                      </td>
                      <td>
                        {attachment === "attached" ? (
                          <span className="muted" tabIndex={-1} data-testid="file-attached" data-focus="file-attached">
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
                            disabled={busy !== false || closed}
                            aria-describedby={closedNote}
                            data-testid="file-attach"
                            data-focus="file-attach"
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
      {root && list && notListed && (
        <div className="notice" data-testid="folder-subfolders">
          <p>{notListed}.</p>
          <p>Only the files in the matter's folder itself are listed and attached: put the files this matter needs in its folder itself.</p>
        </div>
      )}
      {confirmChange && (
        <ConfirmDialog
          title="Change this matter's folder?"
          confirmLabel="Choose another folder…"
          onConfirm={() => {
            setConfirmChange(false);
            void chooseFolder();
          }}
          onCancel={() => setConfirmChange(false)}
        >
          <p>
            {attachedCount === 1 ? "The one attached document stays" : `The ${attachedCount} attached documents stay`} attached,
            with the text already read.
          </p>
          <p>
            From then on each file is read from the new folder, and only where that folder holds a file of the same
            name and size; the others are marked as not in the folder, or changed, until you detach them.
          </p>
        </ConfirmDialog>
      )}
      {broad !== null && (
        <ConfirmDialog
          title="Trust this whole folder?"
          confirmLabel="Trust it anyway"
          danger
          onConfirm={() => {
            const path = broad;
            setBroad(null);
            void trust(path);
          }}
          onCancel={() => setBroad(null)}
        >
          <p>
            <strong className="mono">{broad}</strong>
          </p>
          <p>
            This looks like a home folder or the whole disk, not one matter's folder. Quillmere would list every file
            directly in it and let each be attached. Choose the folder that holds this matter's documents instead,
            unless you mean it.
          </p>
        </ConfirmDialog>
      )}
    </section>
  );
}
