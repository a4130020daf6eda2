// The text step of a PDF extraction: page texts (the input, cut at form feeds) to paragraphs,
// heading keys and the running header and footer. Checks that paragraphs only re-space the
// page's text, that every key opens its paragraph, and that only a running line is removed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docs_invariants.h"
#include "domain/documents/boilerplate.h"
#include "domain/documents/paragraphs.h"

namespace {

using namespace qlmr::fuzz;
namespace documents = domain::documents;

// Far more than a fuzzer's input makes pages of text; bounds the run.
constexpr std::size_t max_pages = 64;

void check_heading_key(const std::string& paragraph) {
    const auto key = documents::parse_heading_key(paragraph);
    if (!key) return;
    require(!key->empty() && !key->ends_with('.'), "a heading key is never empty and loses its final stops");
    require(paragraph.starts_with(*key), "a heading key opens its paragraph");
}

// The records of one page: the split page, less its first paragraph where it is the running
// header and its last (of two or more) where it is the running footer.
void check_page_records(const std::vector<std::string>& split, const std::vector<std::string>& kept,
                        const documents::PdfParagraphs& result) {
    const auto running = [](const std::string& paragraph, const std::optional<std::string>& line) {
        return line && documents::matches_running_line(paragraph, *line);
    };
    const std::size_t front = !split.empty() && running(split.front(), result.running_header) ? 1 : 0;
    const std::size_t back = split.size() >= 2 && running(split.back(), result.running_footer) ? 1 : 0;
    require(kept.size() + front + back == split.size(), "exactly the running lines are removed from a page");
    for (std::size_t i = 0; i < kept.size(); ++i) {
        require(kept[i] == split[front + i], "a page keeps its other paragraphs in order");
    }
}

// A running line is a page's paragraph as it stands.
bool opens_or_closes_a_page(const documents::PageParagraphs& split, const std::string& line, bool header) {
    for (const auto& page : split) {
        if (header && !page.empty() && page.front() == line) return true;
        if (!header && page.size() >= 2 && page.back() == line) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pages;
    for (const std::string_view page : fields(as_text(data, size), '\f', max_pages)) pages.emplace_back(page);

    const documents::PageParagraphs split = documents::split_pages(pages, pages.size());
    require(split.size() == pages.size(), "one paragraph list per page");
    bool any = false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::u32string kept;
        for (const std::string& paragraph : split[i]) {
            require(is_collapsed(paragraph), "a paragraph is its words joined by single spaces");
            require(paragraph.find('\n') == std::string::npos, "a paragraph is one line");
            check_heading_key(paragraph);
            kept += ink(paragraph);
        }
        require(kept == ink(pages[i]), "a page's paragraphs hold all of its text and nothing else");
        any = any || !split[i].empty();
    }

    const documents::PdfParagraphs result = documents::paragraphs_from_pages(pages, pages.size());
    require(result.any_paragraph == any, "any_paragraph says whether a page had a paragraph");
    if (pages.size() < 2) {
        require(!result.running_header && !result.running_footer, "a single page has no running lines");
    }
    if (result.running_header) {
        require(opens_or_closes_a_page(split, *result.running_header, true), "the running header opens a page");
    }
    if (result.running_footer) {
        require(opens_or_closes_a_page(split, *result.running_footer, false), "the running footer closes a page");
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::vector<std::string> kept;
        for (; at < result.paragraphs.size() && result.paragraphs[at].page == i + 1; ++at) {
            const domain::Paragraph& paragraph = result.paragraphs[at];
            require(paragraph.index == at, "paragraph indexes run from 0 across pages");
            require(paragraph.clause_number == documents::parse_heading_key(paragraph.text),
                    "a paragraph's clause number is its text's heading key");
            kept.push_back(paragraph.text);
        }
        check_page_records(split[i], kept, result);
    }
    require(at == result.paragraphs.size(), "paragraphs come in page order, each on a page of the document");
    return 0;
}
