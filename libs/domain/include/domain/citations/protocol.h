// The citations block of a chat answer: the model ends its answer with lines between
// "<<<CITATIONS>>>" and "<<<END CITATIONS>>>", one citation a line (number, tab, document id,
// tab, verbatim quote). These functions cut the block off the answer, read its lines into
// CitationRef and check a quote against the cited document's extracted text. None of them
// fails: a line that cannot be read still yields a citation, and a quote that cannot be
// checked is "not-found". Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/records.h"
#include "domain/common/value_sets.h"

namespace domain::citations {

inline constexpr std::string_view citations_open_marker = "<<<CITATIONS>>>";
inline constexpr std::string_view citations_close_marker = "<<<END CITATIONS>>>";

struct SplitAnswer {
    std::string text;  // what the user is shown: the answer before the block
    std::vector<CitationRef> citations;
    friend bool operator==(const SplitAnswer&, const SplitAnswer&) = default;
};

// The block runs from the first opening marker to the first closing marker after it, or to
// the end of the answer; anything after the closing marker is dropped. The shown text loses
// its trailing white space. Every non-blank line of the block gives one citation, its
// ordinal counting only those lines.
[[nodiscard]] SplitAnswer split_citations(std::string_view answer);

// `line` is one trimmed, non-blank line of the block; `ordinal` its position among them from 1,
// used as the number when the first field is not an unsigned 32-bit decimal (one "+" allowed).
// The third field is everything after the second tab, inner tabs kept.
[[nodiscard]] CitationRef parse_citation_line(std::string_view line, std::uint32_t ordinal);

// A quote of fewer than `min_verifiable_chars` normalised characters proves nothing either way:
// it is "not-found", marked too short; one cut into more than `max_elided_pieces` pieces is not
// checked piece by piece: "not-found", marked as leaving out too much to check. A quote without
// elisions must occur whole in the paragraphs, searched as one sequence. An elided one must lie
// in one paragraph, its pieces in quote order, each after the one before, its first piece at
// least `min_fragment_words` words and `min_fragment_chars` characters long, and no omitted
// stretch may hold the end of a sentence or of a listed item (ICU's sentence breaks,
// abbreviations such as "v.", "Co.", "ex rel." and initials not counted, and a stop or semicolon
// before a clause number counted; a full stop, "?" or "!" that the quote keeps before its
// elision is quoted, not left out), begin or end inside a figure ("1,500,000", "20 000 000" and
// "１，５００" are one), or hold more than `max_elided_words` words. Never Pending.
inline constexpr std::size_t min_verifiable_chars = 12;
inline constexpr std::size_t min_fragment_words = 3;
inline constexpr std::size_t min_fragment_chars = 15;
inline constexpr std::size_t max_elided_words = 40;
inline constexpr std::size_t max_elided_pieces = 20;

// The check with what the lawyer needs to judge it: a found elided quote carries the passage
// as the document words it, quoted pieces and the words left out between them (none when the
// elisions left out no word). To check many citations of one document, see checker.h.
[[nodiscard]] VerifiedCitation check_citation_span(CitationRef citation, const Extraction& extraction);

// The verification of `check_citation_span` alone.
[[nodiscard]] CitationVerification verify_citation_span(const CitationRef& citation, const Extraction& extraction);

}  // namespace domain::citations
