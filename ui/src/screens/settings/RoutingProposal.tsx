// Asks a model of one provider to propose a model of that provider for each job, under a
// preference (powerful, balanced, budget). Nothing changes until the lawyer takes a proposal,
// job by job.

import { useEffect, useId, useState, type FormEvent } from "react";
import { api, errorText } from "../../api/client";
import type { ProposedRoute, RoleAssignment, RoutingIntent } from "../../api/types";
import { ErrorMessage } from "../../components/ErrorMessage";
import { Loading } from "../../components/States";
import { focusSoon } from "../../components/focus";
import { providerWords } from "../../domain/activity";
import { jobWords, PROVIDERS, ROUTING_INTENTS } from "../../domain/settings";
import { ListFailure, type ModelLists } from "./modelLists";

interface Proposal {
  provider: string;
  model: string;
  routes: ProposedRoute[];
}

type Taking = { role: string; state: "saving" } | { role: string; state: "error"; error: string };

function ProposalTable({
  proposal,
  roles,
  onTaken,
}: {
  proposal: Proposal;
  roles: RoleAssignment[];
  onTaken: () => void;
}) {
  const [taking, setTaking] = useState<Taking | null>(null);
  // In use: the job runs on the proposed model of the proposed provider now.
  const inUse = (route: ProposedRoute) =>
    roles.some((r) => r.role === route.role && r.provider === proposal.provider && r.model === route.model);

  const take = async (route: ProposedRoute) => {
    setTaking({ role: route.role, state: "saving" });
    const row = (role: string) => document.querySelector<HTMLElement>(`[data-testid="route-row"][data-role="${role}"]`);
    try {
      await api.setRoleSelection(route.role, { provider: proposal.provider, model: route.model });
      setTaking(null);
      onTaken();
      // The button gives way to "In use": the focus goes to the next job still to take, or stays on this row.
      const later = proposal.routes.slice(proposal.routes.indexOf(route) + 1).map((r) => r.role);
      focusSoon(
        ...later.map((role) => () => row(role)?.querySelector<HTMLElement>('[data-testid="route-take"]')),
        () => row(route.role)?.querySelector<HTMLElement>('[data-testid="route-in-use"]'),
      );
    } catch (err) {
      setTaking({ role: route.role, state: "error", error: errorText(err) });
      focusSoon(() => row(route.role)?.querySelector<HTMLElement>('[data-testid="route-take"]'));
    }
  };

  if (proposal.routes.length === 0) {
    return (
      <p className="notice notice-warn" role="status" data-testid="routing-empty">
        {proposal.model} proposed nothing that fits {providerWords(proposal.provider)}'s models. Ask again, or ask
        another model.
      </p>
    );
  }
  return (
    <table className="table" data-testid="routing-proposal">
      <thead>
        <tr>
          <th scope="col">Job</th>
          <th scope="col">Proposed model</th>
          <th scope="col">Why</th>
          <th scope="col">
            <span className="visually-hidden">Actions</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {proposal.routes.map((route) => {
          const mine = taking?.role === route.role ? taking : null;
          return (
            <tr key={route.role} data-testid="route-row" data-role={route.role} data-model={route.model}>
              <td>{jobWords(route.role).title}</td>
              <td className="mono">{route.model}</td>
              <td>
                {route.reason || <span className="muted">No reason given</span>}
                {mine?.state === "error" && <ErrorMessage text={mine.error} />}
              </td>
              <td className="num">
                {inUse(route) ? (
                  <span className="ok" tabIndex={-1} data-testid="route-in-use">
                    In use
                  </span>
                ) : (
                  <button
                    type="button"
                    className="button"
                    disabled={taking?.state === "saving"}
                    onClick={() => void take(route)}
                    data-testid="route-take"
                  >
                    {mine?.state === "saving" ? "Saving…" : "Use for this job"}
                  </button>
                )}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export function RoutingProposal({
  roles,
  models,
  defaultProvider,
  onTaken,
}: {
  roles: RoleAssignment[];
  models: ModelLists;
  defaultProvider: string;
  onTaken: () => void;
}) {
  const id = useId();
  const [provider, setProvider] = useState(defaultProvider);
  const [model, setModel] = useState("");
  const [intent, setIntent] = useState<RoutingIntent>("balanced");
  const [blank, setBlank] = useState(false);
  const [asking, setAsking] = useState<{ provider: string; model: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [proposal, setProposal] = useState<Proposal | null>(null);
  const list = models.get(provider);
  const { want } = models;

  // Read again once forgotten, after the provider's key changed.
  useEffect(() => {
    if (!list) want(provider);
  }, [want, provider, list]);

  const ask = async (e: FormEvent) => {
    e.preventDefault();
    if (asking) return;
    if (model.trim() === "") {
      setBlank(true);
      return;
    }
    const asked = { provider, model };
    setAsking(asked);
    setError(null);
    setProposal(null);
    try {
      const routes = await api.proposeRouting(provider, model, intent);
      setProposal({ ...asked, routes });
    } catch (err) {
      setError(errorText(err));
    } finally {
      setAsking(null);
    }
  };

  return (
    <div className="routing" data-testid="routing">
      <form className="form routing-form" onSubmit={ask} noValidate>
        <div className="routing-fields">
          <div className="field">
            <label htmlFor={`${id}-provider`}>Provider</label>
            <select id={`${id}-provider`} value={provider} onChange={(e) => setProvider(e.target.value)} data-testid="routing-provider">
              {PROVIDERS.map((p) => (
                <option key={p} value={p}>
                  {providerWords(p)}
                </option>
              ))}
            </select>
          </div>
          <div className="field">
            <label htmlFor={`${id}-model`}>Model that makes the proposal</label>
            <input
              id={`${id}-model`}
              type="text"
              list={`${id}-models`}
              spellCheck={false}
              autoComplete="off"
              value={model}
              onChange={(e) => {
                setModel(e.target.value);
                setBlank(false);
              }}
              aria-invalid={blank ? true : undefined}
              aria-describedby={blank ? `${id}-model-message` : undefined}
              data-testid="routing-model"
            />
            <datalist id={`${id}-models`}>
              {list?.data?.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.displayName ?? m.id}
                </option>
              ))}
            </datalist>
            {blank && (
              <p id={`${id}-model-message`} className="field-message">
                Give the id of the model to ask.
              </p>
            )}
            {list?.state === "error" && <ListFailure text={list.error} retry={() => want(provider, true)} />}
          </div>
        </div>
        <fieldset className="field">
          <legend>Preference</legend>
          <div className="intents">
            {ROUTING_INTENTS.map((i) => (
              <label key={i.intent} className="checkbox">
                <input
                  type="radio"
                  name={`${id}-intent`}
                  value={i.intent}
                  checked={intent === i.intent}
                  onChange={() => setIntent(i.intent)}
                  data-testid={`routing-intent-${i.intent}`}
                />
                <span>
                  {i.label} <span className="muted small">— {i.hint}</span>
                </span>
              </label>
            ))}
          </div>
        </fieldset>
        <div className="form-actions">
          <button type="submit" className="button button-primary" disabled={asking !== null} data-testid="routing-ask">
            {asking ? "Asking…" : "Ask for a proposal"}
          </button>
        </div>
      </form>
      {asking && <Loading text={`Asking ${asking.model} for a proposal…`} />}
      {error && <ErrorMessage text={error} />}
      {proposal && <ProposalTable proposal={proposal} roles={roles} onTaken={onTaken} />}
    </div>
  );
}
