// "Check for updates" on the System screen: asks the update endpoints through the backend and
// shows a newer release (its version, notes and download address), that this is the newest
// version, or why the check failed. A build without the update signing key cannot install in
// the window, and says so beside the download address.

import { useState } from "react";
import { api } from "../api/client";
import type { FallbackUpdate } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { useAction } from "../components/useAction";

type Checked = { found: FallbackUpdate | null } | null;

function NewerRelease({ update }: { update: FallbackUpdate }) {
  return (
    <div className="notice" role="status" data-testid="update-available">
      <p className="notice-title">Version {update.version} is available</p>
      {update.notes !== null && update.notes.trim() !== "" && (
        <p className="prose" data-testid="update-notes">
          {update.notes}
        </p>
      )}
      <p>
        Download it from{" "}
        <a href={update.downloadUrl} target="_blank" rel="noreferrer" className="mono" data-testid="update-download">
          {update.downloadUrl}
        </a>
      </p>
      {!update.signedBuild && (
        <p className="muted small" data-testid="update-unsigned">
          Installing in the window needs a signed release build; this one can only offer the download.
        </p>
      )}
    </div>
  );
}

export function UpdateCheck({ version }: { version: string }) {
  const [checked, setChecked] = useState<Checked>(null);
  const { busy, error, run } = useAction();
  const check = () =>
    void run(async () => {
      setChecked(null);
      setChecked({ found: await api.checkUpdateFallback() });
    });
  return (
    <div className="update-check" data-testid="update-check">
      <button type="button" className="button" onClick={check} disabled={busy} data-testid="update-check-button">
        {busy ? "Checking…" : "Check for updates"}
      </button>
      {error && <ErrorMessage text={error} />}
      {checked && checked.found === null && (
        <p className="muted" role="status" data-testid="update-newest">
          This is the newest version ({version}).
        </p>
      )}
      {checked?.found && <NewerRelease update={checked.found} />}
    </div>
  );
}
