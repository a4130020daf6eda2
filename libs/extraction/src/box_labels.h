// A tip or caution box's label: its icon at a column's left ("TIP", or a "!" over "CAUTION"),
// drawn as text beside the first lines of the box, whose text is set in beside it and may go
// on at the column's full width below it. Used by the reading order only (pdf_columns.h).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "pdf_columns.h"
#include "pdf_layout.h"

namespace extraction {

// An icon's word: in capitals ("TIP", "CAUTION") and at most a few sizes wide.
[[nodiscard]] bool label_word(const TextPiece& piece);

// Puts each box's label, its pieces top first, right before the box's first line and marks
// them `label`, wherever the page draws it: after the box, at the column's foot, on a
// baseline of a box's line, or between two of them. The box begins at the line beside the
// label's top, or at a line or two above it set in as far, below a gap, the column's top or a
// line crossing the label's place; below a label standing wholly above its text, at the line
// just below it and right of it, the next going on under it. A word alone on its line beside
// lines is a label only when the box's lines stand above it too and go on set in below it, or
// end beside it with a gap below: a hanging list's number stands beside its item's first line,
// and a word that a justified line spaced apart from the rest has full lines right below it.
// `column_of` numbers each piece's column, one number for the pieces of one column or of the
// page outside columns.
void labels_first(std::vector<OrderedPiece>& out, std::span<const TextPiece> pieces,
                  std::span<const std::size_t> column_of);

}  // namespace extraction
