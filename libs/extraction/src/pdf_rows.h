// The printed lines of a page from its text pieces in reading order: the pieces standing on
// one baseline joined into a row, and a worksheet's item numbers, line codes and leaders, which
// the page draws apart from its text, moved onto the row they stand on. Used by the page layout
// only (pdf_layout.h), which then tells the rows' breaks.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "pdf_columns.h"
#include "pdf_layout.h"

namespace extraction::printed {

// A piece may start slightly left of where the line ends (kerning, a bold face drawn over).
inline constexpr double overlap = 0.25;
// The smallest gap that reads as a space between words, in sizes.
inline constexpr double word_gap = 0.15;
// Below half a size the next line has not moved down: it is another column, or text set
// beside the last line.
inline constexpr double moved_down = 0.5;
// A worksheet's item numbers and line codes are this many characters at most ("10.", "2a").
inline constexpr std::size_t mark_length = 4;

// A printed line: the pieces on one baseline joined, with the baseline and size of the largest.
struct Row : TextPiece {
    int column = 0;
    std::vector<std::size_t> parts;  // the pieces joined, left to right
    bool in_columns = false;
    bool label = false;  // a box's label: never joins the box's line it stands on
};

// How far a piece may start left of where the one before it ends: kerning, a bold face drawn over.
[[nodiscard]] double tolerance(const TextPiece& a, const TextPiece& b);

// Whether a gap between two pieces reads as a space between words.
[[nodiscard]] bool spaced(double gap, const TextPiece& a, const TextPiece& b);

// The rows of the pieces in the order given, each piece joining the row before it where it
// goes on along its baseline or fits into one of its gaps.
[[nodiscard]] std::vector<Row> rows_of(std::span<const TextPiece> pieces, std::span<const OrderedPiece> order);

// The rows with a worksheet's numbers, codes and leaders each on the row of its baseline.
[[nodiscard]] std::vector<Row> gathered(std::vector<Row> rows, std::span<const TextPiece> pieces);

// A worksheet line's mark: an item's number or a line's code ("1.", "2a", "="), no word.
[[nodiscard]] bool mark(const TextPiece& piece);

// Whether the row holds a leader, a run of dots leading to a code.
[[nodiscard]] bool any_leader(const Row& row, std::span<const TextPiece> pieces);

// Whether `below` is the next line down from `above`: lower by at least half a size, within a
// block's widest step, and overlapping it.
[[nodiscard]] bool steps_down_to(const Row& above, const Row& below);

}  // namespace extraction::printed
