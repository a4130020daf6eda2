// At launch, every table cell and draft section that a run left generating is recorded as
// failed, every scan left being read is recorded stopped as it was, and every chat question
// left without an answer gets a failed answer: no run, reading or answer survives the process,
// so nothing would ever finish them, and the window would show them working for good. Until
// then, the steps a run of this process stopped without recording read as that launch will
// record them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/messages.h"
#include "datetime/instant.h"
#include "domain/common/value_sets.h"
#include "ids/uuid.h"
#include "lib/live_runs.h"
#include "quorvalin/actor_ref.h"
#include "sqldb/pool.h"

namespace qlmr {

inline constexpr std::string_view run_stopped_message = "the run stopped before this was answered — run it again";
inline constexpr std::string_view answer_interrupted_message = "the answer was interrupted";

// Records each such step through the command actor; a step that cannot be recorded is logged
// and the others go on. A question whose answer arrived but could not be saved (its note in
// `data_dir` says so) gets those words instead of "interrupted". Never fails the start-up.
void fail_stopped_runs(const quorvalin::ActorRef<actors::command::CommandMessage>& command_actor,
                       sqldb::Pool& read_pool, const datetime::Clock& clock,
                       const std::filesystem::path& data_dir = {});

// The table cells or draft sections (`Step`: a state and an error) of `id` that still read
// generating though their run has ended unable to record them, shown failed as stopped.
template <class Step>
void show_unrecorded_as_stopped(const LiveRuns& runs, const ids::Uuid& id, std::vector<Step>& steps) {
    if (!runs.has_unrecorded(id) || runs.is_live(id)) return;
    for (Step& step : steps) {
        if (step.state != domain::RunState::Generating) continue;
        step.state = domain::RunState::Error;
        step.error = std::string(run_stopped_message);
    }
}

}  // namespace qlmr
