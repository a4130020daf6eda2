// One labelled text box of a form, a text area when it has rows, with the problem found in
// it shown underneath; a problem marks the box invalid.

import type { ChangeEvent, HTMLAttributes } from "react";

export interface TextFieldProps {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  problem?: string;
  /** A text area of this many rows instead of a one-line input. */
  rows?: number;
  testid: string;
  /** Classes beside "field". */
  className?: string;
  inputMode?: HTMLAttributes<HTMLInputElement>["inputMode"];
  spellCheck?: boolean;
}

export function TextField({
  id,
  label,
  value,
  onChange,
  problem,
  rows,
  testid,
  className,
  inputMode,
  spellCheck,
}: TextFieldProps) {
  const box = {
    id,
    spellCheck,
    value,
    onChange: (e: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => onChange(e.target.value),
    "aria-invalid": problem ? true : undefined,
    "data-testid": testid,
  };
  return (
    <div className={className ? `field ${className}` : "field"}>
      <label htmlFor={id}>{label}</label>
      {rows === undefined ? <input type="text" inputMode={inputMode} {...box} /> : <textarea rows={rows} {...box} />}
      {problem && <p className="field-message">{problem}</p>}
    </div>
  );
}
