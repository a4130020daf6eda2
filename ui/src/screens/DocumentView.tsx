// One attached document: the file itself beside the paragraphs read from it, each with
// its page and clause number.

import { api, bytesFromJson } from "../api/client";
import type { Document } from "../api/types";
import { ErrorMessage } from "../components/ErrorMessage";
import { EmptyState, Loading } from "../components/States";
import { useLoad } from "../components/useLoad";
import { paragraphLines, paragraphLocator } from "../domain/documents";
import { href } from "../router";
import { DocumentPreview } from "../viewers/Previews";
import { ExtractionStateLabel } from "./MatterDocuments";

function Paragraphs({ document }: { document: Document }) {
  const outcome = document.extraction?.outcome;
  const lines = paragraphLines(outcome);
  return (
    <section className="doc-text" aria-labelledby="doc-text-heading">
      <h2 id="doc-text-heading">Text</h2>
      <ExtractionStateLabel document={document} />
      {outcome?.type === "text" && (outcome.runningHeader || outcome.runningFooter) && (
        <p className="muted small">
          {outcome.runningHeader && <>Running header left out: “{outcome.runningHeader}”. </>}
          {outcome.runningFooter && <>Running footer left out: “{outcome.runningFooter}”.</>}
        </p>
      )}
      <div data-testid="document-paragraphs">
        {lines.length === 0 ? (
          <EmptyState
            title="No paragraphs"
            text={
              document.extraction
                ? "This reading holds no text."
                : "Read the document's text from the matter's page to see its paragraphs here."
            }
          />
        ) : (
          <ol className="paragraphs">
            {lines.map((line) => (
              <li
                key={line.key}
                className="paragraph"
                data-testid="paragraph"
                data-index={line.index}
                data-page={line.page ?? undefined}
                data-clause={line.clause ?? undefined}
              >
                {line.startsPage && <p className="page-label">Page {line.page}</p>}
                <div className="paragraph-body">
                  <span className="paragraph-locator mono" title={paragraphLocator(line) || undefined}>
                    {line.clause ?? ""}
                  </span>
                  <p className="paragraph-text">{line.text}</p>
                </div>
              </li>
            ))}
          </ol>
        )}
      </div>
    </section>
  );
}

function FileView({ document }: { document: Document }) {
  const [bytes, reload] = useLoad<Uint8Array>(() => api.readDocumentBytes(document.id).then(bytesFromJson), [document.id]);
  return (
    <section className="doc-file" aria-label="File">
      {bytes.state === "error" && <ErrorMessage text={bytes.error} onRetry={reload} />}
      {bytes.state === "loading" && !bytes.data && <Loading text="Reading the file…" />}
      {bytes.data && <DocumentPreview kind={document.kind} bytes={bytes.data} />}
    </section>
  );
}

export function DocumentView({ matterId, id }: { matterId: string; id: string }) {
  const [load, reload] = useLoad<Document>(() => api.getDocument(id), [id]);
  const doc = load.data;
  return (
    <section aria-labelledby="document-heading">
      <p className="breadcrumb">
        <a href={href({ name: "matter", id: matterId })}>← Back to the matter</a>
      </p>
      {load.state === "error" && <ErrorMessage text={load.error} onRetry={reload} />}
      {load.state === "loading" && !doc && <Loading text="Loading document…" />}
      {doc && (
        <>
          <header className="page-header">
            <div>
              <p className="eyebrow">{doc.kind === "pdf" ? "PDF" : "Word document"}</p>
              <h1 id="document-heading">{doc.title}</h1>
            </div>
          </header>
          <div className="doc-view">
            <FileView document={doc} />
            <Paragraphs document={doc} />
          </div>
        </>
      )}
    </section>
  );
}
