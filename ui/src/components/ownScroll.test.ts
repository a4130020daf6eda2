import { describe, expect, it } from "vitest";
import { OwnScroll } from "./ownScroll";

const byTop = () => new OwnScroll<number>((a, b) => Math.abs(a - b) < 2);

describe("own scroll guard", () => {
  it.each<[string, (g: OwnScroll<number>) => void, number[], boolean[]]>([
    ["nothing claimed: every scroll is the lawyer's", () => {}, [0, 100], [false, false]],
    ["scroll events at the claimed place are the pane's own, however many", (g) => g.claim(300), [300, 301, 299.5], [true, true, true]],
    ["the first scroll elsewhere is the lawyer's and ends the claim", (g) => g.claim(300), [300, 340, 300], [true, false, false]],
    ["a new claim replaces the old", (g) => (g.claim(300), g.claim(500)), [500, 300], [true, false]],
    ["a released claim holds nothing", (g) => (g.claim(300), g.release()), [300], [false]],
  ])("%s", (_label, setUp, tops, own) => {
    const guard = byTop();
    setUp(guard);
    expect(tops.map((top) => guard.isOwn(top))).toEqual(own);
  });

  it("takes a claim of place 0 like any other", () => {
    const guard = new OwnScroll<number>((a, b) => a === b);
    guard.claim(0);
    expect([guard.isOwn(0), guard.isOwn(1), guard.isOwn(0)]).toEqual([true, false, false]);
  });
});
