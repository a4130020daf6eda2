import { describe, expect, it } from "vitest";
import { ACTIVITY_KINDS } from "../api/types";
import { activityKindWords, activityWords, parseInstant, relativeTime, statusWords } from "./activity";
import { JURISDICTIONS, jurisdictionName } from "./jurisdictions";

const NOW = Date.parse("2026-03-10T12:00:00Z");

describe("relativeTime", () => {
  it.each([
    ["2026-03-10T12:00:00Z", "just now"],
    ["2026-03-10T11:59:20Z", "just now"],
    ["2026-03-10T12:05:00Z", "just now"], // a clock slightly ahead
    ["2026-03-10T11:59:00Z", "1 minute ago"],
    ["2026-03-10T11:00:30Z", "59 minutes ago"],
    ["2026-03-10T11:00:00Z", "1 hour ago"],
    ["2026-03-09T12:00:01Z", "23 hours ago"],
    ["2026-03-09T06:00:00Z", "yesterday"],
    ["2026-03-07T12:00:00Z", "3 days ago"],
    ["2026-01-02T08:00:00Z", "2 Jan 2026"],
    ["2026-03-10T11:57:59.123456789Z", "2 minutes ago"],
    ["not a time", "not a time"],
  ])("%s reads %s", (at, words) => {
    expect(relativeTime(at, NOW)).toBe(words);
  });

  it("reads nanosecond and microsecond fractions", () => {
    expect(parseInstant("2025-03-01T09:30:00.250000000Z")).toBe(Date.parse("2025-03-01T09:30:00.250Z"));
    expect(parseInstant("2025-03-01T09:30:00.123456Z")).toBe(Date.parse("2025-03-01T09:30:00.123Z"));
  });
});

describe("wording", () => {
  it("names every activity kind in distinct words, and passes unknown kinds through", () => {
    const words = ACTIVITY_KINDS.map(activityKindWords);
    expect(new Set(words).size).toBe(ACTIVITY_KINDS.length);
    ACTIVITY_KINDS.forEach((k, i) => expect(words[i]).not.toBe(k));
    expect(activityKindWords("sectionFilledIn")).toBe("Section text edited");
    expect(activityKindWords("sectionStopped")).toBe("Section drafting stopped");
    expect(activityKindWords("somethingNew")).toBe("somethingNew");
  });

  it.each([
    [[1], "Document text read — page 1"],
    [Array.from({ length: 40 }, (_, i) => i + 1), "Document text read — pages 1–40"],
    [[1, 2, 3, 5, 7, 8], "Document text read — pages 1–3, 5, 7–8"],
    [[4, 9], "Document text read — pages 4, 9"],
    [[], "Document text read"],
    [undefined, "Document text read"],
  ])("names a reading's pages %j", (pages, words) => {
    expect(activityWords("documentRead", pages)).toBe(words);
  });

  it("names every jurisdiction and every status", () => {
    expect(JURISDICTIONS).toHaveLength(22);
    expect(new Set(JURISDICTIONS.map((j) => j.name)).size).toBe(22);
    expect(jurisdictionName("GB-EW")).toBe("England and Wales");
    expect(jurisdictionName("gb-ew")).toBe("gb-ew");
    expect(statusWords("on-hold")).toBe("On hold");
  });
});
