import { describe, expect, it, vi } from "vitest";
import { render, screen, within } from "@testing-library/react";
import { DocumentView } from "./DocumentView";
import { installBridge } from "../test/fakeBridge";
import type { Document } from "../api/types";

// The renderers draw with canvas and layout that jsdom lacks; the view's part is what it hands them.
vi.mock("../viewers/Previews", () => ({
  DocumentPreview: ({ kind, bytes }: { kind: string; bytes: Uint8Array }) => (
    <div data-testid="document-preview" data-kind={kind}>{Array.from(bytes).join(",")}</div>
  ),
}));

const lease: Document = {
  id: "d-1", matterId: "m-1", title: "Lease 2023.pdf", kind: "pdf", sourcePath: "Lease 2023.pdf", sizeBytes: 3,
  attachedAt: "2026-02-02T10:00:00Z",
  extraction: {
    pageCount: 2, extractedAt: "2026-02-03T10:00:00Z",
    outcome: {
      type: "text", runningHeader: "ACME LLP",
      paragraphs: [
        { page: 1, index: 0, text: "LEASE" },
        { page: 1, index: 1, clauseNumber: "1.1", text: "Definitions apply." },
        { page: 2, index: 2, clauseNumber: "2", text: "Rent is payable monthly." },
      ],
    },
  },
};

describe("document view", () => {
  it("shows the file's bytes beside the paragraphs with page and clause", async () => {
    const bridge = installBridge({ get_document: () => lease, read_document_bytes: () => [97, 98, 99] });
    render(<DocumentView matterId="m-1" id="d-1" />);
    expect(await screen.findByTestId("document-preview")).toHaveTextContent("97,98,99");
    expect(screen.getByTestId("document-preview")).toHaveAttribute("data-kind", "pdf");

    const paragraphs = within(screen.getByTestId("document-paragraphs")).getAllByTestId("paragraph");
    expect(paragraphs.map((p) => [p.dataset.page, p.dataset.clause])).toEqual([["1", undefined], ["1", "1.1"], ["2", "2"]]);
    expect(paragraphs[1]).toHaveTextContent("1.1Definitions apply.");
    expect(within(paragraphs[2]).getByText("Page 2")).toBeInTheDocument();
    expect(screen.getByTestId("extraction-state")).toHaveTextContent("Text read — 3 paragraphs, 2 pages");
    expect(screen.getByText(/Running header left out/)).toHaveTextContent("ACME LLP");
    expect(bridge.calls("read_document_bytes")).toEqual([{ documentId: "d-1" }]);
  });

  it("keeps the text when the file is gone, and says so in the backend's words", async () => {
    installBridge({ get_document: () => lease, read_document_bytes: () => Promise.reject("the file is no longer in the folder") });
    render(<DocumentView matterId="m-1" id="d-1" />);
    expect(await screen.findByRole("alert")).toHaveTextContent("the file is no longer in the folder");
    expect(screen.getAllByTestId("paragraph")).toHaveLength(3);
    expect(screen.queryByTestId("document-preview")).not.toBeInTheDocument();
  });

  it("has an empty state before the text is read", async () => {
    const { extraction: _unread, ...fresh } = lease;
    installBridge({ get_document: () => fresh, read_document_bytes: () => [] });
    render(<DocumentView matterId="m-1" id="d-1" />);
    expect(await screen.findByText("No paragraphs")).toBeInTheDocument();
    expect(screen.getByTestId("extraction-state")).toHaveAttribute("data-state", "none");
  });
});
