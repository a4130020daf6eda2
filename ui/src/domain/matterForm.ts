// State of the create/edit matter form: the chosen jurisdictions keep the order in which
// they were ticked (the backend stores that order) and the governing law follows them.

import type { Matter, MatterFields } from "../api/types";

export interface MatterFormState {
  title: string;
  client: string;
  jurisdictions: string[];
  /** Empty until a jurisdiction is chosen. */
  governingLaw: string;
}

export type MatterFormAction =
  | { type: "title"; value: string }
  | { type: "client"; value: string }
  | { type: "toggleJurisdiction"; code: string; checked: boolean }
  | { type: "governingLaw"; code: string };

export const emptyMatterForm: MatterFormState = {
  title: "",
  client: "",
  jurisdictions: [],
  governingLaw: "",
};

export function formFromMatter(matter: Matter): MatterFormState {
  return {
    title: matter.title,
    client: matter.client,
    jurisdictions: [...matter.jurisdictions],
    governingLaw: matter.governingLaw,
  };
}

export function matterFormReducer(state: MatterFormState, action: MatterFormAction): MatterFormState {
  switch (action.type) {
    case "title":
      return { ...state, title: action.value };
    case "client":
      return { ...state, client: action.value };
    case "governingLaw":
      return { ...state, governingLaw: action.code };
    case "toggleJurisdiction": {
      const present = state.jurisdictions.includes(action.code);
      if (action.checked === present) return state;
      const jurisdictions = action.checked
        ? [...state.jurisdictions, action.code]
        : state.jurisdictions.filter((c) => c !== action.code);
      let governingLaw = state.governingLaw;
      if (action.checked && governingLaw === "") {
        governingLaw = action.code;
      } else if (!action.checked && governingLaw === action.code) {
        // Keep the old code when nothing is left, so the backend explains what is missing.
        governingLaw = jurisdictions[0] ?? governingLaw;
      }
      return { ...state, jurisdictions, governingLaw };
    }
  }
}

/** Governing-law choices: the chosen jurisdictions, each once, in chosen order. */
export function governingLawOptions(state: MatterFormState): string[] {
  return [...new Set(state.jurisdictions)];
}

export type MatterFormField = "title" | "jurisdictions" | "governingLaw";

/** What the form asks for before it sends, by field, in the order the fields appear. */
export type MatterFormProblems = Partial<Record<MatterFormField, string>>;

export const TITLE_MISSING = "Give the matter a title.";
export const JURISDICTION_MISSING = "Choose at least one in-scope jurisdiction.";
export const GOVERNING_LAW_OUTSIDE = "Choose the governing law from the in-scope jurisdictions.";

/**
 * The checks the form makes itself: a title that is more than spaces, at least one
 * jurisdiction, a governing law among them. Whatever passes still goes to the backend,
 * which has the last word.
 */
export function matterFormProblems(state: MatterFormState): MatterFormProblems {
  const problems: MatterFormProblems = {};
  if (state.title.trim() === "") problems.title = TITLE_MISSING;
  if (state.jurisdictions.length === 0) problems.jurisdictions = JURISDICTION_MISSING;
  else if (!state.jurisdictions.includes(state.governingLaw)) problems.governingLaw = GOVERNING_LAW_OUTSIDE;
  return problems;
}

/** The first field with a problem, where the focus goes when sending is refused. */
export function firstProblem(problems: MatterFormProblems): MatterFormField | null {
  const order: MatterFormField[] = ["title", "jurisdictions", "governingLaw"];
  return order.find((f) => problems[f] !== undefined) ?? null;
}

/** The fields sent to the backend, exactly as entered. */
export function fieldsFromForm(state: MatterFormState): MatterFields {
  return {
    title: state.title,
    client: state.client,
    governingLaw: state.governingLaw,
    jurisdictions: [...state.jurisdictions],
  };
}
