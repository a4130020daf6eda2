#include "box_labels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "pdf_measures.h"

namespace extraction {

namespace {

// A label is at most this wide, in its sizes.
constexpr double label_width = 6;
// It stands farther from the box's text than a justified line's widest word space, in the
// text's sizes.
constexpr double label_gap = 0.8;
// Lines of the box above the one beside the label's top, at most.
constexpr std::size_t label_lines_above = 2;
// Lines of one box step down at most this far, in sizes; their left ends agree within this.
constexpr double box_step = 2;
constexpr double set_in_tolerance = 0.25;
// A step this much wider than the box's own ends the box.
constexpr double box_gap = 1.25;
// Letters reach this far above their baseline, in sizes.
constexpr double cap_height = 0.75;
// An icon's mark over its word: one at least this many times the other's size, their
// baselines at most this far apart in the larger's sizes, each alone on its line.
constexpr double stacked_sizes = 2;
constexpr double stacked = 0.6;
// The box's text starts at most this far right of its label, in sizes.
constexpr double box_reach = 6;
// Lines looked at above and below a label for the box's lines beside it.
constexpr std::size_t beside_reach = 4;

// `members` by baseline. A line's pieces may be found a line or two late in that order: a
// piece set larger or smaller stands between them.
std::vector<PrintedLine> lines_of(const std::vector<std::size_t>& members, std::span<const TextPiece> pieces) {
    constexpr std::size_t look_back = 3;
    std::vector<PrintedLine> lines;
    for (const std::size_t i : members) {
        const auto& piece = pieces[i];
        // One line of a column shares a baseline and a size: a word set small between two
        // lines (an icon's "CAUTION") stands on neither of them.
        const auto on = [&](const PrintedLine& line) {
            const auto& lead = pieces[line.pieces.front()];
            return same_baseline(lead.baseline, lead.size, piece.baseline, piece.size) &&
                   same_size_as(lead.size, piece.size);
        };
        auto found = lines.end();
        for (std::size_t back = 1; back <= std::min(lines.size(), look_back) && found == lines.end(); ++back) {
            if (on(lines[lines.size() - back])) found = lines.end() - static_cast<std::ptrdiff_t>(back);
        }
        if (found == lines.end()) {
            lines.push_back({piece.baseline, piece.size, {i}});
        } else {
            found->pieces.push_back(i);
            found->size = std::max(found->size, piece.size);
        }
    }
    for (auto& line : lines) std::ranges::stable_sort(line.pieces, {}, [&](std::size_t i) { return pieces[i].x0; });
    return lines;
}

struct Icon {
    std::vector<std::size_t> pieces;  // top first
    double x0 = 0;
    double x1 = 0;
    double top = 0;
    double bottom = 0;
};

struct Box {
    Icon icon;
    std::size_t first = 0;  // its first line, in its column's lines
    std::size_t last = 0;   // the last line beside the icon
};

double top_of(const TextPiece& piece) { return piece.baseline - cap_height * piece.size; }

bool narrow(const TextPiece& piece) { return piece.x1 - piece.x0 <= label_width * piece.size; }

// A label's word is in capitals ("TIP", "CAUTION"): a clause's number, a bullet or a word of
// the text beside the lines it leads is none.
bool capitals(const TextPiece& piece) {
    return piece.text.size() >= 2 && std::ranges::all_of(piece.text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The label whose first piece leads line `at`: that piece alone, with text set off to its
// right, or a mark over a word in a size of its own, each alone on its line.
std::optional<Icon> icon_at(const std::vector<PrintedLine>& lines, std::size_t at, std::span<const TextPiece> pieces) {
    const auto& line = lines[at];
    const std::size_t lead = line.pieces.front();
    const auto& mark = pieces[lead];
    if (!narrow(mark)) return std::nullopt;
    Icon icon{{lead}, mark.x0, mark.x1, top_of(mark), mark.baseline};
    if (line.pieces.size() > 1) {
        const auto& next = pieces[line.pieces[1]];
        if (!capitals(mark) || next.x0 - mark.x1 < label_gap * next.size) return std::nullopt;
        return icon;
    }
    for (std::size_t below = at + 1; below < lines.size() && below <= at + 2; ++below) {
        if (lines[below].pieces.size() != 1) continue;
        const auto& word = pieces[lines[below].pieces.front()];
        const double large = std::max(mark.size, word.size);
        if (word.baseline - mark.baseline > stacked * large) break;
        if (!narrow(word) || !(word.x0 < mark.x1 && mark.x0 < word.x1)) continue;
        if (large < stacked_sizes * std::min(word.size, mark.size) || !capitals(word)) continue;
        icon.pieces.push_back(lines[below].pieces.front());
        icon.x0 = std::min(icon.x0, word.x0);
        icon.x1 = std::max(icon.x1, word.x1);
        icon.top = std::min(icon.top, top_of(word));
        icon.bottom = std::max(icon.bottom, word.baseline);
        break;
    }
    if (icon.pieces.size() == 1 && !capitals(mark)) return std::nullopt;
    return icon;
}

// A label standing wholly above its box, a gap above it: the box's first line starts just
// below it, right of it, and the next goes on under it at the column's full width.
template <class LeadOf>
std::optional<Box> icon_above(const std::vector<PrintedLine>& lines, std::size_t at, Icon& icon, const LeadOf& lead_of,
                              std::span<const TextPiece> pieces) {
    if (icon.pieces.size() > 1) return std::nullopt;
    std::vector<std::size_t> near;  // lines with text in reach, top first
    for (std::size_t k = at - std::min(at, beside_reach); k < lines.size() && k <= at + beside_reach; ++k) {
        if (k != at && lead_of(lines[k])) near.push_back(k);
    }
    const auto below = std::ranges::find_if(near, [&](std::size_t k) { return k > at; });
    if (below == near.end() || below + 1 == near.end()) return std::nullopt;
    const auto& first = pieces[*lead_of(lines[*below])];
    const auto& next = pieces[*lead_of(lines[*(below + 1)])];
    const double size = first.size;
    const double pitch = next.baseline - first.baseline;
    if (!(pitch <= box_step * size) || next.x0 >= icon.x1) return std::nullopt;
    if (!(top_of(first) > icon.bottom && first.baseline - icon.bottom <= box_step * size)) return std::nullopt;
    if (first.x0 < icon.x1 + label_gap * size) return std::nullopt;
    // More than a line's step clear above the label: no heading's word set over its text.
    if (below != near.begin() && !(icon.top - lines[*(below - 1)].baseline > pitch)) return std::nullopt;
    return Box{std::move(icon), *below, *below};
}

std::optional<Box> box_at(const std::vector<PrintedLine>& lines, std::size_t at, std::span<const TextPiece> pieces) {
    auto icon = icon_at(lines, at, pieces);
    if (!icon) return std::nullopt;
    // A mark over its word is no word of a line: its text may start closer.
    const bool stacked_icon = icon->pieces.size() > 1;
    const auto of_icon = [&](std::size_t i) { return std::ranges::find(icon->pieces, i) != icon->pieces.end(); };
    // Text ending left of the label, or starting far right of it, is another column's, where
    // the page shows no gutter between them (a worksheet's).
    const auto in_reach = [&](std::size_t i) {
        return !of_icon(i) && pieces[i].x1 > icon->x0 && pieces[i].x0 < icon->x1 + box_reach * pieces[i].size;
    };
    const auto lead_of = [&](const PrintedLine& line) {
        const auto found = std::ranges::find_if(line.pieces, in_reach);
        return found == line.pieces.end() ? std::optional<std::size_t>{} : std::optional<std::size_t>{*found};
    };
    // The box's lines beside the label, all set in as far, with nothing else beside it.
    std::optional<std::size_t> top;
    std::size_t bottom = at;
    double set_in = 0;
    double text_size = 0;
    const std::size_t from = at - std::min(at, beside_reach);
    for (std::size_t k = from; k < lines.size() && k <= at + beside_reach; ++k) {
        const auto lead = lead_of(lines[k]);
        if (!lead) continue;
        bool beside = false;
        for (const std::size_t i : lines[k].pieces) {
            if (!in_reach(i)) continue;
            const auto& piece = pieces[i];
            // A word set far smaller than the text beside it is a caution's word whose mark
            // is drawn as a picture over it, reaching up beside the text.
            const double reach_up =
                stacked_icon || piece.size < stacked_sizes * pieces[icon->pieces.front()].size ? 0 : piece.size;
            if (!(top_of(piece) < icon->bottom && icon->top - reach_up < piece.baseline)) continue;
            if (piece.x0 < icon->x1 + (stacked_icon ? 0 : label_gap * piece.size)) return std::nullopt;
            beside = true;
        }
        if (!beside) continue;
        const auto& first = pieces[*lead];
        if (!top) {
            top = k;
            set_in = first.x0;
            text_size = first.size;
        } else if (std::abs(first.x0 - set_in) > set_in_tolerance * text_size) {
            return std::nullopt;
        }
        bottom = k;
    }
    if (!top) return icon_above(lines, at, *icon, lead_of, pieces);
    const double tolerance = set_in_tolerance * text_size;
    const auto at_set_in = [&](std::size_t i) { return std::abs(pieces[i].x0 - set_in) <= tolerance; };
    // Up through the box's lines set in as far, to what stands above them: a gap, the
    // column's top, or a line crossing the label's place.
    std::size_t first = *top;
    std::size_t above = 0;
    double box_pitch = 0;  // from the box's line above the label to the line beside its top
    for (std::size_t up = *top; up-- > 0;) {
        // Written so that a NaN from a degenerate text matrix ends the walk too.
        if (!(lines[first].baseline - lines[up].baseline <= box_step * text_size)) break;
        const auto lead = lead_of(lines[up]);
        if (!lead) continue;
        if (at_set_in(*lead)) {
            if (++above > label_lines_above) return std::nullopt;
            if (above == 1) box_pitch = lines[*top].baseline - lines[up].baseline;
            first = up;
            continue;
        }
        // A line across the label's place, or one ending short of the box's text (a heading);
        // not a hanging list's number with its item's text set in as far.
        const bool crossing = std::ranges::any_of(lines[up].pieces, [&](std::size_t i) {
            return in_reach(i) && pieces[i].x0 < set_in - tolerance && pieces[i].x1 > set_in;
        });
        const bool short_of_box = std::ranges::none_of(
            lines[up].pieces, [&](std::size_t i) { return in_reach(i) && pieces[i].x1 > set_in - tolerance; });
        if (!crossing && !short_of_box) return std::nullopt;
        break;
    }
    const bool pictured = !stacked_icon && text_size >= stacked_sizes * pieces[icon->pieces.front()].size;
    if (!stacked_icon && !pictured) {
        // A word beside the first line of its text is a hanging label ("BETWEEN" before the
        // parties), read where it stands; an icon stands between the box's first lines.
        if (above == 0 && (lines[at].pieces.size() > 1 || bottom == *top)) return std::nullopt;
        // The box goes on set in below the label, or ends beside it with a gap below.
        for (std::size_t down = bottom + 1; down < lines.size(); ++down) {
            const double step = lines[down].baseline - lines[bottom].baseline;
            if (!(step <= box_step * text_size)) break;
            const auto lead = lead_of(lines[down]);
            if (!lead) continue;
            if (at_set_in(*lead)) break;
            if (step <= box_gap * box_pitch) return std::nullopt;
            break;
        }
    }
    return Box{std::move(*icon), first, bottom};
}

}  // namespace

bool label_word(const TextPiece& piece) { return narrow(piece) && capitals(piece); }

void labels_first(std::vector<OrderedPiece>& out, std::span<const TextPiece> pieces,
                  std::span<const std::size_t> column_of) {
    std::vector<std::size_t> position(pieces.size(), out.size());
    for (std::size_t k = 0; k < out.size(); ++k) position[out[k].index] = k;
    std::map<std::size_t, std::vector<std::size_t>> members;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].horizontal && position[i] != out.size()) members[column_of[i]].push_back(i);
    }
    std::vector<bool> in_icon(pieces.size(), false);
    // The pieces of each icon, by the position of the piece they go before.
    std::vector<std::vector<std::size_t>> before(out.size());
    for (auto& [column, in_column] : members) {
        std::ranges::stable_sort(in_column, {}, [&](std::size_t i) { return pieces[i].baseline; });
        const auto lines = lines_of(in_column, pieces);
        std::vector<Box> boxes;
        for (std::size_t at = 0; at < lines.size(); ++at) {
            if (in_icon[lines[at].pieces.front()]) continue;
            auto box = box_at(lines, at, pieces);
            if (!box) continue;
            for (const std::size_t i : box->icon.pieces) in_icon[i] = true;
            boxes.push_back(std::move(*box));
        }
        for (const auto& box : boxes) {
            std::size_t target = out.size();
            for (std::size_t line = box.first; line <= box.last; ++line) {
                for (const std::size_t i : lines[line].pieces) {
                    if (!in_icon[i] && pieces[i].x0 >= box.icon.x1) target = std::min(target, position[i]);
                }
            }
            if (target == out.size()) continue;
            auto& going = before[target];
            going.insert(going.end(), box.icon.pieces.begin(), box.icon.pieces.end());
        }
    }
    std::vector<bool> moved(pieces.size(), false);
    for (const auto& going : before) {
        for (const std::size_t i : going) moved[i] = true;
    }
    std::vector<OrderedPiece> ordered;
    ordered.reserve(out.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        for (const std::size_t i : before[k]) {
            ordered.push_back(out[position[i]]);
            ordered.back().label = true;
        }
        if (!moved[out[k].index]) ordered.push_back(out[k]);
    }
    out = std::move(ordered);
}

}  // namespace extraction
