#include "pdf_layout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "domain/text.h"
#include "line_ends.h"
#include "line_starts.h"
#include "pdf_columns.h"
#include "pdf_rows.h"

extern "C" {
#include <mupdf/fitz.h>
}

namespace extraction {

namespace {

using printed::any_leader;
using printed::gathered;
using printed::mark;
using printed::moved_down;
using printed::overlap;
using printed::Row;
using printed::rows_of;
using printed::spaced;
using printed::steps_down_to;
using printed::tolerance;
using printed::word_gap;

// Glyphs further apart than this, in sizes, start a new piece (see text_pieces).
constexpr double piece_gap = 0.5;
// A vertical step at least this much larger than the line pitch separates two blocks.
constexpr double separation = 1.2;
// Pitch when neither the page nor the pages before it show one: single spacing.
constexpr double default_pitch = 1.2;
// A space as wide as word processors set it, in sizes, for telling whether a word would
// have fitted at the end of the line above.
constexpr double word_space = 0.25;
// A first line set in by at least this, in sizes, opens a paragraph.
constexpr double first_line_indent = 1;
// How many blocks a block drawn late may be read before: more than a page's.
constexpr std::size_t max_blocks_back = 256;
// A step this much wider than a block's own ends the block.
constexpr double block_widening = 1.5;
// The share of a block's lines that may end short of where the others end.
constexpr double ragged_share = 0.1;
// A gap this many sizes wide on one baseline parts a table's cells, wider than a tab stop
// after a clause number or a checkbox.
constexpr double cell_gap = 5;
// The narrowest measure of running text, in sizes: a booklet's column.
constexpr double text_measure = 15;
// A small table's cells, drawn a column at a time: at most this many sizes wide, and from
// three to 64 in a column (which bounds the look ahead, so a long page stays linear).
constexpr double cell_width = 8;
constexpr std::size_t table_cells = 3;
constexpr std::size_t most_table_cells = 64;

// Rows that follow one another down the page, each at most `widest_pitch` sizes below the
// last and overlapping it: a paragraph, a table cell.
struct Block {
    std::size_t first = 0;
    std::size_t last = 0;
    double top = 0;
    double bottom = 0;
    double first_bottom = 0;  // of its first row
    double x0 = 0;
    double x1 = 0;
    double step = 0;  // from its first row to its second
    double size = 0;
    bool in_columns = false;
    bool horizontal = true;
    bool label = false;
};

// A small table the page draws a column at a time: from `sequence[from]` on, runs of short
// cells of figures stepping down the page, three at least, each run as long as the first,
// beside the runs before it and with a cell on each of the first's baselines. Returns the
// runs' ends; none when there is no second run. A column of running text is none: its lines
// are long, nor a heading's words set one under another.
std::vector<std::size_t> columns_of_cells(const std::vector<Row>& rows, const std::vector<std::size_t>& sequence,
                                          std::size_t from) {
    const auto cell = [&](std::size_t k) {
        const Row& row = rows[sequence[k]];
        // Columns found in the page's reading order are read down as they were found.
        return row.horizontal && row.column == 0 && row.x1 - row.x0 <= cell_width * row.size &&
               std::ranges::any_of(row.text, [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto run_end = [&](std::size_t k) {
        std::size_t end = k;
        while (end < sequence.size() && end - k <= most_table_cells && cell(end) &&
               (end == k || rows[sequence[end]].baseline > rows[sequence[end - 1]].baseline))
            ++end;
        return end;
    };
    std::vector<std::size_t> ends;
    const std::size_t count = run_end(from) - from;
    if (count < table_cells || count > most_table_cells) return ends;
    ends.push_back(from + count);
    while (ends.back() + count <= sequence.size()) {
        const std::size_t start = ends.back();
        if (run_end(start) - start != count) break;
        bool fits = true;
        for (std::size_t r = 0; r < count && fits; ++r) {
            const Row& row = rows[sequence[start + r]];
            const Row& first = rows[sequence[from + r]];
            fits = same_baseline(row.baseline, row.size, first.baseline, first.size);
            for (std::size_t k = from; k < start && fits; k += count) {
                const Row& other = rows[sequence[k + r]];
                fits = row.x0 >= other.x1 || other.x0 >= row.x1;
            }
        }
        if (!fits) break;
        ends.push_back(start + count);
    }
    if (ends.size() < 2) ends.clear();
    return ends;
}

// A table's cells, or a note set above its row, are drawn in any order: a block drawn after
// others that lie wholly below it is read before them. Side by side, only outside
// columns: there the next column's heading stands above the end of the last. Pieces come back
// in the new order, to be joined into rows again: a label beside a cell's later line joins it.
std::vector<OrderedPiece> top_down(const std::vector<Row>& rows) {
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // A step much wider than the block's first ends it: a gap between paragraphs.
        const bool wider = !blocks.empty() && blocks.back().last > blocks.back().first &&
                           row.baseline - rows[i - 1].baseline > block_widening * blocks.back().step;
        if (blocks.empty() || wider || !steps_down_to(rows[i - 1], row)) {
            blocks.push_back(Block{i, i, row.baseline - row.size, row.baseline, row.baseline, row.x0, row.x1, 0,
                                   row.size, row.in_columns, row.horizontal, row.label});
            continue;
        }
        auto& block = blocks.back();
        if (block.last == block.first) block.step = row.baseline - rows[i - 1].baseline;
        block.last = i;
        block.top = std::min(block.top, row.baseline - row.size);
        block.bottom = std::max(block.bottom, row.baseline);
        block.x0 = std::min(block.x0, row.x0);
        block.x1 = std::max(block.x1, row.x1);
        block.size = std::max(block.size, row.size);
        block.in_columns = block.in_columns || row.in_columns;
        block.label = block.label && row.label;
    }
    std::vector<std::size_t> order;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        auto at = order.end();
        // A page drawn from the foot up must not cost a walk over the whole page per block.
        const auto reach = order.end() - static_cast<std::ptrdiff_t>(std::min(order.size(), max_blocks_back));
        while (block.horizontal && at != reach) {
            const Block& before = blocks[*(at - 1)];
            const bool across = block.x0 < before.x1 && before.x0 < block.x1;
            // A box's label stays before the box, though it stands lower than the box's line.
            if (before.label && at == order.end()) break;
            // What moves wholly above a box moves above its label, set left of it, too.
            if (before.label && !across && block.bottom < before.top && at != order.end() && !blocks[*at].label &&
                block.x0 < blocks[*at].x1 && blocks[*at].x0 < block.x1) {
                --at;
                continue;
            }
            // Written so that a NaN from a degenerate text matrix moves nothing.
            if (!before.horizontal || !(block.first_bottom < before.top)) break;
            // A block reaching down beside another is read after it, unless that is a label of
            // one line that the block's last line ends beside: the label joins that line.
            const bool wholly_above = block.bottom < before.top;
            // A box's label stays before its box.
            const bool beside_label =
                before.first == before.last && !before.label && block.bottom <= before.bottom + overlap * before.size;
            if (!wholly_above && !beside_label) break;
            if (!across && (block.in_columns || before.in_columns)) break;
            --at;
        }
        // Nothing comes between a box's label and the box: what stops there, beside the label,
        // is read after the box.
        if (at != order.begin() && at != order.end() && !blocks[*at].label) {
            const Block& label = blocks[*(at - 1)];
            if (label.label && block.top < label.bottom && label.top < block.first_bottom) ++at;
        }
        order.insert(at, b);
    }
    std::vector<std::size_t> sequence;
    for (const std::size_t b : order) {
        for (std::size_t i = blocks[b].first; i <= blocks[b].last; ++i) sequence.push_back(i);
    }
    std::vector<OrderedPiece> out;
    const auto emit = [&](const Row& row) {
        for (const std::size_t part : row.parts) out.push_back({part, row.column, row.in_columns, row.label});
    };
    for (std::size_t k = 0; k < sequence.size();) {
        const auto ends = columns_of_cells(rows, sequence, k);
        if (ends.empty()) {
            emit(rows[sequence[k++]]);
            continue;
        }
        // Read across, row by row, each row's cells from the left; they join again on their
        // shared baseline.
        std::vector<std::size_t> starts = {k};
        starts.insert(starts.end(), ends.begin(), ends.end() - 1);
        std::ranges::sort(starts, {}, [&](std::size_t start) { return rows[sequence[start]].x0; });
        for (std::size_t r = 0; r < ends.front() - k; ++r) {
            for (const std::size_t start : starts) emit(rows[sequence[start + r]]);
        }
        k = ends.back();
    }
    return out;
}

// The bin of the step from `above` to `below` when both are lines of one column at one size.
std::optional<std::size_t> pitch_bin(const Row& above, const Row& below) {
    if (!above.horizontal || !below.horizontal || below.size <= 0) return std::nullopt;
    // A worksheet's code alone on its row, set off the text above or below it, stands where
    // its box is, not a line apart.
    if (mark(above) != mark(below) && std::abs(above.x0 - below.x0) > below.size) return std::nullopt;
    if (!within_size_of(above.size, below.size)) return std::nullopt;
    if (below.x0 > above.x1 || above.x0 > below.x1) return std::nullopt;
    const double ratio = (below.baseline - above.baseline) / below.size;
    // Written so that a NaN from a degenerate text matrix fails it too.
    if (!(ratio >= pitch_floor && ratio < widest_pitch)) return std::nullopt;
    return std::min(static_cast<std::size_t>((ratio - pitch_floor) / pitch_step), pitch_bins - 1);
}

// The line pitch is the tightest step that is common, not the most common one: on a page of
// short paragraphs the steps between paragraphs can outnumber those inside them. A step seen
// once says nothing.
std::optional<double> pitch_of(const PageLayout::PitchCounts& counts) {
    const int most = *std::ranges::max_element(counts);
    const int enough = std::max(2, (most + 2) / 3);
    for (std::size_t bin = 0; bin < counts.size(); ++bin) {
        if (counts[bin] >= enough) return pitch_floor + pitch_step * static_cast<double>(bin + 1);
    }
    return std::nullopt;
}

bool separated(const Row& above, const Row& below, double pitch) {
    if (!above.horizontal || !below.horizontal) return true;
    const double step = below.baseline - above.baseline;
    if (step < moved_down * below.size) return true;
    // A worksheet's line code alone on its row ("2", "1c"), far out at the right of the line
    // above or below it, stands in its box: nothing runs on into it or from it.
    const auto code_right_of = [](const Row& code, const Row& line) {
        const std::string_view text = code.text;
        const bool line_code =
            mark(code) && !text.empty() && text.front() >= '0' && text.front() <= '9' &&
            std::ranges::all_of(text, [](char c) { return ascii_letter(c) || (c >= '0' && c <= '9'); });
        return line_code && code.x0 > line.x1 + cell_gap * code.size;
    };
    if (code_right_of(above, below) || code_right_of(below, above)) return true;
    return step > separation * pitch * below.size;
}

enum class LetterCase { Lower, Upper, None };

// The case of the text's first letter, if it opens with one: ASCII, or Latin-1, whose letters
// are two bytes in UTF-8 (capitals U+00C0 to U+00DE, small letters U+00DF to U+00FF, but the
// multiplication and division signs).
LetterCase opening_case(std::string_view text) {
    if (text.empty()) return LetterCase::None;
    const auto c = static_cast<unsigned char>(text.front());
    if (c >= 'a' && c <= 'z') return LetterCase::Lower;
    if (c >= 'A' && c <= 'Z') return LetterCase::Upper;
    if (c != 0xC3 || text.size() < 2) return LetterCase::None;
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x9F && next != 0xB7) return LetterCase::Lower;
    return next >= 0x80 && next <= 0x9E && next != 0x97 ? LetterCase::Upper : LetterCase::None;
}

bool starts_lower_case(std::string_view text) { return opening_case(text) == LetterCase::Lower; }

// Where the lines of each block (rows between blank lines) end: most reach it, so a line
// ending short of it by more than the next line's first word ends its paragraph, even with
// no space below it.
std::vector<double> right_edges(const std::vector<Row>& rows, const std::vector<bool>& apart) {
    std::vector<double> edges(rows.size(), 0);
    std::vector<double> ends;
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t last = first + 1;
        while (last < rows.size() && !apart[last]) ++last;
        ends.clear();
        for (std::size_t i = first; i < last; ++i) ends.push_back(rows[i].x1);
        const auto skip = static_cast<std::ptrdiff_t>(ragged_share * static_cast<double>(ends.size()));
        std::ranges::nth_element(ends, ends.end() - 1 - skip);
        std::fill(edges.begin() + static_cast<std::ptrdiff_t>(first), edges.begin() + static_cast<std::ptrdiff_t>(last),
                  *(ends.end() - 1 - skip));
        first = last;
    }
    return edges;
}

// Where the lines of each block begin: the leftmost, so that a first line set in and a
// hanging item's later lines show as indented.
std::vector<double> left_edges(const std::vector<Row>& rows, const std::vector<bool>& apart) {
    std::vector<double> edges(rows.size(), 0);
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t last = first + 1;
        while (last < rows.size() && !apart[last]) ++last;
        double left = rows[first].x0;
        for (std::size_t i = first + 1; i < last; ++i) left = std::min(left, rows[i].x0);
        std::fill(edges.begin() + static_cast<std::ptrdiff_t>(first), edges.begin() + static_cast<std::ptrdiff_t>(last),
                  left);
        first = last;
    }
    return edges;
}

