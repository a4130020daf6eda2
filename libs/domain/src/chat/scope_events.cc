/*
 * Gives scope events one stream per matter; both functions pass the same aggregate type, so
 * changing that constant moves stream name and event wrapper together.
 */
#include "domain/chat/scope_events.h"

#include <utility>

namespace domain::chat {

std::string scope_stream_id(const ids::Uuid& matter_id) { return stream_id(scope_aggregate_type, matter_id); }

zoret::NewEvent<ScopeEvent> wrap_scope_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                             std::optional<ids::Uuid> causation_id, ScopeEvent event) {
    return wrap_event(scope_aggregate_type, id, correlation_id, causation_id, std::move(event));
}

}  // namespace domain::chat
