// Which laid-out paragraph of a Word file shows which paragraph of its text, so that the file
// and the text can follow each other. The layout shows list numbers through style sheets, not
// as text, so a laid-out paragraph may hold only the end of the text's paragraph.

function normal(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

// How far ahead of the last paired element a paragraph's element is looked for.
const LOOKAHEAD = 60;

/**
 * For each text paragraph, in order, the index of the laid-out element that shows it, or null
 * when none in reach does. Elements are taken in order, each once; empty ones never pair.
 */
export function linkParagraphs(texts: readonly string[], elements: readonly string[]): (number | null)[] {
  const shown = elements.map(normal);
  let next = 0;
  return texts.map((raw) => {
    const text = normal(raw);
    if (text === "") return null;
    const last = Math.min(shown.length, next + LOOKAHEAD);
    for (let i = next; i < last; i++) {
      const e = shown[i];
      if (e === "") continue;
      if (e === text || (e.length >= 3 && text.endsWith(e)) || (e.length >= 24 && text.includes(e.slice(0, 48)))) {
        next = i + 1;
        return i;
      }
    }
    return null;
  });
}
