#include "pdf_columns.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "box_labels.h"
#include "pdf_measures.h"

namespace extraction {

namespace {

constexpr double script_ratio = 0.85;
constexpr double script_shift = 0.5;
// A gutter is at least this wide, in sizes: wider than any word space of a justified line
// that happens to stand above another.
constexpr double gutter_width = 0.8;
// A narrower band, down to the gap at which the layout cuts a line into pieces, is a gutter
// only when it runs down at least this many lines with text on both sides: ragged-right
// columns set close together, whose widest lines nearly touch the next column. The white a
// justified line's word spaces leave is never as wide so many lines running.
constexpr double narrow_gutter_width = 0.5;
constexpr int narrow_gutter_lines = 10;
// Lines with text on both sides of the band before it counts as a gutter.
constexpr int gutter_lines = 4;
// Text reaching this far, in sizes, on each side: a list number at the margin with its text
// at a tab stop leaves a band of white too, but nothing beside it is a column.
constexpr double column_reach = 4;
constexpr double touch = 0.01;
// A band parted into this many rows, each holding at most `label_lines` lines left of it (a
// label and the note under it), is a table of labels and values: it is read row by row, as
// the page draws it, not column by column.
constexpr std::size_t table_rows = 3;
constexpr std::size_t label_lines = 2;
// A column of running text fills its width on most lines, ragged right or not: a line ending
// within this many sizes of the column's widest. A table's cells left of the band, set row
// by row, mostly stop short of it.
constexpr double full_line_slack = 5;
// A column's line starts at most this far right of its left edge, in sizes: a first line set in.
constexpr double column_indent = 2.5;
// Below the last line with text on both sides, lines on one side that follow at most this
// many pitches apart (or no further apart than the band's widest step) continue its column:
// the end of a longer first column beside a shorter second.
constexpr double tail_step = 1.6;

// Below the line's first baseline by less than this, in sizes, a piece beside its text
// stands on it.
constexpr double line_drift = 0.8;

bool joins_line(const PrintedLine& line, const TextPiece& piece, std::span<const TextPiece> pieces) {
    if (on_one_baseline(line.baseline, line.size, piece.baseline, piece.size)) return true;
    if (!(piece.baseline - line.top < line_drift * std::min(line.size, piece.size))) return false;
    // A box's label in a size of its own stands on the baseline of the box's line beside it,
    // which the line may have reached from another column's baseline a little higher.
    const TextPiece& last = pieces[line.pieces.back()];
    if (!within_size_of(piece.size, line.size) &&
        !on_one_baseline(last.baseline, last.size, piece.baseline, piece.size)) {
        return false;
    }
    return std::ranges::none_of(line.pieces, [&](std::size_t i) {
        const auto& other = pieces[i];
        return piece.x0 < other.x1 + narrow_gutter_width * piece.size &&
               other.x0 < piece.x1 + narrow_gutter_width * piece.size;
    });
}

// The pieces on each printed line across the page. Columns set side by side need not share
// their baselines: a paragraph's space or a heading in one column moves its lines off the
// other's. So pieces of the line's size standing apart from everything on it, set lower by
// less than a line, join it too: a column's own lines are never that close, and a gutter is
// told from the white that text on both sides of it leaves, line by line. A table's figures
// set smaller beside a paragraph stay lines of their own.
std::vector<PrintedLine> lines_of(std::span<const TextPiece> pieces) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].horizontal) order.push_back(i);
    }
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return pieces[i].baseline; });
    std::vector<PrintedLine> lines;
    for (const std::size_t i : order) {
        const auto& piece = pieces[i];
        if (lines.empty() || !joins_line(lines.back(), piece, pieces)) {
            lines.push_back(PrintedLine{piece.baseline, piece.size, {}, piece.baseline, piece.lettered});
        }
        auto& line = lines.back();
        line.pieces.push_back(i);
        // A mark drawn larger than the text (a bullet, a box's "!") gives the line neither its
        // size nor its baseline, which would draw the next line onto it.
        if (line.lettered && !piece.lettered) continue;
        if (piece.size > line.size || (piece.lettered && !line.lettered)) {
            line.size = piece.size;
            line.baseline = piece.baseline;
            line.lettered = piece.lettered;
        }
    }
    for (auto& line : lines) std::ranges::stable_sort(line.pieces, {}, [&](std::size_t i) { return pieces[i].x0; });
    return lines;
}

