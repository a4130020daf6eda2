// The question before a draft goes to Word with work still open: each section not drafted as it
// stands, with what the document holds of it (an earlier text, or nothing), and the markers still
// in its text. Going back is the answer Enter gives.

import type { ExportConcerns } from "../domain/drafts";
import { warningWords } from "../domain/drafts";
import { ConfirmDialog } from "../components/ConfirmDialog";

export function DraftExportQuestion({ concerns, onExport, onBack }: { concerns: ExportConcerns; onExport: () => void; onBack: () => void }) {
  const { unfinished, markers } = concerns;
  return (
    <ConfirmDialog
      title="Export the draft with work still open?"
      confirmLabel="Export anyway"
      cancelLabel="Go back"
      cancelFirst
      onConfirm={onExport}
      onCancel={onBack}
    >
      {unfinished.length > 0 && (
        <>
          <p>{unfinished.length === 1 ? "This section is not drafted as it stands:" : "These sections are not drafted as they stand:"}</p>
          <ul data-testid="export-unfinished-sections">
            {unfinished.map(({ section, holds }) => (
              <li key={section.id} data-section-id={section.id}>
                {section.title} {holds}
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
