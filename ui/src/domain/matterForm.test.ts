import { describe, expect, it } from "vitest";
import {
  emptyMatterForm,
  fieldsFromForm,
  formFromMatter,
  firstProblem,
  governingLawOptions,
  GOVERNING_LAW_OUTSIDE,
  JURISDICTION_MISSING,
  matterFormProblems,
  matterFormReducer,
  type MatterFormAction,
  type MatterFormState,
  TITLE_MISSING,
} from "./matterForm";
import type { Matter } from "../api/types";

const on = (code: string): MatterFormAction => ({ type: "toggleJurisdiction", code, checked: true });
const off = (code: string): MatterFormAction => ({ type: "toggleJurisdiction", code, checked: false });
const law = (code: string): MatterFormAction => ({ type: "governingLaw", code });

function run(actions: MatterFormAction[], start: MatterFormState = emptyMatterForm) {
  return actions.reduce(matterFormReducer, start);
}

describe("jurisdictions and governing law", () => {
  it.each<[string, MatterFormAction[], string[], string]>([
    ["first tick becomes the governing law", [on("SG")], ["SG"], "SG"],
    ["ticks keep their order", [on("US-NY"), on("GB-EW"), on("SG")], ["US-NY", "GB-EW", "SG"], "US-NY"],
    ["a chosen governing law stays when others change", [on("SG"), on("HK"), law("HK"), off("SG")], ["HK"], "HK"],
    ["unticking the governing law moves it to the first left", [on("SG"), on("HK"), on("JE"), off("SG")], ["HK", "JE"], "HK"],
    ["unticking everything keeps the last law for the backend to judge", [on("SG"), off("SG")], [], "SG"],
    ["ticking twice changes nothing", [on("SG"), on("SG")], ["SG"], "SG"],
    ["re-ticking appends at the end", [on("SG"), on("HK"), off("SG"), on("SG")], ["HK", "SG"], "HK"],
  ])("%s", (_label, actions, jurisdictions, governingLaw) => {
    const state = run(actions);
    expect(state.jurisdictions).toEqual(jurisdictions);
    expect(state.governingLaw).toBe(governingLaw);
  });

  it("offers each chosen code once, in chosen order, even for a matter stored with repeats", () => {
    const matter = {
      id: "m", matterNumber: "MAT-2026-001", title: "T", client: "C", governingLaw: "SG",
      jurisdictions: ["SG", "GB-EW", "SG"], status: "active", openedOn: "", lastActivity: "",
    } as Matter;
    const state = formFromMatter(matter);
    expect(governingLawOptions(state)).toEqual(["SG", "GB-EW"]);
    // An untouched edit sends the stored list back unchanged, so the backend sees no change.
    expect(fieldsFromForm(state).jurisdictions).toEqual(["SG", "GB-EW", "SG"]);
  });

  it("sends text exactly as typed", () => {
    const state = run([{ type: "title", value: "  Lease review " }, { type: "client", value: "" }, on("IE")]);
    expect(matterFormProblems(state)).toEqual({});
    expect(fieldsFromForm(state)).toEqual({ title: "  Lease review ", client: "", governingLaw: "IE", jurisdictions: ["IE"] });
  });
});

describe("the form's own checks", () => {
  const titled: MatterFormAction = { type: "title", value: "Lease review" };
  it.each<[string, MatterFormAction[], Record<string, string>, string | null]>([
    ["an empty form misses a title and a jurisdiction", [], { title: TITLE_MISSING, jurisdictions: JURISDICTION_MISSING }, "title"],
    ["a title of spaces is no title", [{ type: "title", value: "   " }, on("SG")], { title: TITLE_MISSING }, "title"],
    ["a title without a jurisdiction", [titled], { jurisdictions: JURISDICTION_MISSING }, "jurisdictions"],
    ["every jurisdiction unticked again", [titled, on("SG"), off("SG")], { jurisdictions: JURISDICTION_MISSING }, "jurisdictions"],
    ["a governing law outside the jurisdictions", [titled, on("IE"), law("AU")], { governingLaw: GOVERNING_LAW_OUTSIDE }, "governingLaw"],
    ["a complete form", [titled, on("IE"), on("GB-EW"), law("GB-EW")], {}, null],
  ])("%s", (_label, actions, problems, first) => {
    const found = matterFormProblems(run(actions));
    expect(found).toEqual(problems);
    expect(firstProblem(found)).toBe(first);
  });
});
