#include "domain/citations/protocol.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "domain/documents/matching.h"
#include "domain/text.h"
#include "ids/uuid.h"
#include "sentence_ends.h"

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

// What makes a word a word: a letter or digit, as the matcher keeps them.
bool is_word_character(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(code);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// A figure's digits stay together across these: "1,500,000", "4.2", "1 500".
bool is_figure_separator(char32_t c) {
    return c == U',' || c == U'.' || c == U'\'' || c == U'\u2019' || c == U'\u00a0' || c == U'\u202f' || c == U'\u2009';
}

bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

// What an elision may leave out of one paragraph, answered for any stretch in constant time:
// an elided quote is tried at every place its first piece occurs, and a long paragraph must
// not be walked again for each.
class Omissions {
public:
    explicit Omissions(std::u32string text) : text_(std::move(text)) {
        const std::size_t n = text_.size();
        words_before_.assign(n + 1, 0);
        word_seen_in_token_.assign(n, false);
        bool seen = false;
        for (std::size_t i = 0; i < n; ++i) {
            const bool white = is_white_space(text_[i]);
            if (white) seen = false;
            word_seen_in_token_[i] = seen;
            const bool starts_word = !white && !seen && is_word_character(text_[i]);
            if (starts_word) seen = true;
            words_before_[i + 1] = words_before_[i] + (starts_word ? 1 : 0);
        }
        next_word_.assign(n + 1, n);
        token_end_.assign(n + 1, n);
        for (std::size_t i = n; i-- > 0;) {
            next_word_[i] = is_word_character(text_[i]) ? i : next_word_[i + 1];
            token_end_[i] = is_white_space(text_[i]) ? i : token_end_[i + 1];
        }
        // Without sentence ends nothing can be left out safely: every stretch then holds one.
        next_end_.assign(n + 2, 0);
        if (const auto ends = sentence_ends(text_)) {
            next_end_.assign(n + 2, n + 1);
            for (const std::size_t end : *ends) next_end_[end] = end;
            for (std::size_t i = n + 1; i-- > 0;) next_end_[i] = std::min(next_end_[i], next_end_[i + 1]);
        }
        inside_figure_.assign(n + 1, false);
        for (std::size_t i = 1; i < n; ++i) {
            const bool joined = is_digit(text_[i]) ? is_digit(text_[i - 1]) || inside_figure_[i]
                                                   : is_figure_separator(text_[i]) && is_digit(text_[i - 1]) &&
                                                         i + 1 < n && is_digit(text_[i + 1]);
            if (!joined) continue;
            inside_figure_[i] = true;
            if (!is_digit(text_[i])) inside_figure_[i + 1] = true;
        }
    }

    [[nodiscard]] const std::u32string& text() const { return text_; }

    // Whether leaving out text()[begin, end) keeps to the rule. A sentence's end is where the
    // next sentence begins, so one at `end` itself (the next piece opening a sentence) counts.
    [[nodiscard]] bool allowed(std::size_t begin, std::size_t end) const {
        if (next_end_[begin + 1] <= end) return false;
        if (inside_figure_[begin] || inside_figure_[end]) return false;
        return words(begin, end) <= max_elided_words;
    }

    [[nodiscard]] bool holds_word(std::size_t begin, std::size_t end) const { return next_word_[begin] < end; }

private:
    // The words with a letter or digit in [begin, end): the one the stretch may begin inside
    // counts too.
    [[nodiscard]] std::size_t words(std::size_t begin, std::size_t end) const {
        std::size_t count = words_before_[end] - words_before_[begin];
        if (begin < text_.size() && word_seen_in_token_[begin] &&
            next_word_[begin] < std::min(token_end_[begin], end)) {
            ++count;
        }
        return count;
    }

    std::u32string text_;
    std::vector<std::size_t> words_before_;  // words whose first letter or digit lies before i
    std::vector<bool> word_seen_in_token_;   // the word holding i had a letter or digit before i
    std::vector<std::size_t> next_word_;     // the first letter or digit at or after i
    std::vector<std::size_t> token_end_;     // the first white space at or after i
    std::vector<std::size_t> next_end_;      // the first sentence end at or after i
    std::vector<bool> inside_figure_;        // i lies between two characters of one figure
};

// The passage of an elided quote in one paragraph, quoted pieces and what lies between them,
// or none when the paragraph does not hold the pieces by the rule. Every place of the first
// piece is tried; each later piece takes its first place after the one before, which leaves the
// shortest omission and the most room for the rest.
std::optional<std::vector<PassagePiece>> elided_passage(const documents::PreparedRuns& prepared, std::size_t run,
                                                        std::string_view text,
                                                        std::span<const documents::QuoteFragment> fragments) {
    const documents::PreparedRun& paragraph = prepared.runs[run];
    const std::u32string_view joined =
        std::u32string_view(prepared.joined).substr(paragraph.start, paragraph.source.size());
    const std::size_t count = fragments.size();
    std::vector<std::vector<std::size_t>> positions(count);
    for (std::size_t i = 0; i < count; ++i) {
        positions[i] = documents::fragment_positions(joined, fragments[i].chars);
        if (positions[i].empty()) return std::nullopt;
    }
    const Omissions omissions(to_code_points(text));
    const std::vector<std::size_t>& source = paragraph.source;
    const auto piece_end = [&](std::size_t i, std::size_t at) { return at + fragments[i].chars.size(); };
    // The stretch between a piece ending at normalised `end` and the next beginning at `start`.
    const auto stretch = [&](std::size_t end, std::size_t start) {
        const std::size_t to = source[start];
        return std::pair{std::min(source[end - 1] + 1, to), to};
    };

    std::vector<std::size_t> placed(count);
    const auto place_rest = [&] {
        for (std::size_t i = 1; i < count; ++i) {
            const std::size_t end = piece_end(i - 1, placed[i - 1]);
            const auto next = std::ranges::lower_bound(positions[i], end);
            if (next == positions[i].end()) return false;
            placed[i] = *next;
            const auto [begin, until] = stretch(end, placed[i]);
            if (!omissions.allowed(begin, until)) return false;
        }
        return true;
    };
    const auto first = std::ranges::find_if(positions[0], [&](std::size_t at) {
        placed[0] = at;
        return place_rest();
    });
    if (first == positions[0].end()) return std::nullopt;

    const std::u32string_view original = omissions.text();
    std::vector<PassagePiece> passage;
    const auto add = [&](std::size_t from, std::size_t to, bool left_out) {
        if (from >= to) return;
        const std::string piece = to_utf8(original.substr(from, to - from));
        if (!passage.empty() && passage.back().left_out == left_out) {
            passage.back().text += piece;
        } else {
            passage.push_back({piece, left_out});
        }
    };
    std::size_t covered = source[placed[0]];
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = source[placed[i]];
        const std::size_t to = source[piece_end(i, placed[i]) - 1] + 1;
        if (i > 0) add(covered, from, omissions.holds_word(covered, from));
        add(std::max(from, covered), to, false);
        covered = std::max(covered, to);
    }
    return passage;
}

