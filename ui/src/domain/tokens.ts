// About how many tokens a text makes for a model, by the same rule as the backend's estimate
// (libs/tavix-llm tokens.h), so that the sizes shown are the sizes the jobs judge by.

type Kind = "latin" | "digit" | "space" | "punctuation" | "cjk" | "other" | "emoji";

function kindOf(c: number): Kind {
  if ((c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a)) return "latin";
  if (c >= 0x30 && c <= 0x39) return "digit";
  if (c === 0x20 || (c >= 0x09 && c <= 0x0d)) return "space";
  if (c < 0x80) return "punctuation";
  if ((c >= 0xc0 && c <= 0x24f && c !== 0xd7 && c !== 0xf7) || (c >= 0x1e00 && c <= 0x1eff)) return "latin";
  if (c === 0xa0 || c === 0x85 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f ||
      c === 0x205f || c === 0x3000) {
    return "space";
  }
  if ((c >= 0x2e80 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7af) || (c >= 0xf900 && c <= 0xfaff) ||
      (c >= 0xff00 && c <= 0xffef) || (c >= 0x20000 && c <= 0x3ffff)) {
    return "cjk";
  }
  if ((c >= 0x370 && c <= 0x1fff) || (c >= 0xa640 && c <= 0xa69f)) return "other";
  if ((c >= 0x2600 && c <= 0x27bf) || (c >= 0x1f000 && c <= 0x1faff)) return "emoji";
  return "punctuation";
}

function utf8Length(c: number): number {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

const up = (count: number, per: number) => Math.ceil(count / per);

/**
 * Running words in Latin script with the single spaces between them about four bytes a token, but
 * at least a token a word (and single letters apart a token each, with the space between); each
 * run of up to three digits, of punctuation or of white space a token of its own; a token for
 * each CJK character and each pictograph; other scripts about three bytes a token.
 */
export function estimatedTokens(text: string): number {
  const chars = Array.from(text, (ch) => ch.codePointAt(0) ?? 0);
  let tokens = 0;
  // The prose under way: its bytes and words, and whether its last word was a single letter
  // and a space has joined it to the next.
  let proseBytes = 0;
  let words = 0;
  let lastSingle = false;
  let joined = false;
  const endProse = () => {
    const counted = Math.max(words, up(proseBytes, 4));
    proseBytes = 0;
    words = 0;
    lastSingle = false;
    joined = false;
    return counted;
  };
  let at = 0;
  while (at < chars.length) {
    const kind = kindOf(chars[at]);
    let end = at + 1;
    let bytes = utf8Length(chars[at]);
    if (kind !== "cjk" && kind !== "emoji") {
      while (end < chars.length && kindOf(chars[end]) === kind) bytes += utf8Length(chars[end++]);
    }
    const count = end - at;
    const after = end < chars.length ? kindOf(chars[end]) : null;
    if (kind === "latin") {
      proseBytes += bytes;
      words += count === 1 && joined && lastSingle ? 2 : 1;
      lastSingle = count === 1;
      joined = false;
      at = end;
      continue;
    }
    // One space before a word belongs to the prose it joins.
    if (kind === "space" && count === 1 && chars[at] === 0x20 && after === "latin") {
      proseBytes += 1;
      joined = true;
      at = end;
      continue;
    }
    tokens += endProse();
    switch (kind) {
      case "space":
        // One space before a mark belongs to it.
        if (!(count === 1 && chars[at] === 0x20 && after === "punctuation")) tokens += up(count, 16);
        break;
      case "digit":
        tokens += up(count, 3);
        break;
      case "punctuation":
        tokens += up(count, 4);
        break;
      case "cjk":
      case "emoji":
        tokens += 1;
        break;
      case "other":
        tokens += up(bytes, 3);
        break;
    }
    at = end;
  }
  return tokens + endProse();
}
