#include "quorvalin/handle.h"

namespace quorvalin {

void record_actor_activity(ActorActivity& activity, std::chrono::steady_clock::time_point now) {
    activity.handled.fetch_add(1);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - activity.started_at).count();
    // A clock that went backwards counts as no time at all.
    const std::uint64_t ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    activity.last_activity_ms = ms == 0 ? 1 : ms;
    activity.busy = true;
}

}  // namespace quorvalin
