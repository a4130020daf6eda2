// A document detached while a run or a chat answer that chose it is under way: a lawyer detaches
// a wrong or privileged file on seeing it attached, so nothing sends it once the detach has
// answered. Each request asks, as it starts (and again before each resend), whether its
// documents are still attached; the detach deletes the read model's row before it answers.
// Safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ids/uuid.h"
#include "sqldb/pool.h"

namespace qlmr::commands {

inline constexpr std::string_view document_detached_text = "the document was detached";

// Why a request carrying `documents` must not go: `document_detached_text` when one of them is no
// longer attached, or the read's failure (nothing is sent that could not be checked). None when
// every one is still attached.
[[nodiscard]] std::optional<std::string> unsendable_documents(sqldb::Pool& read_model,
                                                              std::span<const ids::Uuid> documents);

}  // namespace qlmr::commands
