#include "pdf_layout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/text.h"

extern "C" {
#include <mupdf/fitz.h>
}

namespace infra::documents {

namespace {

// Pieces whose baselines differ by less than this share a line.
constexpr double same_baseline = 0.25;
// A smaller piece (a footnote mark, an ordinal) raised or lowered by up to half the larger
// size still belongs to the line.
constexpr double script_ratio = 0.85;
constexpr double script_shift = 0.5;
// A piece may start slightly left of where the line ends (kerning, a bold face drawn over).
constexpr double overlap = 0.25;
// The smallest gap that reads as a space between words, in sizes.
constexpr double word_gap = 0.15;
// A vertical step at least this much larger than the line pitch separates two blocks.
constexpr double separation = 1.2;
// Below half a size the next line has not moved down: it is another column, or text set
// beside the last line.
constexpr double moved_down = 0.5;
// Pitch when neither the page nor the pages before it show one: single spacing.
constexpr double default_pitch = 1.2;

// A printed line: the pieces on one baseline joined, with the baseline and size of the largest.
using Row = TextPiece;

bool ends_with_space(std::string_view text) { return !text.empty() && text.back() == ' '; }

bool starts_with_white_space(std::string_view text) {
    const auto points = domain::to_code_points(text.substr(0, std::min<std::size_t>(text.size(), 4)));
    return !points.empty() && domain::is_white_space(points.front());
}

bool on_one_baseline(const Row& row, const TextPiece& piece) {
    const double shift = std::abs(piece.baseline - row.baseline);
    const double small = std::min(row.size, piece.size);
    const double large = std::max(row.size, piece.size);
    if (shift <= same_baseline * small) return true;
    return small <= script_ratio * large && shift <= script_shift * large;
}

// The next piece continues the line when it sits on the line's baseline to the right of it.
bool continues(const Row& row, const TextPiece& piece) {
    if (!row.horizontal || !piece.horizontal) return false;
    return on_one_baseline(row, piece) && piece.x0 >= row.x1 - overlap * std::min(row.size, piece.size);
}

void join(Row& row, const TextPiece& piece, bool blank) {
    const double gap = piece.x0 - row.x1;
    if (blank) {
        if (!ends_with_space(row.text)) row.text += ' ';
    } else {
        if (gap > word_gap * std::min(row.size, piece.size) && !ends_with_space(row.text) &&
            !starts_with_white_space(piece.text))
            row.text += ' ';
        row.text += piece.text;
    }
    row.x1 = std::max(row.x1, piece.x1);
    // A raised footnote mark must not move the line's baseline.
    if (piece.size > row.size) {
        row.size = piece.size;
        row.baseline = piece.baseline;
    }
}

std::vector<Row> rows_of(std::span<const TextPiece> pieces) {
    std::vector<Row> rows;
    for (const auto& piece : pieces) {
        const bool blank = domain::is_blank(piece.text);
        if (!rows.empty() && continues(rows.back(), piece)) {
            join(rows.back(), piece, blank);
        } else if (!blank) {
            // A piece of white space alone is no line: it would read as a blank line.
            rows.push_back(piece);
        }
    }
    return rows;
}

// The bin of the step from `above` to `below` when both are lines of one column at one size.
std::optional<std::size_t> pitch_bin(const Row& above, const Row& below) {
    if (!above.horizontal || !below.horizontal || below.size <= 0) return std::nullopt;
    if (std::abs(above.size - below.size) > 0.1 * below.size) return std::nullopt;
    if (below.x0 > above.x1 || above.x0 > below.x1) return std::nullopt;
    const double ratio = (below.baseline - above.baseline) / below.size;
    const double ceiling = PageLayout::pitch_floor + PageLayout::pitch_step * PageLayout::pitch_bins;
    // Written so that a NaN from a degenerate text matrix fails it too.
    if (!(ratio >= PageLayout::pitch_floor && ratio < ceiling)) return std::nullopt;
    return std::min(static_cast<std::size_t>((ratio - PageLayout::pitch_floor) / PageLayout::pitch_step),
                    PageLayout::pitch_bins - 1);
}

// The line pitch is the tightest step that is common, not the most common one: on a page of
// short paragraphs the steps between paragraphs can outnumber those inside them. A step seen
// once says nothing.
std::optional<double> pitch_of(const PageLayout::PitchCounts& counts) {
    const int most = *std::ranges::max_element(counts);
    const int enough = std::max(2, (most + 2) / 3);
    for (std::size_t bin = 0; bin < counts.size(); ++bin) {
        if (counts[bin] >= enough)
            return PageLayout::pitch_floor + PageLayout::pitch_step * static_cast<double>(bin + 1);
    }
    return std::nullopt;
}

bool separated(const Row& above, const Row& below, double pitch) {
    if (!above.horizontal || !below.horizontal) return true;
    const double step = below.baseline - above.baseline;
    if (step < moved_down * below.size) return true;
    return step > separation * pitch * below.size;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

}  // namespace

std::vector<TextPiece> text_pieces(const fz_stext_block* first_block) {
    std::vector<TextPiece> pieces;
    for (const fz_stext_block* block = first_block; block != nullptr; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (const fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
            if (line->first_char == nullptr) continue;
            TextPiece piece;
            piece.x0 = line->bbox.x0;
            piece.x1 = line->bbox.x1;
            piece.baseline = line->first_char->origin.y;
            piece.horizontal = line->wmode == 0 && line->dir.x > 0.99F && std::abs(line->dir.y) < 0.01F;
            for (const fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
                piece.size = std::max(piece.size, static_cast<double>(ch->size));
                char utf8[FZ_UTFMAX];
                const int length = fz_runetochar(utf8, ch->c);
                piece.text.append(utf8, static_cast<std::size_t>(length));
            }
            pieces.push_back(std::move(piece));
        }
    }
    return pieces;
}

std::string PageLayout::page_text(std::span<const TextPiece> pieces) {
    const auto rows = rows_of(pieces);
    Pitches page;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (auto bin = pitch_bin(rows[i - 1], rows[i])) ++page[size_class(rows[i].size)][*bin];
    }
    for (const auto& [size, counts] : page) {
        auto& seen = document_pitches_[size];
        for (std::size_t bin = 0; bin < pitch_bins; ++bin) seen[bin] += counts[bin];
    }
    const auto pitch = [&](double size) {
        const long key = size_class(size);
        for (const Pitches* pitches : {&page, &document_pitches_}) {
            const auto found = pitches->find(key);
            if (found == pitches->end()) continue;
            if (auto ratio = pitch_of(found->second)) return *ratio;
        }
        return default_pitch;
    };

    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) text += separated(rows[i - 1], rows[i], pitch(rows[i].size)) ? "\n\n" : "\n";
        text += trimmed(rows[i].text);
    }
    return text;
}

long PageLayout::size_class(double size) { return std::lround(size * 2); }

}  // namespace infra::documents
