// The reading order of a page's text pieces. MuPDF gives them in the order the page draws
// them, which is the reading order except where columns set on shared baselines are drawn
// line by line across the page: there the pieces of each column are read down before the
// next column. Used by the page layout only (pdf_layout.h).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "pdf_layout.h"

namespace extraction {

// The pieces of a page standing on one printed line, across the page or within a column, and
// the baseline and size the line stands by.
struct PrintedLine {
    double baseline = 0;
    double size = 0;
    std::vector<std::size_t> pieces;  // into the page's pieces, left to right
    double top = 0;                   // the baseline of its first piece
    bool lettered = false;            // holds a letter or digit
};

// Whether two runs of text sit on one printed line: baselines nearly equal, or a smaller
// run (a footnote mark, an ordinal) raised or lowered by up to half the larger size.
[[nodiscard]] bool on_one_baseline(double baseline_a, double size_a, double baseline_b, double size_b);

struct OrderedPiece {
    std::size_t index = 0;  // into the page's pieces
    // One number per column of the page where its columns are drawn line by line across and so
    // are read down here; 0 elsewhere: outside columns, and in columns the page draws one after
    // the other, whose drawing order stands.
    int column = 0;
    bool in_columns = false;  // inside a column region, whether drawn across or not
    bool label = false;       // a box's label ("TIP", "! CAUTION"), read on its own before the box
};

// Every piece once. A column region is found from a vertical band of white, far wider than a
// word space (or narrower, down to a piece gap, when it runs down many lines), that many
// consecutive lines share with text on both sides, a line taking in the text set beside it a
// little lower (columns need not share baselines); it begins where lines meet the band on
// both sides, a line whose text crosses the band ends it, the lines that go on down one side
// below the other's end stay in its columns, and a band parted into rows of short labels, or
// beside text that stops short of it on most lines, is a table, read row by row, as are rows
// of short cells at a region's foot that the page draws cell by cell. Text below a region
// that the page draws before all its columns is read after them, and text above it drawn
// after them before them. A narrow column of notes at a table's left, sharing few of its
// baselines, is read down before the table. A box's label set at a column's left beside its
// set-in text is read right before the box's first line (box_labels.h). Text set sideways in
// a margin beside the upright text comes last.
[[nodiscard]] std::vector<OrderedPiece> reading_order(std::span<const TextPiece> pieces);

}  // namespace extraction
