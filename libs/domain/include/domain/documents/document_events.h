// The events of one attached document's stream ("document-" and the document id) and their
// stored JSON form, with the envelope every document event is appended in. No field is
// optional; the extraction is nested in place in its own camelCase form. Plain values; safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "datetime/instant.h"
#include "domain/common/event_encoding.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "ids/uuid.h"
#include "zoret/event.h"

namespace domain::documents {

// The `name` of every stored document event, whatever its variant.
inline constexpr std::string_view document_aggregate_type = "document";

// Always the first event of a stream.
struct Attached {
    static constexpr std::string_view tag = "attached";
    ids::Uuid document_id;
    ids::Uuid matter_id;
    std::string title;
    DocumentKind kind = DocumentKind::Pdf;
    std::string source_path;  // the file's name within the matter's trusted folder
    std::uint64_t size_bytes = 0;
    datetime::Instant attached_at;
    static constexpr auto fields() {
        return std::tuple{event_field("document_id", &Attached::document_id),
                          event_field("matter_id", &Attached::matter_id),
                          event_field("title", &Attached::title),
                          event_field("kind", &Attached::kind),
                          event_field("source_path", &Attached::source_path),
                          event_field("size_bytes", &Attached::size_bytes),
                          event_field("attached_at", &Attached::attached_at)};
    }
    friend bool operator==(const Attached&, const Attached&) = default;
};

// Final: nothing is appended to the stream afterwards.
struct Detached {
    static constexpr std::string_view tag = "detached";
    ids::Uuid document_id;
    datetime::Instant detached_at;
    static constexpr auto fields() {
        return std::tuple{event_field("document_id", &Detached::document_id),
                          event_field("detached_at", &Detached::detached_at)};
    }
    friend bool operator==(const Detached&, const Detached&) = default;
};

// The latest one holds the document's current extraction, with the pages transcribed after it
// added (`with_transcribed_page`).
struct Extracted {
    static constexpr std::string_view tag = "extracted";
    ids::Uuid document_id;
    Extraction extraction;
    datetime::Instant extracted_at;  // when recorded; the run's own time is inside `extraction`
    static constexpr auto fields() {
        return std::tuple{event_field("document_id", &Extracted::document_id),
                          event_field("extraction", &Extracted::extraction),
                          event_field("extracted_at", &Extracted::extracted_at)};
    }
    friend bool operator==(const Extracted&, const Extracted&) = default;
};

// One page of a scan read on its own, added to the document's transcript (begun by the first
// page read from the scan): each page's text is written once, however many a reading takes.
struct PageTranscribed {
    static constexpr std::string_view tag = "pageTranscribed";
    ids::Uuid document_id;
    std::uint32_t page = 0;                // from 1
    std::vector<std::string> paragraphs;   // the page's, in reading order
    std::string engine;                    // what read it, as the transcript names it
    datetime::Instant reading_started_at;  // the same for every page of one reading
    datetime::Instant transcribed_at;      // when recorded
    static constexpr auto fields() {
        return std::tuple{event_field("document_id", &PageTranscribed::document_id),
                          event_field("page", &PageTranscribed::page),
                          event_field("paragraphs", &PageTranscribed::paragraphs),
                          event_field("engine", &PageTranscribed::engine),
                          event_field("reading_started_at", &PageTranscribed::reading_started_at),
                          event_field("transcribed_at", &PageTranscribed::transcribed_at)};
    }
    friend bool operator==(const PageTranscribed&, const PageTranscribed&) = default;
};

using DocumentEvent = EventEnum<"DocumentEvent", Attached, Detached, Extracted, PageTranscribed>;

// "document-" followed by the lower-case hyphenated id.
[[nodiscard]] std::string document_stream_id(const ids::Uuid& document_id);

[[nodiscard]] zoret::NewEvent<DocumentEvent> wrap_document_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                                                 std::optional<ids::Uuid> causation_id,
                                                                 DocumentEvent event);

}  // namespace domain::documents
