import { PageHeading } from "../components/PageHeading";
import { api } from "../api/client";
import type { SystemStatus } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { Loading } from "../components/States";
import { useAction } from "../components/useAction";
import { useLoad } from "../components/useLoad";
import { providerWords, tierWords } from "../domain/activity";
import { UpdateCheck } from "./UpdateCheck";

function YesNo({ value, yes = "Yes", no = "No" }: { value: boolean; yes?: string; no?: string }) {
  return <span className={value ? "ok" : "warn"}>{value ? yes : no}</span>;
}

function DataCard({ folder }: { folder: string | undefined }) {
  const { busy: revealing, error, run } = useAction();
  const reveal = () => void run(() => api.revealLogs());
  return (
    <section className="card" aria-labelledby="data-heading">
      <h2 id="data-heading">Data on this computer</h2>
      <p>
        Matters, their history and the logs are kept in{" "}
        {folder ? (
          <span className="mono" data-testid="data-folder">
            {folder}
          </span>
        ) : (
          "the program's data folder"
        )}
        ; the logs in its <span className="mono">logs</span> folder. Your documents stay in the folders you chose for
        your matters.
      </p>
      {error && <ErrorMessage text={error} />}
      <button type="button" className="button" onClick={reveal} disabled={revealing} data-testid="reveal-logs">
        {revealing ? "Opening…" : "Show the logs folder"}
      </button>
    </section>
  );
}

export function SystemStatusScreen() {
  const [load, reload] = useLoad<SystemStatus>(() => api.getSystemStatus(), []);
  const status = load.data;

  return (
    <section aria-labelledby="system-heading">
      <header className="page-header">
        <PageHeading id="system-heading">System</PageHeading>
        <button type="button" className="button" onClick={reload} disabled={load.state === "loading"} data-testid="system-refresh">
          Refresh
        </button>
      </header>
      {load.state === "error" && <ErrorMessage text={load.error} onRetry={reload} />}
      {load.state === "loading" && !status && <Loading text="Reading system status…" />}
      {status && (
        <div className="cards" data-testid="system-status">
          <section className="card" aria-labelledby="storage-heading">
            <h2 id="storage-heading">Storage</h2>
            <dl className="facts">
              <dt>Readable</dt>
              <dd data-testid="storage-readable">
                <YesNo value={status.storage.readable} />
              </dd>
              <dt>Matters</dt>
              <dd>{status.storage.matters}</dd>
              <dt>Documents</dt>
              <dd>{status.storage.documents}</dd>
              <dt>Drafts</dt>
              <dd>{status.storage.drafts}</dd>
              <dt>Comparison tables</dt>
              <dd>{status.storage.tables}</dd>
              <dt>Workflows</dt>
              <dd>{status.storage.workflows}</dd>
              <dt>Events in the log</dt>
              <dd>{status.storage.events}</dd>
            </dl>
            {status.storage.error !== undefined && <ErrorMessage text={status.storage.error} />}
          </section>

          <section className="card" aria-labelledby="ai-heading">
            <h2 id="ai-heading">AI</h2>
            <dl className="facts">
              <dt>Tier</dt>
              <dd>{tierWords(status.ai.tier)}</dd>
              <dt>Provider</dt>
              <dd>{status.ai.provider ? providerWords(status.ai.provider) : <span className="muted">None chosen</span>}</dd>
              <dt>Model</dt>
              <dd className={status.ai.model ? "mono" : undefined}>
                {status.ai.model ?? <span className="muted">None chosen</span>}
              </dd>
              <dt>API key</dt>
              <dd>
                <YesNo value={status.ai.keyPresent} yes="Present" no="Not set" />
              </dd>
              <dt>Ready</dt>
              <dd data-testid="ai-ready">
                <YesNo value={status.ai.ready} />
              </dd>
            </dl>
          </section>

          <DataCard folder={status.dataFolder} />

          <section className="card" aria-labelledby="version-heading">
            <h2 id="version-heading">Application</h2>
            <dl className="facts">
              <dt>Version</dt>
              <dd className="mono" data-testid="app-version">
                {status.version}
              </dd>
            </dl>
            <UpdateCheck version={status.version} />
          </section>
        </div>
      )}
    </section>
  );
}