// Two pieces side by side stand in cells of their own: wider apart than any word space.
bool cells_part(const TextPiece& left, const TextPiece& right) {
    return right.x0 - left.x1 > cell_gap * std::min(left.size, right.size);
}

// Where a row's text ends: before the codes a worksheet sets far to its right ("2a. 2b."),
// which stand in their boxes' column whatever the length of the line.
double text_end(const Row& row, std::span<const TextPiece> pieces) {
    std::size_t last = row.parts.size();
    while (last > 0 && mark(pieces[row.parts[last - 1]])) --last;
    if (last == 0 || last == row.parts.size()) return row.x1;
    const TextPiece& text = pieces[row.parts[last - 1]];
    const TextPiece& code = pieces[row.parts[last]];
    return cells_part(text, code) ? text.x1 : row.x1;
}

// A paragraph that ends without a space below it: its last line stops where the next line's
// first word would have fitted, or the next line alone is set in as a first line is.
bool ends_paragraph(std::span<const Row> rows, std::size_t at, double edge, std::span<const TextPiece> pieces) {
    const Row& above = rows[at - 1];
    const Row& below = rows[at];
    if (!above.horizontal || !below.horizontal || starts_lower_case(below.text) || ends_with_hyphen(above.text))
        return false;
    // A heading on a line of its own, single-spaced, runs into its text, as a paragraph of its own would not;
    // a clause number opens one after a line that stops short, whatever that line ends with
    // ("2.1 Scope", "(a) the Goods; and").
    const bool sentence = ends_sentence(above.text);
    const double first_word = below.first_word_x1 - below.x0;
    const bool short_above = text_end(above, pieces) + word_space * below.size + first_word < edge;
    // Double spacing leaves no more space below a heading than between the text's lines: a
    // line that stops short of a sentence's end, above a paragraph's first line set in from
    // the lines after it. Single-spaced, such a line is a worksheet's or a table's.
    const bool spaced = below.baseline - above.baseline > separation * default_pitch * below.size;
    if (!sentence && short_above && spaced && at + 1 < rows.size() && steps_down_to(below, rows[at + 1])) {
        const Row& after = rows[at + 1];
        const bool goes_on = below.x1 + word_space * below.size + (after.first_word_x1 - after.x0) >= edge &&
                             below.x1 - below.x0 >= text_measure * below.size;
        if (goes_on && after.x0 <= below.x0 - first_line_indent * below.size) return true;
    }
    if (!sentence && !opens_with_clause_number(below.text)) return false;
    if (short_above) return true;
    if (!sentence) return false;
    if (below.x0 < above.x0 + first_line_indent * below.size) return false;
    // A hanging list item keeps its later lines set in too.
    if (at + 1 >= rows.size()) return false;
    const Row& after = rows[at + 1];
    return after.x0 < below.x0 - first_line_indent * below.size / 2;
}

