// One provider: where its key comes from, a field to verify and save a new key, deleting the
// stored key, and the models it offers. A key entered here is sent once and never shown again:
// the field empties as the key leaves it, and a refusal is shown without the key in it.

import { useId, useRef, useState, type FormEvent } from "react";
import { api } from "../../api/client";
import type { KeyStatus } from "../../api/types";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ErrorMessage } from "../../components/ErrorMessage";
import { Loading } from "../../components/States";
import { useAction } from "../../components/useAction";
import { providerWords } from "../../domain/activity";
import { keyStateWords, keyVariable, modelFacts, withoutKey } from "../../domain/settings";
import type { ModelLists } from "./modelLists";

type Work = "saving" | "deleting";

export function ProviderCard({
  provider,
  status,
  models,
  onKeyChanged,
}: {
  provider: string;
  status: KeyStatus;
  models: ModelLists;
  onKeyChanged: (provider: string) => void;
}) {
  const id = useId();
  const name = providerWords(provider);
  const list = models.get(provider);
  const words = keyStateWords(provider, status, list?.state === "error" ? list.error : undefined);
  const [key, setKey] = useState("");
  const [blank, setBlank] = useState(false);
  const { busy: work, error, setError, run } = useAction<Work>();
  const [done, setDone] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [showModels, setShowModels] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const stored = status.status === "set" && status.source === "keychain";

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (work) return;
    setError(null);
    setDone(null);
    if (key.trim() === "") {
      setBlank(true);
      return;
    }
    setBlank(false);
    const sent = key;
    setKey("");
    await run(
      async () => {
        await api.setProviderKey(provider, sent);
        setDone(`The key was accepted by ${name} and saved.`);
        models.forget(provider);
        if (showModels) models.want(provider);
        onKeyChanged(provider);
      },
      { busy: "saving", failure: (text) => withoutKey(text, sent) },
    );
  };

  const remove = async () => {
    setAsking(false);
    setDone(null);
    await run(
      async () => {
        await api.deleteProviderKey(provider);
        setDone("The stored key was deleted.");
        models.forget(provider);
        if (showModels) models.want(provider);
        onKeyChanged(provider);
        // The delete button goes with the key; the field for a new one takes the focus.
        input.current?.focus();
      },
      { busy: "deleting" },
    );
  };

  const toggleModels = () => {
    if (!showModels) models.want(provider);
    setShowModels(!showModels);
  };

  return (
    <section className="card provider-card" aria-labelledby={`${id}-name`} data-testid="provider-card" data-provider={provider}>
      <h3 id={`${id}-name`}>{name}</h3>
      <p
        className={`key-state key-${words.tone}`}
        data-testid="key-state"
        data-status={status.status}
        data-source={status.status === "set" ? status.source : undefined}
        data-ready={words.tone === "ok" ? "true" : "false"}
      >
        {words.label}
      </p>
      {words.detail && (
        <p className="muted small key-detail" data-testid="key-detail">
          {words.detail}
        </p>
      )}

      <form className="key-form" onSubmit={save} noValidate>
        <label htmlFor={`${id}-key`}>{stored ? "Replace the key" : "API key"}</label>
        <div className="key-row">
          <input
            ref={input}
            id={`${id}-key`}
            type="password"
            autoComplete="off"
            spellCheck={false}
            value={key}
            onChange={(e) => {
              setKey(e.target.value);
              setBlank(false);
            }}
            aria-invalid={blank ? true : undefined}
            aria-describedby={blank ? `${id}-key-message` : undefined}
            data-testid="key-input"
          />
          <button type="submit" className="button button-primary" disabled={work !== false} data-testid="key-save">
            {work === "saving" ? "Verifying…" : "Verify and save"}
          </button>
        </div>
        {blank && (
          <p id={`${id}-key-message`} className="field-message">
            Paste the key first.
          </p>
        )}
      </form>
      {work === "saving" && <Loading text={`Checking the key with ${name}…`} />}
      {done && (
        <p className="notice notice-ok small" role="status" data-testid="key-done">
          {done}
        </p>
      )}
      {error && <ErrorMessage text={error} />}

      <div className="actions">
        {stored && (
          <button
            type="button"
            className="button button-quiet button-danger-quiet"
            disabled={work !== false}
            onClick={() => setAsking(true)}
            data-testid="key-delete"
          >
            {work === "deleting" ? "Deleting…" : "Delete the stored key"}
          </button>
        )}
        <button type="button" className="button button-quiet" aria-expanded={showModels} onClick={toggleModels} data-testid="models-toggle">
          {showModels ? "Hide the models" : "Show the models"}
        </button>
      </div>

      {showModels && (
        <div className="model-list" data-testid="model-list">
          {list?.state === "loading" && !list.data && <Loading text={`Reading ${name}'s models…`} />}
          {list?.state === "error" && <ErrorMessage text={list.error} onRetry={() => models.want(provider, true)} />}
          {list?.data && (
            <ul className="plain-list">
              {list.data.map((m) => (
                <li key={m.id} data-testid="model" data-model={m.id}>
                  <span className="mono">{m.id}</span>
                  {modelFacts(m) && <span className="muted small"> — {modelFacts(m)}</span>}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}

      {asking && (
        <ConfirmDialog title={`Delete the stored ${name} key?`} confirmLabel="Delete the key" danger onConfirm={remove} onCancel={() => setAsking(false)}>
          <p>The key is removed from this computer's secret store.</p>
          <p>If {keyVariable(provider)} is set in the environment, that key is used from then on.</p>
        </ConfirmDialog>
      )}
    </section>
  );
}
