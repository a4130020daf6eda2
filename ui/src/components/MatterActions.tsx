// Close, reopen and delete a matter, each behind a confirmation; the caller re-reads after.

import { useRef, useState } from "react";
import { api } from "../api/client";
import type { Matter } from "../api/types";
import { ConfirmDialog } from "./ConfirmDialog";
import { useAction } from "./useAction";
import { href } from "../router";

export type MatterAction = "close" | "reopen" | "delete";

interface Pending {
  action: MatterAction;
  matter: Matter;
}

export function useMatterActions(afterChange: (action: MatterAction, matter: Matter, ok: boolean) => void) {
  const [pending, setPending] = useState<Pending | null>(null);
  // What closing would stop, by the matter it was read for.
  const [running, setRunning] = useState<{ matterId: string; text: string } | null>(null);
  // Busy with the matter's id.
  const { busy, error, setError, run } = useAction<string>();

  // The latest question asked: an earlier one's answer coming late opens nothing.
  const asked = useRef(0);
  const ask = (action: MatterAction, matter: Matter) => {
    const mine = ++asked.current;
    setError(null);
    setRunning(null);
    if (action !== "close") {
      setPending({ action, matter });
      return;
    }
    // The close question opens, and takes the focus, only once it can say what closing stops:
    // Enter must not close unread, and a screen reader announces it whole. It reads without it
    // when the backend cannot say: the close stops the runs anyway.
    const open = (text: string | null) => {
      if (mine !== asked.current) return;
      setRunning(text === null ? null : { matterId: matter.id, text });
      setPending({ action, matter });
    };
    api.getCloseQuestion(matter.id).then(open, () => open(null));
  };

  const confirm = async () => {
    if (!pending) return;
    const { action, matter } = pending;
    asked.current++;
    setPending(null);
    const ok = await run(
      () => (action === "close" ? api.closeMatter(matter.id) : action === "reopen" ? api.reopenMatter(matter.id) : api.deleteMatter(matter.id)),
      { busy: matter.id },
    );
    afterChange(action, matter, ok);
  };

  const name = pending ? `${pending.matter.matterNumber} — ${pending.matter.title}` : "";
  const dialog = pending ? (
    pending.action === "delete" ? (
      <ConfirmDialog title="Delete this matter?" confirmLabel="Delete matter" danger onConfirm={confirm} onCancel={() => setPending(null)}>
        <p>
          <strong>{name}</strong>
        </p>
        <p>Its documents are detached and its comparison tables, drafts and chat are deleted. This cannot be undone.</p>
      </ConfirmDialog>
    ) : pending.action === "close" ? (
      <ConfirmDialog title="Close this matter?" confirmLabel="Close matter" onConfirm={confirm} onCancel={() => setPending(null)}>
        <p>
          <strong>{name}</strong>
        </p>
        {running?.matterId === pending.matter.id && <p data-testid="close-running">{running.text}</p>}
        <p>A closed matter keeps all its work and can be reopened at any time.</p>
      </ConfirmDialog>
    ) : (
      <ConfirmDialog title="Reopen this matter?" confirmLabel="Reopen matter" onConfirm={confirm} onCancel={() => setPending(null)}>
        <p>
          <strong>{name}</strong>
        </p>
        <p>The matter becomes active again.</p>
      </ConfirmDialog>
    )
  ) : null;

  return { ask, dialog, error, busy, clearError: () => setError(null) };
}

export function MatterActionButtons({
  matter,
  from,
  busy,
  onAction,
  compact = false,
}: {
  matter: Matter;
  from: "list" | "detail";
  busy: boolean;
  onAction: (action: MatterAction, matter: Matter) => void;
  compact?: boolean;
}) {
  const label = (words: string) => (compact ? words : `${words} matter`);
  const closed = matter.status === "closed";
  return (
    <div className="actions" aria-label={`Actions for ${matter.matterNumber}`}>
      <a className="button button-quiet" href={href({ name: "matter-edit", id: matter.id, from })} data-testid="matter-edit">
        {compact ? "Edit" : "Edit details"}
      </a>
      {closed ? (
        <button type="button" className="button button-quiet" disabled={busy} onClick={() => onAction("reopen", matter)} data-testid="matter-reopen" data-focus="matter-reopen">
          {label("Reopen")}
        </button>
      ) : (
        <button type="button" className="button button-quiet" disabled={busy} onClick={() => onAction("close", matter)} data-testid="matter-close" data-focus="matter-close">
          {label("Close")}
        </button>
      )}
      <button type="button" className="button button-quiet button-danger-quiet" disabled={busy} onClick={() => onAction("delete", matter)} data-testid="matter-delete" data-focus="matter-delete">
        {label("Delete")}
      </button>
    </div>
  );
}
