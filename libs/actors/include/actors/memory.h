// The chat memory: the conversation so far of a matter's chat, read afresh from the event log
// and shaped as the message list of a model request. Turns up to the thread's last deletion,
// turns that did not complete and questions that no completed answer follows (but the newest
// turn) are left out; consecutive turns of one role become one message with a text part per
// turn.
//
// Callers: the chat command, once per turn, after the lawyer's turn has been appended.
// Thread-safety: holds only shared handles and keeps no cache, so one value may serve any
// number of threads at once. A call blocks while the store reads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actors/command/messages.h"
#include "quorvalin/actor_ref.h"
#include "tavix-llm/request.h"
#include "tavix-protocol/tool.h"
#include "zoret-sql/event_store.h"

namespace actors::memory {

struct LoadedMemory {
    std::string session_id;  // as given
    // User and assistant messages of text parts alone.
    std::vector<tavix::llm::RequestMessage> messages;
};

class ChatMemory {
public:
    ChatMemory(quorvalin::ActorRef<command::CommandMessage> command_actor,
               std::shared_ptr<zoret::sql::SqlEventStore> store)
        : command_actor_(std::move(command_actor)), store_(std::move(store)) {}

    // `session_id` is the matter id as text. Fails with "session id is not a matter id: {}"
    // or "reading the chat log failed: {}" (kind Other).
    [[nodiscard]] std::expected<LoadedMemory, tavix::protocol::ToolError> load_chat_memory(
        std::string_view session_id) const;

private:
    quorvalin::ActorRef<command::CommandMessage> command_actor_;  // loading never sends to it
    std::shared_ptr<zoret::sql::SqlEventStore> store_;
};

}  // namespace actors::memory
