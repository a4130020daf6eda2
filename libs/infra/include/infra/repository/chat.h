// Chat-thread query of the read model.
//
// Callers: the chat-thread command. Borrows one pooled connection; no state of its own, safe
// from any thread.
#pragma once

#include <expected>
#include <vector>

#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "infra/repository/views.h"
#include "sqldb/pool.h"

namespace infra::repository {

// The matter's turns in the order they were projected.
[[nodiscard]] std::expected<std::vector<ChatMessage>, Error> list_chat_messages(sqldb::Pool& pool,
                                                                                const ids::Uuid& matter_id);

}  // namespace infra::repository
