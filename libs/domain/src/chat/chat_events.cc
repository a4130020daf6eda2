/*
 * Ties chat events to the matter they belong to: the matter id picks the stream, and one aggregate
 * type goes into both stream name and wrapper.
 */
#include "domain/chat/chat_events.h"

#include <utility>

namespace domain::chat {

std::string chat_stream_id(const ids::Uuid& matter_id) { return stream_id(chat_aggregate_type, matter_id); }

zoret::NewEvent<ChatEvent> wrap_chat_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                           std::optional<ids::Uuid> causation_id, ChatEvent event) {
    return wrap_event(chat_aggregate_type, id, correlation_id, causation_id, std::move(event));
}

}  // namespace domain::chat
