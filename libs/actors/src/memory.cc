#include "actors/memory.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "domain/chat/chat_events.h"
#include "ids/uuid.h"

namespace actors::memory {
namespace {

namespace chat = domain::chat;
using tavix::llm::MessageRole;
using tavix::llm::RequestMessage;
using tavix::protocol::ToolError;
using tavix::protocol::ToolErrorKind;

MessageRole request_role(domain::ChatRole role) {
    return role == domain::ChatRole::Assistant ? MessageRole::Assistant : MessageRole::User;
}

std::vector<RequestMessage> conversation(const std::vector<zoret::StoredEvent<chat::ChatEvent>>& events) {
    // Only what follows the newest deletion is still the thread.
    auto last_deletion = std::find_if(events.rbegin(), events.rend(), [](const auto& e) {
        return std::holds_alternative<chat::ThreadDeleted>(e.data.as_variant());
    });
    auto first = last_deletion == events.rend() ? events.begin() : last_deletion.base();

    std::vector<const chat::TurnAppended*> turns;
    for (auto it = first; it != events.end(); ++it) {
        if (const auto* turn = std::get_if<chat::TurnAppended>(&it->data.as_variant())) turns.push_back(turn);
    }
    // A question that no completed answer follows is shown unanswered, so the model must not
    // take it as asked: merged into the next question it would be answered unseen, and a
    // question asked again would reach the model twice. The newest turn is the one being asked.
    const auto unanswered = [&](std::size_t i) {
        if (turns[i]->role != domain::ChatRole::User || i + 1 == turns.size()) return false;
        const chat::TurnAppended& next = *turns[i + 1];
        return next.role != domain::ChatRole::Assistant || next.status != domain::ChatStatus::Completed;
    };

    std::vector<RequestMessage> messages;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const chat::TurnAppended* turn = turns[i];
        // Failed and cancelled turns never reach the model.
        if (turn->status != domain::ChatStatus::Completed || unanswered(i)) continue;
        const MessageRole role = request_role(turn->role);
        if (!messages.empty() && messages.back().role == role) {
            messages.back().parts.push_back(tavix::llm::text_part(turn->content));
        } else {
            messages.push_back(RequestMessage{role, {tavix::llm::text_part(turn->content)}});
        }
    }
    return messages;
}

}  // namespace

std::expected<LoadedMemory, ToolError> ChatMemory::load_chat_memory(std::string_view session_id) const {
    auto matter_id = ids::Uuid::parse(session_id);
    if (!matter_id) {
        return std::unexpected(ToolError{ToolErrorKind::Other,
                                         fmt::format("session id is not a matter id: {}", message(matter_id.error()))});
    }
    auto events =
        store_->read_stream<chat::ChatEvent>(chat::chat_stream_id(*matter_id), zoret::sql::VersionRange::all());
    if (!events) {
        return std::unexpected(
            ToolError{ToolErrorKind::Other, fmt::format("reading the chat log failed: {}", message(events.error()))});
    }
    return LoadedMemory{std::string(session_id), conversation(*events)};
}

}  // namespace actors::memory
