import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { MutableRefObject } from "react";
import { DocumentView } from "./DocumentView";
import { installBridge } from "../test/fakeBridge";
import { focusMark } from "../test/focusMark";
import type { Document } from "../api/types";
import type { PageState, PreviewControl } from "../viewers/Previews";

// The renderers need layout that jsdom lacks; the stand-in shows the page sizes the window
// served, reports three pages and records the pages it is asked to show.
const shownPages: number[] = [];
vi.mock("../viewers/Previews", async () => {
  const { useEffect, useState } = await import("react");
  const { readDocumentPages } = await import("../api/client");
  return {
    READING_LINE: 0.3,
    DocumentPreview: ({ kind, documentId, control, onPages }: {
      kind: string; documentId: string;
      control: MutableRefObject<PreviewControl | null>; onPages: (p: PageState) => void;
    }) => {
      const [shown, setShown] = useState<string | null>(null);
      useEffect(() => {
        readDocumentPages(documentId).then(
          (pages) => setShown(pages.map((p) => `${p.width}x${p.height}`).join(",")),
          (e: Error) => setShown(`failed: ${e.message}`),
        );
        const go = (n: number) => { shownPages.push(n); onPages({ count: 3, current: n }); };
        control.current = { scrollToPage: go, show: (p) => p.page && go(p.page) };
        onPages({ count: 3, current: 1 });
      }, [documentId, control, onPages]);
      if (shown?.startsWith("failed: ")) return <div role="alert">{shown.slice(8)}</div>;
      return <div data-testid="document-preview" data-kind={kind}>{shown}</div>;
    },
  };
});

const lease: Document = {
  id: "d-1", matterId: "m-1", title: "Lease 2023.pdf", kind: "pdf", sourcePath: "Lease 2023.pdf", sizeBytes: 3,
  attachedAt: "2026-02-02T10:00:00Z",
  extraction: {
    pageCount: 3, extractedAt: "2026-02-03T10:00:00Z",
    outcome: {
      type: "text", runningHeader: "ACME LLP",
      paragraphs: [
        { page: 1, index: 0, text: "LEASE" },
        { page: 1, index: 1, clauseNumber: "1.1", text: "Definitions apply." },
        { page: 3, index: 2, clauseNumber: "2", text: "Rent is payable monthly; rent is due." },
      ],
    },
  },
};

// The window's answer to the page's fetch of a document's file.
function serveFiles(answer: (address: string) => Response) {
  const fetched: string[] = [];
  vi.stubGlobal("fetch", vi.fn(async (address: string) => {
    fetched.push(address);
    return answer(address);
  }));
  return fetched;
}

