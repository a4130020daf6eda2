// A PDF page's lines, as MuPDF's structured text gives them, laid out into the page's printed
// lines and split into paragraphs. The input is a list of pieces, each: a flags byte (bit 0 upright,
// bit 1 a new page starts here), x0, x1, baseline and size as little-endian 32-bit floats
// (any bits: MuPDF's figures can be NaN or infinite for a degenerate text matrix), a length
// byte and that many bytes of text. Checks that the layout only adds spaces between pieces,
// never loses a character, gives no empty line and none with white space at its ends and opens
// a page at a gap.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../libs/extraction/src/pdf_layout.h"
#include "docs_invariants.h"
#include "../libs/extraction/src/pdf_paragraphs.h"

namespace {

using namespace qlmr::fuzz;
using extraction::PageLayout;
using extraction::TextPiece;

struct Reader {
    std::string_view input;

    bool take(std::size_t count, std::string_view& out) {
        if (input.size() < count) return false;
        out = input.substr(0, count);
        input.remove_prefix(count);
        return true;
    }
    bool number(double& out) {
        std::string_view bytes;
        if (!take(4, bytes)) return false;
        std::uint32_t bits = 0;
        for (std::size_t i = 4; i-- > 0;) bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
        out = static_cast<double>(std::bit_cast<float>(bits));
        return true;
    }
};

// The lines' own promises: every character kept, no line empty or with white space at its
// ends, a page opened at a gap, and a line set apart only between two gaps.
void check_page_lines(const extraction::PageLines& lines, const std::vector<TextPiece>& pieces) {
    std::u32string expected;
    std::size_t bytes = 0;
    for (const TextPiece& piece : pieces) {
        expected += ink(piece.text);
        bytes += piece.text.size() + 1;
    }
    std::u32string found;
    std::size_t written = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        found += ink(line.text);
        written += line.text.size();
        require(!line.text.empty(), "no line is empty");
        require(domain::trim_white_space(line.text).size() == line.text.size(),
                "no line starts or ends with white space");
        if (i == 0) require(line.before == extraction::LineBreak::Gap, "a page opens at a gap");
    }
    // A piece drawn late on its printed line is slotted into the line, so the order may differ.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    require(found == expected, "the lines hold every piece's characters");
    require(written <= bytes, "the layout adds at most a space per piece");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader reader{as_text(data, size)};
    std::vector<std::vector<TextPiece>> pages(1);
    for (;;) {
        std::string_view flags;
        TextPiece piece;
        std::string_view length;
        std::string_view text;
        if (!reader.take(1, flags) || !reader.number(piece.x0) || !reader.number(piece.x1) ||
            !reader.number(piece.baseline) || !reader.number(piece.size) || !reader.take(1, length) ||
            !reader.take(static_cast<unsigned char>(length[0]), text)) {
            break;
        }
        piece.horizontal = (flags[0] & 1) != 0;
        // MuPDF hands over well-formed UTF-8.
        piece.text = domain::to_utf8(domain::to_code_points(text));
        if ((flags[0] & 2) != 0 && !pages.back().empty()) pages.emplace_back();
        pages.back().push_back(std::move(piece));
    }

    // One layout for the document: later pages borrow the pitch the earlier ones showed.
    PageLayout layout;
    std::vector<extraction::PageLines> laid_out;
    std::u32string all;
    for (const auto& pieces : pages) {
        laid_out.push_back(layout.page_lines(pieces));
        check_page_lines(laid_out.back(), pieces);
        for (const auto& line : laid_out.back()) all += ink(line.text);
    }
    const auto result = extraction::paragraphs_from_pages(std::move(laid_out), pages.size());
    std::u32string paragraphs;
    for (const auto& paragraph : result.paragraphs) paragraphs += ink(paragraph.text);
    if (!result.running_header && !result.running_footer) {
        require(paragraphs == all, "the paragraphs hold the pages' text");
    }
    return 0;
}
