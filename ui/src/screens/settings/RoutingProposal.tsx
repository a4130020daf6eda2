// Asks a model of one provider to propose a model of that provider for each job, under a
// preference (powerful, balanced, budget). Nothing changes until the lawyer takes a proposal,
// job by job.

import { useId, useRef, useState, type FormEvent } from "react";
import { api } from "../../api/client";
import type { ProposedRoute, RoleAssignment, RoutingIntent } from "../../api/types";
import { ErrorMessage } from "../../components/ErrorMessage";
import { Loading } from "../../components/States";
import { useAction } from "../../components/useAction";
import { focusSoon, marked } from "../../components/focus";
import { providerWords } from "../../domain/activity";
import { jobWords, ROUTING_INTENTS } from "../../domain/settings";
import type { ModelLists } from "./modelLists";
import { ModelPicker } from "./ModelPicker";

interface Proposal {
  provider: string;
  model: string;
  routes: ProposedRoute[];
}

function ProposalTable({
  proposal,
  roles,
  onTaken,
}: {
  proposal: Proposal;
  roles: RoleAssignment[];
  onTaken: () => void;
}) {
  // Busy with the job whose proposal is being taken; the error is that of the job taken last.
  const { busy: saving, error, run } = useAction<string>();
  const [last, setLast] = useState<string | null>(null);
  const table = useRef<HTMLTableElement>(null);
  // In use: the job runs on the proposed model of the proposed provider now.
  const inUse = (route: ProposedRoute) =>
    roles.some((r) => r.role === route.role && r.provider === proposal.provider && r.model === route.model);

  const take = async (route: ProposedRoute) => {
    setLast(route.role);
    const inRow = (role: string, name: string) => () => marked(marked(table.current, "route-row", { role }), name);
    const taken = await run(() => api.setRoleSelection(route.role, { provider: proposal.provider, model: route.model }), {
      busy: route.role,
    });
    if (!taken) {
      focusSoon(inRow(route.role, "route-take"));
      return;
    }
    onTaken();
    // The button gives way to "In use": the focus goes to the next job still to take, or stays on this row.
    const later = proposal.routes.slice(proposal.routes.indexOf(route) + 1).map((r) => r.role);
    focusSoon(
      ...later.map((role) => inRow(role, "route-take")),
      inRow(route.role, "route-in-use"),
    );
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
    <table className="table" data-testid="routing-proposal" ref={table}>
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
          return (
            <tr key={route.role} data-testid="route-row" data-focus="route-row" data-role={route.role} data-model={route.model}>
              <td>{jobWords(route.role).title}</td>
              <td className="mono">{route.model}</td>
              <td>
                {route.reason || <span className="muted">No reason given</span>}
                {last === route.role && error !== null && <ErrorMessage text={error} />}
              </td>
              <td className="num">
                {inUse(route) ? (
                  <span className="ok" tabIndex={-1} data-testid="route-in-use" data-focus="route-in-use">
                    In use
                  </span>
                ) : (
                  <button
                    type="button"
                    className="button"
                    disabled={saving !== false}
                    onClick={() => void take(route)}
                    data-testid="route-take"
                    data-focus="route-take"
                  >
                    {saving === route.role ? "Saving…" : "Use for this job"}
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
  // Busy with what was asked.
  const { busy: asking, error, run } = useAction<{ provider: string; model: string }>();
  const [proposal, setProposal] = useState<Proposal | null>(null);

  const ask = async (e: FormEvent) => {
    e.preventDefault();
    if (asking) return;
    if (model.trim() === "") {
      setBlank(true);
      return;
    }
    const asked = { provider, model };
    setProposal(null);
    await run(async () => setProposal({ ...asked, routes: await api.proposeRouting(provider, model, intent) }), { busy: asked });
  };

  return (
    <div className="routing" data-testid="routing">
      <form className="form routing-form" onSubmit={ask} noValidate>
        <div className="routing-fields">
          <ModelPicker
            models={models}
            provider={provider}
            onProvider={setProvider}
            model={model}
            onModel={(m) => {
              setModel(m);
              setBlank(false);
            }}
            modelLabel="Model that makes the proposal"
            blank={blank ? "Give the id of the model to ask." : null}
            testids={{ provider: "routing-provider", model: "routing-model" }}
          />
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
          <button type="submit" className="button button-primary" disabled={asking !== false} data-testid="routing-ask">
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
