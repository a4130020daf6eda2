import { statusWords } from "../domain/activity";

export function StatusBadge({ status }: { status: string }) {
  return (
    <span className={`status status-${status}`} data-testid="matter-status" data-status={status}>
      {statusWords(status)}
    </span>
  );
}
