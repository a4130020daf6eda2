#include "domain/citations/checker.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <type_traits>
#include <variant>

#include "domain/citations/protocol.h"
#include "domain/text.h"
#include "omissions.h"

namespace domain::citations {
namespace {

using documents::FragmentHit;
using documents::QuoteFragment;

std::vector<std::string> paragraph_texts(const Extraction& extraction) {
    std::vector<std::string> texts;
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

// The places of one piece that lie whole inside one paragraph, joined[start, start + length).
std::span<const std::size_t> within(const std::vector<std::size_t>& positions, std::size_t start, std::size_t length,
                                    std::size_t piece) {
    if (piece > length) return {};
    const auto first = std::ranges::lower_bound(positions, start);
    const auto last = std::upper_bound(first, positions.end(), start + length - piece);
    return {first, last};
}

}  // namespace

CitationChecker::CitationChecker(const Extraction& extraction)
    : paragraphs_(paragraph_texts(extraction)),
      from_ocr_(std::holds_alternative<ExtractionOutcome::Ocr>(extraction.outcome.value)) {}

CitationChecker::CitationChecker(std::vector<std::string> paragraphs) : paragraphs_(std::move(paragraphs)) {}

CitationChecker::~CitationChecker() = default;
CitationChecker::CitationChecker(CitationChecker&&) = default;
CitationChecker& CitationChecker::operator=(CitationChecker&&) = default;

VerifiedCitation CitationChecker::check(CitationRef citation) {
    if (!citation.span) return VerifiedCitation{std::move(citation), CitationVerification::NotFound, {}, false, false};
    const Found& result = found(*citation.span);
    return VerifiedCitation{.citation = std::move(citation),
                            .verification = result.verification,
                            .passage = result.passage,
                            .too_short = result.too_short,
                            .too_elided = result.too_elided};
}

std::optional<documents::SpanMatch> CitationChecker::locate(std::string_view quote) {
    const Found& result = found(std::string(quote));
    if (result.verification == CitationVerification::NotFound) return std::nullopt;
    documents::SpanMatch match;
    for (const FragmentHit& hit : result.hits) {
        std::ranges::move(documents::map_span_to_runs(prepared(), hit.start, hit.end),
                          std::back_inserter(match.slices));
    }
    if (match.slices.empty()) return std::nullopt;
    return match;
}

const CitationChecker::Found& CitationChecker::found(const std::string& quote) {
    if (const auto known = found_.find(quote); known != found_.end()) return known->second;
    return found_.emplace(quote, work_out(quote)).first->second;
}

const documents::PreparedRuns& CitationChecker::prepared() {
    if (!prepared_) {
        prepared_ = documents::prepare_runs(std::span<const std::string>(paragraphs_));
        omissions_.resize(paragraphs_.size());
    }
    return *prepared_;
}

const Omissions& CitationChecker::omissions(std::size_t run) {
    (void)prepared();
    if (!omissions_[run]) omissions_[run] = std::make_unique<Omissions>(to_code_points(paragraphs_[run]));
    return *omissions_[run];
}

CitationChecker::Found CitationChecker::work_out(std::string_view quote) {
    const std::vector<QuoteFragment> fragments = documents::split_quote_fragments_with_words(quote);
    // Every piece is searched through the whole text and placed against the others: past twenty
    // the check costs more than it can prove, a quote cut that often says little of its own.
    if (fragments.size() > max_elided_pieces) {
        Found result;
        result.too_elided = true;
        return result;
    }
    // A few characters ("the", "a", "1") occur in any document and prove nothing.
    std::size_t quoted = 0;
    for (const QuoteFragment& fragment : fragments) quoted += fragment.chars.size();
    if (quoted < min_verifiable_chars) {
        Found result;
        result.too_short = true;
        return result;
    }

    const documents::PreparedRuns& runs = prepared();
    const auto verified = from_ocr_ ? CitationVerification::VerifiedFromOcr : CitationVerification::Verified;
    if (fragments.size() == 1) {
        const std::u32string& whole = fragments.front().chars;
        const auto at = documents::find_fragment(runs.joined, whole);
        if (!at) return {};
        Found result;
        result.verification = verified;
        result.hits = {{*at, *at + whole.size()}};
        return result;
    }
    // The first piece must say something of its own: words from anywhere could be spliced in
    // front of a few common ones.
    const QuoteFragment& opening = fragments.front();
    if (opening.words < min_fragment_words || opening.chars.size() < min_fragment_chars) return {};

    // The places of each distinct piece, found once in the whole text.
    std::unordered_map<std::u32string, std::vector<std::size_t>> places;
    std::vector<const std::vector<std::size_t>*> positions;
    positions.reserve(fragments.size());
    for (const QuoteFragment& fragment : fragments) {
        auto [known, added] = places.try_emplace(fragment.chars);
        if (added) known->second = documents::fragment_positions(runs.joined, fragment.chars);
        if (known->second.empty()) return {};
        positions.push_back(&known->second);
    }

    // Only a paragraph where the opening piece lies whole can hold the quote; each is tried once.
    std::size_t run = 0;
    std::optional<std::size_t> tried;
    for (const std::size_t at : *positions.front()) {
        while (run < runs.runs.size() && runs.runs[run].start + runs.runs[run].source.size() <= at) ++run;
        if (run == runs.runs.size()) break;
        if (tried == run) continue;
        tried = run;
        if (auto placed = place_in(run, fragments, positions, verified)) return std::move(*placed);
    }
    return {};
}

std::optional<CitationChecker::Found> CitationChecker::place_in(
    std::size_t run, std::span<const QuoteFragment> fragments,
    std::span<const std::vector<std::size_t>* const> positions, CitationVerification verified) {
    const documents::PreparedRun& paragraph = prepared().runs[run];
    const std::size_t start = paragraph.start;
    const std::size_t count = fragments.size();
    std::vector<std::span<const std::size_t>> local(count);
    for (std::size_t i = 0; i < count; ++i) {
        local[i] = within(*positions[i], start, paragraph.source.size(), fragments[i].chars.size());
        if (local[i].empty()) return std::nullopt;
    }
    const Omissions& rule = omissions(run);
    // The paragraph's character behind the joined sequence's position `at`.
    const auto character = [&](std::size_t at) { return paragraph.source[at - start]; };
    const auto piece_end = [&](std::size_t i, std::size_t at) { return at + fragments[i].chars.size(); };
    // Where piece i placed at `at` ends as quoted: past the full stop, "?" or "!" that the quote
    // kept before its elision, when the paragraph has one there.
    const auto shown_end = [&](std::size_t i, std::size_t at) {
        const std::size_t after = character(piece_end(i, at) - 1) + 1;
        if (!fragments[i].ends_sentence || i + 1 == count) return after;
        return rule.after_sentence_mark(after);
    };
    // What is left out between piece i - 1 at `before` and piece i at `at`. A sentence end the
    // quote kept is quoted, so the omission begins with the next sentence.
    const auto stretch = [&](std::size_t i, std::size_t before, std::size_t at) {
        const std::size_t to = character(at);
        const std::size_t after = character(piece_end(i - 1, before) - 1) + 1;
        std::size_t from = shown_end(i - 1, before);
        if (from != after) from = rule.after_white_space(from);
        return std::pair{std::min(from, to), to};
    };

    // Every place of the first piece is tried; each later piece takes its first place after the
    // one before, which leaves the shortest omission and the most room for the rest.
    std::vector<std::size_t> placed(count);
    const auto place_rest = [&] {
        for (std::size_t i = 1; i < count; ++i) {
            const auto next = std::ranges::lower_bound(local[i], piece_end(i - 1, placed[i - 1]));
            if (next == local[i].end()) return false;
            placed[i] = *next;
            const auto [begin, until] = stretch(i, placed[i - 1], placed[i]);
            if (!rule.allowed(begin, until)) return false;
        }
        return true;
    };
    const auto first = std::ranges::find_if(local[0], [&](std::size_t at) {
        placed[0] = at;
        return place_rest();
    });
    if (first == local[0].end()) return std::nullopt;

    // The passage as the document words it, quoted pieces and what lies between them.
    Found result;
    result.verification = verified;
    const std::u32string_view original = rule.text();
    const auto add = [&](std::size_t from, std::size_t to, bool left_out) {
        if (from >= to) return;
        const std::string piece = to_utf8(original.substr(from, to - from));
        if (!result.passage.empty() && result.passage.back().left_out == left_out) {
            result.passage.back().text += piece;
        } else {
            result.passage.push_back({piece, left_out});
        }
    };
    std::size_t covered = character(placed[0]);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = character(placed[i]);
        const std::size_t to = shown_end(i, placed[i]);
        if (i > 0) add(covered, from, rule.holds_word(covered, from));
        add(std::max(from, covered), to, false);
        covered = std::max(covered, to);
        result.hits.push_back({placed[i], piece_end(i, placed[i])});
    }
    // An elision that left out no word has nothing to show.
    if (std::ranges::none_of(result.passage, &PassagePiece::left_out)) result.passage.clear();
    return result;
}

}  // namespace domain::citations
