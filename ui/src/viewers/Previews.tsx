// The file itself beside its text: a PDF drawn page by page, or a DOCX laid out as HTML.
// The renderers load on first use.

import { useEffect, useRef, useState } from "react";
import { errorText } from "../api/client";
import type { DocumentKind } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";

function PdfPreview({ bytes }: { bytes: Uint8Array }) {
  const host = useRef<HTMLDivElement>(null);
  const [progress, setProgress] = useState<{ pageCount: number; drawn: number } | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    let live = true;
    let cancel: (() => void) | undefined;
    setProgress(null);
    setError(null);
    import("./pdfRender").then(
      ({ renderPdf }) => {
        if (!live) return;
        const rendering = renderPdf(
          bytes,
          el,
          (p) => live && setProgress(p),
          (e) => live && setError(errorText(e)),
        );
        cancel = rendering.cancel;
        rendering.done.catch((e: unknown) => live && setError(errorText(e)));
      },
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
      cancel?.();
      el.replaceChildren();
    };
  }, [bytes]);

  return (
    <div className="preview" data-testid="document-preview" data-kind="pdf">
      {error && <ErrorMessage text={error} />}
      <p className="muted preview-status" role="status">
        {progress === null
          ? error
            ? ""
            : "Opening the PDF…"
          : progress.drawn < progress.pageCount
            ? `${progress.pageCount} pages — ${progress.drawn} drawn so far`
            : `${progress.pageCount} ${progress.pageCount === 1 ? "page" : "pages"}`}
      </p>
      <div ref={host} className="pdf-pages" />
    </div>
  );
}

function DocxPreview({ bytes }: { bytes: Uint8Array }) {
  const body = useRef<HTMLDivElement>(null);
  const styles = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<{ state: "loading" } | { state: "ready" } | { state: "error"; error: string }>({
    state: "loading",
  });

  useEffect(() => {
    const b = body.current;
    const s = styles.current;
    if (!b || !s) return;
    let live = true;
    setState({ state: "loading" });
    import("./docxRender")
      .then(({ renderDocx }) => (live ? renderDocx(bytes, b, s) : undefined))
      .then(
        () => live && setState({ state: "ready" }),
        (e: unknown) => live && setState({ state: "error", error: errorText(e) }),
      );
    return () => {
      live = false;
      b.replaceChildren();
      s.replaceChildren();
    };
  }, [bytes]);

  return (
    <div className="preview" data-testid="document-preview" data-kind="docx">
      {state.state === "error" && <ErrorMessage text={state.error} />}
      {state.state === "loading" && (
        <p className="muted preview-status" role="status">
          Opening the document…
        </p>
      )}
      <div ref={styles} />
      <div ref={body} className="docx-pages" />
    </div>
  );
}

export function DocumentPreview({ kind, bytes }: { kind: DocumentKind; bytes: Uint8Array }) {
  return kind === "pdf" ? <PdfPreview bytes={bytes} /> : <DocxPreview bytes={bytes} />;
}
