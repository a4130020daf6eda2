/*
 * Turns domain records into JSON and back through a Codec specialisation per record, and splits a
 * transcribed page into paragraphs. A reader fills a fresh record from a list of keys bound to its
 * members and passes an error up instead of a half-filled record. The two variant records carry a
 * tag beside their fields: writing picks it by the alternative's index, and reading branches on
 * its position in the same table. Several optional or default values are left out when written, so
 * their readers put the default back. A key must therefore change in a reader and its writer
 * together.
 */
#include "domain/common/records.h"

#include <array>
#include <limits>

#include "domain/text.h"
#include "result/try.h"

namespace jsonio {

using domain::CitationRef;
using domain::Extraction;
using domain::ExtractionOutcome;
using domain::Paragraph;
using domain::PassagePiece;
using domain::PlaybookOrigin;
using domain::TabularColumn;
using domain::VerifiedCitation;

std::expected<Paragraph, Error> Codec<Paragraph>::read(const Value& v) {
    Paragraph p;
    QLMR_TRY_VOID(read_struct(v, "Paragraph",
                              {field("page", p.page), field("index", p.index), field("clauseNumber", p.clause_number),
                               field("text", p.text)}));
    return p;
}

// An unset clause number leaves its key out altogether, and read then gives back a paragraph
// without one.
void Codec<Paragraph>::write(Writer& w, const Paragraph& p) {
    w.begin_object();
    write_field(w, "page", p.page);
    write_field(w, "index", p.index);
    write_field_if_set(w, "clauseNumber", p.clause_number);
    write_field(w, "text", p.text);
    w.end_object();
}

namespace {

// In the order of the variants' alternatives, so a tag's position is the alternative's index.
constexpr std::array<std::string_view, 4> outcome_tags = {"text", "ocr", "noTextLayer", "failed"};
constexpr std::array<std::string_view, 2> origin_tags = {"authored", "shipped"};
// The asserts compare only the number of tags with the number of alternatives. Reordering either
// list still compiles, so the order has to be kept by hand, or stored records would be read as the
// wrong alternative.
static_assert(outcome_tags.size() == std::variant_size_v<decltype(ExtractionOutcome::value)>);
static_assert(origin_tags.size() == std::variant_size_v<decltype(PlaybookOrigin::value)>);

}  // namespace

// Reads the tag first, then only the fields of the alternative it names. The result is assembled
// in a local of that alternative and moved into the variant once its fields have been read, so an
// error never leaves a partial outcome behind.
std::expected<ExtractionOutcome, Error> Codec<ExtractionOutcome>::read(const Value& v) {
    QLMR_TRY(tag, read_tag(v, "type", "ExtractionOutcome", outcome_tags));
    // The tag is a key no variant's field bears, so reading the same object skips it; so are
    // the fields of the other variants.
    ExtractionOutcome out;
    // The case numbers are positions in outcome_tags: "ocr" gives 1 and "noTextLayer" gives 2.
    // Moving a tag in the table means moving its case too.
    switch (tag) {
        case 0: {
            ExtractionOutcome::Text text;
            QLMR_TRY_VOID(
                read_fields(v, {field("paragraphs", text.paragraphs), field("runningHeader", text.running_header),
                                field("runningFooter", text.running_footer)}));
            out.value = std::move(text);
            break;
        }
        case 1: {
            ExtractionOutcome::Ocr ocr;
            // Read through optionals because write leaves both keys out when they say nothing. An
            // absent "missingPages" becomes an empty list and an absent "pagesUnknown" becomes
            // false, so a complete transcript survives the round trip.
            std::optional<std::vector<std::uint32_t>> missing_pages;
            std::optional<bool> pages_unknown;
            QLMR_TRY_VOID(read_fields(v, {field("paragraphs", ocr.paragraphs), field("engine", ocr.engine),
                                          field("meanConfidence", ocr.mean_confidence),
                                          field("missingPages", missing_pages), field("pagesUnknown", pages_unknown)}));
            ocr.missing_pages = std::move(missing_pages).value_or(std::vector<std::uint32_t>{});
            ocr.pages_unknown = pages_unknown.value_or(false);
            out.value = std::move(ocr);
            break;
        }
        case 2: {
            ExtractionOutcome::NoTextLayer scan;
            // Written only when true, so an absent key has to read as a scan whose reading was not
            // stopped.
            std::optional<bool> stopped;
            QLMR_TRY_VOID(
                read_fields(v, {field("readingSince", scan.reading_since), field("readingStopped", stopped)}));
            scan.reading_stopped = stopped.value_or(false);
            out.value = scan;
            break;
        }
        // Takes the one position left, 3 for "failed". A fifth outcome would need its own case
        // above, or its object would be read as a failure.
        default: {
            ExtractionOutcome::Failed failed;
            QLMR_TRY_VOID(read_fields(v, {field("reason", failed.reason)}));
            out.value = std::move(failed);
        }
    }
    return out;
}

void Codec<ExtractionOutcome>::write(Writer& w, const ExtractionOutcome& o) {
    w.begin_object();
    w.key("type");
    // The index of the alternative held picks the tag, so an Ocr value, at index 1, writes "ocr".
    // The chain below must then write the fields that read expects for that tag.
    w.string(outcome_tags[o.value.index()]);
    if (const auto* text = std::get_if<ExtractionOutcome::Text>(&o.value)) {
        write_field(w, "paragraphs", text->paragraphs);
        write_field_if_set(w, "runningHeader", text->running_header);
        write_field_if_set(w, "runningFooter", text->running_footer);
    } else if (const auto* ocr = std::get_if<ExtractionOutcome::Ocr>(&o.value)) {
        write_field(w, "paragraphs", ocr->paragraphs);
        write_field(w, "engine", ocr->engine);
        write_field_if_set(w, "meanConfidence", ocr->mean_confidence);
        // An empty list and a false flag are left out here, matching the defaults that read fills
        // in.
        if (!ocr->missing_pages.empty()) write_field(w, "missingPages", ocr->missing_pages);
        if (ocr->pages_unknown) write_field(w, "pagesUnknown", true);
    } else if (const auto* scan = std::get_if<ExtractionOutcome::NoTextLayer>(&o.value)) {
        write_field_if_set(w, "readingSince", scan->reading_since);
        if (scan->reading_stopped) write_field(w, "readingStopped", true);
    } else if (const auto* failed = std::get_if<ExtractionOutcome::Failed>(&o.value)) {
        write_field(w, "reason", failed->reason);
    }
    w.end_object();
}

// The outcome is a nested object with its own tag, so its variants can change without touching the
// keys read here.
std::expected<Extraction, Error> Codec<Extraction>::read(const Value& v) {
    Extraction e;
    QLMR_TRY_VOID(read_struct(
        v, "Extraction",
        {field("pageCount", e.page_count), field("outcome", e.outcome), field("extractedAt", e.extracted_at)}));
    return e;
}

void Codec<Extraction>::write(Writer& w, const Extraction& e) {
    w.begin_object();
    write_field(w, "pageCount", e.page_count);
    write_field(w, "outcome", e.outcome);
    write_field(w, "extractedAt", e.extracted_at);
    w.end_object();
}

std::expected<TabularColumn, Error> Codec<TabularColumn>::read(const Value& v) {
    TabularColumn c;
    QLMR_TRY_VOID(
        read_struct(v, "TabularColumn",
                    {field("id", c.id), field("name", c.name), field("prompt", c.prompt), field("format", c.format)}));
    return c;
}

void Codec<TabularColumn>::write(Writer& w, const TabularColumn& c) {
    w.begin_object();
    write_field(w, "id", c.id);
    write_field(w, "name", c.name);
    write_field(w, "prompt", c.prompt);
    write_field(w, "format", c.format);
    w.end_object();
}

std::expected<CitationRef, Error> Codec<CitationRef>::read(const Value& v) {
    CitationRef c;
    QLMR_TRY_VOID(read_struct(v, "CitationRef",
                              {field("number", c.number), field("label", c.label), field("documentId", c.document_id),
                               field("span", c.span)}));
    return c;
}

// The number and label are written for each citation, while the document and the span appear only
// when set. A reader of this JSON has to allow for a citation that points to no document.
void Codec<CitationRef>::write(Writer& w, const CitationRef& c) {
    w.begin_object();
    write_field(w, "number", c.number);
    write_field(w, "label", c.label);
    write_field_if_set(w, "documentId", c.document_id);
    write_field_if_set(w, "span", c.span);
    w.end_object();
}

std::expected<PassagePiece, Error> Codec<PassagePiece>::read(const Value& v) {
    PassagePiece p;
    // The optional accepts a piece without the key and takes it as text that was kept, not left
    // out.
    std::optional<bool> left_out;
    QLMR_TRY_VOID(read_struct(v, "PassagePiece", {field("text", p.text), field("leftOut", left_out)}));
    p.left_out = left_out.value_or(false);
    return p;
}

// Unlike the marks of a VerifiedCitation, "leftOut" is written even when false. Only read deals
// with its absence.
void Codec<PassagePiece>::write(Writer& w, const PassagePiece& p) {
    w.begin_object();
    write_field(w, "text", p.text);
    write_field(w, "leftOut", p.left_out);
    w.end_object();
}

// The passage and the too-short and too-elided marks are left out when they say nothing, so the form written
// before they existed is still what an ordinary check writes, and still reads.
std::expected<VerifiedCitation, Error> Codec<VerifiedCitation>::read(const Value& v) {
    VerifiedCitation c;
    // These three stand apart from the record so that an absent key can be told from a present
    // one. Absence becomes an empty passage and two false marks below, the same values for which
    // write leaves the keys out.
    std::optional<std::vector<PassagePiece>> passage;
    std::optional<bool> too_short;
    std::optional<bool> too_elided;
    QLMR_TRY_VOID(
        read_struct(v, "VerifiedCitation",
                    {field("citation", c.citation), field("verification", c.verification), field("passage", passage),
                     field("tooShort", too_short), field("tooElided", too_elided)}));
    c.passage = std::move(passage).value_or(std::vector<PassagePiece>{});
    c.too_short = too_short.value_or(false);
    c.too_elided = too_elided.value_or(false);
    return c;
}

// A check with no passage and neither mark set writes just "citation" and "verification". Writing
// one of the other three without its condition would change the form of ordinary records.
void Codec<VerifiedCitation>::write(Writer& w, const VerifiedCitation& c) {
    w.begin_object();
    write_field(w, "citation", c.citation);
    write_field(w, "verification", c.verification);
    if (!c.passage.empty()) write_field(w, "passage", c.passage);
    if (c.too_short) write_field(w, "tooShort", c.too_short);
    if (c.too_elided) write_field(w, "tooElided", c.too_elided);
    w.end_object();
}

std::expected<PlaybookOrigin, Error> Codec<PlaybookOrigin>::read(const Value& v) {
    QLMR_TRY(tag, read_tag(v, "kind", "PlaybookOrigin", origin_tags));
    // An authored origin has no fields beyond its tag, so nothing more is read. Whatever else
    // read_tag returns is taken as shipped, so a third kind would need a branch of its own here.
    if (tag == 0) return PlaybookOrigin{PlaybookOrigin::Authored{}};
    PlaybookOrigin::Shipped shipped;
    QLMR_TRY_VOID(
        read_fields(v, {field("catalogVersion", shipped.catalog_version), field("contentHash", shipped.content_hash)}));
    return PlaybookOrigin{std::move(shipped)};
}

// Only a shipped origin adds fields after the tag; an authored one is written as an object holding
// "kind" alone.
void Codec<PlaybookOrigin>::write(Writer& w, const PlaybookOrigin& o) {
    w.begin_object();
    w.key("kind");
    w.string(origin_tags[o.value.index()]);
    if (const auto* shipped = std::get_if<PlaybookOrigin::Shipped>(&o.value)) {
        write_field(w, "catalogVersion", shipped->catalog_version);
        write_field(w, "contentHash", shipped->content_hash);
    }
    w.end_object();
}

}  // namespace jsonio

