// The matter chat: the thread as the window shows it (each answer cut from its citations
// block, every citation checked afresh at each read against the documents of the thread's own
// matter), and the chat scope read and replaced. Called by the dispatcher from any task thread.
#pragma once

#include <vector>

#include "commands/context.h"
#include "ids/uuid.h"

namespace qlmr::commands {

[[nodiscard]] Answer get_chat_thread(const AppState& state, const ids::Uuid& matter_id);

// {"matterId", "documentIds"}: the recorded scope as recorded, else the default scope.
[[nodiscard]] Answer get_chat_scope(const AppState& state, const ids::Uuid& matter_id);

// Refuses, recording nothing, a list that names anything but a document of the matter.
[[nodiscard]] Answer set_chat_scope(const AppState& state, const ids::Uuid& matter_id,
                                    std::vector<ids::Uuid> document_ids);

}  // namespace qlmr::commands
