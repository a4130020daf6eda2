// The parts of a model job's request that need more than text: a matter's jurisdiction
// paragraph read from the read model, and the message builders (role-tagged parts into the
// message list of a model request, consecutive parts of one role merged into one message so
// that two neighbouring messages never share a role). The texts themselves (document blocks,
// the base system prompt, each job's instruction) are the domain's (`domain/prompts/`).
// Pure functions except `matter_jurisdiction_context`, which reads one matter; all are safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ids/uuid.h"
#include "sqldb/pool.h"
#include "tavix-llm/request.h"

namespace infra::chat {

using RolePart = std::pair<tavix::llm::MessageRole, tavix::llm::MessagePart>;

// The paragraph naming the matter's governing law and its other in-scope jurisdictions, for a
// job's system prompt. No matter with that id, or a failed read, gives none: the job then runs
// without it, and nothing is reported.
[[nodiscard]] std::optional<std::string> matter_jurisdiction_context(sqldb::Pool& pool, const ids::Uuid& matter_id);

// Walks the parts in order: a part whose role is the last message's joins that message,
// any other starts a new one.
[[nodiscard]] std::vector<tavix::llm::RequestMessage> build_role_messages(std::vector<RolePart> parts);

// Two messages: the system text as a text part, then the user's part.
[[nodiscard]] std::vector<tavix::llm::RequestMessage> build_system_user_messages(std::string system_text,
                                                                                 tavix::llm::MessagePart user_part);

}  // namespace infra::chat
