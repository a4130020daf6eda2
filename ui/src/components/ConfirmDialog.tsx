// An in-page confirmation: modal, keeps focus inside, Escape cancels, and gives focus
// back to what had it before.

import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode } from "react";

export interface ConfirmDialogProps {
  title: string;
  children?: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  /** Destructive actions start with focus on Cancel. */
  danger?: boolean;
  /** Cancel takes the focus, and so Enter, though the action is not styled as destructive. */
  cancelFirst?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  title,
  children,
  confirmLabel,
  cancelLabel = "Cancel",
  danger = false,
  cancelFirst = false,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const titleId = useId();
  const bodyId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const ok = useRef<HTMLButtonElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    (danger || cancelFirst ? cancel : ok).current?.focus();
    return () => {
      if (before && document.contains(before)) before.focus();
    };
  }, [danger, cancelFirst]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onCancel();
      return;
    }
    if (e.key === "Tab" && panel.current) {
      const focusable = Array.from(
        panel.current.querySelectorAll<HTMLElement>("button:not([disabled]), [href], input, select, textarea"),
      );
      if (focusable.length === 0) return;
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  };

  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div
        ref={panel}
        className="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={children ? bodyId : undefined}
        onKeyDown={onKeyDown}
        data-testid="confirm-dialog"
      >
        <h2 id={titleId} className="dialog-title">
          {title}
        </h2>
        {children && (
          <div id={bodyId} className="dialog-body">
            {children}
          </div>
        )}
        <div className="dialog-actions">
          <button ref={cancel} type="button" className="button" onClick={onCancel} data-testid="confirm-cancel">
            {cancelLabel}
          </button>
          <button
            ref={ok}
            type="button"
            className={danger ? "button button-danger" : "button button-primary"}
            onClick={onConfirm}
            data-testid="confirm-ok"
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
