// The records that travel as JSON inside events, in read-model columns and in answers to the
// user interface: a document's extracted text, a table column, citations and a workflow's
// origin. Their JSON uses camelCase keys, leaves an empty optional's key out, and nests
// records in place. Read and write them through jsonio:
//
//   std::string text = jsonio::write_json(extraction);
//   auto back = jsonio::read_json<domain::Extraction>(text);   // from a column's text
//   auto same = jsonio::Codec<domain::Extraction>::read(value);  // from an enclosing event's value
//
// Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "datetime/instant.h"
#include "domain/common/value_sets.h"
#include "ids/uuid.h"
#include "jsonio/codec.h"

namespace domain {

// One paragraph of extracted text.
struct Paragraph {
    std::uint32_t page = 0;   // PDF pages count from 1
    std::uint32_t index = 0;  // position in the whole document, from 0, across pages
    std::optional<std::string> clause_number;
    std::string text;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

// What an extraction run found; tagged in JSON by "type".
struct ExtractionOutcome {
    // The text layer of a PDF, or the body of a DOCX.
    struct Text {
        std::vector<Paragraph> paragraphs;
        std::optional<std::string> running_header;
        std::optional<std::string> running_footer;
        friend bool operator==(const Text&, const Text&) = default;
    };
    // Transcribed by a model; `engine` names what transcribed it. The last two fields are
    // written only when set ("missingPages", "pagesUnknown"), so records without them read as
    // whole transcripts with true pages.
    struct Ocr {
        std::vector<Paragraph> paragraphs;
        std::string engine;
        std::optional<std::uint8_t> mean_confidence;
        // The pages the model has not read (their request failed, was cut or refused, they hold
        // no picture it can take, or they lie past what one run reads), in page order.
        std::vector<std::uint32_t> missing_pages = {};
        // The transcript could not be split into its pages: every paragraph has page 0.
        bool pages_unknown = false;
        friend bool operator==(const Ocr&, const Ocr&) = default;
    };
    // A PDF whose pages carry no text: a scan.
    struct NoTextLayer {
        // Set while a reading of the scan is under way, so that a reading the program's end cut
        // short is found at the next launch, which records it stopped.
        std::optional<datetime::Instant> reading_since = std::nullopt;
        bool reading_stopped = false;
        friend bool operator==(const NoTextLayer&, const NoTextLayer&) = default;
    };
    struct Failed {
        std::string reason;  // a sentence for the lawyer
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    std::variant<Text, Ocr, NoTextLayer, Failed> value;
    friend bool operator==(const ExtractionOutcome&, const ExtractionOutcome&) = default;
};

struct Extraction {
    std::uint32_t page_count = 0;  // 0 for a DOCX, which has no pages
    ExtractionOutcome outcome;
    datetime::Instant extracted_at;
    friend bool operator==(const Extraction&, const Extraction&) = default;
};

// One question asked of every row document of a table, or one column of a workflow.
struct TabularColumn {
    ids::Uuid id;
    std::string name;
    std::string prompt;
    ColumnFormat format = ColumnFormat::Text;
    friend bool operator==(const TabularColumn&, const TabularColumn&) = default;
};

// A citation as a model answer gave it.
struct CitationRef {
    std::uint32_t number = 0;
    std::string label;
    std::optional<ids::Uuid> document_id;  // none when the answer named no valid document
    std::optional<std::string> span;       // the quoted passage, when the answer gave one
    friend bool operator==(const CitationRef&, const CitationRef&) = default;
};

// One stretch of a cited passage as the document words it: quoted, or left out by an elision.
struct PassagePiece {
    std::string text;
    bool left_out = false;
    friend bool operator==(const PassagePiece&, const PassagePiece&) = default;
};

struct VerifiedCitation {
    CitationRef citation;
    CitationVerification verification = CitationVerification::Pending;
    // A found quote whose elisions left words out, as the document has it: one word left out
    // can turn a clause around, so the lawyer is shown which. Empty otherwise.
    std::vector<PassagePiece> passage;
    // A quote too short to prove anything either way: "not-found", but no sign of invention.
    bool too_short = false;
    // A quote cut into too many pieces to check: "not-found", as it leaves out too much.
    bool too_elided = false;
    friend bool operator==(const VerifiedCitation&, const VerifiedCitation&) = default;
};

// Where a workflow came from; tagged in JSON by "kind".
struct PlaybookOrigin {
    struct Authored {
        friend bool operator==(const Authored&, const Authored&) = default;
    };
    // Carried unchanged: nothing in the system interprets either text.
    struct Shipped {
        std::string catalog_version;
        std::string content_hash;
        friend bool operator==(const Shipped&, const Shipped&) = default;
    };

    std::variant<Authored, Shipped> value;
    friend bool operator==(const PlaybookOrigin&, const PlaybookOrigin&) = default;
};

// One paragraph per line of a model's transcription that is not blank: lines split at line
// feeds, Unicode white space (carriage returns included) trimmed from both ends; indexes run
// on from `first_index`, and no paragraph has a clause number. Fails, rather than wrapping,
// when an index would pass 4294967295.
inline constexpr std::string_view too_many_paragraphs_message =
    "the transcript has more paragraphs than can be numbered";
[[nodiscard]] std::expected<std::vector<Paragraph>, std::string> split_transcript_into_paragraphs(
    std::string_view transcript, std::uint32_t page, std::uint32_t first_index);

}  // namespace domain

template <>
struct jsonio::Codec<domain::Paragraph> {
    [[nodiscard]] static std::expected<domain::Paragraph, Error> read(const Value& v);
    static void write(Writer& w, const domain::Paragraph& p);
};

template <>
struct jsonio::Codec<domain::ExtractionOutcome> {
    [[nodiscard]] static std::expected<domain::ExtractionOutcome, Error> read(const Value& v);
    static void write(Writer& w, const domain::ExtractionOutcome& o);
};

template <>
struct jsonio::Codec<domain::Extraction> {
    [[nodiscard]] static std::expected<domain::Extraction, Error> read(const Value& v);
    static void write(Writer& w, const domain::Extraction& e);
};

template <>
struct jsonio::Codec<domain::TabularColumn> {
    [[nodiscard]] static std::expected<domain::TabularColumn, Error> read(const Value& v);
    static void write(Writer& w, const domain::TabularColumn& c);
};

template <>
struct jsonio::Codec<domain::CitationRef> {
    [[nodiscard]] static std::expected<domain::CitationRef, Error> read(const Value& v);
    static void write(Writer& w, const domain::CitationRef& c);
};

template <>
struct jsonio::Codec<domain::PassagePiece> {
    [[nodiscard]] static std::expected<domain::PassagePiece, Error> read(const Value& v);
    static void write(Writer& w, const domain::PassagePiece& p);
};

template <>
struct jsonio::Codec<domain::VerifiedCitation> {
    [[nodiscard]] static std::expected<domain::VerifiedCitation, Error> read(const Value& v);
    static void write(Writer& w, const domain::VerifiedCitation& c);
};

template <>
struct jsonio::Codec<domain::PlaybookOrigin> {
    [[nodiscard]] static std::expected<domain::PlaybookOrigin, Error> read(const Value& v);
    static void write(Writer& w, const domain::PlaybookOrigin& o);
};
