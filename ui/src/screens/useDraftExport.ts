// A draft's export to a Word document through the desktop's save dialog, asked first while a
// section has failed or a marker is open.

import { useState, type RefObject } from "react";
import { api, desktop } from "../api/client";
import type { DraftView, SectionContent } from "../api/types";
import { focusSoon, marked } from "../components/focus";
import { useAction } from "../components/useAction";
import { exportConcerns, exportFileName, type ExportConcerns } from "../domain/drafts";

export interface DraftExport {
  exporting: boolean;
  /** Where the last export was saved, until the next export or run. */
  exported: string | null;
  forget: () => void;
  error: string | null;
  /** Exports, or first asks about what the document would go out without. */
  request: () => void;
  /** While the window asks before an export: what the document would go out without. */
  unresolved: ExportConcerns | null;
  /** The lawyer's answer to that question. */
  answer: (exportAnyway: boolean) => void;
}

/** `screen`: the draft's screen, where the export button is found to take the focus back. */
export function useDraftExport(
  id: string,
  view: DraftView | undefined,
  states: ReadonlyMap<string, SectionContent>,
  screen: RefObject<HTMLElement>,
): DraftExport {
  const { busy: exporting, error, run: exportAction } = useAction();
  const [exported, setExported] = useState<string | null>(null);
  const [unresolved, setUnresolved] = useState<ExportConcerns | null>(null);

  const exportDraft = async () => {
    if (!view) return;
    setExported(null);
    // Busy from when a path is chosen: the button keeps its words while the dialog is open.
    const chosen: { path: string | null } = { path: null };
    const asked = await exportAction(
      async () => {
        chosen.path = await desktop.chooseSavePath({
          title: "Export the draft as a Word document",
          // A name alone: the dialog starts among the user's documents, not in the matter's folder.
          defaultPath: exportFileName(view.draft.title),
          filters: [{ name: "Word document", extensions: ["docx"] }],
        });
      },
      { busy: false },
    );
    const path = chosen.path;
    if (asked && path) {
      await exportAction(async () => {
        await api.exportDraft(id, path);
        setExported(path);
      });
    }
    focusSoon(() => marked(screen.current, "draft-export"));
  };

  // A failed section or an open marker is never exported without a word.
  const request = () => {
    if (!view) return;
    const concerns = exportConcerns(view.draft.sections, states, view.warnings);
    if (concerns) setUnresolved(concerns);
    else void exportDraft();
  };

  const answer = (exportAnyway: boolean) => {
    setUnresolved(null);
    if (exportAnyway) void exportDraft();
  };

  return { exporting, exported, forget: () => setExported(null), error, request, unresolved, answer };
}
