import { describe, expect, it } from "vitest";
import { isStoppedReading } from "./runs";

describe("the lawyer's Stop", () => {
  it.each([
    ["a reading stopped before any page was kept", "stopped — the scan stays as it was", true],
    ["a reading stopped with pages kept", "stopped — the 3 pages read so far are kept; read the scan again for the rest", true],
    ["a reading that failed", "could not save the reading: the disk is full", false],
    ["the word alone, as a cell's stop", "stopped", false],
    ["no answer yet", null, false],
  ])("tells %s", (_, error, stopped) => {
    expect(isStoppedReading(error)).toBe(stopped);
  });
});