// White from lo to hi on the lines first to last.
struct Band {
    double lo = 0;
    double hi = 0;
    std::size_t first = 0;
    std::size_t last = 0;  // the last line with text on both sides
    std::size_t tail = 0;  // the last line of its columns: `last`, or a line below continuing one
    double widest_step = 0;
    double pitch = 0;    // the narrowest step down between two lines of one of its sides
    int both_sides = 0;  // lines with text left and right of it
    int wide = 0;        // of those, lines with a column's width of text on both sides
    double left_x0 = 0;
    double right_x1 = 0;
    double size = 0;
    // The baselines of the last lines beside it on each side, of their widest pieces.
    double left_baseline = std::numeric_limits<double>::quiet_NaN();
    double right_baseline = std::numeric_limits<double>::quiet_NaN();
};

// Whether the text next to the white from lo to hi, words closer than a gutter taken
// together, reaches a column's width on each side: a checkbox or a list number at a tab stop
// beside its text leaves a band of white too, with only the mark on one side.
bool wide_on_both_sides(const PrintedLine& line, double lo, double hi, std::span<const TextPiece> pieces) {
    // A justified narrow column spaces its words widely, but never as wide as the gutter.
    const double gap = std::max(gutter_width * line.size, hi - lo);
    double left_x0 = std::numeric_limits<double>::infinity();
    double right_x1 = -std::numeric_limits<double>::infinity();
    double left_x1 = 0;
    double right_x0 = 0;
    for (auto it = line.pieces.rbegin(); it != line.pieces.rend(); ++it) {
        const auto& piece = pieces[*it];
        if (piece.x1 > lo + touch) continue;
        if (left_x0 == std::numeric_limits<double>::infinity()) {
            left_x1 = piece.x1;
        } else if (left_x0 - piece.x1 >= gap) {
            break;
        }
        left_x0 = std::min(left_x0, piece.x0);
    }
    for (const std::size_t i : line.pieces) {
        const auto& piece = pieces[i];
        if (piece.x0 < hi - touch) continue;
        if (right_x1 == -std::numeric_limits<double>::infinity()) {
            right_x0 = piece.x0;
        } else if (piece.x0 - right_x1 >= gap) {
            break;
        }
        right_x1 = std::max(right_x1, piece.x1);
    }
    const double reach = column_reach * line.size;
    return left_x1 - left_x0 >= reach && right_x1 - right_x0 >= reach;
}

// Columns of running text fill most lines on both sides; a table of labels and their
// values, read row by row, leaves the label side empty on most.
bool is_gutter(const Band& band) {
    const std::size_t lines = band.last - band.first + 1;
    const int enough = band.hi - band.lo < gutter_width * band.size ? narrow_gutter_lines : gutter_lines;
    return band.both_sides >= enough && static_cast<std::size_t>(band.both_sides) * 5 >= lines * 3 &&
           band.wide * 2 >= band.both_sides && band.lo - band.left_x0 >= column_reach * band.size &&
           band.right_x1 - band.hi >= column_reach * band.size;
}

// A box's icon beside a column's last lines sets its word in capitals smaller than the text,
// on a line of its own ("CAUTION"): no end of the column.
bool icon_word(const PrintedLine& line, double text_size, std::span<const TextPiece> pieces) {
    if (line.pieces.size() != 1) return false;
    const auto& piece = pieces[line.pieces.front()];
    return piece.size <= script_ratio * text_size && label_word(piece);
}