// Set further apart than the pitch, yet one sentence: a title's or a table label's second line,
// spaced as the text around it is, goes on below in lower case from a line that ends neither a
// sentence nor an item.
bool runs_on(const Row& above, const Row& below, double text_pitch) {
    if (!above.horizontal || !below.horizontal) return false;
    const double step = below.baseline - above.baseline;
    if (!(step >= moved_down * below.size && step <= separation * text_pitch * below.size)) return false;
    // Within the line above: a title's lines centred, a label's set left; not the body
    // below a running title.
    const double reach = first_line_indent * below.size;
    if (below.x0 < above.x0 - reach || below.x1 > above.x1 + reach) return false;
    if (!same_size_as(above.size, below.size)) return false;
    return starts_lower_case(below.text) && !ends_item(above.text) && !opens_with_marker(below.text);
}

// The size of what opens a row: a label's, though its value beside it is set in another.
double lead_size(const Row& row, std::span<const TextPiece> pieces) {
    return row.parts.empty() ? row.size : pieces[row.parts.front()].size;
}

// A line set right below another, from the same left edge, in a size of its own throughout
// and opening with a capital: a table label's note below the label, the text below a heading.
// A paragraph keeps one size, but for a field's mark or a title's second line in lower case.
bool changes_size(const Row& above, const Row& below, std::span<const TextPiece> pieces) {
    if (!above.horizontal || !below.horizontal || opening_case(below.text) != LetterCase::Upper) return false;
    const double size = lead_size(below, pieces);
    if (same_size_as(lead_size(above, pieces), size)) return false;
    if (std::abs(above.x0 - below.x0) > overlap * std::min(above.size, below.size)) return false;
    return std::ranges::all_of(
        below.parts, [&](std::size_t i) { return !pieces[i].lettered || same_size_as(pieces[i].size, size); });
}

