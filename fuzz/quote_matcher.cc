// The quote matcher and the citation check built on it. The input is a quote, a NUL byte, and
// the document's paragraphs one a line. Checks every hit against a plain search of the same
// normalised text: a quote is located (and a citation verified) exactly when its fragments
// occur in order, each hit is its fragment, ends where the earliest placement ends, and maps
// back to characters that hold it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "docs_invariants.h"
#include "domain/citations/protocol.h"
#include "domain/documents/matching.h"
#include "domain/text.h"

namespace {

using namespace qlmr::fuzz;
namespace documents = domain::documents;

// Paragraphs past this many are not read: bounds the run, not the matcher.
constexpr std::size_t max_paragraphs = 256;

// The end of the earliest in-order placement, by plain search.
std::optional<std::size_t> plain_end(std::u32string_view joined, std::span<const std::u32string> fragments) {
    std::size_t from = 0;
    for (const std::u32string& fragment : fragments) {
        const std::size_t at = joined.find(fragment, from);
        if (at == std::u32string_view::npos) return std::nullopt;
        from = at + fragment.size();
    }
    return from;
}

// One span's slices name each run once; a quote's, made of several spans, go forward.
void check_slices(std::span<const documents::RunSlice> slices, std::span<const std::string> runs,
                  bool one_span = true) {
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const documents::RunSlice& slice = slices[i];
        require(slice.run_index < runs.size(), "a slice names a run of the input");
        require(slice.char_len > 0, "a slice covers a character");
        require(std::size_t{slice.char_start} + slice.char_len <= domain::code_point_count(runs[slice.run_index]),
                "a slice stays inside its run");
        if (i == 0) continue;
        const documents::RunSlice& before = slices[i - 1];
        if (one_span) {
            require(before.run_index < slice.run_index, "one slice per run, in run order");
        } else {
            require(before.run_index < slice.run_index ||
                        (before.run_index == slice.run_index && before.char_start <= slice.char_start),
                    "a quote's slices go forward");
        }
    }
}

// The normalised characters of joined[start, end) are found again in the original characters
// their slices cover.
void check_mapping(const documents::PreparedRuns& prepared, std::span<const std::string> runs, std::size_t start,
                   std::size_t end, documents::DigitGroups groups = documents::DigitGroups::Kept) {
    const std::vector<documents::RunSlice> slices = documents::map_span_to_runs(prepared, start, end);
    check_slices(slices, runs);
    std::u32string covered;
    for (const documents::RunSlice& slice : slices) {
        const documents::PreparedRun& run = prepared.runs[slice.run_index];
        const std::size_t lo = std::max(start, run.start);
        const std::size_t hi = std::min(run.start + run.source.size(), end);
        const std::u32string original = domain::to_code_points(runs[slice.run_index]);
        const std::u32string_view text = std::u32string_view(original).substr(slice.char_start, slice.char_len);
        std::u32string again = documents::normalize_for_match(domain::to_utf8(text), groups).chars;
        std::u32string matched(std::u32string_view(prepared.joined).substr(lo, hi - lo));
        if (groups == documents::DigitGroups::Dropped) {
            // Whether a separator groups digits depends on the digits beyond the slice.
            const auto separator = [](char32_t c) { return c == U'.' || c == U','; };
            std::erase_if(again, separator);
            std::erase_if(matched, separator);
        }
        require(again.find(matched) != std::u32string::npos, "a slice's characters hold what was matched in them");
    }
}