// Narrows the band to the white the line leaves; false when the line's text crosses it.
bool extend(Band& band, const std::vector<PrintedLine>& lines, std::size_t at, std::span<const TextPiece> pieces) {
    const auto& line = lines[at];
    // Each side's widest piece: a column's text, not a list number hanging beside the band.
    const TextPiece* widest_left = nullptr;
    const TextPiece* widest_right = nullptr;
    const auto wider = [](const TextPiece* widest, const TextPiece& piece) {
        return widest == nullptr || piece.x1 - piece.x0 > widest->x1 - widest->x0;
    };
    for (const std::size_t i : line.pieces) {
        const auto& piece = pieces[i];
        bool left = false;
        if (piece.x1 <= band.lo + touch) {
            left = true;
        } else if (piece.x0 >= band.hi - touch) {
        } else if (piece.x0 <= band.lo && piece.x1 < band.hi) {
            left = true;
            band.lo = piece.x1;
        } else if (piece.x0 > band.lo && piece.x1 >= band.hi) {
            band.hi = piece.x0;
        } else {
            return false;
        }
        if (left) {
            band.left_x0 = std::min(band.left_x0, piece.x0);
            if (wider(widest_left, piece)) widest_left = &piece;
        } else {
            band.right_x1 = std::max(band.right_x1, piece.x1);
            if (wider(widest_right, piece)) widest_right = &piece;
        }
        if (band.hi - band.lo < narrow_gutter_width * band.size) return false;
    }
    // Each side steps down at its own column's pitch: columns set off each other's baselines
    // make the steps between lines across the page no measure of it.
    const auto side_step = [](const TextPiece* widest, double& last) {
        if (widest == nullptr) return 0.0;
        const double step = std::isnan(last) ? 0 : widest->baseline - last;
        last = widest->baseline;
        return step;
    };
    const double left_step = side_step(widest_left, band.left_baseline);
    const double right_step = side_step(widest_right, band.right_baseline);
    // The band reaches as far down as text stands on both sides of it: a note below one
    // column of a table is no part of it. Its columns reach on through the lines that go on
    // down one side at the columns' pitch, in the size of their last lines beside each other
    // (not of a heading the band may have begun beside).
    const double step = line.baseline - lines[at - 1].baseline;
    // The size of the line's text: a box's label set larger beside it does not end the column.
    const auto* widest = widest_left != nullptr ? widest_left : widest_right;
    const double text_size = widest != nullptr ? widest->size : line.size;
    if (widest_left != nullptr && widest_right != nullptr) {
        ++band.both_sides;
        if (wide_on_both_sides(line, band.lo, band.hi, pieces)) ++band.wide;
        band.last = at;
        band.tail = at;
        band.widest_step = std::max(band.widest_step, step);
        for (const double side : {left_step, right_step}) {
            if (side > 0 && (band.pitch == 0 || side < band.pitch)) band.pitch = side;
        }
    } else if (band.tail + 1 == at && band.pitch > 0 &&
               std::max(left_step, right_step) <= std::max(band.widest_step, tail_step * band.pitch) &&
               // A heading set larger below the columns is no line of theirs.
               (within_size_of(text_size, lines[band.last].size) || icon_word(line, lines[band.last].size, pieces))) {
        band.tail = at;
    }
    return true;
}

// Columns of running text are filled down the page with paragraphs of several lines; a
// table's rows each hold a short label, with white across both sides between one row and the
// next.
bool is_table(const Band& band, const std::vector<PrintedLine>& lines, std::span<const TextPiece> pieces) {
    std::size_t rows = 1;
    std::size_t left_lines = 0;
    for (std::size_t at = band.first; at <= band.last; ++at) {
        if (at > band.first) {
            const double size = std::max(lines[at - 1].size, lines[at].size);
            // A step down wider than the widest line pitch leaves white across the whole band:
            // between a table's rows, not inside a column of running text.
            if (lines[at].baseline - lines[at - 1].baseline > widest_pitch * size) {
                ++rows;
                left_lines = 0;
            }
        }
        const bool left =
            std::ranges::any_of(lines[at].pieces, [&](std::size_t i) { return pieces[i].x1 <= band.lo + touch; });
        if (left && ++left_lines > label_lines) return false;
    }
    return rows >= table_rows;
}

bool fills_its_width(const Band& band, const std::vector<PrintedLine>& lines, std::span<const TextPiece> pieces) {
    std::vector<double> ends;
    for (std::size_t at = band.first; at <= band.last; ++at) {
        double end = -std::numeric_limits<double>::infinity();
        for (const std::size_t i : lines[at].pieces) {
            if (pieces[i].x1 <= band.lo + touch) end = std::max(end, pieces[i].x1);
        }
        if (end != -std::numeric_limits<double>::infinity()) ends.push_back(end);
    }
    if (ends.empty()) return false;
    const double widest = std::ranges::max(ends);
    const double slack = full_line_slack * band.size;
    const auto full = std::ranges::count_if(ends, [&](double end) { return widest - end <= slack; });
    return static_cast<std::size_t>(full) * 2 >= ends.size();
}