// How many gaps as wide as between a table's cells the row shows: no word space of a
// justified line is one.
std::size_t cell_gaps(const Row& row, std::span<const TextPiece> pieces) {
    std::size_t gaps = 0;
    for (std::size_t k = 1; k < row.parts.size(); ++k) {
        if (cells_part(pieces[row.parts[k - 1]], pieces[row.parts[k]])) ++gaps;
    }
    return gaps;
}

bool cells_apart(const Row& row, std::span<const TextPiece> pieces) { return cell_gaps(row, pieces) > 0; }

// Rows stepping down one after another no wider apart than the widest pitch, in one size, are
// read at their own pitch where their lines fill the measure: footnotes set single-spaced in
// a double-spaced body's size and from its left edge show that size a tighter pitch than the
// body's, which would make every step of the body a gap.
void spaced_as_its_stretch(const std::vector<Row>& rows, std::span<const TextPiece> pieces, std::vector<bool>& apart) {
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t last = first + 1;
        while (last < rows.size() && steps_down_to(rows[last - 1], rows[last]) &&
               same_size_as(rows[last - 1].size, rows[last].size)) {
            ++last;
        }
        PageLayout::PitchCounts counts{};
        double edge = 0;
        for (std::size_t i = first; i < last; ++i) {
            edge = std::max(edge, rows[i].x1);
            if (i > first) {
                if (auto bin = pitch_bin(rows[i - 1], rows[i])) ++counts[*bin];
            }
        }
        // A line goes on into the next when it fills the measure; a table's row never does, and
        // a column of figures ends its lines at one edge too, but no line of text is so short.
        std::vector<bool> fills(last - first, false);
        for (std::size_t i = first; i + 1 < last; ++i) {
            const double first_word = rows[i + 1].first_word_x1 - rows[i + 1].x0;
            fills[i - first] = rows[i].x1 + word_space * rows[i].size + first_word >= edge &&
                               rows[i].x1 - rows[i].x0 >= text_measure * rows[i].size && !cells_apart(rows[i], pieces);
        }
        // Lines that stop short one after another are paragraphs of a line each, spaced apart.
        const auto full = static_cast<std::size_t>(std::ranges::count(fills, true));
        if (const auto pitch = pitch_of(counts); pitch && full * 3 >= (last - first - 1) * 2) {
            // After a line that stops short of a sentence's end (a heading), the space still parts.
            for (std::size_t i = first + 1; i < last; ++i) {
                const bool goes_on =
                    fills[i - 1 - first] || (ends_sentence(rows[i - 1].text) && !cells_apart(rows[i - 1], pieces));
                apart[i] = apart[i] && !(goes_on && !separated(rows[i - 1], rows[i], *pitch));
            }
        }
        first = last;
    }
}

