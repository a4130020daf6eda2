// What a table or draft run does when the provider says it is busy or overloaded: the whole
// queue waits, for the time the provider asked (Retry-After) or for a wait that grows while
// the provider stays busy, and the item that met the busy answer tries again; an item fails
// only once its own tries are spent. Thread-safe: every call of the run shares one pause.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cancellation.h"
#include "tavix-llm/client.h"
#include "tavix-llm/request.h"
#include "tavix-llm/failure.h"
#include "tavix-llm/stream.h"
#include "tavix-protocol/tool.h"

namespace qlmr::commands {

// The wait after the `step`-th busy answer in a row that asked for none: 5 s, 10 s, 20 s, 40 s,
// then 60 s.
[[nodiscard]] std::chrono::seconds growing_wait(std::size_t step);

// "Google Gemini is busy — waiting 20 s, then going on".
[[nodiscard]] std::string busy_banner(std::string_view provider_id, std::chrono::seconds wait);

// How many times one item of a run is sent before a busy provider fails it.
inline constexpr std::size_t busy_tries = 4;

class RunPause {
public:
    // `announce` hears every new pause, with how long it holds; on the thread that met it.
    using Announce = std::function<void(std::chrono::seconds)>;

    RunPause(runtime::CancellationToken stop, Announce announce)
        : stop_(std::move(stop)), announce_(std::move(announce)) {}

    // Blocks while a pause holds; returns early once the run is stopped.
    void wait_out() const;

    // A call got a busy answer: the queue holds for what was asked or the growing wait. A busy
    // answer met while a pause already holds does not make the wait grow: the calls that were
    // in flight together all meet the same busy spell.
    void busy(const tavix::llm::ProviderBusy& busy);

    // The client waits out a Retry-After itself: the other calls wait as long.
    void asked(const tavix::llm::RetryWait& wait);

    // A call got through: the next busy spell starts from the shortest wait.
    void went_through();

private:
    void hold(std::chrono::milliseconds wait, std::unique_lock<std::mutex>& lock);

    runtime::CancellationToken stop_;
    Announce announce_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point until_{};
    std::size_t step_ = 0;
};

// One item's call: sent once the pause lets it go, and again after each busy answer until its
// `busy_tries` are spent or the run stops. The whole reply's text, or the last failure.
[[nodiscard]] std::expected<std::string, tavix::protocol::ToolError> call_through_pause(
    RunPause& pause, const tavix::llm::ModelClient& client, const tavix::llm::ModelRequest& request,
    const runtime::CancellationToken& stop);

}  // namespace qlmr::commands