// Columns begin with a line on each side that meets the gutter (the left column's line ends
// near it and the right one's starts at it, or set in as a first line is) or with headings
// over them. Labels placed about a chart above the columns, in smaller print, leave white
// there too, but stand off it.
bool meets_gutter(const Band& band, const PrintedLine& line, std::span<const TextPiece> pieces) {
    double left_end = -std::numeric_limits<double>::infinity();
    double right_start = std::numeric_limits<double>::infinity();
    for (const std::size_t i : line.pieces) {
        if (pieces[i].x1 <= band.lo + touch) left_end = std::max(left_end, pieces[i].x1);
        if (pieces[i].x0 >= band.hi - touch) right_start = std::min(right_start, pieces[i].x0);
    }
    return band.lo - left_end <= full_line_slack * line.size && right_start - band.hi <= column_indent * line.size;
}

void start_at_columns(Band& band, const std::vector<PrintedLine>& lines, std::span<const TextPiece> pieces) {
    const double text_size = lines[band.last].size;
    const auto begins = [&](const PrintedLine& line) {
        return line.size >= (1 - size_tolerance) * text_size || meets_gutter(band, line, pieces);
    };
    while (band.first < band.last && !begins(lines[band.first])) ++band.first;
}

std::vector<Band> gutters_of(const std::vector<PrintedLine>& lines, std::span<const TextPiece> pieces) {
    std::vector<Band> open;
    std::vector<Band> found;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const auto& line = lines[at];
        std::erase_if(open, [&](Band& band) {
            // The line that ends a band leaves it as the lines above made it.
            Band extended = band;
            if (extend(extended, lines, at, pieces)) {
                band = extended;
                return false;
            }
            if (is_gutter(band) && !is_table(band, lines, pieces) && fills_its_width(band, lines, pieces)) {
                found.push_back(band);
                start_at_columns(found.back(), lines, pieces);
            }
            return true;
        });
        const auto widest_of = [&](auto from, auto to) {
            return &pieces[*std::ranges::max_element(from, to, {},
                                                     [&](std::size_t i) { return pieces[i].x1 - pieces[i].x0; })];
        };
        double reach = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < line.pieces.size(); ++k) {
            const auto& piece = pieces[line.pieces[k]];
            const double lo = reach;
            reach = std::max(reach, piece.x1);
            if (k == 0 || piece.x0 - lo < narrow_gutter_width * line.size) continue;
            const auto split = line.pieces.begin() + static_cast<std::ptrdiff_t>(k);
            const double hi = piece.x0;
            if (std::ranges::any_of(open, [&](const Band& band) { return band.lo < hi && band.hi > lo; })) continue;
            open.push_back(Band{.lo = lo,
                                .hi = hi,
                                .first = at,
                                .last = at,
                                .tail = at,
                                .both_sides = 1,
                                .wide = wide_on_both_sides(line, lo, hi, pieces) ? 1 : 0,
                                .left_x0 = pieces[line.pieces.front()].x0,
                                .right_x1 = pieces[line.pieces.back()].x1,
                                .size = line.size,
                                .left_baseline = widest_of(line.pieces.begin(), split)->baseline,
                                .right_baseline = widest_of(split, line.pieces.end())->baseline});
        }
    }
    for (const auto& band : open) {
        if (is_gutter(band) && !is_table(band, lines, pieces) && fills_its_width(band, lines, pieces)) {
            found.push_back(band);
            start_at_columns(found.back(), lines, pieces);
        }
    }
    // Text between two gutters must be as wide as a column: a list number at a tab stop
    // inside a column, or a box's label beside its set-in text, leaves a band of white beside
    // the gutter. Of two such bands the one running down fewer lines is not the gutter.
    const auto overlapping = [](const Band& a, const Band& b) { return a.first <= b.last && b.first <= a.last; };
    std::vector<Band> gutters;
    for (const auto& band : found) {
        const bool narrow = std::ranges::any_of(found, [&](const Band& other) {
            if (&other == &band || !overlapping(band, other) || other.both_sides < band.both_sides) return false;
            const double between = other.hi <= band.lo ? band.lo - other.hi : other.lo - band.hi;
            return between >= 0 && between < column_reach * band.size;
        });
        if (!narrow) gutters.push_back(band);
    }
    return gutters;
}

// Consecutive lines cut into columns at the middles of the gutters that overlap them.
struct Region {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t shared_last = 0;  // the last line with text on both sides of a gutter
    std::vector<double> cuts;
    int column_base = 0;  // the column number of its leftmost column
    bool emitted = false;
    bool interleaved = false;  // drawn line by line across its columns
    bool side_notes = false;   // a narrow column of notes and the table it stands beside
    // From this line on, rows the page draws cell by cell: read as drawn.
    std::size_t drawn_from = std::numeric_limits<std::size_t>::max();
};

