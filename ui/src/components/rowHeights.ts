// The heights of a long list's rows, most of them never laid out: a row that was drawn keeps
// the height it had, one that was not is estimated, the estimates scaled by how the drawn
// rows compared with theirs. Offsets are sums of these heights, so the list can be as tall as
// it would be whole while only the rows near the view are in the page.

export class RowHeights {
  private readonly estimates: Float64Array;
  private readonly measured: Float64Array;
  private measuredSum = 0;
  private estimatedSumOfMeasured = 0;
  private offsets: Float64Array | null = null;

  /** `estimates[i]` is row i's height before it is drawn; NaN and zero count as one pixel. */
  constructor(estimates: readonly number[]) {
    this.estimates = Float64Array.from(estimates, (e) => (e > 0 ? e : 1));
    this.measured = new Float64Array(estimates.length);
  }

  get count(): number {
    return this.estimates.length;
  }

  /** How much taller the drawn rows are than their estimates (1 before any was drawn). */
  get scale(): number {
    return this.estimatedSumOfMeasured > 0 ? this.measuredSum / this.estimatedSumOfMeasured : 1;
  }

  height(i: number): number {
    return this.measured[i] > 0 ? this.measured[i] : this.estimates[i] * this.scale;
  }

  /**
   * Records a drawn row's height. A height of zero (a row with no layout) is not taken.
   * Whether the height changed.
   */
  measure(i: number, height: number): boolean {
    if (!(height > 0) || i < 0 || i >= this.count) return false;
    const before = this.measured[i];
    if (Math.abs(before - height) < 0.5) return false;
    if (before > 0) {
      this.measuredSum -= before;
    } else {
      this.estimatedSumOfMeasured += this.estimates[i];
    }
    this.measured[i] = height;
    this.measuredSum += height;
    this.offsets = null;
    return true;
  }

  private prefix(): Float64Array {
    if (this.offsets) return this.offsets;
    const out = new Float64Array(this.count + 1);
    for (let i = 0; i < this.count; i++) out[i + 1] = out[i] + this.height(i);
    this.offsets = out;
    return out;
  }

  /** Row i's top from the list's top; `offsetOf(count)` is the list's whole height. */
  offsetOf(i: number): number {
    const p = this.prefix();
    return p[Math.min(Math.max(0, i), this.count)];
  }

  total(): number {
    return this.offsetOf(this.count);
  }

  /** The row at height y of the list: the last one whose top is at or above it (0 above the list). */
  indexAt(y: number): number {
    const p = this.prefix();
    let lo = 0;
    let hi = this.count - 1;
    let found = 0;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (p[mid] <= y) {
        found = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return found;
  }

  /**
   * The rows to draw for a view of the list from `top` (the list's own height) `height`
   * pixels high, with `margin` pixels more on each side: first and last, inclusive.
   * Nothing (last < first) for an empty list.
   */
  range(top: number, height: number, margin: number): { first: number; last: number } {
    if (this.count === 0) return { first: 0, last: -1 };
    return { first: this.indexAt(top - margin), last: this.indexAt(top + height + margin) };
  }
}

/**
 * A paragraph's estimated height: its text wrapped at about `charsPerLine` characters (a line
 * at least for each of its own line breaks), and what it has around its lines.
 */
export function estimateTextHeight(text: string, charsPerLine: number, lineHeight: number, extra: number): number {
  const per = Math.max(8, charsPerLine);
  let lines = 0;
  for (const line of text.split("\n")) lines += Math.max(1, Math.ceil(line.length / per));
  return lines * lineHeight + extra;
}