namespace domain {

// Makes one paragraph of each line that is not blank, trimmed and numbered upwards from
// first_index. Blank lines use up no number: "A\r\n\r\nB" with first_index 5 gives A index 5 and B
// index 6. A blank transcript gives an empty list, not an error. The text is copied, so the result
// does not depend on the transcript's buffer.
std::expected<std::vector<Paragraph>, std::string> split_transcript_into_paragraphs(std::string_view transcript,
                                                                                    std::uint32_t page,
                                                                                    std::uint32_t first_index) {
    std::vector<Paragraph> out;
    // Wider than the stored index, so that counting past the 32-bit maximum can be seen below
    // instead of wrapping round to 0.
    std::uint64_t index = first_index;
    while (true) {
        const std::size_t end = transcript.find('\n');
        // Trimming takes the carriage return of a CRLF with the other white space.
        const std::string_view line = trim_white_space(transcript.substr(0, end));
        if (!line.empty()) {
            // Tested only when a line is about to be stored. The largest 32-bit index is still
            // given out, and trailing blank lines after it do no harm; one more line with text
            // fails the whole call.
            if (index > std::numeric_limits<std::uint32_t>::max()) {
                return std::unexpected(std::string(too_many_paragraphs_message));
            }
            out.push_back(Paragraph{page, static_cast<std::uint32_t>(index++), std::nullopt, std::string(line)});
        }
        // Without a further newline, substr above has already taken the whole rest as the last
        // line. A transcript that ends in a newline makes one more pass over an empty view, which
        // adds nothing and stops here.
        if (end == std::string_view::npos) break;
        transcript.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace domain