std::vector<Region> regions_of(std::vector<Band> gutters) {
    std::ranges::sort(gutters, {}, &Band::first);
    std::vector<Region> regions;
    for (const auto& band : gutters) {
        const double cut = (band.lo + band.hi) / 2;
        if (!regions.empty() && band.first <= regions.back().last) {
            regions.back().last = std::max(regions.back().last, band.tail);
            regions.back().shared_last = std::max(regions.back().shared_last, band.last);
            regions.back().cuts.push_back(cut);
        } else {
            regions.push_back(Region{.first = band.first, .last = band.tail, .shared_last = band.last, .cuts = {cut}});
        }
    }
    int base = 1;
    for (auto& region : regions) {
        std::ranges::sort(region.cuts);
        region.column_base = base;
        base += static_cast<int>(region.cuts.size()) + 1;
    }
    return regions;
}

// A narrow column of notes set at the left of a table ("Circle the forms you need") shares few
// baselines with the table's rows, so few lines hold text on both sides of the white between
// them and no gutter is found; read by its lines, the notes' lines fall between the rows. The
// white is told from a table's own: the lines left of it start at one edge, most hold a
// column's width of words, fewer than half stand on a row's baseline (a table's labels stand
// on theirs), and they are at most half as wide as the table, which has rows of several cells
// beside them. The notes are read down, then the table, where the page has drawn the last of
// both. Lines cut at a gap this many sizes wide are a table's cells.
constexpr double side_cell_gap = 2;
// Its lines below the last note go on at most this far apart, in sizes: a page number far
// below is no row of it.
constexpr double side_tail_step = 2 * widest_pitch;