// The head of the next column on the same page goes on with the foot of the last: the next
// line stands higher up, right of the line before, and both are in the body's size; the line
// before fills its measure and ends no sentence nor item, and the next opens in lower case,
// or the line before breaks a word. A heading or a footnote in a size of its own, a table's
// cell or a list's marker never goes on from the foot.
bool goes_on_in_next_column(std::span<const Row> rows, std::size_t at, const std::vector<bool>& apart, double edge,
                            double body_size) {
    const Row& above = rows[at - 1];
    const Row& below = rows[at];
    // The column region may stop a line short of a column's end or begin below its head.
    if (!above.horizontal || !below.horizontal || (!above.in_columns && !below.in_columns)) return false;
    // A column's foot that goes on fills its measure below a line of its own paragraph: a
    // table's cell of a line or two stands alone, or stops short.
    if (at < 2 || apart[at - 1]) return false;
    if (above.x1 + word_space * above.size + (below.first_word_x1 - below.x0) < edge) return false;
    if (!(below.baseline < above.baseline - moved_down * below.size)) return false;
    if (below.x0 < above.x1 - tolerance(above, below)) return false;
    if (!same_size_as(above.size, body_size) || !same_size_as(below.size, body_size)) return false;
    // ", or" and ", and" run on in a sentence as often as they join items; the next item opens
    // with its marker.
    const bool comma_joint = above.text.ends_with(", or") || above.text.ends_with(", and");
    if ((ends_item(above.text) && !comma_joint) || opens_with_marker(below.text)) return false;
    return starts_lower_case(below.text) || ends_with_hyphen(above.text);
}

