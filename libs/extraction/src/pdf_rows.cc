#include "pdf_rows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "domain/text.h"
#include "line_ends.h"
#include "line_starts.h"
#include "pdf_measures.h"

namespace extraction::printed {

namespace {

// Fewer dots are an ellipsis, not a leader.
constexpr std::ptrdiff_t leader_dots = 3;
// An item's number stands at most this many sizes before its text.
constexpr double item_gap = 3;
// A piece set off a line's baseline joins it from at most this many sizes away: a value in a
// table's next column beside its label, not a box's text or a line's code across the page.
constexpr double off_baseline_reach = 16;
// How many rows back a late piece's line is looked for: more than a worksheet's.
constexpr std::size_t max_rows_back = 256;

}  // namespace

double tolerance(const TextPiece& a, const TextPiece& b) { return overlap * std::min(a.size, b.size); }

bool spaced(double gap, const TextPiece& a, const TextPiece& b) { return gap > word_gap * std::min(a.size, b.size); }

namespace {

bool on_one_baseline(const Row& row, const TextPiece& piece) {
    return extraction::on_one_baseline(row.baseline, row.size, piece.baseline, piece.size);
}

// How far from a part of `row` the piece stands, 0 when it overlaps one.
double distance_to(const Row& row, const TextPiece& piece, std::span<const TextPiece> pieces) {
    double nearest = std::numeric_limits<double>::infinity();
    for (const std::size_t i : row.parts) {
        nearest = std::min(nearest, std::max({0.0, piece.x0 - pieces[i].x1, pieces[i].x0 - piece.x1}));
    }
    return nearest;
}

// Whether the smaller of two runs, set off the other's baseline, reads as a mark on its line:
// a footnote's number, an ordinal's letters, a unit's power, one word at most. A run of words
// so set is a line of its own, as a subtitle half a heading's size above its baseline. Beside
// a symbol drawn larger than its text (a box's "!", an arrow) the text is the line.
bool raised_mark(const TextPiece& a, const TextPiece& b) {
    const TextPiece& small = a.size < b.size ? a : b;
    const TextPiece& large = a.size < b.size ? b : a;
    if (!large.lettered) return true;
    return domain::trim_white_space(small.text).find(' ') == std::string_view::npos;
}

bool beside(const Row& row, const TextPiece& piece, int column, std::span<const TextPiece> pieces) {
    if (!row.horizontal || !piece.horizontal || row.column != column || !on_one_baseline(row, piece)) return false;
    if (same_baseline(row.baseline, row.size, piece.baseline, piece.size)) return true;
    if (!raised_mark(row, piece)) return false;
    // Set off the baseline, as a raised mark is, or a line's words beside a larger symbol.
    return distance_to(row, piece, pieces) <= off_baseline_reach * std::max(row.size, piece.size);
}

// The next piece continues the line when it sits on the line's baseline to the right of it.
bool continues(const Row& row, const TextPiece& piece, int column, std::span<const TextPiece> pieces) {
    return beside(row, piece, column, pieces) && piece.x0 >= row.x1 - tolerance(row, piece);
}

// A piece drawn after others of its line but standing left of them or between them: a page
// number at the left of a running title, the pieces of a running header drawn out of order.
bool fits_into(const Row& row, const TextPiece& piece, int column, std::span<const TextPiece> pieces) {
    if (!beside(row, piece, column, pieces)) return false;
    return std::ranges::all_of(row.parts, [&](std::size_t i) {
        const auto& part = pieces[i];
        return piece.x1 <= part.x0 + tolerance(part, piece) || piece.x0 >= part.x1 - tolerance(part, piece);
    });
}

void take_size(Row& row, const TextPiece& piece) {
    // A raised footnote mark must not move the line's baseline, nor a bullet drawn larger than
    // its text, and lower, give the line its size.
    if (row.lettered && !piece.lettered) return;
    if (piece.size > row.size || (piece.lettered && !row.lettered)) {
        row.lettered = piece.lettered;
        row.size = piece.size;
        row.baseline = piece.baseline;
    }
}

void join(Row& row, const TextPiece& piece, std::size_t index) {
    if (spaced(piece.x0 - row.x1, row, piece)) row.text += ' ';
    row.text += piece.text;
    row.x1 = std::max(row.x1, piece.x1);
    row.parts.push_back(index);
    take_size(row, piece);
}

void insert(Row& row, const TextPiece& piece, std::size_t index, std::span<const TextPiece> pieces) {
    const auto at = std::ranges::find_if(row.parts, [&](std::size_t i) { return pieces[i].x0 > piece.x0; });
    row.parts.insert(at, index);
    const auto& first = pieces[row.parts.front()];
    row.text = first.text;
    for (std::size_t k = 1; k < row.parts.size(); ++k) {
        const auto& left = pieces[row.parts[k - 1]];
        const auto& right = pieces[row.parts[k]];
        if (spaced(right.x0 - left.x1, left, right)) row.text += ' ';
        row.text += right.text;
    }
    row.x0 = std::min(row.x0, piece.x0);
    row.x1 = std::max(row.x1, piece.x1);
    row.first_word_x1 = first.first_word_x1;
    take_size(row, piece);
}

}  // namespace

std::vector<Row> rows_of(std::span<const TextPiece> pieces, std::span<const OrderedPiece> order) {
    std::vector<Row> rows;
    for (const auto& [index, column, in_columns, label] : order) {
        const auto& piece = pieces[index];
        const bool same_kind = !rows.empty() && rows.back().label == label;
        if (same_kind && continues(rows.back(), piece, column, pieces)) {
            join(rows.back(), piece, index);
        } else if (same_kind && fits_into(rows.back(), piece, column, pieces)) {
            insert(rows.back(), piece, index, pieces);
        } else {
            rows.push_back(Row{piece, column, {index}, false, label});
        }
        rows.back().in_columns = rows.back().in_columns || in_columns;
    }
    return rows;
}

// A worksheet line's marks: an item's number or a line's code at the right ("1.", "2a", "=").
// No word: the short last line of a paragraph ("box.") is none.
bool mark(const TextPiece& piece) {
    const std::string_view text = piece.text;
    if (domain::code_point_count(text) > mark_length) return false;
    return std::ranges::adjacent_find(text, [](char a, char b) { return ascii_letter(a) && ascii_letter(b); }) ==
           text.end();
}

namespace {

// A leader: dots leading the eye along a line to its code ("Enter line 2 . . . . . 3."), in
// one piece or a piece a dot, as the dots stand wide apart or close.
bool dots(const TextPiece& piece) {
    return std::ranges::all_of(piece.text, [](char c) { return c == '.' || c == ' '; });
}

// The dots of the longest run of pieces of dots alone in `parts`.
std::ptrdiff_t leader_length(std::span<const std::size_t> parts, std::span<const TextPiece> pieces) {
    std::ptrdiff_t longest = 0;
    std::ptrdiff_t run = 0;
    for (const std::size_t i : parts) {
        run = dots(pieces[i]) ? run + std::ranges::count(pieces[i].text, '.') : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

bool leader_alone(const Row& row, std::span<const TextPiece> pieces) {
    return std::ranges::all_of(row.parts, [&](std::size_t i) { return dots(pieces[i]); }) &&
           leader_length(row.parts, pieces) >= leader_dots;
}

bool all_of_parts(const Row& row, std::span<const TextPiece> pieces, bool (*kind)(const TextPiece&)) {
    return std::ranges::all_of(row.parts, [&](std::size_t i) { return kind(pieces[i]); });
}

// Every piece of `row` fits into the gaps of `line`.
bool fits_between(const Row& line, const Row& row, std::span<const TextPiece> pieces) {
    return std::ranges::all_of(row.parts,
                               [&](std::size_t i) { return fits_into(line, pieces[i], line.column, pieces); });
}

}  // namespace

bool any_leader(const Row& row, std::span<const TextPiece> pieces) {
    return leader_length(row.parts, pieces) >= leader_dots;
}

namespace {

// Whether `late` ends within `near` before a piece of `line`, or begins within it after one.
bool touches(const Row& line, const Row& late, std::span<const TextPiece> pieces, double near) {
    return std::ranges::any_of(line.parts, [&](std::size_t i) {
        const TextPiece& part = pieces[i];
        const double tol = tolerance(part, late);
        return (late.x0 >= part.x1 - tol && late.x0 - part.x1 <= near) ||
               (late.x1 <= part.x0 + tol && part.x0 - late.x1 <= near);
    });
}

// Whether `late` stands in a gap of `line`, text on both sides of it and the words after it
// within `near`: an amount printed into a sentence's blank, drawn after the sentence. A
// table's next cell stands after the row, not inside it.
bool fills_gap(const Row& line, const Row& late, std::span<const TextPiece> pieces, double near) {
    const bool after_text = std::ranges::any_of(line.parts, [&](std::size_t i) { return pieces[i].x1 <= late.x0; });
    return after_text && std::ranges::any_of(line.parts, [&](std::size_t i) {
               const TextPiece& part = pieces[i];
               return late.x1 <= part.x0 + tolerance(part, late) && part.x0 - late.x1 <= near;
           });
}

// Whether a row drawn later belongs on an earlier row's line: the same column, the same size
// and baseline, in its gaps and close beside it, and a leader that leads to it or from it, a
// line's code after its leader, an item's number just before its text, or an amount in its
// blank. A row of text beside a row of text stays apart: so are table cells and the next
// column's lines drawn.
bool belongs_on(const Row& line, const Row& late, std::span<const TextPiece> pieces) {
    if (!line.horizontal || !late.horizontal || line.column != late.column || line.label != late.label) return false;
    // Columns read one after the other stand on shared baselines too.
    if (line.column == 0 && (line.in_columns || late.in_columns)) return false;
    if (!same_size_as(line.size, late.size)) return false;
    if (!same_baseline(line.baseline, line.size, late.baseline, late.size)) return false;
    if (!fits_between(line, late, pieces)) return false;
    const double near = item_gap * std::min(line.size, late.size);
    if (!touches(line, late, pieces, near)) return false;
    const bool line_marks = all_of_parts(line, pieces, mark);
    const bool late_marks = all_of_parts(late, pieces, mark);
    if (leader_alone(late, pieces)) return true;
    if ((any_leader(late, pieces) && line_marks) || (any_leader(line, pieces) && late_marks)) return true;
    if (line_marks) return late.x0 >= line.x0;                          // the text after its number
    if (late_marks) return late.x1 <= line.x0 + tolerance(line, late);  // the number drawn after its text
    return fills_gap(line, late, pieces, near);
}

}  // namespace

// A worksheet draws its item numbers, its line codes and its leaders apart from the text of
// its lines, often after the whole of it: each joins the line on its baseline, wherever it
// was drawn, and a leader joins the text on its left to the code on its right. Looks back a
// bounded number of rows, so a long page stays linear.
std::vector<Row> gathered(std::vector<Row> rows, std::span<const TextPiece> pieces) {
    std::vector<Row> kept;
    kept.reserve(rows.size());
    std::vector<std::size_t> lines;
    std::optional<std::size_t> pulled_to;  // the last line of a text read at its number
    for (Row& row : rows) {
        lines.clear();
        for (std::size_t back = 1; back <= std::min(kept.size(), max_rows_back); ++back) {
            if (belongs_on(kept[kept.size() - back], row, pieces)) lines.push_back(kept.size() - back);
            if (!lines.empty() && !leader_alone(row, pieces)) break;
        }
        if (lines.empty()) {
            // An item's number drawn before its text: the text's later lines, drawn after its
            // first, follow it there.
            if (pulled_to && steps_down_to(kept[*pulled_to], row)) {
                ++*pulled_to;
                kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(*pulled_to), std::move(row));
                continue;
            }
            pulled_to.reset();
            kept.push_back(std::move(row));
            continue;
        }
        // Latest first: erasing one leaves the indexes of those drawn before it.
        Row& line = kept[lines.back()];
        for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
            Row& other = kept[lines[k]];
            if (!fits_between(line, other, pieces)) continue;
            for (const std::size_t part : other.parts) insert(line, pieces[part], part, pieces);
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(lines[k]));
        }
        const bool text_to_mark = all_of_parts(line, pieces, mark) && !all_of_parts(row, pieces, mark);
        for (const std::size_t part : row.parts) insert(line, pieces[part], part, pieces);
        if (lines.size() > 1) {
            pulled_to.reset();
        } else if (text_to_mark) {
            pulled_to = lines.back();
        }
    }
    return kept;
}

bool steps_down_to(const Row& above, const Row& below) {
    if (!above.horizontal || !below.horizontal) return false;
    const double step = below.baseline - above.baseline;
    return step >= moved_down * below.size && step <= widest_pitch * below.size && below.x0 < above.x1 &&
           above.x0 < below.x1;
}

}  // namespace extraction::printed