void add_columns_beside_tables(std::vector<Region>& regions, const std::vector<PrintedLine>& lines,
                               std::span<const TextPiece> pieces) {
    std::vector<bool> taken(lines.size(), false);
    for (const auto& region : regions) {
        for (std::size_t at = region.first; at <= region.last; ++at) taken[at] = true;
    }
    const std::size_t count = regions.size();
    // Bands already walked and found no notes beside a table: a seed inside one finds it again.
    struct Walked {
        std::size_t first, last;
        double lo, hi;
    };
    std::vector<Walked> walked;
    for (std::size_t seed = 0; seed < lines.size(); ++seed) {
        if (taken[seed]) continue;
        const auto& line = lines[seed];
        // The white after the line's first run of words, a note's width, up to what follows on
        // the line, or where the next line or the one before begins: the notes and the rows
        // are lines of their own.
        const double x0 = pieces[line.pieces.front()].x0;
        double lo = -std::numeric_limits<double>::infinity();
        double hi = std::numeric_limits<double>::infinity();
        for (const std::size_t i : line.pieces) {
            if (lo != -std::numeric_limits<double>::infinity() && pieces[i].x0 - lo >= gutter_width * line.size) {
                hi = pieces[i].x0;
                break;
            }
            lo = std::max(lo, pieces[i].x1);
        }
        if (lo - x0 < column_reach * line.size) continue;
        for (const std::size_t at : {seed + 1, seed == 0 ? lines.size() : seed - 1}) {
            if (hi != std::numeric_limits<double>::infinity() || at >= lines.size() || taken[at]) continue;
            const double next_x0 = pieces[lines[at].pieces.front()].x0;
            if (next_x0 - lo >= gutter_width * line.size) hi = next_x0;
        }
        if (hi == std::numeric_limits<double>::infinity()) continue;
        if (std::ranges::any_of(walked, [&](const Walked& band) {
                return band.first <= seed && seed <= band.last && lo < band.hi && band.lo < hi;
            })) {
            continue;
        }
        // Narrows the band to the line's white; false when its text crosses it.
        const auto clear = [&](std::size_t at, double& band_lo, double& band_hi) {
            for (const std::size_t i : lines[at].pieces) {
                const auto& piece = pieces[i];
                if (piece.x1 <= band_lo + touch || piece.x0 >= band_hi - touch) continue;
                if (piece.x0 <= band_lo && piece.x1 < band_hi) {
                    band_lo = piece.x1;
                } else if (piece.x0 > band_lo && piece.x1 >= band_hi) {
                    band_hi = piece.x0;
                } else {
                    return false;
                }
            }
            return band_hi - band_lo >= gutter_width * lines[at].size;
        };
        std::size_t first = seed;
        std::size_t last = seed;
        while (first > 0 && !taken[first - 1] && clear(first - 1, lo, hi)) --first;
        while (last + 1 < lines.size() && !taken[last + 1] && clear(last + 1, lo, hi)) ++last;
        std::vector<std::size_t> notes;
        std::size_t table_rows_seen = 0;
        double notes_x0 = std::numeric_limits<double>::infinity();
        double notes_x1 = -notes_x0;
        double table_x0 = notes_x0;
        double table_x1 = -notes_x0;
        std::size_t wide = 0;
        std::size_t beside = 0;  // notes' lines on a row's baseline
        for (std::size_t at = first; at <= last; ++at) {
            double left_x0 = std::numeric_limits<double>::infinity();
            double left_x1 = -left_x0;
            std::size_t cells = 0;
            double cell_x1 = -left_x0;
            for (const std::size_t i : lines[at].pieces) {
                const auto& piece = pieces[i];
                if (piece.x1 <= lo + touch) {
                    left_x0 = std::min(left_x0, piece.x0);
                    left_x1 = std::max(left_x1, piece.x1);
                    continue;
                }
                if (cells == 0 || piece.x0 - cell_x1 >= side_cell_gap * lines[at].size) ++cells;
                cell_x1 = std::max(cell_x1, piece.x1);
                table_x0 = std::min(table_x0, piece.x0);
                table_x1 = std::max(table_x1, piece.x1);
            }
            if (cells >= table_rows) ++table_rows_seen;
            if (left_x1 < left_x0) continue;
            if (cells > 0) ++beside;
            notes.push_back(at);
            notes_x0 = std::min(notes_x0, left_x0);
            notes_x1 = std::max(notes_x1, left_x1);
            if (left_x1 - left_x0 >= column_reach * lines[at].size) ++wide;
        }
        const bool one_edge = std::ranges::all_of(notes, [&](std::size_t at) {
            return pieces[lines[at].pieces.front()].x0 - notes_x0 <= column_indent * lines[at].size;
        });
        if (notes.size() < gutter_lines || wide * 2 < notes.size() || beside * 2 >= notes.size() ||
            table_rows_seen < table_rows || !one_edge || notes_x1 - notes_x0 > (table_x1 - table_x0) / 2) {
            walked.push_back({first, last, lo, hi});
            continue;
        }
        std::size_t end = notes.back();
        while (end < last && lines[end + 1].baseline - lines[end].baseline <= side_tail_step * lines[end + 1].size)
            ++end;
        for (std::size_t at = notes.front(); at <= end; ++at) taken[at] = true;
        regions.push_back(Region{
            .first = notes.front(), .last = end, .shared_last = end, .cuts = {(lo + hi) / 2}, .side_notes = true});
        seed = end;
    }
    if (regions.size() == count) return;
    std::ranges::sort(regions, {}, &Region::first);
    int base = 1;
    for (auto& region : regions) {
        region.column_base = base;
        base += static_cast<int>(region.cuts.size()) + 1;
    }
}

// A table whose rows the page draws cell by cell steps back to its first column at every row,
// as columns drawn line by line across do at every line; but it draws each cell's few lines
// down and then goes up to the row's top for the next cell, where those stay on the line. An
// address table whose short cells are set in the middle of their rows shares no baselines
// across them and so shows a gutter; such rows, at least `table_rows` of them one after
// another at the region's foot, are read as drawn. Given the region's pieces as drawn
// (column, line), the first line of those rows, or none.
constexpr std::size_t cell_lines = 3;

std::optional<std::size_t> rows_drawn_cell_by_cell(const std::vector<std::pair<std::size_t, std::size_t>>& drawn) {
    std::size_t rows = 0;
    std::size_t from = 0;
    std::size_t start = 0;  // of the sweep: from one step back to an earlier column to the next
    while (start < drawn.size()) {
        bool cells = true;
        std::size_t top = drawn[start].second;
        std::size_t run_first = drawn[start].second;
        std::size_t end = start + 1;
        for (; end < drawn.size() && drawn[end].first >= drawn[end - 1].first; ++end) {
            const auto [column, line] = drawn[end];
            top = std::min(top, line);
            if (column == drawn[end - 1].first) continue;
            cells = cells && drawn[end - 1].second < run_first + cell_lines && line < drawn[end - 1].second;
            run_first = line;
        }
        cells = cells && drawn[end - 1].second < run_first + cell_lines && drawn[end - 1].first > drawn[start].first;
        if (!cells) {
            rows = 0;
        } else if (rows++ == 0) {
            from = top;
        }
        start = end;
    }
    if (rows < table_rows) return std::nullopt;
    return from;
}