// Where a row's second cell begins in its text: a label and its value on one baseline, a wide
// gap between them and no other, the value not going on in lower case, no leader; 0 for none.
// A row of many cells is a table of figures, read as it stands.
std::size_t second_cell(const Row& row, std::span<const TextPiece> pieces) {
    std::size_t at = 0;
    if (any_leader(row, pieces)) return 0;
    for (std::size_t k = 1; k < row.parts.size(); ++k) {
        if (!cells_part(pieces[row.parts[k - 1]], pieces[row.parts[k]])) continue;
        if (at != 0) return 0;
        at = k;
    }
    if (at == 0) return 0;
    std::string label = pieces[row.parts[0]].text;
    for (std::size_t k = 1; k < at; ++k) {
        const TextPiece& left = pieces[row.parts[k - 1]];
        const TextPiece& right = pieces[row.parts[k]];
        if (spaced(right.x0 - left.x1, left, right)) label += ' ';
        label += right.text;
    }
    const std::string_view kept = domain::trim_white_space(label);
    if (kept.empty() || !row.text.starts_with(kept)) return 0;
    std::size_t value = kept.size();
    while (value < row.text.size() && row.text[value] == ' ') ++value;
    if (value == kept.size() || value >= row.text.size()) return 0;
    return starts_lower_case(std::string_view(row.text).substr(value)) ? 0 : value;
}

// Glyphs of one MuPDF line gathered into pieces, cut at a gap wider than `piece_gap`.
class PieceBuilder {
public:
    PieceBuilder(std::vector<TextPiece>& out, bool horizontal) : out_(out), horizontal_(horizontal) {}

    void add(const fz_stext_char& ch) {
        const double size = ch.size;
        char utf8[FZ_UTFMAX];
        const auto length = static_cast<std::size_t>(fz_runetochar(utf8, ch.c));
        if (domain::is_white_space(static_cast<char32_t>(ch.c))) {
            if (open_) {
                white_.append(utf8, length);
                word_ended_ = true;
            }
            return;
        }
        const double left = std::min(ch.quad.ll.x, ch.quad.ul.x);
        const double right = std::max(ch.quad.lr.x, ch.quad.ur.x);
        if (open_ && horizontal_ && left - piece_.x1 > piece_gap * std::max(size, piece_.size)) flush();
        if (!open_) {
            piece_ = TextPiece{.x0 = left,
                               .x1 = right,
                               .first_word_x1 = right,
                               .baseline = ch.origin.y,
                               .size = size,
                               .horizontal = horizontal_,
                               .text = {}};
            open_ = true;
            word_ended_ = false;
            white_.clear();
            text_size_ = 0;
        } else {
            // White space is as wide as the glyphs show: a space drawn over the last letter of a
            // run-in heading is none, and words placed apart without one get one. Text set
            // sideways advances down or up the page, so there the drawn white space stands.
            if (!horizontal_) {
                piece_.text += white_;
            } else if (left - piece_.x1 > word_gap * std::max(size, piece_.size)) {
                piece_.text += white_.empty() ? " " : white_;
            }
            white_.clear();
            piece_.x1 = std::max(piece_.x1, right);
            piece_.size = std::max(piece_.size, size);
            if (!word_ended_) piece_.first_word_x1 = piece_.x1;
        }
        piece_.text.append(utf8, length);
        // A letter or digit sets the text's size and baseline: a bullet drawn larger than
        // its text, and lower, would otherwise give the line both.
        const auto c = static_cast<char32_t>(ch.c);
        if (size > text_size_ && (domain::is_alphabetic(c) || domain::is_numeric(c))) {
            text_size_ = size;
            text_baseline_ = ch.origin.y;
            piece_.lettered = true;
        }
    }

