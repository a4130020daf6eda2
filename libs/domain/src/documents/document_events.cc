/*
 * Ties the shared stream and event-wrapping helpers to the document aggregate type, so that a
 * document's stream id and its wrapped events are built from the same constant.
 */
#include "domain/documents/document_events.h"

#include <utility>

namespace domain::documents {

std::string document_stream_id(const ids::Uuid& document_id) { return stream_id(document_aggregate_type, document_id); }

zoret::NewEvent<DocumentEvent> wrap_document_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                                   std::optional<ids::Uuid> causation_id, DocumentEvent event) {
    return wrap_event(document_aggregate_type, id, correlation_id, causation_id, std::move(event));
}

}  // namespace domain::documents
