import { describe, expect, it } from "vitest";
import type { ChatMessage, PassagePiece, ReviewRow } from "../api/types";
import { chatGroup, groupSummary, tableGroups } from "./review";

const cite = (span: string) => ({ number: 1, label: "[1]", documentId: "d-1", span });
// Found, but only with "not" left out between the quoted words.
const leftOut: PassagePiece[] = [
  { text: "The Landlord shall", leftOut: false },
  { text: " not ", leftOut: true },
  { text: "be liable", leftOut: false },
];

const row = (id: string, extra: Partial<ReviewRow>): ReviewRow => ({
  id, matterId: "m-1", source: "a.pdf", documentId: "d-1", clause: "Liability", extractedValue: "None",
  verification: "verified", tableId: "t-1", tableName: "Key terms", citation: cite("The Landlord shall … be liable"), ...extra,
});

const answer = (id: string, citations: ChatMessage["citations"]): ChatMessage => ({
  id, matterId: "m-1", role: "assistant", content: "Not liable [1]", status: "completed", citations, createdAt: "2026-01-01T00:00:00Z",
});

describe("what the review panel counts to review", () => {
  it("counts a quote found with words left out as well as one not found, and lists them first", () => {
    const rows = [
      row("plain", {}),
      row("left-out", { passage: leftOut }),
      row("not-found", { verification: "not-found" }),
      row("too-short", { verification: "not-found", tooShort: true, citation: cite("None") }),
    ];
    const [group] = tableGroups(rows, [{ id: "t-1", name: "Key terms" }], new Map());
    expect(groupSummary(group.name, group, group.failedCells)).toBe("Key terms: 4 answers, 2 to review, 0 failed");
    expect(group.checked.map((r) => r.id)).toEqual(["left-out", "not-found", "plain", "too-short"]);

    const chat = chatGroup([
      answer("plain", [{ citation: cite("The Landlord shall … be liable"), verification: "verified" }]),
      answer("left-out", [{ citation: cite("The Landlord shall … be liable"), verification: "verified", passage: leftOut }]),
      answer("from-ocr", [{ citation: cite("The Landlord shall … be liable"), verification: "verified-from-ocr", passage: leftOut }]),
    ]);
    expect(groupSummary("Chat", chat, chat.failed.length)).toBe("Chat: 3 answers, 2 to review, 0 failed");
    expect(chat.checked.map((m) => m.id)).toEqual(["left-out", "from-ocr", "plain"]);
  });
});
