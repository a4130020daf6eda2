import type { ReactNode } from "react";

/** A backend failure, shown in the backend's own words. */
export function ErrorMessage({
  text,
  onRetry,
  children,
}: {
  text: string;
  onRetry?: () => void;
  children?: ReactNode;
}) {
  return (
    <div className="error" role="alert" data-testid="error-message">
      <p className="error-text">{text}</p>
      {children}
      {onRetry && (
        <button type="button" className="button" onClick={onRetry}>
          Try again
        </button>
      )}
    </div>
  );
}