domain::Extraction document_of(std::span<const std::string> runs, bool ocr) {
    std::vector<domain::Paragraph> paragraphs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        paragraphs.push_back(
            domain::Paragraph{.page = 1, .index = static_cast<std::uint32_t>(i), .clause_number = {}, .text = runs[i]});
    }
    domain::Extraction extraction;
    if (ocr) {
        extraction.outcome.value = domain::ExtractionOutcome::Ocr{std::move(paragraphs), "fuzz", {}};
    } else {
        extraction.outcome.value = domain::ExtractionOutcome::Text{std::move(paragraphs), {}, {}};
    }
    return extraction;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> parts = fields(as_text(data, size), '\0', 2);
    const std::string_view quote = parts[0];
    std::vector<std::string> runs;
    if (parts.size() > 1) {
        for (const std::string_view line : fields(parts[1], '\n', max_paragraphs)) runs.emplace_back(line);
    }

    const documents::NormalizedText normal = documents::normalize_for_match(quote);
    require(normal.source.size() == normal.chars.size(), "every normalised character has its source");
    const std::size_t quote_chars = domain::code_point_count(quote);
    for (std::size_t i = 0; i < normal.source.size(); ++i) {
        require(normal.source[i] < quote_chars, "a source is a character of the text");
        if (i > 0) require(normal.source[i - 1] <= normal.source[i], "sources never decrease");
    }

    const documents::PreparedRuns prepared = documents::prepare_runs(std::span<const std::string>(runs));
    const std::vector<std::u32string> fragments = documents::split_quote_fragments(quote);
    for (const std::u32string& fragment : fragments) require(!fragment.empty(), "no fragment is empty");

    const auto hits = documents::locate_fragments(prepared.joined, fragments);
    const std::optional<std::size_t> end = fragments.empty() ? std::nullopt : plain_end(prepared.joined, fragments);
    require(hits.has_value() == end.has_value(), "a quote is located exactly when its fragments occur in order");
    if (hits) {
        require(hits->size() == fragments.size(), "one hit per fragment");
        for (std::size_t k = 0; k < hits->size(); ++k) {
            const documents::FragmentHit& hit = (*hits)[k];
            require(hit.end <= prepared.joined.size() &&
                        std::u32string_view(prepared.joined).substr(hit.start, hit.end - hit.start) == fragments[k],
                    "a hit is its fragment");
            if (k > 0) require((*hits)[k - 1].end <= hit.start, "each fragment after the one before");
            check_mapping(prepared, runs, hit.start, hit.end);
        }
        require(hits->back().end == *end, "the passage ends where the earliest placement ends");
    }

    const auto located = documents::locate_quote_in_runs(runs, quote);
    require(located.has_value() == hits.has_value(), "a quote located in the runs is one its fragments place");
    if (located) check_slices(located->slices, runs, false);

    // The citation check: a quote of one piece is verified exactly when it is long enough and
    // located; an elided one only when its first piece is long enough too (and the pieces stand
    // in one sentence of one paragraph, which the plain search here does not judge).
    std::size_t quoted = 0;
    for (const std::u32string& fragment : fragments) quoted += fragment.size();
    const auto counted = documents::split_quote_fragments_with_words(quote);
    require(counted.size() == fragments.size(), "the counted fragments are the fragments");
    const bool pieces_say_enough =
        counted.size() <= 1 || (counted.front().words >= domain::citations::min_fragment_words &&
                                counted.front().chars.size() >= domain::citations::min_fragment_chars);
    const bool verifiable = quoted >= domain::citations::min_verifiable_chars && hits.has_value() && pieces_say_enough;
    domain::CitationRef citation;
    citation.span = std::string(quote);
    for (const bool ocr : {false, true}) {
        const domain::VerifiedCitation checked =
            domain::citations::check_citation_span(citation, document_of(runs, ocr));
        const auto verification = checked.verification;
        require(verification == domain::citations::verify_citation_span(citation, document_of(runs, ocr)),
                "the check and the verification agree");
        require(!checked.too_short || quoted < domain::citations::min_verifiable_chars,
                "only a short quote is too short");
        if (!checked.passage.empty()) {
            std::string passage;
            for (const domain::PassagePiece& piece : checked.passage) passage += piece.text;
            require(std::ranges::any_of(checked.passage, &domain::PassagePiece::left_out),
                    "a passage is shown only for words left out");
            // As the matcher reads a paragraph: an ill-formed byte sequence is one U+FFFD.
            require(std::ranges::any_of(runs,
                                        [&](const std::string& run) {
                                            return domain::to_utf8(domain::to_code_points(run)).contains(passage);
                                        }),
                    "a passage is one paragraph's own text");
        }
        const auto verified =
            ocr ? domain::CitationVerification::VerifiedFromOcr : domain::CitationVerification::Verified;
        require(verification != verified || verifiable, "a citation is verified only when its quote is found");
        if (fragments.size() == 1) {
            require((verification == verified) == verifiable, "a quote of one piece is verified when it is found");
        }
        require(verification == verified || verification == domain::CitationVerification::NotFound,
                "an unverified citation is not-found");
    }

    // Find reads digit groups as a lawyer types them; the search term and the runs alike.
    const documents::DigitGroups typed = documents::DigitGroups::Dropped;
    const std::vector<documents::SpanMatch> found = documents::find_in_runs(runs, quote);
    const std::u32string term = documents::normalize_for_match(quote, typed).chars;
    const documents::PreparedRuns searched = documents::prepare_runs(std::span<const std::string>(runs), typed);
    // Signs alone ("%", "$") are no search term: only a letter or a digit makes one.
    const bool searchable =
        std::ranges::any_of(term, [](char32_t c) { return domain::is_alphabetic(c) || domain::is_numeric(c); });
    if (searchable) {
        std::size_t expected = 0;
        for (std::size_t at = searched.joined.find(term); at != std::u32string::npos;
             at = searched.joined.find(term, at + term.size())) {
            check_mapping(searched, runs, at, at + term.size(), typed);
            ++expected;
        }
        require(found.size() == expected, "every non-overlapping occurrence of a search term is found");
    } else {
        require(found.empty(), "a search term without a letter or digit finds nothing");
    }
    for (const documents::SpanMatch& match : found) check_slices(match.slices, runs);
    return 0;
}