    void flush() {
        if (!open_) return;
        if (horizontal_ && text_size_ > 0) {
            piece_.size = text_size_;
            piece_.baseline = text_baseline_;
        }
        out_.push_back(std::move(piece_));
        open_ = false;
        added_ = true;
    }

    [[nodiscard]] bool added() const { return added_; }

private:
    std::vector<TextPiece>& out_;
    bool horizontal_;
    TextPiece piece_;
    double text_size_ = 0;  // of the open piece's largest letter or digit
    double text_baseline_ = 0;
    std::string white_;  // white space after the last glyph, kept only if a glyph follows
    bool open_ = false;
    bool word_ended_ = false;
    bool added_ = false;
};

}  // namespace

std::vector<TextPiece> text_pieces(const fz_stext_block* first_block) {
    std::vector<TextPiece> pieces;
    for (const fz_stext_block* block = first_block; block != nullptr; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (const fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
            const bool horizontal = line->wmode == 0 && line->dir.x > 0.99F && std::abs(line->dir.y) < 0.01F;
            PieceBuilder builder(pieces, horizontal);
            for (const fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) builder.add(*ch);
            builder.flush();
            if (!horizontal && !pieces.empty() && builder.added()) {
                // Text set sideways keeps MuPDF's whole line: its box is all the layout uses.
                pieces.back().x0 = line->bbox.x0;
                pieces.back().x1 = line->bbox.x1;
            }
        }
    }
    return pieces;
}

