// Lays a DOCX out as HTML with docx-preview. Loaded on demand, like the PDF renderer.

import { renderAsync } from "docx-preview";

export async function renderDocx(bytes: Uint8Array, body: HTMLElement, styles: HTMLElement): Promise<void> {
  try {
    await renderAsync(bytes.slice(), body, styles, {
      className: "docx",
      inWrapper: true,
      breakPages: true,
      ignoreLastRenderedPageBreak: true,
      // The page's policy admits data: pictures but not blob: ones.
      useBase64URL: true,
      // Alternative chunks would need frames, which the policy does not admit.
      renderAltChunks: false,
      experimental: false,
    });
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    throw new Error(`the document could not be shown: ${message}`);
  }
}
