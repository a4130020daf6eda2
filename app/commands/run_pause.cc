#include "commands/run_pause.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "commands/model_failure.h"
#include "fanout/collect.h"

namespace qlmr::commands {

std::chrono::seconds growing_wait(std::size_t step) {
    constexpr std::array<std::chrono::seconds, 5> waits{std::chrono::seconds(5), std::chrono::seconds(10),
                                                        std::chrono::seconds(20), std::chrono::seconds(40),
                                                        std::chrono::seconds(60)};
    return waits[std::min(step, waits.size() - 1)];
}

std::string busy_banner(std::string_view provider_id, std::chrono::seconds wait) {
    return fmt::format("{} is busy \u2014 waiting {} s, then going on", provider_display_name(provider_id),
                       wait.count());
}

std::string stayed_busy_text(std::string_view provider_id, std::string_view items) {
    return fmt::format("stopped \u2014 {} stayed busy; run the {} later", provider_display_name(provider_id), items);
}

namespace {

[[nodiscard]] std::int64_t ms_of(std::chrono::milliseconds span) { return span.count(); }

}  // namespace

std::int64_t RunPause::now_ms() const {
    const datetime::Instant now = clock_.now();
    return now.seconds() * 1000 + now.nanos() / 1'000'000;
}

bool RunPause::wait_out() const {
    std::unique_lock lock(mutex_);
    const std::stop_token stopped = stop_.stop_token();
    // A pause made longer meanwhile is waited out too.
    while (!gave_up_ && !stopped.stop_requested()) {
        const std::int64_t now = now_ms();
        // A copy: the wait reads its deadline while the lock is let go.
        const std::int64_t until = until_;
        if (now >= until) break;
        if (sleep_) {
            lock.unlock();
            sleep_(datetime::Instant::from_unix_nanos(until * 1'000'000), stop_);
            lock.lock();
        } else {
            (void)changed_.wait_for(lock, stopped, std::chrono::milliseconds(until - now), [this] { return gave_up_; });
        }
    }
    return !gave_up_;
}

bool RunPause::busy(const tavix::llm::ProviderBusy& busy) {
    std::unique_lock lock(mutex_);
    if (gave_up_) return false;
    const std::int64_t now = now_ms();
    if (!busy_since_) busy_since_ = now;
    const std::int64_t spell_end = *busy_since_ + ms_of(busy_spell);
    if (now >= spell_end) {
        gave_up_ = true;
        lock.unlock();
        changed_.notify_all();
        return false;
    }
    std::int64_t wait = 0;
    if (busy.wait) {
        wait = ms_of(std::max<std::chrono::milliseconds>(std::min<std::chrono::seconds>(*busy.wait, busy_spell),
                                                         std::chrono::seconds(1)));
    } else if (now < until_) {
        return true;
    } else {
        wait = ms_of(growing_wait(step_));
        ++step_;
    }
    // The try after the last wait goes as the spell ends, so a provider busy throughout is given
    // up on then and not a wait later.
    hold(now, std::min(now + wait, spell_end), lock);
    return true;
}

void RunPause::went_through() {
    std::lock_guard lock(mutex_);
    step_ = 0;
    busy_since_.reset();
}

bool RunPause::gave_up() const {
    std::lock_guard lock(mutex_);
    return gave_up_;
}

void RunPause::hold(std::int64_t now, std::int64_t until, std::unique_lock<std::mutex>& lock) {
    if (until <= until_) return;
    until_ = until;
    // The calls out together meet the same spell a moment apart: a lengthening the last word
    // already covers (it is rounded up to whole seconds) is not said again. Any other is, so
    // that the banner lasts as long as the queue waits.
    if (until <= announced_until_) return;
    const auto wait = std::chrono::ceil<std::chrono::seconds>(std::chrono::milliseconds(until - now));
    announced_until_ = now + ms_of(wait);
    lock.unlock();
    if (announce_) announce_(wait);
}

std::expected<std::string, tavix::protocol::ToolError> call_through_pause(RunPause& pause,
                                                                          const tavix::llm::ModelClient& client,
                                                                          const tavix::llm::ModelRequest& request,
                                                                          const runtime::CancellationToken& stop,
                                                                          const BeforeSend& before_send) {
    for (;;) {
        if (!pause.wait_out()) {
            return std::unexpected(tavix::protocol::ToolError{.kind = tavix::protocol::ToolErrorKind::Other,
                                                              .text = pause.gave_up_text()});
        }
        if (auto refused = before_send ? before_send() : std::nullopt) {
            return std::unexpected(
                tavix::protocol::ToolError{.kind = tavix::protocol::ToolErrorKind::Other, .text = std::move(*refused)});
        }
        // Every busy answer comes back here: the pause, not the client, decides when to try again.
        auto reply = fanout::collect_whole_reply_text(client, request, {}, stop, {}, fanout::BusyRetry::ByCaller);
        if (reply) {
            pause.went_through();
            return reply;
        }
        const auto busy = tavix::llm::provider_busy(reply.error());
        if (!busy || stop.is_cancelled()) return reply;
        // A busy answer is never an item's failure: the next wait, or the give-up.
        (void)pause.busy(*busy);
    }
}

}  // namespace qlmr::commands
