// Lays a DOCX out as HTML with docx-preview. Loaded on demand, like the PDF renderer.

import { parseAsync, renderDocument, type Options } from "docx-preview";

const options: Partial<Options> = {
  className: "docx",
  inWrapper: true,
  breakPages: true,
  ignoreLastRenderedPageBreak: true,
  // The page's policy admits data: pictures but not blob: ones.
  useBase64URL: true,
  // Alternative chunks would need frames, which the policy does not admit.
  renderAltChunks: false,
  experimental: false,
};

interface ParsedPart {
  rels?: unknown[] | null;
}

export async function renderDocx(bytes: Uint8Array, body: HTMLElement, styles: HTMLElement): Promise<void> {
  try {
    const document = (await parseAsync(bytes.slice(), options)) as { parts?: ParsedPart[] };
    // A part without its relationships (a file that names no pictures or links may lack them)
    // is laid out as having none; the renderer would otherwise fail on the first look-up.
    for (const part of document.parts ?? []) part.rels ??= [];
    const nodes = await renderDocument(document, options);
    styles.replaceChildren();
    body.replaceChildren();
    for (const node of nodes) (node.nodeName === "STYLE" ? styles : body).appendChild(node);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    throw new Error(`the document could not be shown: ${message}`);
  }
}
