// The three things a column asks: its name, its question to every document, and the kind of
// answer. Shared by a table's new column and a workflow's columns.

import { useId } from "react";
import type { ColumnFormat } from "../../api/types";
import { COLUMN_FORMATS, formatWords } from "../../domain/tables";

export interface ColumnDraft {
  name: string;
  prompt: string;
  format: ColumnFormat;
}

export const BLANK_COLUMN: ColumnDraft = { name: "", prompt: "", format: "text" };

export interface ColumnProblems {
  name?: string;
  prompt?: string;
}

/** What the form says before sending; the limits are the backend's to judge. */
export function columnProblems(column: ColumnDraft): ColumnProblems {
  const problems: ColumnProblems = {};
  if (column.name.trim() === "") problems.name = "Give the column a name.";
  if (column.prompt.trim() === "") problems.prompt = "Write the question this column asks of each document.";
  return problems;
}

export function hasProblems(problems: ColumnProblems): boolean {
  return problems.name !== undefined || problems.prompt !== undefined;
}

export function ColumnFields({
  value,
  onChange,
  problems = {},
  testid = "column",
}: {
  value: ColumnDraft;
  onChange: (next: ColumnDraft) => void;
  problems?: ColumnProblems;
  testid?: string;
}) {
  const id = useId();
  return (
    <div className="column-fields">
      <div className="field">
        <label htmlFor={`${id}-name`}>Column name</label>
        <input
          id={`${id}-name`}
          type="text"
          value={value.name}
          onChange={(e) => onChange({ ...value, name: e.target.value })}
          aria-invalid={problems.name ? true : undefined}
          aria-describedby={problems.name ? `${id}-name-message` : undefined}
          data-testid={`${testid}-name`}
        />
        {problems.name && (
          <p id={`${id}-name-message`} className="field-message" data-testid={`${testid}-name-message`}>
            {problems.name}
          </p>
        )}
      </div>
      <div className="field">
        <label htmlFor={`${id}-prompt`}>Question for each document</label>
        <textarea
          id={`${id}-prompt`}
          rows={3}
          value={value.prompt}
          onChange={(e) => onChange({ ...value, prompt: e.target.value })}
          aria-invalid={problems.prompt ? true : undefined}
          aria-describedby={problems.prompt ? `${id}-prompt-message` : undefined}
          data-testid={`${testid}-prompt`}
        />
        {problems.prompt && (
          <p id={`${id}-prompt-message`} className="field-message" data-testid={`${testid}-prompt-message`}>
            {problems.prompt}
          </p>
        )}
      </div>
      <div className="field">
        <label htmlFor={`${id}-format`}>Kind of answer</label>
        <select
          id={`${id}-format`}
          value={value.format}
          onChange={(e) => onChange({ ...value, format: e.target.value as ColumnFormat })}
          data-testid={`${testid}-format`}
        >
          {COLUMN_FORMATS.map((f) => (
            <option key={f} value={f}>
              {formatWords(f)}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}
