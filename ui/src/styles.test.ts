import { describe, expect, it } from "vitest";

// Read as the file it is, from the UI's folder the tests run in: their build leaves CSS out.
const fs = (await import(/* @vite-ignore */ "node:fs")) as { readFileSync(path: string, encoding: "utf8"): string };
const css = fs.readFileSync("src/styles.css", "utf8");

// The colour a rule gives, its custom properties read from :root.
function colourOf(selector: string): string {
  const root = Object.fromEntries([...(css.match(/:root\s*{([^}]*)}/)?.[1] ?? "").matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  const rule = css.split("\n").find((line) => line.startsWith(`${selector} {`)) ?? "";
  const value = rule.match(/(?:^|[{;\s])color:\s*([^;]+);/)?.[1].trim() ?? "";
  return value.replace(/var\((--[\w-]+)\)/, (_, name: string) => root[name] ?? "");
}

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((at) => {
    const c = parseInt(hex.slice(at, at + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe("the colours of a checked quote", () => {
  it("draws the words a quote left out legibly (WCAG AA) on the panels it is shown on", () => {
    const words = colourOf(".passage .left-out");
    expect(words).toMatch(/^#[0-9a-f]{6}$/i);
    for (const background of ["#ffffff", "#fbfaf7"]) expect(contrast(words, background)).toBeGreaterThanOrEqual(4.5);
  });
});
