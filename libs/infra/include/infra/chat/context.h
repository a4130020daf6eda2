// The prompt pieces that the model jobs share. For now the message builders: role-tagged
// parts into the message list of a model request, consecutive parts of one role merged into
// one message so that two neighbouring messages never share a role.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tavix-llm/request.h"

namespace infra::chat {

using RolePart = std::pair<tavix::llm::MessageRole, tavix::llm::MessagePart>;

// Walks the parts in order: a part whose role is the last message's joins that message,
// any other starts a new one.
[[nodiscard]] std::vector<tavix::llm::RequestMessage> build_role_messages(std::vector<RolePart> parts);

// Two messages: the system text as a text part, then the user's part.
[[nodiscard]] std::vector<tavix::llm::RequestMessage> build_system_user_messages(std::string system_text,
                                                                                 tavix::llm::MessagePart user_part);

}  // namespace infra::chat