struct Check {
    CitationVerification verification = CitationVerification::NotFound;
    std::vector<PassagePiece> passage;
    bool too_short = false;
};

Check check(const CitationRef& citation, const Extraction& extraction) {
    if (!citation.span) return {};
    const std::vector<documents::QuoteFragment> fragments = documents::split_quote_fragments_with_words(*citation.span);
    // A few characters ("the", "a", "1") occur in any document and prove nothing.
    std::size_t quoted = 0;
    for (const documents::QuoteFragment& fragment : fragments) quoted += fragment.chars.size();
    if (quoted < min_verifiable_chars)
        return {.verification = CitationVerification::NotFound, .passage = {}, .too_short = true};

    const std::vector<std::string_view> texts = paragraph_texts(extraction);
    const documents::PreparedRuns prepared = documents::prepare_runs(std::span<const std::string_view>(texts));
    const auto found = std::holds_alternative<ExtractionOutcome::Ocr>(extraction.outcome.value)
                           ? CitationVerification::VerifiedFromOcr
                           : CitationVerification::Verified;
    if (fragments.size() == 1) {
        if (!documents::find_fragment(prepared.joined, fragments.front().chars)) return {};
        return {.verification = found, .passage = {}, .too_short = false};
    }
    // The first piece must say something of its own: words from anywhere could be spliced in
    // front of a few common ones.
    const documents::QuoteFragment& opening = fragments.front();
    if (opening.words < min_fragment_words || opening.chars.size() < min_fragment_chars) return {};
    for (std::size_t run = 0; run < prepared.runs.size(); ++run) {
        auto passage = elided_passage(prepared, run, texts[run], fragments);
        if (!passage) continue;
        Check result{.verification = found, .passage = {}, .too_short = false};
        if (std::ranges::any_of(*passage, &PassagePiece::left_out)) result.passage = std::move(*passage);
        return result;
    }
    return {};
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

VerifiedCitation check_citation_span(CitationRef citation, const Extraction& extraction) {
    Check result = check(citation, extraction);
    return VerifiedCitation{.citation = std::move(citation),
                            .verification = result.verification,
                            .passage = std::move(result.passage),
                            .too_short = result.too_short};
}

CitationVerification verify_citation_span(const CitationRef& citation, const Extraction& extraction) {
    return check(citation, extraction).verification;
}

}  // namespace domain::citations
