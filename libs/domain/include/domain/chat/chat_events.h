// The events of a matter's chat thread, on the stream "chat-" + the matter id: each turn
// between the lawyer and the model, and the deletion of the whole thread. The stream has no
// aggregate: the command actor appends one event at a time under the version it takes from
// the stream listing. Plain values; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "datetime/instant.h"
#include "domain/common/event_encoding.h"
#include "domain/common/value_sets.h"
#include "ids/uuid.h"
#include "zoret/event.h"

namespace domain::chat {

// One turn of the thread. A lawyer's message is "completed" with no provider, model or
// error; a reply names its provider and model, and a failed reply keeps what had streamed
// in `content` and its failure text in `error`. A completed reply that is not a whole answer
// (cut at the model's output limit, or refused) says so in `notice`; turns recorded before
// there was one simply lack it.
struct TurnAppended {
    static constexpr std::string_view tag = "turnAppended";
    ids::Uuid message_id;  // also the id of the turn's read-model row
    ChatRole role = ChatRole::User;
    std::string content;
    ChatStatus status = ChatStatus::Completed;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> error;
    datetime::Instant created_at;
    std::optional<std::string> notice = {};
    static constexpr auto fields() {
        return std::tuple{
            event_field("message_id", &TurnAppended::message_id), event_field("role", &TurnAppended::role),
            event_field("content", &TurnAppended::content),       event_field("status", &TurnAppended::status),
            event_field("provider", &TurnAppended::provider),     event_field("model", &TurnAppended::model),
            event_field("error", &TurnAppended::error),           event_field("created_at", &TurnAppended::created_at),
            event_field("notice", &TurnAppended::notice)};
    }
    friend bool operator==(const TurnAppended&, const TurnAppended&) = default;
};

// Every turn recorded before this event is gone; later turns start a new thread.
struct ThreadDeleted {
    static constexpr std::string_view tag = "threadDeleted";
    datetime::Instant deleted_at;
    static constexpr auto fields() { return std::tuple{event_field("deleted_at", &ThreadDeleted::deleted_at)}; }
    friend bool operator==(const ThreadDeleted&, const ThreadDeleted&) = default;
};

using ChatEvent = EventEnum<"ChatEvent", TurnAppended, ThreadDeleted>;

inline constexpr std::string_view chat_aggregate_type = "chat";

// "chat-" + the matter's lower-case id.
[[nodiscard]] std::string chat_stream_id(const ids::Uuid& matter_id);

[[nodiscard]] zoret::NewEvent<ChatEvent> wrap_chat_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                                         std::optional<ids::Uuid> causation_id, ChatEvent event);

}  // namespace domain::chat
