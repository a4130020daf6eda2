// Connectors: the remote tool servers the lawyer registers. Each shows its address, whether it
// is switched on and whether a token is stored; a token entered here is sent once and never
// shown again. Listing a server's tools connects to it; a failure shows where and why.

import { useId, useState, type FormEvent } from "react";
import { api } from "../../api/client";
import type { Connector, TokenState } from "../../api/types";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ErrorMessage } from "../../components/ErrorMessage";
import { LoadedList } from "../../components/LoadedList";
import { Loading } from "../../components/States";
import { TextField } from "../../components/TextField";
import { useAction } from "../../components/useAction";
import { useLoad } from "../../components/useLoad";
import { withoutKey } from "../../domain/settings";
import "../tables/tables.css";

const TOKEN_WORDS: Record<TokenState, { label: string; tone: "ok" | "warn" | "error" }> = {
  set: { label: "Token set", tone: "ok" },
  notSet: { label: "No token", tone: "warn" },
  unavailable: { label: "Unavailable — the secret store could not be read", tone: "error" },
};

function tokenWords(state: string) {
  return Object.prototype.hasOwnProperty.call(TOKEN_WORDS, state)
    ? TOKEN_WORDS[state as TokenState]
    : { label: state, tone: "warn" as const };
}

export function Connectors() {
  const [connectors, reload] = useLoad<Connector[]>(() => api.listConnectors(), []);
  return (
    <section className="panel" aria-labelledby="connectors-heading" data-testid="connectors">
      <h2 id="connectors-heading">Connectors</h2>
      <p className="muted">
        Remote tool servers reached over https. A connector's token is kept in this computer's secret store and is never
        shown again.
      </p>
      <LoadedList
        load={connectors}
        reload={reload}
        loading="Reading the connectors…"
        empty={{ title: "No connectors yet", text: "Add a server below by its name and address." }}
      >
        {(list) => (
          <div className="cards connector-cards">
            {list.map((c, i) => (
              <ConnectorCard key={`${c.name}-${i}`} connector={c} onChanged={reload} />
            ))}
          </div>
        )}
      </LoadedList>
      <AddConnector onAdded={reload} />
    </section>
  );
}

type Work = "enabling" | "saving-token" | "deleting-token" | "removing";
type Asking = "remove" | "delete-token" | null;

