// A PDF page's lines, as MuPDF's structured text gives them, laid out into the page text and
// split into paragraphs. The input is a list of pieces, each: a flags byte (bit 0 upright,
// bit 1 a new page starts here), x0, x1, baseline and size as little-endian 32-bit floats
// (any bits: MuPDF's figures can be NaN or infinite for a degenerate text matrix), a length
// byte and that many bytes of text. Checks that the layout only adds spaces and line breaks,
// never loses a character, keeps its blank lines single and leaves no space at a line's ends.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../libs/extraction/src/pdf_layout.h"
#include "docs_invariants.h"
#include "domain/documents/paragraphs.h"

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

// The page text's own promises: every character kept, a blank line single and never at
// either end, and no space at the ends of a line but the line of one space.
void check_page_text(std::string_view text, const std::vector<TextPiece>& pieces) {
    std::u32string expected;
    std::size_t bytes = 0;
    bool breaks = false;
    for (const TextPiece& piece : pieces) {
        expected += ink(piece.text);
        bytes += piece.text.size() + 3;
        breaks = breaks || std::any_of(piece.text.begin(), piece.text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    }
    // A piece drawn late on its printed line is slotted into the line, so the order may differ.
    std::u32string found = ink(text);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    require(found == expected, "the page text holds every piece's characters");
    require(text.size() <= bytes, "the layout adds at most a space and a blank line per piece");
    // A glyph mapped to a line feed or another control character breaks or blanks lines of
    // its own; the rest is about the layout's.
    if (breaks) return;
    require(!text.starts_with('\n') && !text.ends_with('\n'), "no line break opens or closes a page");
    require(text.find("\n\n\n") == std::string_view::npos, "a blank line is single");
    // The line of one space that ends a paragraph stands between two lines; no other line
    // starts or ends with a space.
    require(!text.starts_with(' ') && !text.ends_with(' '), "a page neither starts nor ends with a space");
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line != " ")
            require(!line.starts_with(' ') && !line.ends_with(' '), "a line neither starts nor ends with a space");
        at = end + 1;
    }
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
    std::vector<std::string> texts;
    for (const auto& pieces : pages) {
        texts.push_back(layout.page_text(pieces));
        check_page_text(texts.back(), pieces);
    }
    const auto result = domain::documents::paragraphs_from_pages(texts);
    std::u32string paragraphs;
    for (const auto& paragraph : result.paragraphs) paragraphs += ink(paragraph.text);
    if (!result.running_header && !result.running_footer) {
        std::u32string all;
        for (const auto& text : texts) all += ink(text);
        require(paragraphs == all, "the paragraphs hold the pages' text");
    }
    return 0;
}
