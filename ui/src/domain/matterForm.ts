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

/** Non-blocking hints; the backend's own messages decide. */
export function matterFormHints(state: MatterFormState): string[] {
  const hints: string[] = [];
  if (state.jurisdictions.length === 0) hints.push("Choose at least one in-scope jurisdiction.");
  else if (!state.jurisdictions.includes(state.governingLaw))
    hints.push("Choose the governing law among the in-scope jurisdictions.");
  return hints;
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
