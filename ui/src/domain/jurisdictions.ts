import { JURISDICTION_CODES, type Jurisdiction } from "../api/types";

// Names as a lawyer reads them in a list (no leading "the").
const NAMES: Record<Jurisdiction, string> = {
  IN: "India",
  "GB-EW": "England and Wales",
  "GB-SCT": "Scotland",
  "GB-NIR": "Northern Ireland",
  IE: "Ireland",
  "US-DE": "Delaware",
  "US-NY": "New York",
  SG: "Singapore",
  HK: "Hong Kong SAR",
  "AE-DIFC": "Dubai International Financial Centre",
  "AE-ADGM": "Abu Dhabi Global Market",
  MU: "Mauritius",
  KY: "Cayman Islands",
  VG: "British Virgin Islands",
  BM: "Bermuda",
  JE: "Jersey",
  GG: "Guernsey",
  AU: "Australia",
  NZ: "New Zealand",
  "CA-ON": "Ontario",
  MY: "Malaysia",
  ZA: "South Africa",
};

export const JURISDICTIONS: readonly { code: Jurisdiction; name: string }[] = JURISDICTION_CODES.map(
  (code) => ({ code, name: NAMES[code] }),
);

export function isJurisdiction(code: string): code is Jurisdiction {
  return (JURISDICTION_CODES as readonly string[]).includes(code);
}

/** Readable name; an unknown code is shown as it stands. */
export function jurisdictionName(code: string): string {
  return isJurisdiction(code) ? NAMES[code] : code;
}
