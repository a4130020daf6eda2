import { describe, expect, it } from "vitest";
import type { DraftView, SectionContent } from "../api/types";
import {
  applyDraftEvent,
  applyRunEvent,
  draftDocumentIds,
  draftTitleProblem,
  editedSections,
  exportConcerns,
  exportFileName,
  laidOver,
  noRun,
  notDraftedSections,
  progressWords,
  sectionFailureWords,
  sectionProblems,
  sectionStates,
  sectionStateWords,
  sectionTextProblem,
  settledRun,
  type DraftEvent,
  type RunProgress,
} from "./drafts";

const D = "dr-1";

const view: DraftView = {
  draft: {
    id: D, matterId: "m-1", title: "Lease", createdAt: "2026-03-01T09:00:00Z", updatedAt: "2026-03-01T09:00:00Z",
    sections: [{ id: "s-1", title: "Parties", brief: "who" }, { id: "s-2", title: "Rent", brief: "how much" }, { id: "s-3", title: "Term", brief: "how long" }],
  },
  sectionsContent: [{ sectionId: "s-2", state: "done", text: "Rent is 100." }, { sectionId: "s-3", state: "error", error: "timed out" }],
  warnings: [],
  numbered: [{ number: "1.", text: "Rent is 100." }],
};

const started = (sectionId: string, draftId = D): DraftEvent => ({ name: "draft-section-started", payload: { draftId, sectionId } });
const done = (sectionId: string, text: string): DraftEvent => ({
  name: "draft-section-done", payload: { draftId: D, content: { sectionId, state: "done", text } },
});
const failed = (sectionId: string, error: string): DraftEvent => ({ name: "draft-section-failed", payload: { draftId: D, sectionId, error } });

describe("the documents a draft draws on", () => {
  const extraction = (type: "text" | "ocr" | "noTextLayer") => ({
    pageCount: 1,
    extractedAt: "2026-03-01T09:00:00Z",
    outcome: type === "ocr" ? { type, paragraphs: [], engine: "m" } : type === "text" ? { type, paragraphs: [] } : { type },
  });
  const documents = [
    { id: "text-1", extraction: extraction("text") },
    { id: "scan", extraction: extraction("ocr") },
    { id: "unread" },
    { id: "picture", extraction: extraction("noTextLayer") },
    { id: "text-2", extraction: extraction("text") },
  ] as Parameters<typeof draftDocumentIds>[1];
  it.each([
    ["no choice: every text-layer document", {}, ["text-1", "text-2"]],
    ["a choice, a transcript in it, as recorded", { documentIds: ["scan", "text-2"] }, ["scan", "text-2"]],
    ["none chosen stays none", { documentIds: [] }, []],
  ])("%s", (_, draft, want) => {
    expect(draftDocumentIds(draft, documents)).toEqual(want);
  });
});

describe("section states", () => {
  it("gives a section without a content row as pending and the others as stored", () => {
    expect([...sectionStates(view).values()]).toEqual([
      { sectionId: "s-1", state: "pending" },
      { sectionId: "s-2", state: "done", text: "Rent is 100." },
      { sectionId: "s-3", state: "error", error: "timed out" },
    ]);
  });

  it("follows a run's events: drafting, then drafted with the text or failed with the reason", () => {
    let states = sectionStates(view);
    for (const e of [started("s-1"), started("s-2"), started("s-3"), started("s-9", "other-draft")]) states = applyDraftEvent(states, D, e);
    expect([...states.values()].map((s) => s.state)).toEqual(["generating", "generating", "generating"]);
    // A redraft keeps the earlier text on show until its answer replaces it.
    expect(states.get("s-2")).toEqual({ sectionId: "s-2", state: "generating", text: "Rent is 100." });
    expect(states.get("s-3")).toEqual({ sectionId: "s-3", state: "generating" });

    for (const e of [done("s-1", "A and B."), failed("s-2", "the provider refused the request"), done("s-3", "")]) states = applyDraftEvent(states, D, e);
    expect([...states.values()]).toEqual([
      { sectionId: "s-1", state: "done", text: "A and B." },
      { sectionId: "s-2", state: "error", error: "the provider refused the request", text: "Rent is 100." },
      { sectionId: "s-3", state: "done", text: "" },
    ]);
  });
});

