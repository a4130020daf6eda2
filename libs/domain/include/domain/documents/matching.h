// The quote matcher: finds quoted passages and search terms in a list of text runs (such as
// the paragraphs of a document) after a normalisation that keeps letters, digits and what
// gives a number its meaning, and maps every hit back to character ranges of the runs. Used by the quote commands and
// the citation verifier. Pure functions, safe from any thread.
//
// Texts are UTF-8. Every position and length counts code points (Unicode scalar values) of
// the original text, never bytes or UTF-16 units; an ill-formed UTF-8 sequence counts as one
// character (see domain/text.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace domain::documents {

// `source[j]` is the index of the original character that produced `chars[j]`; one original
// character may produce several (a ligature, a full lower-case mapping), so `source` never
// decreases but may repeat.
struct NormalizedText {
    std::u32string chars;
    std::vector<std::size_t> source;
};

// How a "." or "," that groups a number's digits in threes ("5,000", "1.000.000") is read.
// A quote keeps it: a citation's "5000" must not verify against "5,000". Find drops it,
// since a lawyer types amounts without separators. A decimal point ("4.2") is kept by both.
enum class DigitGroups { Kept, Dropped };

// Compatibility decomposition of each character on its own, then only letters and digits
// kept (ASCII letters and digits, Alphabetic characters, categories Nd, Nl and No), each
// replaced by its full lower-case mapping; besides them currency symbols, "%", and a "." or
// "," between two digits are kept as they are, so that "5.0%" never matches "50%" (but see
// `DigitGroups`).
[[nodiscard]] NormalizedText normalize_for_match(std::string_view text, DigitGroups groups = DigitGroups::Kept);

// One run of the joined sequence; its normalised characters are
// joined[start, start + source.size()).
struct PreparedRun {
    std::size_t start = 0;
    std::vector<std::size_t> source;
};

struct PreparedRuns {
    std::u32string joined;  // every run's normalised characters, in run order, nothing between
    std::vector<PreparedRun> runs;
};

[[nodiscard]] PreparedRuns prepare_runs(std::span<const std::string_view> runs, DigitGroups groups = DigitGroups::Kept);
[[nodiscard]] PreparedRuns prepare_runs(std::span<const std::string> runs, DigitGroups groups = DigitGroups::Kept);

// Cuts a quote at every run of three or more full stops (adjacent, or one space apart as in
// ". . .") and at every U+2026, normalises the pieces and drops those left empty. May return
// no fragment.
[[nodiscard]] std::vector<std::u32string> split_quote_fragments(std::string_view quote);

// One fragment with the number of words it was written with (the pieces between white space
// that keep a character once normalised), and whether the quote ends it with a full stop, "?"
// or "!" before the elision that follows it ("… the Rent. … The", and "the Rent. . . . The",
// whose first stop is the sentence's).
struct QuoteFragment {
    std::u32string chars;
    std::size_t words = 0;
    bool ends_sentence = false;
};
[[nodiscard]] std::vector<QuoteFragment> split_quote_fragments_with_words(std::string_view quote);

// The first position of `needle` as one contiguous run in `joined` (at or after `from`);
// none for an empty needle.
[[nodiscard]] std::optional<std::size_t> find_fragment(std::u32string_view joined, std::u32string_view needle);
[[nodiscard]] std::optional<std::size_t> find_fragment(std::u32string_view joined, std::u32string_view needle,
                                                       std::size_t from);

// Every position of `needle` in `joined`, overlapping ones included, in order, found in one
// pass; none for an empty needle.
[[nodiscard]] std::vector<std::size_t> fragment_positions(std::u32string_view joined, std::u32string_view needle);

// Where one fragment of a quote lies in the joined sequence, end exclusive.
struct FragmentHit {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const FragmentHit&, const FragmentHit&) = default;
};

// Every fragment whole, each after the end of the one before, in the tightest such passage
// that ends earliest; none when there is no fragment or any is missing. Linear in the
// length of `joined` plus the fragments'. A citation's check places an elided quote by its
// own stricter rule (domain/citations/checker.h).
[[nodiscard]] std::optional<std::vector<FragmentHit>> locate_fragments(std::u32string_view joined,
                                                                       std::span<const std::u32string> fragments);

struct RunSlice {
    std::uint32_t run_index = 0;   // position of the run in the input list
    std::uint32_t char_start = 0;  // first covered character of that run
    std::uint32_t char_len = 0;
    friend bool operator==(const RunSlice&, const RunSlice&) = default;
};

struct SpanMatch {
    std::vector<RunSlice> slices;
    friend bool operator==(const SpanMatch&, const SpanMatch&) = default;
};

// The original characters behind joined[start, end), one slice per run touched, in run
// order. A slice reaches from the character behind the first normalised character to the
// one behind the last, so dropped characters between them are covered.
[[nodiscard]] std::vector<RunSlice> map_span_to_runs(const PreparedRuns& prepared, std::size_t start, std::size_t end);

// The quote's fragments as `locate_fragments` places them, each mapped to exactly the
// characters it matched; none when the quote is not found whole. The document view marks a
// citation's quote by the citation's check instead (CitationChecker::locate).
[[nodiscard]] std::optional<SpanMatch> locate_quote_in_runs(std::span<const std::string> runs, std::string_view quote);

// Every non-overlapping occurrence of the whole normalised needle, in order of position;
// needle and runs are normalised with `DigitGroups::Dropped`, so "5000" finds "5,000". A
// needle without a letter or a digit ("%", "$") finds nothing.
[[nodiscard]] std::vector<SpanMatch> find_in_runs(std::span<const std::string> runs, std::string_view needle);

// {"runIndex", "charStart", "charLen"} and {"slices"}.
void to_json(nlohmann::ordered_json& out, const RunSlice& slice);
void to_json(nlohmann::ordered_json& out, const SpanMatch& match);

}  // namespace domain::documents
