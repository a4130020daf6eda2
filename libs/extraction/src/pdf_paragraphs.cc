#include "pdf_paragraphs.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/documents/heading_key.h"
#include "domain/text.h"
#include "line_ends.h"
#include "line_starts.h"
#include "running_lines.h"

namespace extraction {
namespace {

constexpr std::uint32_t max_u32 = std::numeric_limits<std::uint32_t>::max();

// Ends the paragraph being assembled: the buffer's words joined with single spaces, appended
// to `page` unless empty; the buffer is emptied.
void collapse_whitespace(std::string& buffer, std::vector<std::string>& page) {
    std::string joined;
    joined.reserve(buffer.size());
    bool pending_space = false;
    const auto add = [&](std::string_view piece, bool white) {
        if (white) {
            pending_space = !joined.empty();
            return;
        }
        if (pending_space) joined.push_back(' ');
        pending_space = false;
        joined.append(piece);
    };
    if (domain::is_valid_utf8(buffer)) {
        // The layout's lines are well-formed: walked in place, decoding only what is not ASCII.
        for (std::size_t at = 0; at < buffer.size();) {
            const auto lead = static_cast<unsigned char>(buffer[at]);
            const std::size_t length = lead < 0x80 ? 1 : domain::utf8_sequence_length(buffer, at);
            const std::string_view piece(buffer.data() + at, length);
            const bool white = lead < 0x80 ? lead == ' ' || (lead >= '\t' && lead <= '\r')
                                           : domain::is_white_space(domain::to_code_points(piece).front());
            add(piece, white);
            at += length;
        }
    } else {
        for (const char32_t c : domain::to_code_points(buffer)) {
            add(domain::to_utf8(std::u32string_view(&c, 1)), domain::is_white_space(c));
        }
    }
    buffer.clear();
    if (!joined.empty()) page.push_back(std::move(joined));
}

// A heading of its own before a numbered line: a line in capitals, or a short numbered line
// alone in its paragraph ("2.1 Scope").
bool heading(std::string_view line, bool alone) {
    if (std::ranges::none_of(line, [](char c) { return c >= 'a' && c <= 'z'; }) &&
        std::ranges::any_of(line, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return true;
    }
    if (!alone || !opens_with_clause_number(line)) return false;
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

// A lettered item the clause-number grammar leaves unkeyed ("a. if the other party"), set in
// from the left edge of its block as a list is.
bool lettered_item(const PdfLine& line, std::string_view text) {
    constexpr double list_indent = 1;  // in sizes
    return opens_with_letter(text) && line.indent >= list_indent * line.size;
}

}  // namespace

std::vector<std::string> split_page_lines(const PageLines& lines) {
    std::vector<std::string> page;
    std::string buffer;
    const PdfLine* last = nullptr;  // the buffer's last line
    std::string_view last_line;
    bool alone = false;                  // the only line in the buffer
    std::optional<std::string> opening;  // the clause number the buffer opens with
    for (const PdfLine& printed : lines) {
        const std::string_view line = domain::trim_white_space(printed.text);
        // A worksheet's line led to its code ends its entry, whatever follows.
        if (printed.before != LineBreak::Line || line.empty() || ends_with_leader(last_line)) {
            collapse_whitespace(buffer, page);
        }
        if (line.empty()) continue;
        // Parsed once: it tells whether the line opens a paragraph, and what that one opens with.
        const auto key = domain::documents::parse_heading_key(line);
        if (!buffer.empty()) {
            // A list item opens a paragraph after a line that ends an item or introduces the
            // list, or that stops short, whether or not that line fills the column; a wrapped
            // line that happens to begin with "(b)" or "12.5%" mid-sentence goes on with it.
            // A choice's box opens one too, and always after another choice: a choice's
            // lines hang after its box, so the next box is the next choice.
            const bool box = opens_with_checkbox(line);
            const bool item = key ? !continues_inline(buffer, *key) : box || lettered_item(printed, line);
            // The next item of the list opens its own paragraph, whatever the line before
            // ends with: items may be parted by a mere ",".
            const bool follows = key && opening && next_item(*opening, *key);
            // A cross-reference wrapped before its number goes on with its sentence: "as set
            // out in paragraph" / "(b) of Schedule 2", "subject to" / "4.3, and".
            const bool reference = key && opens_reference(line, *key, ends_asking_reference(last_line));
            if (!reference &&
                (follows || (item && (ends_item(last_line) || last->stops_short || heading(last_line, alone) ||
                                      (box && opens_with_checkbox(buffer)))))) {
                collapse_whitespace(buffer, page);
            }
        }
        alone = buffer.empty();
        if (buffer.empty()) opening = key;
        last = &printed;
        last_line = line;
        // A line broken after a hyphen continues the same word, the hyphen kept: a soft one
        // shows nothing inside the word.
        if (!buffer.empty() && !ends_with_hyphen(buffer)) buffer.push_back(' ');
        // A table row's second cell is a paragraph of its own, as its label is.
        if (printed.cell > 0 && printed.cell < printed.text.size() && line.size() == printed.text.size()) {
            buffer.append(line.substr(0, printed.cell));
            collapse_whitespace(buffer, page);
            buffer.append(line.substr(printed.cell));
            opening = domain::documents::parse_heading_key(buffer);
            continue;
        }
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