describe("events laid over the draft as read", () => {
  it("keeps the read text under a start or failure heard before it, and lets an answer replace it", () => {
    const read = sectionStates({
      ...view,
      sectionsContent: [
        { sectionId: "s-1", state: "done", text: "Mine.", edited: true },
        { sectionId: "s-2", state: "done", text: "Rent is 100." },
      ],
    });
    let live = new Map();
    for (const e of [started("s-1"), started("s-2"), started("s-3"), failed("s-1", "rate limited"), done("s-2", "Rent is 120.")]) {
      live = applyDraftEvent(live, D, e);
    }
    expect([...laidOver(read, live).values()]).toEqual([
      { sectionId: "s-1", state: "error", error: "rate limited", text: "Mine.", edited: true },
      { sectionId: "s-2", state: "done", text: "Rent is 120." },
      { sectionId: "s-3", state: "generating" },
    ]);
  });

  it.each<[string, SectionContent, string, string | null]>([
    ["drafting anew", { sectionId: "s", state: "generating" }, "Drafting…", null],
    ["redrafting over a text", { sectionId: "s", state: "generating", text: "Old." }, "Redrafting…", null],
    ["failed with no earlier text", { sectionId: "s", state: "error", error: "timed out" }, "Failed", "Drafting failed: timed out"],
    [
      "a failed redraft",
      { sectionId: "s", state: "error", error: "timed out", text: "Old." },
      "Redraft failed",
      "The redraft failed: timed out — the text below is the earlier one",
    ],
    ["a failed redraft of an empty answer", { sectionId: "s", state: "error", text: "" }, "Redraft failed", "The redraft failed — the text below is the earlier one"],
    ["drafted", { sectionId: "s", state: "done", text: "Rent." }, "Drafted", null],
    ["written by the lawyer", { sectionId: "s", state: "done", text: "Mine.", edited: true }, "Written by you", null],
    ["stopped before it was drafted", { sectionId: "s", state: "error", error: "stopped" }, "Stopped", "Stopped before it was drafted"],
    [
      "stopped over an earlier text",
      { sectionId: "s", state: "error", error: "stopped", text: "Old." },
      "Stopped",
      "The redraft was stopped — the text below is the earlier one",
    ],
  ])("words a section %s", (_, content, state, failure) => {
    expect(sectionStateWords(content)).toBe(state);
    if (failure !== null) expect(sectionFailureWords(content)).toBe(failure);
  });
});

describe("edited sections", () => {
  it("names, in section order, only the sections whose standing text the lawyer wrote", () => {
    const edited = {
      ...view,
      sectionsContent: [
        { sectionId: "s-3", state: "done" as const, text: "Five years.", edited: true },
        { sectionId: "s-1", state: "done" as const, text: "A and B.", edited: true },
        { sectionId: "s-2", state: "done" as const, text: "Rent is 100." },
      ],
    };
    expect(editedSections(edited.draft.sections, sectionStates(edited)).map((s) => s.title)).toEqual(["Parties", "Term"]);
    expect(editedSections(view.draft.sections, sectionStates(view))).toEqual([]);
    // The lawyer's text stays theirs through a start and a failure; only an answer replaces it.
    let states = sectionStates(edited);
    states = applyDraftEvent(states, D, started("s-1"));
    states = applyDraftEvent(states, D, done("s-3", "Drafted."));
    expect(editedSections(edited.draft.sections, states).map((s) => s.title)).toEqual(["Parties"]);
    states = applyDraftEvent(states, D, failed("s-1", "the provider answered 500"));
    expect(editedSections(edited.draft.sections, states).map((s) => s.title)).toEqual(["Parties"]);
    states = applyDraftEvent(states, D, done("s-1", "Drafted."));
    expect(editedSections(edited.draft.sections, states)).toEqual([]);
  });
});

describe("the sections a run of those not drafted takes, and what an export holds of the rest", () => {
  const sections = ["pending", "drafted", "mine", "mine, redraft failed", "redraft failed", "failed", "stopped"].map((title, i) => ({
    id: `s-${i}`,
    title,
    brief: "b",
  }));
  const states = new Map<string, SectionContent>([
    ["s-1", { sectionId: "s-1", state: "done", text: "Rent." }],
    ["s-2", { sectionId: "s-2", state: "done", text: "Mine.", edited: true }],
    ["s-3", { sectionId: "s-3", state: "error", error: "timed out", text: "Mine.", edited: true }],
    ["s-4", { sectionId: "s-4", state: "error", error: "timed out", text: "Old." }],
    ["s-5", { sectionId: "s-5", state: "error", error: "timed out" }],
    ["s-6", { sectionId: "s-6", state: "error", error: "stopped" }],
  ]);

  it("never takes the lawyer's text, whatever became of a redraft over it", () => {
    expect(notDraftedSections(sections, states).map((s) => s.title)).toEqual(["pending", "redraft failed", "failed", "stopped"]);
  });

  it("names each section not drafted with what the document carries of it", () => {
    expect(exportConcerns(sections, states, [])?.unfinished.map((u) => `${u.section.title} ${u.holds}`)).toEqual([
      "pending (not drafted — left out)",
      "mine, redraft failed (the text you wrote is kept)",
      "redraft failed (the text of an earlier run is kept)",
      "failed (not drafted — left out)",
      "stopped (not drafted — left out)",
    ]);
    expect(exportConcerns(sections.slice(1, 3), states, [])).toBeNull();
  });
});

