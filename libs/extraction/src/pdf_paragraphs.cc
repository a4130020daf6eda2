#include "pdf_paragraphs.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "domain/documents/heading_key.h"
#include "domain/text.h"
#include "running_lines.h"

namespace extraction {
namespace {

constexpr std::uint32_t max_u32 = std::numeric_limits<std::uint32_t>::max();

// Ends the paragraph being assembled: the buffer's words joined with single spaces, appended
// to `page` unless empty; the buffer is emptied.
void collapse_whitespace(std::string& buffer, std::vector<std::string>& page) {
    std::u32string joined;
    joined.reserve(buffer.size());
    bool pending_space = false;
    for (const char32_t c : domain::to_code_points(buffer)) {
        if (domain::is_white_space(c)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) joined.push_back(U' ');
        pending_space = false;
        joined.push_back(c);
    }
    buffer.clear();
    if (!joined.empty()) page.push_back(domain::to_utf8(joined));
}

// Whether a clause number at the start of the next line opens a paragraph: the line ends a
// sentence or introduces a list, or is a heading of its own (a short numbered line alone in
// its paragraph, or a line in capitals). A wrapped line that happens to begin with "(b)" or
// "2.1" in the middle of a sentence continues it.
bool ends_before_clause(std::string_view line, bool alone) {
    std::string_view end = line;
    for (;;) {
        bool stripped = false;
        for (const std::string_view closer : {")", "]", "\"", "'", "\u201D", "\u2019", "\u00BB"}) {
            if (end.size() > closer.size() && end.ends_with(closer)) {
                end.remove_suffix(closer.size());
                stripped = true;
            }
        }
        if (!stripped) break;
    }
    if (end.ends_with('.') || end.ends_with('?') || end.ends_with('!') || end.ends_with(':')) return true;
    if (std::ranges::none_of(line, [](char c) { return c >= 'a' && c <= 'z'; }) &&
        std::ranges::any_of(line, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return true;
    }
    if (!alone || !domain::documents::parse_heading_key(line)) return false;
    constexpr std::size_t heading_words = 6;
    std::size_t words = 0;
    bool in_word = false;
    for (const char c : line) {
        const bool space = c == ' ' || c == '\t';
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words <= heading_words;
}

}  // namespace

std::vector<std::string> split_page_lines(const PageLines& lines) {
    std::vector<std::string> page;
    std::string buffer;
    std::string_view last_line;  // the buffer's last line
    bool alone = false;          // the only line in the buffer
    for (const PdfLine& printed : lines) {
        const std::string_view line = domain::trim_white_space(printed.text);
        if (printed.before != LineBreak::Line || line.empty()) collapse_whitespace(buffer, page);
        if (line.empty()) continue;
        if (!buffer.empty() && domain::documents::parse_heading_key(line) && ends_before_clause(last_line, alone)) {
            collapse_whitespace(buffer, page);
        }
        alone = buffer.empty();
        last_line = line;
        // A line broken after a hyphen continues the same word.
        if (!buffer.empty() && buffer.back() != '-') buffer.push_back(' ');
        buffer.append(line);
    }
    collapse_whitespace(buffer, page);
    return page;
}

PdfParagraphs paragraphs_from_pages(std::vector<PageLines> pages, std::size_t page_count) {
    PdfParagraphs result;
    pages.resize(std::min(pages.size(), page_count));
    result.any_line = std::ranges::any_of(pages, [](const PageLines& page) { return !page.empty(); });
    if (!result.any_line) return result;
    RunningLines running = take_running_lines(pages, page_count);
    result.running_header = std::move(running.header);
    result.running_footer = std::move(running.footer);
    std::uint32_t index = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto number = static_cast<std::uint32_t>(std::min<std::size_t>(i + 1, max_u32));
        for (std::string& text : split_page_lines(pages[i])) {
            auto clause_number = domain::documents::parse_heading_key(text);
            result.paragraphs.push_back(domain::Paragraph{
                .page = number, .index = index, .clause_number = std::move(clause_number), .text = std::move(text)});
            if (index < max_u32) ++index;
        }
    }
    return result;
}

}  // namespace extraction
