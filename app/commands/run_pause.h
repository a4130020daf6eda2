// What a table or draft run does when the provider says it is busy or overloaded: the whole
// queue waits, for the time the provider asked (Retry-After) or for a wait that grows while
// the provider stays busy, and the item that met the busy answer tries again, however many
// times: a busy answer never fails an item. A provider busy for a whole spell, with no answer
// getting through, is given up on: no item is sent any more, and the items not answered end
// with the one give-up text. Thread-safe: every call of the run shares one pause.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "datetime/instant.h"
#include "runtime/cancellation.h"
#include "tavix-llm/client.h"
#include "tavix-llm/failure.h"
#include "tavix-llm/request.h"
#include "tavix-llm/stream.h"
#include "tavix-protocol/tool.h"

namespace qlmr::commands {

// The wait after the `step`-th busy answer in a row that asked for none: 5 s, 10 s, 20 s, 40 s,
// then 60 s.
[[nodiscard]] std::chrono::seconds growing_wait(std::size_t step);

// "Google Gemini is busy — waiting 20 s, then going on".
[[nodiscard]] std::string busy_banner(std::string_view provider_id, std::chrono::seconds wait);

// "stopped — Google Gemini stayed busy; run the rows not answered later": what the items a run
// gave up on end with; `items` names them in the run's words ("rows not answered").
[[nodiscard]] std::string stayed_busy_text(std::string_view provider_id, std::string_view items);

// How long a provider may answer nothing but busy before the run gives up on it. Rate limits
// are counted per minute, so two whole minutes without one answer getting through are no
// passing burst; by then the growing waits have given it six tries (after 5, 10, 20, 40 s, and
// the rest of the spell). No wait is held past the spell's end, so the last try goes as it ends.
inline constexpr std::chrono::seconds busy_spell{120};

class RunPause {
public:
    // `announce` hears every new pause, and every lengthening of one, with how long it holds
    // from then; on the thread that met it.
    using Announce = std::function<void(std::chrono::seconds)>;
    // Waits until `until` on the pause's clock, or until the stop; tests pass their clock's time
    // on instead of sleeping.
    using Sleep = std::function<void(datetime::Instant until, const runtime::CancellationToken& stop)>;

    // `gave_up_text` is what the items fail with once the run has given up. The spell and the
    // waits are measured on `clock`; without `sleep` a wait is slept on the steady clock.
    RunPause(runtime::CancellationToken stop, Announce announce, std::string gave_up_text,
             const datetime::Clock& clock = datetime::system_clock(), Sleep sleep = {})
        : stop_(std::move(stop)),
          announce_(std::move(announce)),
          gave_up_text_(std::move(gave_up_text)),
          clock_(clock),
          sleep_(std::move(sleep)) {}

    // Blocks while a pause holds; returns early once the run is stopped. False once the run
    // has given up on the provider.
    [[nodiscard]] bool wait_out() const;

    // A call got a busy answer: the queue holds for what was asked or the growing wait, never
    // past the end of the spell. A busy answer met while a pause already holds does not make
    // the wait grow: the calls that were in flight together all meet the same busy spell.
    // False, with nothing held, once the provider has been busy for `busy_spell` since an
    // answer last got through: the run gives up, and every waiting call is let go.
    [[nodiscard]] bool busy(const tavix::llm::ProviderBusy& busy);

    // A call got through: the next busy spell starts from the shortest wait.
    void went_through();

    [[nodiscard]] bool gave_up() const;
    [[nodiscard]] const std::string& gave_up_text() const { return gave_up_text_; }

private:
    // Times on the pause's clock, in milliseconds since the epoch.
    [[nodiscard]] std::int64_t now_ms() const;
    void hold(std::int64_t now, std::int64_t until, std::unique_lock<std::mutex>& lock);

    runtime::CancellationToken stop_;
    Announce announce_;
    const std::string gave_up_text_;
    const datetime::Clock& clock_;
    Sleep sleep_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::int64_t until_ = 0;
    std::int64_t announced_until_ = 0;  // where the last word said the wait ends
    std::size_t step_ = 0;
    std::optional<std::int64_t> busy_since_;  // the first busy answer since one got through
    bool gave_up_ = false;
};

// Asked just before each send, once any pause is over: why the request must not go any more,
// or none.
using BeforeSend = std::function<std::optional<std::string>()>;

// One item's call: sent once the pause lets it go, and again after each busy answer until it
// gets an answer, the run stops or the run gives up (then failing with the pause's
// `gave_up_text`). The whole reply's text, or the failure; `before_send` refusing fails it with
// its text, unsent.
[[nodiscard]] std::expected<std::string, tavix::protocol::ToolError> call_through_pause(
    RunPause& pause, const tavix::llm::ModelClient& client, const tavix::llm::ModelRequest& request,
    const runtime::CancellationToken& stop, const BeforeSend& before_send = {});

}  // namespace qlmr::commands
