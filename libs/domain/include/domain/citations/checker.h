// The check of citations against one document's extracted text, as the chat thread and the
// review rows give it and as the document view shows it. The paragraphs are prepared once and
// each distinct quote is worked out once, however many citations quote it; a read builds one
// checker per cited document and drops it at its end. Not for sharing between threads.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/documents/matching.h"

namespace domain::citations {

class Omissions;

class CitationChecker {
public:
    // The paragraphs of a text or transcribed extraction (none for the other outcomes); a quote
    // found in a transcript is "verified-from-ocr".
    explicit CitationChecker(const Extraction& extraction);
    // Bare paragraph texts, as the document view holds them; a quote found is "verified".
    explicit CitationChecker(std::vector<std::string> paragraphs);
    ~CitationChecker();
    CitationChecker(CitationChecker&&);
    CitationChecker& operator=(CitationChecker&&);
    CitationChecker(const CitationChecker&) = delete;
    CitationChecker& operator=(const CitationChecker&) = delete;

    // The rules are those of `check_citation_span` (protocol.h).
    [[nodiscard]] VerifiedCitation check(CitationRef citation);

    // What the check of `quote` found, as characters of the paragraphs: the quote's span, or
    // each quoted piece of an elided one (never the words it left out); none when the check
    // finds it not, whatever part of it occurs.
    [[nodiscard]] std::optional<documents::SpanMatch> locate(std::string_view quote);

private:
    struct Found {
        CitationVerification verification = CitationVerification::NotFound;
        std::vector<PassagePiece> passage;
        bool too_short = false;
        bool too_elided = false;
        std::vector<documents::FragmentHit> hits;  // in the joined sequence, in quote order
    };

    const Found& found(const std::string& quote);
    [[nodiscard]] Found work_out(std::string_view quote);
    [[nodiscard]] const documents::PreparedRuns& prepared();
    [[nodiscard]] const Omissions& omissions(std::size_t run);
    // The elided quote placed in paragraph `run` by the rule, or none; `positions` holds each
    // fragment's places in the whole text.
    [[nodiscard]] std::optional<Found> place_in(std::size_t run, std::span<const documents::QuoteFragment> fragments,
                                                std::span<const std::vector<std::size_t>* const> positions,
                                                CitationVerification verified);

    std::vector<std::string> paragraphs_;
    bool from_ocr_ = false;
    std::optional<documents::PreparedRuns> prepared_;
    std::vector<std::unique_ptr<Omissions>> omissions_;  // by paragraph, built when first asked
    std::unordered_map<std::string, Found> found_;       // by quote
};

}  // namespace domain::citations