beforeEach(() => {
  shownPages.length = 0;
  // The panes scroll a paragraph into view; jsdom has no layout to scroll.
  Element.prototype.scrollIntoView = vi.fn();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("document view", () => {
  it("shows the file streamed by the window beside the paragraphs with page and clause", async () => {
    installBridge({ get_document: () => lease });
    const fetched = serveFiles(() => new Response(JSON.stringify({ pages: [{ width: 612, height: 792 }, { width: 792, height: 612 }] })));
    render(<DocumentView matterId="m-1" id="d-1" />);
    expect(await screen.findByText("612x792,792x612")).toHaveAttribute("data-testid", "document-preview");
    // A PDF's pages come drawn by the window, which first tells their sizes.
    expect(fetched).toEqual(["/document-pages/d-1"]);

    const paragraphs = within(screen.getByTestId("document-paragraphs")).getAllByTestId("paragraph");
    expect(paragraphs.map((p) => [p.dataset.page, p.dataset.clause])).toEqual([["1", undefined], ["1", "1.1"], ["3", "2"]]);
    expect(paragraphs[1]).toHaveTextContent("1.1Definitions apply.");
    expect(within(paragraphs[2]).getByText("Page 3")).toBeInTheDocument();
    expect(screen.getByTestId("extraction-state")).toHaveTextContent("Text read — 3 paragraphs, 3 pages");
    expect(screen.getByText(/Running header left out/)).toHaveTextContent("ACME LLP");
    expect(await screen.findByTestId("page-indicator")).toHaveTextContent("Page 1 of 3");
  });

  it("shows a PDF paragraph's clause number once, in the margin, and marks a quote over it there too", async () => {
    const printed: Document = {
      ...lease,
      extraction: {
        pageCount: 1, extractedAt: "2026-02-03T10:00:00Z",
        outcome: {
          type: "text",
          paragraphs: [
            { page: 1, index: 0, clauseNumber: "1", text: "1. Definitions" },
            { page: 1, index: 1, clauseNumber: "1.1", text: "1.1 The Tenant shall pay the Rent." },
            { page: 1, index: 2, text: "The parties agree." },
          ],
        },
      },
    };
    // The quote "1.1 The Tenant": its characters 0 to 13 of the second paragraph.
    installBridge({ get_document: () => printed, locate_quote_in_runs: () => ({ slices: [{ runIndex: 1, charStart: 0, charLen: 14 }] }) });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    render(<DocumentView matterId="m-1" id="d-1" quote="1.1 The Tenant" />);
    await screen.findAllByTestId("mark-passage");
    const paragraphs = screen.getAllByTestId("paragraph");
    const shown = paragraphs.map((p) => [within(p).getByTestId("paragraph-clause").textContent, within(p).getByTestId("paragraph-text").textContent]);
    expect(shown).toEqual([
      ["1.", "Definitions"],
      ["1.1", "The Tenant shall pay the Rent."],
      ["", "The parties agree."],
    ]);
    expect(paragraphs[1].dataset.clause).toBe("1.1");
    expect(within(paragraphs[1]).getAllByTestId("mark-passage").map((m) => m.textContent)).toEqual(["1.1", "The Tenant"]);
  });

  it.each([
    ["the file changed since it was attached", 409, "the file has changed since it was attached (3 bytes, now 5); detach it and attach it again"],
    ["the file is gone", 404, "the file is no longer in the folder — if it was moved or renamed, attach it again under its new name and detach this one"],
  ])("keeps the text when %s, and says so in the backend's words", async (_label, status, text) => {
    installBridge({ get_document: () => lease });
    serveFiles(() => new Response(text, { status }));
    render(<DocumentView matterId="m-1" id="d-1" />);
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(screen.getAllByTestId("paragraph")).toHaveLength(3);
    expect(screen.queryByText("612x792")).not.toBeInTheDocument();
  });

  it.each([
    ["a file that left the folder is not offered again", 404, "the file is no longer in the folder — if it was moved or renamed, attach it again under its new name and detach this one", false],
    ["a failed read is offered again", 500, "the file could not be read: Input/output error (os error 5)", true],
  ])("when a Word file cannot be read, %s", async (_label, status, text, retry) => {
    installBridge({ get_document: () => ({ ...lease, kind: "docx", title: "Lease.docx", sourcePath: "Lease.docx" }) });
    serveFiles(() => new Response(text, { status }));
    render(<DocumentView matterId="m-1" id="d-1" />);
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent(text);
    expect(within(alert).queryByRole("button", { name: "Try again" }) !== null).toBe(retry);
  });

  it("shows a paragraph's page in the file, and goes to a typed page", async () => {
    installBridge({ get_document: () => lease });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    const user = userEvent.setup();
    render(<DocumentView matterId="m-1" id="d-1" />);
    await screen.findByTestId("document-preview");
    await user.click(screen.getByText("Rent is payable monthly; rent is due."));
    expect(shownPages).toEqual([3]);
    expect(screen.getByTestId("page-indicator")).toHaveTextContent("Page 3 of 3");

    await user.type(screen.getByTestId("go-to-page"), "4{Enter}");
    expect(screen.getByText("Give a page from 1 to 3.")).toBeInTheDocument();
    await user.clear(screen.getByTestId("go-to-page"));
    await user.type(screen.getByTestId("go-to-page"), "2{Enter}");
    expect(shownPages).toEqual([3, 2]);
  });

  it("finds through the backend, marks every hit and steps to the next one's page", async () => {
    const bridge = installBridge({
      get_document: () => lease,
      find_in_runs: () => [
        { slices: [{ runIndex: 2, charStart: 0, charLen: 4 }] },
        { slices: [{ runIndex: 2, charStart: 25, charLen: 4 }] },
      ],
    });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    const user = userEvent.setup();
    render(<DocumentView matterId="m-1" id="d-1" />);
    await screen.findByTestId("document-preview");
    await user.type(screen.getByTestId("find-input"), "rent{Enter}");

    expect(await screen.findByTestId("find-count")).toHaveTextContent("1 of 2 matches");
    expect(bridge.calls("find_in_runs")).toEqual([
      { runs: ["LEASE", "Definitions apply.", "Rent is payable monthly; rent is due."], needle: "rent" },
    ]);
    const hits = screen.getAllByTestId("mark-hit");
    expect(hits.map((h) => h.textContent)).toEqual(["Rent", "rent"]);
    expect(hits[0]).toHaveClass("mark-current");
    expect(shownPages).toEqual([3]);
    await user.click(screen.getByTestId("find-next"));
    expect(screen.getByTestId("find-count")).toHaveTextContent("2 of 2 matches");
    expect(screen.getAllByTestId("mark-hit")[1]).toHaveClass("mark-current");
  });

  it("marks a citation's quoted passage, or says it is not in the text", async () => {
    let match: unknown = { slices: [{ runIndex: 1, charStart: 0, charLen: 11 }] };
    const bridge = installBridge({ get_document: () => lease, locate_quote_in_runs: () => match });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    const { unmount } = render(<DocumentView matterId="m-1" id="d-1" quote="definitions" />);
    expect(await screen.findByTestId("mark-passage")).toHaveTextContent("Definitions");
    expect(bridge.calls("locate_quote_in_runs")[0]).toMatchObject({ quote: "definitions" });
    await waitFor(() => expect(shownPages).toEqual([1]));
    unmount();

    match = null;
    render(<DocumentView matterId="m-1" id="d-1" quote="break clause" />);
    expect(await screen.findByTestId("passage-missing")).toHaveTextContent("Quote not found in this document");
    expect(screen.queryByTestId("mark-passage")).not.toBeInTheDocument();
  });

  it("marks nothing of a quote the chat found not, and does not look for it", async () => {
    const bridge = installBridge({ get_document: () => lease, locate_quote_in_runs: () => ({ slices: [{ runIndex: 1, charStart: 0, charLen: 11 }] }) });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    render(<DocumentView matterId="m-1" id="d-1" quote="definitions" notFound />);
    expect(await screen.findByTestId("passage-missing")).toHaveTextContent("Quote not found in this document");
    expect(screen.queryByTestId("mark-passage")).not.toBeInTheDocument();
    expect(bridge.calls("locate_quote_in_runs")).toEqual([]);
  });

  it("lays out only the paragraphs near the view of a long document, and a citation brings its own", async () => {
    const paragraphs = Array.from({ length: 4000 }, (_, i) => ({ page: 1 + Math.floor(i / 12), index: i, text: `Paragraph ${i} of the book.` }));
    const book: Document = { ...lease, extraction: { pageCount: 334, extractedAt: "2026-02-03T10:00:00Z", outcome: { type: "text", paragraphs } } };
    installBridge({ get_document: () => book, locate_quote_in_runs: () => ({ slices: [{ runIndex: 3210, charStart: 0, charLen: 14 }] }) });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    // The text pane is 400 px high; each paragraph as tall as its estimate says.
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === "text-pane" ? 400 : 0;
    });
    render(<DocumentView matterId="m-1" id="d-1" quote="Paragraph 3210" />);
    expect(await screen.findByTestId("mark-passage")).toHaveTextContent("Paragraph 3210");
    const shown = screen.getAllByTestId("paragraph");
    expect(shown.length).toBeLessThan(200);
    expect(shown.map((p) => Number(p.dataset.run))).toContain(3210);
    expect(shown.map((p) => Number(p.dataset.run))).not.toContain(0);
    // The file is brought to the cited paragraph's page.
    await waitFor(() => expect(shownPages).toEqual([268]));
  });

  it("offers to read an unread document's text right there", async () => {
    const { extraction, ...fresh } = lease;
    let current: Document = fresh;
    const bridge = installBridge({
      get_document: () => current,
      extract_document: () => {
        current = { ...fresh, extraction };
        return null;
      },
    });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    const user = userEvent.setup();
    render(<DocumentView matterId="m-1" id="d-1" />);
    expect(await screen.findByText("No paragraphs")).toBeInTheDocument();
    expect(screen.getByTestId("extraction-state")).toHaveAttribute("data-state", "none");
    await user.click(screen.getByTestId("document-read-text"));
    expect(await screen.findAllByTestId("paragraph")).toHaveLength(3);
    expect(bridge.calls("extract_document")).toEqual([{ documentId: "d-1" }]);
  });

  it("stops a reading of a scan on the lawyer's word and says what was kept", async () => {
    const scan: Document = { ...lease, extraction: { pageCount: 2, extractedAt: "2026-02-03T10:00:00Z", outcome: { type: "noTextLayer" } } };
    let finish: (failure?: string) => void = () => {};
    const bridge = installBridge({
      get_document: () => scan,
      ocr_document: () =>
        new Promise((resolve, reject) => {
          finish = (failure) => (failure ? reject(failure) : resolve(null));
        }),
      stop_run: () => {
        finish("stopped — the scan stays as it was");
        return null;
      },
    });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    const user = userEvent.setup();
    render(<DocumentView matterId="m-1" id="d-1" />);
    expect(await screen.findByText("No text layer")).toBeInTheDocument();
    expect(screen.queryByTestId("scan-stop")).toBeNull();
    await user.click(screen.getByTestId("document-read-scan"));
    await user.click(screen.getByTestId("scan-stop"));
    expect(bridge.calls("stop_run")).toEqual([{ id: "d-1" }]);
    // The lawyer's own Stop, said muted: not an error.
    expect(await screen.findByTestId("scan-stopped")).toHaveTextContent("stopped — the scan stays as it was");
    expect(screen.getByTestId("scan-stopped")).toHaveClass("muted");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByTestId("scan-stop")).toBeNull();
  });

  it("reads a scan through the reading model, showing it runs, then the transcript and its engine", async () => {
    const scan: Document = { ...lease, extraction: { pageCount: 2, extractedAt: "2026-02-03T10:00:00Z", outcome: { type: "noTextLayer" } } };
    let current = scan;
    let finish: (failure?: string) => void = () => {};
    const bridge = installBridge({
      get_document: () => current,
      ocr_document: () =>
        new Promise((resolve, reject) => {
          finish = (failure) => (failure ? reject(failure) : resolve(null));
        }),
    });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    const user = userEvent.setup();
    render(<DocumentView matterId="m-1" id="d-1" />);
    expect(await screen.findByText("No text layer")).toBeInTheDocument();
    expect(screen.getByTestId("extraction-state")).toHaveAttribute("data-state", "noTextLayer");

    // A failure is shown in the backend's words and the scan can be read again.
    await user.click(screen.getByTestId("document-read-scan"));
    expect(screen.getByTestId("document-read-scan")).toBeDisabled();
    expect(screen.getByTestId("scan-reading")).toHaveTextContent("being transcribed");
    finish("No model is set for reading scanned documents. Open Settings → Model access and route this job to a provider and model.");
    expect(await screen.findByRole("alert")).toHaveTextContent("No model is set for reading scanned documents.");
    expect(screen.getByTestId("document-read-scan")).toBeEnabled();
    expect(screen.queryByTestId("scan-reading")).not.toBeInTheDocument();
    await waitFor(() => expect(focusMark("read-scan")).toHaveFocus());

    await user.click(screen.getByTestId("document-read-scan"));
    current = {
      ...scan,
      extraction: {
        pageCount: 2, extractedAt: "2026-02-04T10:00:00Z",
        outcome: { type: "ocr", engine: "openai/gpt-x", paragraphs: [{ page: 1, index: 0, text: "DEED OF LEASE" }, { page: 2, index: 1, text: "Signed." }] },
      },
    };
    finish();
    const paragraphs = await screen.findAllByTestId("paragraph");
    expect(paragraphs.map((p) => [p.dataset.page, p.textContent])).toEqual([["1", "Page 1DEED OF LEASE"], ["2", "Page 2Signed."]]);
    expect(screen.getByTestId("extraction-state")).toHaveTextContent("Transcribed by openai/gpt-x");
    await waitFor(() => expect(focusMark("text-pane")).toHaveFocus());
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(bridge.calls("ocr_document")).toEqual([{ documentId: "d-1" }, { documentId: "d-1" }]);
  });

  it("names the pages a transcript lacks and reads them again; says when its pages are unknown", async () => {
    const partial: Document = {
      ...lease,
      extraction: {
        pageCount: 3, extractedAt: "2026-02-04T10:00:00Z",
        outcome: { type: "ocr", engine: "openai/gpt-x", paragraphs: [{ page: 1, index: 0, text: "DEED OF LEASE" }], missingPages: [2, 3] },
      },
    };
    let current = partial;
    const bridge = installBridge({
      get_document: () => current,
      ocr_document: () => {
        current = {
          ...partial,
          extraction: {
            pageCount: 3, extractedAt: "2026-02-05T10:00:00Z",
            outcome: { type: "ocr", engine: "openai/gpt-x", paragraphs: [{ page: 0, index: 0, text: "DEED OF LEASE" }], pagesUnknown: true },
          },
        };
        return null;
      },
    });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    const user = userEvent.setup();
    render(<DocumentView matterId="m-1" id="d-1" />);
    expect(await screen.findByTestId("transcript-missing-pages")).toHaveTextContent("Pages 2–3 were not read.");
    expect(screen.queryByTestId("transcript-pages-unknown")).not.toBeInTheDocument();

    await user.click(screen.getByTestId("document-read-missing-pages"));
    expect(await screen.findByTestId("transcript-pages-unknown")).toHaveTextContent("does not tell where each page begins");
    expect(screen.queryByTestId("transcript-missing-pages")).not.toBeInTheDocument();
    expect(screen.getByTestId("paragraph").dataset.page).toBeUndefined();
    expect(bridge.calls("ocr_document")).toEqual([{ documentId: "d-1" }]);
  });

  it("lets the paragraph pane take the focus and scroll by its height", async () => {
    installBridge({ get_document: () => lease });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    const user = userEvent.setup();
    render(<DocumentView matterId="m-1" id="d-1" />);
    const pane = await screen.findByTestId("text-pane");
    Object.defineProperty(pane, "clientHeight", { value: 400 });
    pane.focus();
    expect(pane).toHaveFocus();
    await user.keyboard("{PageDown}");
    expect(pane.scrollTop).toBe(360);
    await user.keyboard("{PageUp}");
    expect(pane.scrollTop).toBe(0);
  });
});

describe("a document of a closed matter", () => {
  it("disables reading the scan, saying why", async () => {
    const scan: Document = { ...lease, extraction: { pageCount: 2, extractedAt: "2026-02-03T10:00:00Z", outcome: { type: "noTextLayer" } } };
    const closed = {
      matter: { id: "m-1", matterNumber: "M-1", title: "Lease", client: "Acme", governingLaw: "IE", jurisdictions: ["IE"], status: "closed", openedOn: "2026-01-01T00:00:00Z", lastActivity: "2026-01-01T00:00:00Z" },
      documentCount: 1, flaggedCitationCount: 0,
    };
    installBridge({ get_document: () => scan, get_matter: () => closed });
    serveFiles(() => new Response(JSON.stringify({ pages: [] })));
    render(<DocumentView matterId="m-1" id="d-1" />);
    const note = await screen.findByTestId("closed-matter-note");
    expect(note).toHaveTextContent("This matter is closed — reopen it to work on it.");
    expect(screen.getByTestId("document-read-scan")).toBeDisabled();
    expect(screen.getByTestId("document-read-scan")).toHaveAccessibleDescription(note.textContent!);
  });
});