// Text set sideways in a margin beside the page's upright text (a filing stamp): read after
// all of it, wherever the page draws it.
std::vector<bool> sideways_in_margin(std::span<const TextPiece> pieces) {
    double upright_x0 = std::numeric_limits<double>::infinity();
    double upright_x1 = -std::numeric_limits<double>::infinity();
    for (const auto& piece : pieces) {
        if (!piece.horizontal) continue;
        upright_x0 = std::min(upright_x0, piece.x0);
        upright_x1 = std::max(upright_x1, piece.x1);
    }
    std::vector<bool> in_margin(pieces.size(), false);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        in_margin[i] = !pieces[i].horizontal && (pieces[i].x1 <= upright_x0 || pieces[i].x0 >= upright_x1);
    }
    return in_margin;
}

constexpr std::size_t outside = std::numeric_limits<std::size_t>::max();

// Where each piece stands: its line across the page, and its column region or `outside`.
struct Placement {
    std::vector<std::size_t> line_of;
    std::vector<std::size_t> region_of;
};

Placement placement_of(const std::vector<PrintedLine>& lines, const std::vector<Region>& regions, std::size_t count) {
    Placement placed{std::vector<std::size_t>(count, 0), std::vector<std::size_t>(count, outside)};
    for (std::size_t at = 0; at < lines.size(); ++at) {
        for (const std::size_t i : lines[at].pieces) placed.line_of[i] = at;
    }
    for (std::size_t r = 0; r < regions.size(); ++r) {
        for (std::size_t at = regions[r].first; at <= regions[r].last; ++at) {
            for (const std::size_t i : lines[at].pieces) placed.region_of[i] = r;
        }
    }
    return placed;
}

// The column of the region a piece stands in, from 0 at the left.
std::size_t column_in(const Region& region, const TextPiece& piece) {
    return static_cast<std::size_t>(std::ranges::count_if(region.cuts, [&](double cut) { return cut <= piece.x0; }));
}

// A page that draws its columns one after the other keeps its order; one that draws them
// line by line across steps back to an earlier column at nearly every line, but for rows at
// the region's foot that it draws cell by cell.
void mark_interleaved(std::vector<Region>& regions, const Placement& placed, std::span<const TextPiece> pieces) {
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> drawn(regions.size());
    std::vector<std::size_t> back_steps(regions.size(), 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t r = placed.region_of[i];
        if (r == outside) continue;
        const std::size_t column = column_in(regions[r], pieces[i]);
        if (!drawn[r].empty() && column < drawn[r].back().first) ++back_steps[r];
        drawn[r].emplace_back(column, placed.line_of[i]);
    }
    for (std::size_t r = 0; r < regions.size(); ++r) {
        if (regions[r].side_notes) continue;
        regions[r].interleaved = back_steps[r] * 4 > regions[r].shared_last - regions[r].first + 1;
        if (const auto from = rows_drawn_cell_by_cell(drawn[r]); from && regions[r].interleaved) {
            regions[r].drawn_from = *from;
        }
    }
}

// Text outside the regions read out of its drawing turn: below a region that the page draws
// before any of its columns (a line across the page's foot), read after all of them, and
// above one drawn after all of them (a subtitle beside the title, a worksheet over the
// columns), read before them. In its turn it would be read after the column it stands below
// or above, or past the other columns. Pieces by region, and the first and last each region
// draws.
struct OutOfTurn {
    std::vector<std::vector<std::size_t>> before;
    std::vector<std::vector<std::size_t>> after;
    std::vector<bool> moved;  // by piece
    std::vector<std::size_t> first_drawn;
    std::vector<std::size_t> last_drawn;
};

