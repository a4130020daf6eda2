// A provider and one of its models: the provider from the known ones, the model typed or taken
// from the provider's list, which is read when the provider is chosen. Used by a job's editor
// and by the routing proposal.

import { useEffect, useId } from "react";
import { providerWords } from "../../domain/activity";
import { PROVIDERS } from "../../domain/settings";
import { ListFailure, type ModelLists } from "./modelLists";

export function ModelPicker({
  models,
  provider,
  onProvider,
  model,
  onModel,
  modelLabel,
  blank,
  hint = false,
  testids,
}: {
  models: ModelLists;
  provider: string;
  onProvider: (provider: string) => void;
  model: string;
  onModel: (model: string) => void;
  modelLabel: string;
  /** What to say while the model field is left empty after a try, or null. */
  blank: string | null;
  /** Says under the model field what the provider's list holds. */
  hint?: boolean;
  testids: { provider: string; model: string };
}) {
  const id = useId();
  const list = models.get(provider);
  const { want } = models;

  // Read again once forgotten, after the provider's key changed.
  useEffect(() => {
    if (!list) want(provider);
  }, [want, provider, list]);

  return (
    <>
      <div className="field">
        <label htmlFor={`${id}-provider`}>Provider</label>
        <select id={`${id}-provider`} value={provider} onChange={(e) => onProvider(e.target.value)} data-testid={testids.provider}>
          {PROVIDERS.map((p) => (
            <option key={p} value={p}>
              {providerWords(p)}
            </option>
          ))}
        </select>
      </div>
      <div className="field">
        <label htmlFor={`${id}-model`}>{modelLabel}</label>
        <input
          id={`${id}-model`}
          type="text"
          list={`${id}-models`}
          spellCheck={false}
          autoComplete="off"
          value={model}
          onChange={(e) => onModel(e.target.value)}
          aria-invalid={blank ? true : undefined}
          aria-describedby={blank ? `${id}-model-message` : hint ? `${id}-model-hint` : undefined}
          data-testid={testids.model}
        />
        <datalist id={`${id}-models`}>
          {list?.data?.map((m) => (
            <option key={m.id} value={m.id}>
              {m.displayName ?? m.id}
            </option>
          ))}
        </datalist>
        {list?.state === "error" && <ListFailure text={list.error} retry={() => want(provider, true)} />}
        {blank ? (
          <p id={`${id}-model-message`} className="field-message">
            {blank}
          </p>
        ) : (
          hint && (
            <p id={`${id}-model-hint`} className="muted small">
              {list?.state === "loading"
                ? `Reading ${providerWords(provider)}'s models…`
                : list?.data
                  ? `${list.data.length} ${list.data.length === 1 ? "model" : "models"} listed by ${providerWords(provider)}`
                  : "Any model id the provider serves."}
            </p>
          )
        )}
      </div>
    </>
  );
}