function ConnectorCard({ connector, onChanged }: { connector: Connector; onChanged: () => void }) {
  const id = useId();
  const [token, setToken] = useState("");
  const [blank, setBlank] = useState(false);
  const change = useAction<Work>();
  // Listing the tools has a failure of its own, shown with the server's address.
  const listing = useAction();
  const [asking, setAsking] = useState<Asking>(null);
  const [done, setDone] = useState<string | null>(null);
  const [tools, setTools] = useState<string[] | null>(null);
  const words = tokenWords(connector.token);
  const name = connector.name;
  const work = change.busy || (listing.busy && "listing");
  const error = change.error;
  const toolsError = listing.error;

  const act = async (kind: Work, step: () => Promise<unknown>, doneText: string | null, secret = "") => {
    setDone(null);
    await change.run(
      async () => {
        await step();
        setDone(doneText);
        onChanged();
      },
      { busy: kind, failure: (text) => withoutKey(text, secret) },
    );
  };

  const saveToken = async (e: FormEvent) => {
    e.preventDefault();
    if (work) return;
    if (token.trim() === "") {
      setBlank(true);
      return;
    }
    setBlank(false);
    const sent = token;
    setToken("");
    await act("saving-token", () => api.setConnectorToken(name, sent), "The token was saved.", sent);
  };

  const listTools = async () => {
    setTools(null);
    await listing.run(async () => setTools(await api.listConnectorTools(name)));
  };

  return (
    <section
      className="card connector-card"
      aria-labelledby={`${id}-name`}
      data-testid="connector-card"
      data-name={name}
      data-enabled={connector.enabled ? "true" : "false"}
    >
      <h3 id={`${id}-name`}>{name}</h3>
      <dl className="facts connector-facts">
        <dt>Address</dt>
        <dd className="mono connector-url" data-testid="connector-url">
          {connector.url}
        </dd>
        <dt>State</dt>
        <dd data-testid="connector-enabled">{connector.enabled ? "Enabled" : "Disabled"}</dd>
        <dt>Token</dt>
        <dd className={`key-${words.tone}`} data-testid="connector-token" data-token={connector.token}>
          {words.label}
          {connector.tokenHeader && <span className="muted small"> — sent in the header {connector.tokenHeader}</span>}
        </dd>
      </dl>

      <form className="key-form" onSubmit={saveToken} noValidate>
        <label htmlFor={`${id}-token`}>{connector.token === "set" ? "Replace the token" : "Token"}</label>
        <div className="key-row">
          <input
            id={`${id}-token`}
            type="password"
            autoComplete="off"
            spellCheck={false}
            value={token}
            onChange={(e) => {
              setToken(e.target.value);
              setBlank(false);
            }}
            aria-invalid={blank ? true : undefined}
            aria-describedby={blank ? `${id}-token-message` : undefined}
            data-testid="connector-token-input"
          />
          <button type="submit" className="button button-primary" disabled={work !== false} data-testid="connector-token-save">
            {work === "saving-token" ? "Saving…" : "Save the token"}
          </button>
        </div>
        {blank && (
          <p id={`${id}-token-message`} className="field-message">
            Paste the token first.
          </p>
        )}
      </form>
      {done && (
        <p className="notice notice-ok small" role="status" data-testid="connector-done">
          {done}
        </p>
      )}
      {error && <ErrorMessage text={error} />}

      <div className="actions">
        <button
          type="button"
          className="button button-quiet"
          disabled={work !== false}
          onClick={() =>
            void act(
              "enabling",
              () => api.setConnectorEnabled(name, !connector.enabled),
              connector.enabled ? "The connector was disabled." : "The connector was enabled.",
            )
          }
          data-testid="connector-toggle"
        >
          {connector.enabled ? "Disable" : "Enable"}
        </button>
        <button type="button" className="button button-quiet" disabled={work !== false} onClick={() => void listTools()} data-testid="connector-tools">
          {work === "listing" ? "Connecting…" : "List its tools"}
        </button>
        {connector.token === "set" && (
          <button
            type="button"
            className="button button-quiet button-danger-quiet"
            disabled={work !== false}
            onClick={() => setAsking("delete-token")}
            data-testid="connector-token-delete"
          >
            Delete the token
          </button>
        )}
        <button
          type="button"
          className="button button-quiet button-danger-quiet"
          disabled={work !== false}
          onClick={() => setAsking("remove")}
          data-testid="connector-remove"
        >
          Remove
        </button>
      </div>

      {work === "listing" && <Loading text={`Connecting to ${connector.url}…`} />}
      {toolsError && (
        <div className="connector-failure" data-testid="connector-tools-error">
          <ErrorMessage text={toolsError}>
            <p className="small">
              Server: <span className="mono">{connector.url}</span>
            </p>
          </ErrorMessage>
        </div>
      )}
      {tools && (
        <div className="model-list" data-testid="connector-tool-list">
          {tools.length === 0 ? (
            <p className="muted small">The server offers no tools.</p>
          ) : (
            <ul className="plain-list">
              {tools.map((t, i) => (
                <li key={`${t}-${i}`} className="mono" data-testid="connector-tool">
                  {t}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}

      {asking === "remove" && (
        <ConfirmDialog
          title={`Remove the connector “${name}”?`}
          confirmLabel="Remove the connector"
          danger
          onConfirm={() => {
            setAsking(null);
            void act("removing", () => api.removeConnector(name), null);
          }}
          onCancel={() => setAsking(null)}
        >
          <p className="mono">{connector.url}</p>
          <p>Its stored token is deleted with it.</p>
        </ConfirmDialog>
      )}
      {asking === "delete-token" && (
        <ConfirmDialog
          title={`Delete the token of “${name}”?`}
          confirmLabel="Delete the token"
          danger
          onConfirm={() => {
            setAsking(null);
            void act("deleting-token", () => api.deleteConnectorToken(name), "The token was deleted.");
          }}
          onCancel={() => setAsking(null)}
        >
          <p>The token is removed from this computer's secret store; the server is then reached without one.</p>
        </ConfirmDialog>
      )}
    </section>
  );
}

function AddConnector({ onAdded }: { onAdded: () => void }) {
  const id = useId();
  const [name, setName] = useState("");
  const [url, setUrl] = useState("https://");
  const [header, setHeader] = useState("");
  const [problems, setProblems] = useState<{ name?: string; url?: string }>({});
  const { busy, error, setError, run } = useAction();

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const found: { name?: string; url?: string } = {};
    if (name.trim() === "") found.name = "Give the connector a name.";
    if (url.trim() === "" || url.trim() === "https://") found.url = "Enter the server's https:// address.";
    setProblems(found);
    setError(null);
    if (found.name || found.url) return;
    await run(async () => {
      await api.addConnector(name, url, header.trim() === "" ? null : header);
      setName("");
      setUrl("https://");
      setHeader("");
      onAdded();
    });
  };

  return (
    <form className="form connector-add" onSubmit={submit} noValidate data-testid="connector-add-form">
      <h3>Add a connector</h3>
      <div className="connector-add-fields">
        <TextField
          id={`${id}-name`}
          label="Name"
          value={name}
          onChange={setName}
          problem={problems.name}
          testid="connector-add-name"
        />
        <TextField
          id={`${id}-url`}
          label="Address"
          className="connector-add-url"
          inputMode="url"
          spellCheck={false}
          value={url}
          onChange={setUrl}
          problem={problems.url}
          testid="connector-add-url"
        />
        <div className="field">
          <label htmlFor={`${id}-header`}>Token header (optional)</label>
          <input
            id={`${id}-header`}
            type="text"
            spellCheck={false}
            value={header}
            onChange={(e) => setHeader(e.target.value)}
            aria-describedby={`${id}-header-hint`}
            data-testid="connector-add-header"
          />
          <p id={`${id}-header-hint`} className="muted small field-hint">
            Left empty, the token is sent as a bearer token.
          </p>
        </div>
      </div>
      {error && <ErrorMessage text={error} />}
      <div className="form-actions">
        <button type="submit" className="button button-primary" disabled={busy} data-testid="connector-add">
          {busy ? "Adding…" : "Add the connector"}
        </button>
      </div>
    </form>
  );
}
