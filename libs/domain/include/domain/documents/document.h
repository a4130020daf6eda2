// The document aggregate: the state folded from a document stream and the decision of an
// attach, detach, extract or transcribed page into exactly one event or a refusal. Ids and
// times come inside the commands; nothing here reads a clock, storage or randomness. Pure;
// safe from any thread.
//
//   auto loaded = zoret::sql::execute_aggregate<DocumentAggregate>(store, document_stream_id(id));
//   auto events = handle_document_command(loaded->state, document_command::Detach{now});
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "datetime/instant.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/documents/document_events.h"
#include "ids/uuid.h"
#include "zoret/traits/aggregate.h"

namespace domain::documents {

struct AttachedDocument {
    ids::Uuid document_id;
    ids::Uuid matter_id;
    std::string title;
    DocumentKind kind = DocumentKind::Pdf;
    std::string source_path;
    std::uint64_t size_bytes = 0;
    datetime::Instant attached_at;
    std::optional<Extraction> extraction;  // none until one is recorded
    friend bool operator==(const AttachedDocument&, const AttachedDocument&) = default;
};

// A stream without events folds to no state, which decides like `DocumentState{}`.
struct DocumentState {
    std::optional<AttachedDocument> document;
    // Set by the first detach and never cleared: a detached stream takes no further event,
    // and re-attaching the file mints a new document on a new stream.
    bool detached = false;
    friend bool operator==(const DocumentState&, const DocumentState&) = default;
};

namespace document_command {

struct Attach {
    ids::Uuid document_id;
    ids::Uuid matter_id;
    std::string title;
    DocumentKind kind = DocumentKind::Pdf;
    std::string source_path;
    std::uint64_t size_bytes = 0;
    datetime::Instant attached_at;
};

// The event names the document of the state, so the command carries only its time.
struct Detach {
    datetime::Instant detached_at;
};

struct Extract {
    Extraction extraction;
    datetime::Instant extracted_at;
};

// One page of a scan read on its own; refused as an extraction is, and for a document that is
// not a scan.
struct TranscribePage {
    std::uint32_t page = 0;
    std::vector<std::string> paragraphs;
    std::string engine;
    datetime::Instant reading_started_at;
    datetime::Instant transcribed_at;
};

}  // namespace document_command

using DocumentCommand = std::variant<document_command::Attach, document_command::Detach, document_command::Extract,
                                     document_command::TranscribePage>;

enum class DocumentError : std::uint8_t {
    AlreadyAttached,
    AttachAfterDetach,
    NotAttached,
    ExtractAfterDetach,
    NotAScan,
};

// The display text the user sees.
[[nodiscard]] std::string_view message(DocumentError error);
// The case name, for logs.
[[nodiscard]] std::string_view debug_name(DocumentError error);

// Exactly one event on success.
[[nodiscard]] std::expected<std::vector<DocumentEvent>, DocumentError> handle_document_command(
    const std::optional<DocumentState>& state, const DocumentCommand& command);

// A PDF whose text extraction found no text layer, or the transcript begun from one: the only
// documents a transcribed page may be added to.
[[nodiscard]] bool is_scan(DocumentKind kind, const Extraction& extraction);
[[nodiscard]] bool is_scan(DocumentKind kind, const std::optional<Extraction>& extraction);

// The extraction once `page` is added to `before`: a transcript takes the page's paragraphs in
// place of any it held on that page, renumbered, and names the page read; the scan becomes a
// transcript of that page alone with the scan's other pages missing. The page count stays the
// one before. None when the document is not a scan: its text is never replaced by a page.
[[nodiscard]] std::optional<Extraction> with_transcribed_page(DocumentKind kind, std::optional<Extraction> before,
                                                              const PageTranscribed& page);

struct DocumentAggregate {
    using State = DocumentState;
    using Event = DocumentEvent;
    // Never fails. An extraction without an attached document is ignored, and so is a page of a
    // document that is not a scan.
    [[nodiscard]] static std::optional<State> apply(std::optional<State> state, const Event& event);
};

static_assert(zoret::Aggregate<DocumentAggregate>);

}  // namespace domain::documents
