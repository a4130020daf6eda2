/*
 * Settles whether a failed recording ends the run and which text the remaining items fail with; a
 * stop asked for by id is handed to the live runs. The text is set before the token is cancelled,
 * because stopped() looks only at the token, and a stopped run without a text counts as gone
 * unless the lawyer asked.
 */
#include "commands/run_stop.h"

#include <utility>

#include "lib/live_runs.h"
#include "lib/storage_fault.h"

namespace qlmr::commands {

bool RunStop::stops_on(const actors::CommandError& error) {
    // The token stays uncancelled, so the run goes on with its other items.
    if (error.kind == actors::CommandErrorKind::PartNotFound) return false;
    // The first cause is the one the items left are failed with.
    if (!stopped() && error.kind != actors::CommandErrorKind::NotFound) {
        const auto fault = storage_fault(error);
        text_ = std::string(!fault                             ? texts_.not_written
                            : *fault == StorageFault::Full     ? texts_.disk_full
                            : *fault == StorageFault::ReadOnly ? texts_.read_only
                                                               : texts_.disk_failed);
    }
    token_.cancel();
    return true;
}

void RunStop::stop_with(std::string text) {
    if (stopped()) return;
    text_ = std::move(text);
    token_.cancel();
}

Answer stop_run(const AppState& state, const ids::Uuid& id) {
    (void)state.live_runs->ask_stop(id);
    return null_answer();
}

}  // namespace qlmr::commands
