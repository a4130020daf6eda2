#include "domain/citations/protocol.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "domain/documents/matching.h"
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
        if (value > (u32_max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The answer up to its last character that is not white space.
std::string_view trim_trailing(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return {};
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::vector<std::string_view> paragraph_texts(const Extraction& extraction) {
    std::vector<std::string_view> texts;
    std::visit(
        [&](const auto& outcome) {
            using T = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<T, ExtractionOutcome::Text> || std::is_same_v<T, ExtractionOutcome::Ocr>) {
                texts.reserve(outcome.paragraphs.size());
                for (const Paragraph& p : outcome.paragraphs) texts.push_back(p.text);
            }
        },
        extraction.outcome.value);
    return texts;
}

// Where the paragraph holding normalised position `at` ends in the joined sequence.
std::size_t paragraph_end(const documents::PreparedRuns& prepared, std::size_t at) {
    const auto run = std::partition_point(prepared.runs.begin(), prepared.runs.end(), [&](const auto& r) {
        return r.start + r.source.size() <= at;
    });
    return run == prepared.runs.end() ? prepared.joined.size() : run->start + run->source.size();
}

// Whether the fragments stand in the text in quote order, each after the one before and either
// in the paragraph where that one ended or at most `max_elided_chars` after it. Every place of
// the first fragment is tried; each later one takes its first place that keeps to the rule.
bool fragments_stand_together(const documents::PreparedRuns& prepared,
                              std::span<const documents::QuoteFragment> fragments) {
    const std::u32string_view joined = prepared.joined;
    for (std::size_t from = 0;;) {
        const auto first = documents::find_fragment(joined, fragments.front().chars, from);
        if (!first) return false;
        std::size_t end = *first + fragments.front().chars.size();
        bool together = true;
        for (const documents::QuoteFragment& fragment : fragments.subspan(1)) {
            const std::size_t within = paragraph_end(prepared, end - 1);
            const std::size_t reach = std::min(joined.size(), std::max(within, end + max_elided_chars + fragment.chars.size()));
            const auto at = documents::find_fragment(joined.substr(0, reach), fragment.chars, end);
            if (!at || (*at - end > max_elided_chars && *at + fragment.chars.size() > within)) {
                together = false;
                break;
            }
            end = *at + fragment.chars.size();
        }
        if (together) return true;
        from = *first + 1;
    }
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
        ++ordinal;
        result.citations.push_back(parse_citation_line(line, ordinal));
    }
    return result;
}

CitationRef parse_citation_line(std::string_view line, std::uint32_t ordinal) {
    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    while (count < 2) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) break;
        fields[count++] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    fields[count++] = line;

    CitationRef citation;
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

CitationVerification verify_citation_span(const CitationRef& citation, const Extraction& extraction) {
    if (!citation.span) return CitationVerification::NotFound;
    const std::vector<std::string_view> texts = paragraph_texts(extraction);
    const documents::PreparedRuns prepared = documents::prepare_runs(std::span<const std::string_view>(texts));
    const std::vector<documents::QuoteFragment> fragments = documents::split_quote_fragments_with_words(*citation.span);
    if (fragments.empty()) return CitationVerification::NotFound;
    // A few characters ("the", "a", "1") occur in any document and prove nothing.
    std::size_t quoted = 0;
    for (const documents::QuoteFragment& fragment : fragments) quoted += fragment.chars.size();
    if (quoted < min_verifiable_chars) return CitationVerification::NotFound;
    // Pieces of an elided quote each say something of their own, or words from anywhere could
    // be spliced into a sentence the document never holds.
    if (fragments.size() > 1 && std::ranges::any_of(fragments, [](const documents::QuoteFragment& fragment) {
            return fragment.words < min_fragment_words || fragment.chars.size() < min_fragment_chars;
        })) {
        return CitationVerification::NotFound;
    }
    if (!fragments_stand_together(prepared, fragments)) return CitationVerification::NotFound;
    return std::holds_alternative<ExtractionOutcome::Ocr>(extraction.outcome.value)
               ? CitationVerification::VerifiedFromOcr
               : CitationVerification::Verified;
}

}  // namespace domain::citations
