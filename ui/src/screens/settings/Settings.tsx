// Settings: model access (the providers' keys and models, the model of each job, a model's
// proposal of those) and the deployment (tier and corpus mode).

import { useCallback, useId } from "react";
import { api } from "../../api/client";
import type { CorpusMode, DeploymentSettings, ModelTier, ProviderKeyState, RoleAssignment } from "../../api/types";
import { ErrorMessage } from "../../components/ErrorMessage";
import { PageHeading } from "../../components/PageHeading";
import { Loading } from "../../components/States";
import { useAction } from "../../components/useAction";
import { useLoad } from "../../components/useLoad";
import { providerWords, tierWords } from "../../domain/activity";
import { CORPUS_MODES, corpusWords, MODEL_TIERS } from "../../domain/settings";
import { Connectors } from "./Connectors";
import { ProviderCard } from "./ProviderCard";
import { RoleAssignments } from "./RoleAssignments";
import { RoutingProposal } from "./RoutingProposal";
import { useModelLists } from "./modelLists";

function Choice<T extends string>({
  label,
  value,
  options,
  words,
  change,
  testid,
}: {
  label: string;
  value: T;
  options: readonly T[];
  words: (v: string) => string;
  change: (v: T) => Promise<unknown>;
  testid: string;
}) {
  const id = useId();
  // The value being saved is shown until the settings are read again.
  const { busy: saving, error, run } = useAction<T>();
  const onChange = (next: T) => run(() => change(next), { busy: next });
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <select id={id} value={saving === false ? value : saving} aria-busy={saving !== false} onChange={(e) => void onChange(e.target.value as T)} data-testid={testid}>
        {/* A value the program does not know yet is still shown as it is. */}
        {!options.includes(value) && <option value={value}>{words(value)}</option>}
        {options.map((o) => (
          <option key={o} value={o}>
            {words(o)}
          </option>
        ))}
      </select>
      {error && <ErrorMessage text={error} />}
    </div>
  );
}

function Deployment({ settings, reload }: { settings: DeploymentSettings; reload: () => void }) {
  const overall = settings.providerSelection ?? null;
  return (
    <div className="form deployment" data-testid="deployment">
      <Choice<ModelTier>
        label="Tier"
        value={settings.modelTier}
        options={MODEL_TIERS}
        words={tierWords}
        change={(tier) => api.setModelTier(tier).finally(reload)}
        testid="tier-select"
      />
      <Choice<CorpusMode>
        label="Reference corpus"
        value={settings.corpusMode}
        options={CORPUS_MODES}
        words={corpusWords}
        change={(mode) => api.setCorpusMode(mode).finally(reload)}
        testid="corpus-select"
      />
      <dl className="facts">
        <dt>Overall provider</dt>
        <dd data-testid="overall-selection">
          {overall ? (
            <>
              {providerWords(overall.provider)}
              {overall.model !== "" && <span className="mono"> {overall.model}</span>}
            </>
          ) : (
            <span className="muted">None chosen</span>
          )}
        </dd>
      </dl>
    </div>
  );
}

export function SettingsScreen() {
  const [settings, reloadSettings] = useLoad<DeploymentSettings>(() => api.getDeploymentSettings(), []);
  const [keys, reloadKeys] = useLoad<ProviderKeyState[]>(() => api.listProviderKeyStates(), []);
  const [roles, reloadRoles] = useLoad<RoleAssignment[]>(() => api.listModelRoles(), []);
  const models = useModelLists();

  const reloadAll = useCallback(() => {
    reloadSettings();
    reloadKeys();
    reloadRoles();
  }, [reloadSettings, reloadKeys, reloadRoles]);
  // Saving a first key also makes its provider the overall one.
  const onKeyChanged = useCallback(() => reloadAll(), [reloadAll]);
  const onRolesChanged = useCallback(() => {
    reloadSettings();
    reloadRoles();
  }, [reloadSettings, reloadRoles]);

  const busy = settings.state === "loading" || keys.state === "loading" || roles.state === "loading";
  const firstWithKey = keys.data?.find((k) => k.status.status === "set")?.provider ?? "anthropic";

  return (
    <section aria-labelledby="settings-heading">
      <header className="page-header">
        <PageHeading id="settings-heading">Settings</PageHeading>
        <button type="button" className="button" onClick={reloadAll} disabled={busy} data-testid="settings-refresh">
          Refresh
        </button>
      </header>

      <section className="panel" aria-labelledby="model-access-heading" data-testid="model-access">
        <h2 id="model-access-heading">Model access</h2>
        <p className="muted">
          Each provider's key is checked with the provider before it is saved in this computer's secret store, and is
          never shown again.
        </p>
        {keys.state === "error" && <ErrorMessage text={keys.error} onRetry={reloadKeys} />}
        {keys.state === "loading" && !keys.data && <Loading text="Reading the providers' keys…" />}
        {keys.data && (
          <div className="cards provider-cards">
            {keys.data.map((k) => (
              <ProviderCard key={k.provider} provider={k.provider} status={k.status} models={models} onKeyChanged={onKeyChanged} />
            ))}
          </div>
        )}

        <h3 className="subheading" id="jobs-heading">
          Jobs and their models
        </h3>
        {roles.state === "error" && <ErrorMessage text={roles.error} onRetry={reloadRoles} />}
        {roles.state === "loading" && !roles.data && <Loading text="Reading which model each job uses…" />}
        {roles.data && <RoleAssignments roles={roles.data} settings={settings.data} models={models} onChanged={onRolesChanged} />}

        <h3 className="subheading" id="routing-heading">
          Ask a model to choose
        </h3>
        <p className="muted">
          A model of one provider proposes one of that provider's models for each job. Nothing changes until you use a
          proposal.
        </p>
        {/* Offered once the keys are known (or could not be read), starting from a provider that has one. */}
        {(keys.state !== "loading" || keys.data) && (
          <RoutingProposal roles={roles.data ?? []} models={models} defaultProvider={firstWithKey} onTaken={onRolesChanged} />
        )}
      </section>

      <section className="panel" aria-labelledby="deployment-heading">
        <h2 id="deployment-heading">Deployment</h2>
        {settings.state === "error" && <ErrorMessage text={settings.error} onRetry={reloadSettings} />}
        {settings.state === "loading" && !settings.data && <Loading text="Reading the settings…" />}
        {settings.data && <Deployment settings={settings.data} reload={reloadSettings} />}
      </section>

      <Connectors />
    </section>
  );
}
