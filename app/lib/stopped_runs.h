// At launch, every table cell and draft section that a run left generating is recorded as
// failed: no run survives the process, so nothing would ever answer them, and the window
// would show them working for good.
#pragma once

#include <string_view>

#include "actors/command/messages.h"
#include "quorvalin/actor_ref.h"
#include "sqldb/pool.h"

namespace qlmr {

inline constexpr std::string_view run_stopped_message = "the run stopped before this was answered — run it again";

// Records each such step through the command actor; a step that cannot be recorded is logged
// and the others go on. Never fails the start-up.
void fail_stopped_runs(const quorvalin::ActorRef<actors::command::CommandMessage>& command_actor,
                       sqldb::Pool& read_pool);

}  // namespace qlmr
