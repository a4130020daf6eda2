// The element a screen sends the focus to, found the way the screen finds it: by its
// data-focus mark, so a test of the focus also fails when the mark and the lookup part.
export function focusMark(name: string, within: ParentNode = document): HTMLElement | null {
  return within.querySelector<HTMLElement>(`[data-focus="${name}"]`);
}