describe("run progress", () => {
  const play = (events: DraftEvent[]) => events.reduce<RunProgress>((run, e) => applyRunEvent(run, D, e), noRun);

  it.each<[string, DraftEvent[], boolean, string]>([
    ["before any event", [], true, "Starting the run…"],
    ["no run at all", [], false, ""],
    ["every section started", [started("s-1"), started("s-2")], true, "Drafting 2 sections…"],
    ["one finished of two", [started("s-1"), started("s-2"), done("s-1", "x")], true, "1 of 2 sections finished"],
    ["all finished, one failed", [started("s-1"), started("s-2"), done("s-1", "x"), failed("s-2", "no")], false, "2 of 2 sections finished — 1 section failed"],
    ["one section", [started("s-1"), done("s-1", "x")], false, "1 of 1 section finished"],
    ["another draft's events are not counted", [started("s-1", "other")], true, "Starting the run…"],
  ])("%s", (_, events, running, words) => {
    expect(progressWords(play(events), running)).toBe(words);
  });

  it("counts an ended run by the sections' stored states, also those whose events were lost or that came since", () => {
    const states = sectionStates(view);
    const all = settledRun(["s-1", "s-2", "s-3"], states);
    expect(all).toEqual({ started: ["s-1", "s-2", "s-3"], drafted: ["s-2"], failed: ["s-3"], stopped: [] });
    expect(progressWords(all, false)).toBe("2 of 3 sections finished — 1 section failed");
    // A section added after a run of every section: not "3 of 3 finished".
    const drafted = new Map(["s-1", "s-2", "s-3"].map((id) => [id, { sectionId: id, state: "done" as const, text: "x" }]));
    expect(progressWords(settledRun(["s-1", "s-2", "s-3", "s-4"], drafted), false)).toBe("3 of 4 sections finished");
  });

  it("counts the sections the lawyer stopped apart from the failed ones", () => {
    const run = play([started("s-1"), started("s-2"), started("s-3"), done("s-1", "x"), failed("s-2", "stopped"), failed("s-3", "stopped")]);
    expect(run).toEqual({ started: ["s-1", "s-2", "s-3"], drafted: ["s-1"], failed: [], stopped: ["s-2", "s-3"] });
    expect(progressWords(run, false)).toBe("1 of 3 sections finished — 2 stopped");
    const states = new Map<string, SectionContent>([
      ["s-1", { sectionId: "s-1", state: "error", error: "timed out" }],
      ["s-2", { sectionId: "s-2", state: "error", error: "stopped", text: "Old." }],
    ]);
    expect(progressWords(settledRun(["s-1", "s-2"], states), false)).toBe("1 of 2 sections finished — 1 section failed, 1 stopped");
  });

  it("counts a section once when a second run starts it again", () => {
    const run = play([started("s-1"), failed("s-1", "no"), started("s-1")]);
    expect(run).toEqual({ started: ["s-1"], drafted: [], failed: [], stopped: [] });
  });
});

describe("form checks", () => {
  it.each([
    ["", "", { title: "Give the section a title.", brief: "Say what the section should cover." }],
    ["  ", "Covers rent", { title: "Give the section a title." }],
    ["Rent", " \n ", { brief: "Say what the section should cover." }],
    [" Rent ", "Covers rent", {}],
  ])("section %j with brief %j", (title, brief, problems) => {
    expect(sectionProblems(title, brief)).toEqual(problems);
  });

  it("asks for a draft title and a section text that are more than spaces", () => {
    expect(draftTitleProblem(" \t")).toBe("Give the draft a title.");
    expect(draftTitleProblem("  Lease  ")).toBeNull();
    expect(sectionTextProblem("\n")).toBe("Write the section's text, or remove the section instead.");
    expect(sectionTextProblem("Rent.")).toBeNull();
  });

  it.each([
    ["Lease of Unit 4", "Lease of Unit 4.docx"],
    ["Heads: A/B \\ C?", "Heads A B C.docx"],
    ["..hidden", "hidden.docx"],
    ["  /  ", "Draft.docx"],
    ["Bail commercial — Lyon", "Bail commercial — Lyon.docx"],
  ])("suggests %j as %j", (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });
});
