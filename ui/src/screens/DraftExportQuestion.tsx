// The question before a draft goes to Word with work still open: the sections that failed,
// which the document leaves out, and the markers still in its text, each named.

import type { ExportConcerns } from "../domain/drafts";
import { warningWords } from "../domain/drafts";
import { ConfirmDialog } from "../components/ConfirmDialog";

export function DraftExportQuestion({ concerns, onExport, onBack }: { concerns: ExportConcerns; onExport: () => void; onBack: () => void }) {
  const { failed, markers } = concerns;
  return (
    <ConfirmDialog title="Export the draft with work still open?" confirmLabel="Export anyway" cancelLabel="Go back" onConfirm={onExport} onCancel={onBack}>
      {failed.length > 0 && (
        <>
          <p>
            {failed.length === 1 ? "This section failed to draft and is left out" : "These sections failed to draft and are left out"} of the
            document:
          </p>
          <ul data-testid="export-failed-sections">
            {failed.map((s) => (
              <li key={s.id} data-section-id={s.id}>
                {s.title}
              </li>
            ))}
          </ul>
        </>
      )}
      {markers.length > 0 && (
        <>
          <p>{markers.length === 1 ? "This marker is still in the text:" : "These markers are still in the text:"}</p>
          <ul data-testid="export-open-markers">
            {markers.map((w, i) => (
              <li key={i} data-kind={w.kind} data-node={w.nodeNumber}>
                <span className="mono">{w.nodeNumber}</span> {warningWords(w.kind)}: <q>{w.snippet}</q>
              </li>
            ))}
          </ul>
        </>
      )}
    </ConfirmDialog>
  );
}
