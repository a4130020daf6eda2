/*
 * Finds the line that repeats at the top or the bottom of a document's pages and takes it out of
 * them. strip_running_lines runs the whole path: it detects a header and a footer on the untouched
 * pages, then removes both. Lines are compared in a normal form in which white space is collapsed
 * and numbers are masked, so "Page 3" and "Page 4" count as the same line. What is reported back
 * is the text of one real occurrence, not the normal form.
 */
#include "domain/documents/boilerplate.h"

#include <unordered_map>

#include <unicode/uchar.h>

#include "domain/documents/paragraphs.h"
#include "domain/text.h"

namespace domain::documents {
namespace {

// Beyond ASCII the Unicode category decides, so a superscript digit or the single character for a
// Roman numeral counts as a number too.
bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= U'0' && c <= U'9';
    const auto category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_alphabetic(char32_t c) {
    // U+00AA is the first alphabetic code point after ASCII, so below it the two letter ranges are
    // the full answer.
    if (c < 0xAA) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool has_alphabetic(std::string_view text) {
    for (const char32_t c : to_code_points(text)) {
        if (is_alphabetic(c)) return true;
    }
    return false;
}

}  // namespace

// The views point into `pages`, which must outlive them and stay unchanged while they are used.
// Pages without a candidate are skipped, so a position in the result is not a page number.
std::vector<std::string_view> running_line_candidates(const std::vector<std::vector<std::string>>& pages,
                                                      RunningLineMode mode) {
    std::vector<std::string_view> candidates;
    for (const auto& page : pages) {
        if (mode == RunningLineMode::Header && !page.empty()) candidates.push_back(page.front());
        // A page's only paragraph is its body, never its footer.
        if (mode == RunningLineMode::Footer && page.size() >= 2) candidates.push_back(page.back());
    }
    return candidates;
}

// Masks each run of digits as one "#" and each run of white space as one space: " Page  3 of 12 "
// becomes "Page # of #", while "1.2" becomes "#.#".
std::string normalize_running_line(std::string_view text) {
    std::u32string normal;
    bool pending_space = false;
    bool in_number = false;
    for (const char32_t c : to_code_points(text)) {
        if (is_white_space(c)) {
            // The space is held back until another character follows, which drops white space at
            // both ends.
            pending_space = !normal.empty();
            in_number = false;  // a run of digits never spans two words
            continue;
        }
        if (pending_space) normal.push_back(U' ');
        pending_space = false;
        if (is_numeric(c)) {
            if (!in_number) normal.push_back(U'#');
            in_number = true;
        } else {
            normal.push_back(c);
            in_number = false;
        }
    }
    return to_utf8(normal);
}

bool matches_running_line(std::optional<std::string_view> paragraph, std::optional<std::string_view> running_line) {
    if (!paragraph || !running_line) return false;
    return normalize_running_line(*paragraph) == normalize_running_line(*running_line);
}

std::optional<std::string> detect_running_lines(const std::vector<std::vector<std::string>>& pages,
                                                std::size_t page_count, RunningLineMode mode) {
    const std::vector<std::string_view> candidates = running_line_candidates(pages, mode);
    std::vector<std::string> normal;
    normal.reserve(candidates.size());
    for (const std::string_view c : candidates) normal.push_back(normalize_running_line(c));

    // How often each candidate's normal form occurs from its own position on; counted
    // backwards so a long document stays linear.
    std::vector<std::size_t> count_onward(candidates.size());
    {
        std::unordered_map<std::string_view, std::size_t> seen;
        // For the normal forms A, B, A the counts are 2, 1, 1. The map's keys are views into
        // `normal`, which must not change while it is in use.
        for (std::size_t i = candidates.size(); i-- > 0;) count_onward[i] = ++seen[normal[i]];
    }

    std::optional<std::size_t> best;
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // A numbered heading that opens every page is content, however often it repeats.
        if (parse_heading_key(candidates[i])) continue;
        // A footer is not held to this, so a bare page number is not ruled out here.
        if (mode == RunningLineMode::Header && !has_alphabetic(candidates[i])) continue;
        const std::size_t count = count_onward[i];
        // A line must occur at least twice and on at least half the pages: 2 of 4 is enough, but 5
        // pages need 3.
        if (count < 2 || 2 * count < page_count) continue;
        // Strictly greater, so a tie keeps the earlier candidate.
        if (!best || count > best_count) {
            best = i;
            best_count = count;
        }
    }
    if (!best) return std::nullopt;
    return std::string(candidates[*best]);
}

void remove_running_lines(std::vector<std::vector<std::string>>& pages, const RunningLines& lines) {
    const std::optional<std::string> header =
        lines.header ? std::optional(normalize_running_line(*lines.header)) : std::nullopt;
    const std::optional<std::string> footer =
        lines.footer ? std::optional(normalize_running_line(*lines.footer)) : std::nullopt;
    for (auto& page : pages) {
        // Both decided before either is removed, so a two-paragraph page is judged whole.
        const bool header_matches = header && !page.empty() && normalize_running_line(page.front()) == *header;
        const bool footer_matches = footer && page.size() >= 2 && normalize_running_line(page.back()) == *footer;
        // A page of just a header and a footer ends up empty but stays in the list, so the other
        // pages keep their positions.
        if (footer_matches) page.pop_back();
        if (header_matches) page.erase(page.begin());
    }
}

// Nothing can repeat in fewer than two pages, so those are left as they are. Both searches must
// come before the removal: with its header gone, a two-paragraph page would no longer offer a
// footer.
RunningLines strip_running_lines(std::vector<std::vector<std::string>>& pages, std::size_t page_count) {
    if (page_count < 2) return {};
    RunningLines lines{
        .header = detect_running_lines(pages, page_count, RunningLineMode::Header),
        .footer = detect_running_lines(pages, page_count, RunningLineMode::Footer),
    };
    remove_running_lines(pages, lines);
    return lines;
}

}  // namespace domain::documents
