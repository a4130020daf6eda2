/*
 * Splits a model's answer into the text before the opening marker and the citations after it, one
 * for each line that is not blank. A line holds a number, a document id and a quote, separated by
 * tabs. Malformed fields do not reject the line: the number falls back to the line's ordinal, and
 * a missing quote leaves the span unset, which the checker reports as not found.
 */
#include "domain/citations/protocol.h"

#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "domain/citations/checker.h"
#include "domain/text.h"
#include "ids/uuid.h"

namespace domain::citations {
namespace {

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

// Digits only, after at most one "+"; none when empty, signed otherwise, or above u32.
std::optional<std::uint32_t> read_number(std::string_view field) {
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint32_t>(c - '0');
        // Tests before multiplying, so value cannot wrap: after 429496729 a digit 5 still fits,
        // while a 6 is refused.
        if (value > (u32_max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The answer up to its last character that is not white space.
std::string_view trim_trailing(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return {};
    // The subtraction needs trimmed to point into text, hence the early return for an empty
    // result. Leading white space stays.
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

SplitAnswer split_citations(std::string_view answer) {
    SplitAnswer result;
    const std::size_t open = answer.find(citations_open_marker);
    if (open == std::string_view::npos) {
        result.text = trim_trailing(answer);
        return result;
    }
    result.text = trim_trailing(answer.substr(0, open));

    std::string_view block = answer.substr(open + citations_open_marker.size());
    // Without a closing marker the block runs to the end of the answer.
    if (const std::size_t close = block.find(citations_close_marker); close != std::string_view::npos) {
        block = block.substr(0, close);
    }

    std::uint32_t ordinal = 0;
    while (!block.empty()) {
        const std::size_t feed = block.find('\n');
        const std::string_view line = trim_white_space(block.substr(0, feed));
        block = feed == std::string_view::npos ? std::string_view{} : block.substr(feed + 1);
        if (line.empty()) continue;
        // A number cannot be given to a line past the last u32; such lines are not read.
        if (ordinal == u32_max) break;
        // Blank lines take no ordinal, so numbering has no gaps.
        ++ordinal;
        result.citations.push_back(parse_citation_line(line, ordinal));
    }
    return result;
}

CitationRef parse_citation_line(std::string_view line, std::uint32_t ordinal) {
    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    // Splits at the first two tabs only, so later tabs remain part of the quote.
    while (count < 2) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) break;
        fields[count++] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    fields[count++] = line;

    CitationRef citation;
    // The label is built from the number finally chosen: "+7" gives "[7]", and an unreadable field
    // on the third line gives "[3]".
    citation.number = read_number(trim_white_space(fields[0])).value_or(ordinal);
    citation.label = fmt::format("[{}]", citation.number);
    if (count > 1) {
        if (auto id = ids::Uuid::parse(trim_white_space(fields[1]))) citation.document_id = *id;
    }
    if (count > 2) {
        if (const std::string_view quote = trim_white_space(fields[2]); !quote.empty()) {
            citation.span = std::string(quote);
        }
    }
    return citation;
}

// Prepares the document anew on each call; one CitationChecker kept for several quotes reuses that
// work.
VerifiedCitation check_citation_span(CitationRef citation, const Extraction& extraction) {
    return CitationChecker(extraction).check(std::move(citation));
}

CitationVerification verify_citation_span(const CitationRef& citation, const Extraction& extraction) {
    return CitationChecker(extraction).check(citation).verification;
}

}  // namespace domain::citations