PageLines PageLayout::page_lines(std::span<const TextPiece> pieces) {
    auto rows = rows_of(pieces, top_down(gathered(rows_of(pieces, reading_order(pieces)), pieces)));
    // Spaces drawn at a line's ends are no part of it, nor of what it ends with.
    for (auto& row : rows) {
        const std::string_view kept = domain::trim_white_space(row.text);
        if (kept.size() != row.text.size()) row.text = std::string(kept);
    }
    Pitches page;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (auto bin = pitch_bin(rows[i - 1], rows[i])) {
            ++page[size_class(rows[i].size)][*bin];
            ++page[placed_class(rows[i].size, rows[i].x0)][*bin];
        }
    }
    for (const auto& [size, counts] : page) {
        auto& seen = document_pitches_[size];
        for (std::size_t bin = 0; bin < pitch_bins; ++bin) seen[bin] += counts[bin];
    }
    const auto pitch = [&](const Row& row) {
        for (const Pitches* pitches : {&page, &document_pitches_}) {
            for (const PitchKey& key : {placed_class(row.size, row.x0), size_class(row.size)}) {
                const auto found = pitches->find(key);
                if (found == pitches->end()) continue;
                if (auto ratio = pitch_of(found->second)) return *ratio;
            }
        }
        return default_pitch;
    };

    // The pitch of the document's text whatever its size: a line spaced as that text is
    // may go on from the line above it, though its own size shows a tighter pitch.
    PitchCounts all_sizes{};
    for (const auto& [key, counts] : document_pitches_) {
        if (key.second != -1) continue;
        for (std::size_t bin = 0; bin < pitch_bins; ++bin) all_sizes[bin] += counts[bin];
    }
    const double text_pitch = pitch_of(all_sizes).value_or(default_pitch);
    std::vector<bool> apart(rows.size(), true);
    for (std::size_t i = 1; i < rows.size(); ++i) apart[i] = separated(rows[i - 1], rows[i], pitch(rows[i]));
    spaced_as_its_stretch(rows, pieces, apart);
    // The size most of the page's text is set in, letter by letter.
    std::map<long, std::size_t> letters;
    for (const Row& row : rows) {
        if (row.horizontal) letters[std::lround(row.size * 2)] += row.text.size();
    }
    const double body_size =
        letters.empty()
            ? 0
            : static_cast<double>(
                  std::ranges::max_element(letters, {}, [](const auto& entry) { return entry.second; })->first) /
                  2;
    const auto edges = right_edges(rows, apart);
    const auto lefts = left_edges(rows, apart);
    // Every break is told before a text is moved out: each reads the rows on both sides.
    std::vector<LineBreak> breaks(rows.size(), LineBreak::Gap);
    bool first = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row of drawn spaces alone holds nothing to read, and says nothing of a break.
        if (rows[i].text.empty()) continue;
        if (!first) {
            breaks[i] = apart[i] && !runs_on(rows[i - 1], rows[i], text_pitch) &&
                                !goes_on_in_next_column(rows, i, apart, edges[i - 1], body_size)
                            ? LineBreak::Gap
                        : apart[i] ? LineBreak::Line
                        : ends_paragraph(rows, i, edges[i], pieces) || changes_size(rows[i - 1], rows[i], pieces)
                            ? LineBreak::ParagraphEnd
                            : LineBreak::Line;
        }
        first = false;
    }
    // A box's label is a paragraph of its own, its mark and its word one line.
    for (std::size_t i = 0, last = rows.size(); i < rows.size(); ++i) {
        if (rows[i].text.empty()) continue;
        if (last != rows.size() && (rows[i].label || rows[last].label) && breaks[i] == LineBreak::Line) {
            breaks[i] = LineBreak::ParagraphEnd;
        }
        if (last != rows.size() && rows[i].label && rows[last].label && breaks[i] == LineBreak::ParagraphEnd) {
            breaks[i] = LineBreak::Line;
        }
        last = i;
    }
    // A line stops short where the next line's first word would have fitted after it.
    std::vector<bool> short_of_edge(rows.size(), false);
    for (std::size_t i = 0, next = 0; i < rows.size(); ++i) {
        if (rows[i].text.empty() || !rows[i].horizontal) continue;
        next = std::max(next, i + 1);
        while (next < rows.size() && rows[next].text.empty()) ++next;
        const double first_word = next < rows.size() ? rows[next].first_word_x1 - rows[next].x0 : 0;
        short_of_edge[i] = rows[i].x1 + word_space * rows[i].size + first_word < edges[i];
    }
    // The page's first line read as a column's head, beside another column's head on its
    // baseline read later: a table's header row read a column at a time, which heads the table
    // where it begins as a whole row would.
    std::size_t heads_columns = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].text.empty()) continue;
        if (!rows[i].in_columns || !rows[i].horizontal) break;
        for (std::size_t j = i + 2; j < rows.size(); ++j) {
            const Row& other = rows[j];
            if (!other.text.empty() && other.in_columns && other.column != rows[i].column &&
                same_baseline(rows[i].baseline, rows[i].size, other.baseline, other.size)) {
                heads_columns = i;
                break;
            }
        }
        break;
    }
    PageLines lines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        if (row.text.empty()) continue;
        std::size_t next = i + 1;
        while (next < rows.size() && rows[next].text.empty()) ++next;
        const bool own_paragraph = next == rows.size() || breaks[next] != LineBreak::Line;
        std::size_t cell = own_paragraph ? second_cell(row, pieces) : 0;
        // A worksheet's codes at the end of a paragraph's last line stay on it.
        if (cell != 0 && breaks[i] == LineBreak::Line && text_end(row, pieces) < row.x1) cell = 0;
        lines.push_back(PdfLine{.text = std::move(row.text),
                                .before = breaks[i],
                                .indent = row.x0 - lefts[i],
                                .stops_short = short_of_edge[i],
                                .size = row.size,
                                .cell = cell,
                                .table_row = cell_gaps(row, pieces) >= 2,
                                .heads_columns = i == heads_columns});
    }
    return lines;
}

PageLayout::PitchKey PageLayout::size_class(double size) { return {std::lround(size * 2), -1}; }

// Left edges within a quarter inch of each other share a class.
PageLayout::PitchKey PageLayout::placed_class(double size, double x0) {
    return {std::lround(size * 2), std::max(0L, std::lround(x0 / 18))};
}

}  // namespace extraction
