// Keeping the document view's two panes in step: the handles of the file pane and the text
// pane, and what each asked the other for. A paragraph shown in the text shows its place in
// the file; scrolling either pane brings the other to the same place; the file's scroll gives
// "page N of M".

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { ParagraphLine } from "../../domain/documents";
import { READING_LINE, type PageState, type PreviewControl, type TextPlace } from "../../viewers/Previews";
import type { VirtualListHandle } from "../../components/VirtualList";

/** What the file pane can ask of the text pane. */
export interface TextControl {
  showRun(run: number): void;
}

export function usePaneSync(lines: readonly ParagraphLine[]) {
  const file = useRef<PreviewControl | null>(null);
  const text = useRef<TextControl | null>(null);
  const [pages, setPages] = useState<PageState>({ count: 0, current: 0 });
  const shownPage = useRef(0);
  // A place asked for before the file was laid out is shown once it is.
  const wanted = useRef<TextPlace | null>(null);

  /** Shows a paragraph's place in the file. */
  const showInFile = useCallback((place: TextPlace, where: "top" | "center") => {
    if (file.current) file.current.show(place, where);
    else wanted.current = place;
  }, []);

  /** The file tells its pages, and that it is laid out. */
  const onPages = useCallback((p: PageState) => {
    setPages(p);
    shownPage.current = p.current;
    const place = wanted.current;
    if (place !== null && file.current) {
      wanted.current = null;
      file.current.show(place, "center");
    }
  }, []);

  // The lawyer scrolled the file: the text goes to the first paragraph of the page, or to the
  // paragraph that the Word file shows.
  const onFilePlace = useCallback(
    (place: { page: number } | { run: number }) => {
      const run = "run" in place ? place.run : lines.findIndex((l) => l.page !== null && l.page >= place.page);
      if (run >= 0) text.current?.showRun(run);
    },
    [lines],
  );

  // The lawyer scrolled the text: a PDF goes to the paragraph's page when it shows another,
  // a Word file to the paragraph.
  const onTextRun = useCallback(
    (run: number) => {
      const line = lines[run];
      if (!line || !file.current) return;
      if (line.page !== null && line.page === shownPage.current) return;
      file.current.show({ run, page: line.page }, "top");
    },
    [lines],
  );

  return { file, text, pages, showInFile, onPages, onFilePlace, onTextRun };
}

export type PaneSync = ReturnType<typeof usePaneSync>;

/**
 * The text list's scroll handler: once the frame is drawn, the paragraph at the reading line
 * goes to `onRun`.
 */
export function useReadingRun(list: RefObject<VirtualListHandle | null>, onRun: (run: number) => void): () => void {
  const frame = useRef(0);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  return useCallback(() => {
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      const at = list.current?.rowAt(READING_LINE) ?? -1;
      if (at >= 0) onRun(at);
    });
  }, [list, onRun]);
}
