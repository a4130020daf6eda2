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

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A lettered item the clause-number grammar leaves unkeyed ("a. if the other party"), set in
// from the left edge of its block as a list is.
bool lettered_item(const PdfLine& line, std::string_view text) {
    constexpr double list_indent = 1;  // in sizes
    return text.size() >= 4 && ascii_letter(text[0]) && text[1] == '.' && text[2] == ' ' && text[3] != ' ' &&
           line.indent >= list_indent * line.size;
}

// A choice's box at the line's start, text after it: "[ ]" or "( x )" with spaces inside, so
// that a clause "(a)" or "(x)" is none, or a ballot box glyph.
bool opens_with_checkbox(std::string_view text) {
    std::size_t at = 0;
    const auto spaces = [&] {
        const std::size_t from = at;
        while (at < text.size() && text[at] == ' ') ++at;
        return at > from;
    };
    static constexpr std::string_view glyphs[] = {"\u2610", "\u2611", "\u2612"};
    if (const auto* glyph = std::ranges::find_if(glyphs, [&](std::string_view box) { return text.starts_with(box); });
        glyph != std::end(glyphs)) {
        at = glyph->size();
    } else {
        if (text.empty() || (text[0] != '[' && text[0] != '(')) return false;
        const char close = text[0] == '[' ? ']' : ')';
        at = 1;
        if (!spaces()) return false;
        if (at < text.size() && (text[at] == 'x' || text[at] == 'X')) {
            ++at;
            if (!spaces()) return false;
        }
        if (at == text.size() || text[at] != close) return false;
        ++at;
    }
    return spaces() && at < text.size();
}

int roman_value(std::string_view text) {
    int value = 0;
    int last = 0;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const char c = static_cast<char>(*it | 0x20);
        const int digit = c == 'i' ? 1 : c == 'v' ? 5 : c == 'x' ? 10 : c == 'l' ? 50 : 0;
        if (digit == 0) return 0;
        value += digit < last ? -digit : digit;
        last = std::max(last, digit);
    }
    return value;
}

std::string roman(int value, bool upper) {
    static constexpr std::pair<int, std::string_view> numerals[] = {{50, "l"}, {40, "xl"}, {10, "x"}, {9, "ix"},
                                                                    {5, "v"},  {4, "iv"},  {1, "i"}};
    std::string out;
    for (const auto& [step, letters] : numerals) {
        for (; value >= step; value -= step) out += letters;
    }
    if (upper) {
        for (char& c : out) c = static_cast<char>(c & ~0x20);
    }
    return out;
}

// Whether the paragraph so far runs inline the enumeration that a line opening with `key`
// continues: "(b)" after an "(a)" within the paragraph, not at its start, is the same
// sentence wrapped.
bool continues_inline(std::string_view paragraph, std::string_view key) {
    if (key.size() < 3 || key.front() != '(' || key.back() != ')') return false;
    const std::string_view label = key.substr(1, key.size() - 2);
    std::vector<std::string> before;
    if (label.size() == 1 && ascii_letter(label[0]) && (label[0] | 0x20) != 'a') {
        before.emplace_back(1, static_cast<char>(label[0] - 1));
    }
    if (std::ranges::all_of(label, [](char c) { return c >= '0' && c <= '9'; }) && label.size() <= 3) {
        const int number = std::stoi(std::string(label));
        if (number > 1) before.push_back(std::to_string(number - 1));
    }
    if (const int value = roman_value(label); value > 1) {
        before.push_back(roman(value - 1, label[0] >= 'A' && label[0] <= 'Z'));
    }
    return std::ranges::any_of(before, [&](const std::string& label_before) {
        const std::string marker = "(" + label_before + ")";
        const std::size_t at = paragraph.find(marker);
        return at != std::string_view::npos && at > 0;
    });
}

// A clause number's parts, each a dotted group ("2") or a parenthesised label ("(a)"):
// "2.1(a)" is "2", "1", "(a)". None for a label's key ("Schedule 2").
std::vector<std::string_view> key_parts(std::string_view key) {
    std::vector<std::string_view> parts;
    if (key.empty() || (key[0] != '(' && (key[0] < '0' || key[0] > '9'))) return parts;
    for (std::size_t at = 0; at < key.size();) {
        if (key[at] == '.') {
            ++at;
            continue;
        }
        std::size_t end = key[at] == '(' ? key.find(')', at) : key.find_first_of(".(", at);
        if (key[at] == '(' && end != std::string_view::npos) ++end;
        parts.push_back(key.substr(at, end == std::string_view::npos ? key.size() - at : end - at));
        at = end == std::string_view::npos ? key.size() : end;
    }
    return parts;
}

// Whether the label `next` is the one after `label`, both dotted or both parenthesised: a
// number one higher, the next letter in the same case, or the next roman numeral.
bool label_follows(std::string_view label, std::string_view next) {
    const bool bracketed = label.starts_with('(');
    if (bracketed != next.starts_with('(')) return false;
    if (bracketed) {
        label = label.substr(1, label.size() - 2);
        next = next.substr(1, next.size() - 2);
    }
    if (label.empty() || next.empty()) return false;
    const auto digits = [](std::string_view text) {
        return text.size() <= 3 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (digits(label) && digits(next)) return std::stoi(std::string(next)) == std::stoi(std::string(label)) + 1;
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (label.size() == 1 && next.size() == 1 && ascii_letter(label[0]) && next[0] == label[0] + 1 &&
        upper(label[0]) == upper(next[0])) {
        return true;
    }
    const int value = roman_value(label);
    return value > 0 && roman_value(next) == value + 1 && roman(value + 1, upper(label[0])) == next;
}

// Whether a line opening with `key` is the item after the one whose number opened the
// paragraph: "(2)" after "(1)", "4.3" after "4.2", or "(b)" after "2.1(a)".
bool next_item(std::string_view opening, std::string_view key) {
    const auto before = key_parts(opening);
    const auto parts = key_parts(key);
    if (before.empty() || parts.empty()) return false;
    if (parts.size() == 1 && before.size() > 1 && parts[0].starts_with('(')) {
        return label_follows(before.back(), parts[0]);
    }
    return parts.size() == before.size() && std::equal(parts.begin(), parts.end() - 1, before.begin()) &&
           label_follows(before.back(), parts.back());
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
        if (!buffer.empty()) {
            // A list item opens a paragraph after a line that ends an item or introduces the
            // list, or that stops short, whether or not that line fills the column; a wrapped
            // line that happens to begin with "(b)" or "12.5%" mid-sentence goes on with it.
            // A choice's box opens one too, and always after another choice: a choice's
            // lines hang after its box, so the next box is the next choice.
            const auto key = domain::documents::parse_heading_key(line);
            const bool box = opens_with_checkbox(line);
            const bool item = key ? !continues_inline(buffer, *key) : box || lettered_item(printed, line);
            // The next item of the list opens its own paragraph, whatever the line before
            // ends with: items may be parted by a mere ",".
            const bool follows = key && opening && next_item(*opening, *key);
            if (follows || (item && (ends_item(last_line) || last->stops_short || heading(last_line, alone) ||
                                     (box && opens_with_checkbox(buffer))))) {
                collapse_whitespace(buffer, page);
            }
        }
        alone = buffer.empty();
        if (buffer.empty()) opening = domain::documents::parse_heading_key(line);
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