OutOfTurn out_of_turn(const std::vector<Region>& regions, const Placement& placed, std::span<const TextPiece> pieces) {
    OutOfTurn turns{std::vector<std::vector<std::size_t>>(regions.size()),
                    std::vector<std::vector<std::size_t>>(regions.size()), std::vector<bool>(pieces.size(), false),
                    std::vector<std::size_t>(regions.size(), outside),
                    std::vector<std::size_t>(regions.size(), outside)};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t r = placed.region_of[i];
        if (r == outside) continue;
        if (turns.first_drawn[r] == outside) turns.first_drawn[r] = i;
        turns.last_drawn[r] = i;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (placed.region_of[i] != outside || !pieces[i].horizontal) continue;
        // The first region below the piece; the one before it stands above the piece.
        const auto next = static_cast<std::size_t>(
            std::ranges::find_if(regions, [&](const Region& r) { return r.first > placed.line_of[i]; }) -
            regions.begin());
        if (next > 0 && i < turns.first_drawn[next - 1]) {
            turns.after[next - 1].push_back(i);
            turns.moved[i] = true;
        } else if (next < regions.size() && i > turns.last_drawn[next]) {
            turns.before[next].push_back(i);
            turns.moved[i] = true;
        }
    }
    return turns;
}

// A region's columns read down one after the other, from its first line up to `end`.
void read_down(std::vector<OrderedPiece>& out, const Region& region, std::size_t end,
               const std::vector<PrintedLine>& lines, std::span<const TextPiece> pieces) {
    for (std::size_t column = 0; column <= region.cuts.size(); ++column) {
        for (std::size_t at = region.first; at <= region.last && at < end; ++at) {
            for (const std::size_t k : lines[at].pieces) {
                if (column_in(region, pieces[k]) == column)
                    out.push_back({k, region.column_base + static_cast<int>(column), true});
            }
        }
    }
}

// Outside the columns, and in columns drawn one after the other, the page keeps its drawing
// order; interleaved columns are read down where the page first draws into them, and the
// notes beside a table with the table where the page has drawn the last of them.
std::vector<OrderedPiece> in_reading_order(std::vector<Region>& regions, const std::vector<PrintedLine>& lines,
                                           const Placement& placed, const std::vector<bool>& in_margin,
                                           std::span<const TextPiece> pieces) {
    const OutOfTurn turns = out_of_turn(regions, placed, pieces);
    std::vector<OrderedPiece> out;
    out.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t r = placed.region_of[i];
        if (r == outside) {
            if (!in_margin[i] && !turns.moved[i]) out.push_back({i, 0, false});
            continue;
        }
        if (i == turns.first_drawn[r]) {
            for (const std::size_t k : turns.before[r]) out.push_back({k, 0, false});
        }
        auto& region = regions[r];
        if (region.side_notes) {
            if (i == turns.last_drawn[r]) read_down(out, region, outside, lines, pieces);
        } else if (!region.interleaved || placed.line_of[i] >= region.drawn_from) {
            out.push_back({i, 0, true});
        } else if (!region.emitted) {
            region.emitted = true;
            read_down(out, region, region.drawn_from, lines, pieces);
        }
        if (i == turns.last_drawn[r]) {
            for (const std::size_t k : turns.after[r]) out.push_back({k, 0, false});
        }
    }
    return out;
}

}  // namespace

bool on_one_baseline(double baseline_a, double size_a, double baseline_b, double size_b) {
    if (same_baseline(baseline_a, size_a, baseline_b, size_b)) return true;
    const double shift = std::abs(baseline_a - baseline_b);
    const double small = std::min(size_a, size_b);
    const double large = std::max(size_a, size_b);
    return small <= script_ratio * large && shift <= script_shift * large;
}

std::vector<OrderedPiece> reading_order(std::span<const TextPiece> pieces) {
    const std::vector<bool> in_margin = sideways_in_margin(pieces);
    const auto lines = lines_of(pieces);
    auto regions = regions_of(gutters_of(lines, pieces));
    add_columns_beside_tables(regions, lines, pieces);
    std::vector<OrderedPiece> out;
    // Each piece's column: its region's, numbered across the page, or 0 outside them.
    std::vector<std::size_t> column_of(pieces.size(), 0);
    if (regions.empty()) {
        // Most pages have no columns: their drawing order stands, with nothing to place.
        out.reserve(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (!in_margin[i]) out.push_back({i, 0, false});
        }
    } else {
        const Placement placed = placement_of(lines, regions, pieces.size());
        mark_interleaved(regions, placed, pieces);
        out = in_reading_order(regions, lines, placed, in_margin, pieces);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::size_t r = placed.region_of[i];
            if (r != outside)
                column_of[i] = static_cast<std::size_t>(regions[r].column_base) + column_in(regions[r], pieces[i]);
        }
    }
    labels_first(out, pieces, column_of);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (in_margin[i]) out.push_back({i, 0, false});
    }
    return out;
}

}  // namespace extraction
