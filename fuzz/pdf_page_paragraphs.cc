// The paragraph step of a PDF extraction: printed lines to paragraphs, heading keys and the
// running lines. The input is a list of lines, each: a flags byte (bits 0 and 1 what stands
// before the line: the next line of a paragraph, a gap or a paragraph end; bit 2 a new page
// starts here; bit 3 the line stops short; bit 4 unused; bit 5 it is a table's row), an indent
// byte, a size byte, a length as a little-endian 24-bit number and that many bytes of text.
// Checks that paragraphs only re-space the lines' text, that every key opens its paragraph, that
// a break always ends a paragraph and that only running lines leave.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../libs/extraction/src/pdf_paragraphs.h"
#include "docs_invariants.h"
#include "domain/documents/heading_key.h"

namespace {

using namespace qlmr::fuzz;
using extraction::LineBreak;
using extraction::PageLines;

// Far more than a fuzzer's input makes pages of text; bounds the run.
constexpr std::size_t max_pages = 64;

void check_heading_key(const std::string& paragraph) {
    const auto key = domain::documents::parse_heading_key(paragraph);
    if (!key) return;
    require(!key->empty() && !key->ends_with('.'), "a heading key is never empty and loses its final stops");
    require(paragraph.starts_with(*key), "a heading key opens its paragraph");
}

// Whether `part` can be had from `whole` by leaving characters out.
bool within(const std::u32string& part, const std::u32string& whole) {
    std::size_t at = 0;
    for (const char32_t c : whole) {
        if (at < part.size() && part[at] == c) ++at;
    }
    return at == part.size();
}

std::vector<PageLines> read_pages(std::string_view input) {
    std::vector<PageLines> pages(1);
    while (input.size() >= 6) {
        const auto flags = static_cast<unsigned char>(input[0]);
        const auto indent = static_cast<unsigned char>(input[1]);
        const auto size = static_cast<unsigned char>(input[2]);
        std::size_t length = 0;
        for (std::size_t i = 6; i-- > 3;) length = (length << 8) | static_cast<unsigned char>(input[i]);
        input.remove_prefix(6);
        if (input.size() < length) break;
        // The layout hands over well-formed lines without white space at their ends.
        std::string text(domain::trim_white_space(domain::to_utf8(domain::to_code_points(input.substr(0, length)))));
        input.remove_prefix(length);
        if ((flags & 4) != 0 && !pages.back().empty() && pages.size() < max_pages) pages.emplace_back();
        if (text.empty()) continue;
        const LineBreak kinds[] = {LineBreak::Line, LineBreak::Gap, LineBreak::ParagraphEnd, LineBreak::Line};
        pages.back().push_back(extraction::PdfLine{.text = std::move(text),
                                                   .before = pages.back().empty() ? LineBreak::Gap : kinds[flags & 3],
                                                   .indent = static_cast<double>(indent),
                                                   .stops_short = (flags & 8) != 0,
                                                   .size = static_cast<double>(size) / 4,
                                                   .table_row = (flags & 32) != 0});
    }
    return pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<PageLines> pages = read_pages(as_text(data, size));

    std::vector<std::u32string> page_ink;
    bool any = false;
    for (const PageLines& lines : pages) {
        const std::vector<std::string> split = extraction::split_page_lines(lines);
        std::u32string lines_ink;
        for (const auto& line : lines) lines_ink += ink(line.text);
        std::u32string kept;
        for (const std::string& paragraph : split) {
            require(is_collapsed(paragraph), "a paragraph is its words joined by single spaces");
            check_heading_key(paragraph);
            kept += ink(paragraph);
        }
        require(kept == lines_ink, "a page's paragraphs hold all of its text and nothing else");
        // A break before a line ends the paragraph, so there are at least as many paragraphs.
        std::size_t breaks = 0;
        for (const auto& line : lines) breaks += line.before != LineBreak::Line ? 1 : 0;
        require(split.size() >= breaks, "every break ends a paragraph");
        page_ink.push_back(std::move(lines_ink));
        any = any || !lines.empty();
    }

    const extraction::PdfParagraphs result = extraction::paragraphs_from_pages(pages, pages.size());
    require(result.any_line == any, "any_line says whether a page had a line");
    if (pages.size() < 2) {
        require(!result.running_header && !result.running_footer, "a single page has no running lines");
    }
    const bool none_taken = !result.running_header && !result.running_footer;
    std::size_t at = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::u32string kept;
        for (; at < result.paragraphs.size() && result.paragraphs[at].page == i + 1; ++at) {
            const domain::Paragraph& paragraph = result.paragraphs[at];
            require(paragraph.index == at, "paragraph indexes run from 0 across pages");
            require(paragraph.clause_number == domain::documents::parse_heading_key(paragraph.text),
                    "a paragraph's clause number is its text's heading key");
            kept += ink(paragraph.text);
        }
        // Only a running line leaves, and then one is named.
        if (none_taken) require(kept == page_ink[i], "a page without running lines keeps its text");
        require(within(kept, page_ink[i]), "a page keeps what it had, in order");
    }
    require(at == result.paragraphs.size(), "paragraphs come in page order, each on a page of the document");
    return 0;
}
