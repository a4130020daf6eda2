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

bool RunPause::wait_out() const {
    std::unique_lock lock(mutex_);
    const std::stop_token stopped = stop_.stop_token();
    // A pause made longer meanwhile is waited out too.
    while (!gave_up_ && !stopped.stop_requested() && std::chrono::steady_clock::now() < until_) {
        // A copy: the wait reads its deadline while the lock is let go.
        const auto until = until_;
        (void)changed_.wait_until(lock, stopped, until, [this] { return gave_up_; });
    }
    return !gave_up_;
}

bool RunPause::busy(const tavix::llm::ProviderBusy& busy) {
    std::unique_lock lock(mutex_);
    if (gave_up_) return false;
    const datetime::Instant now = clock_.now();
    if (!busy_since_) busy_since_ = now;
    const auto busy_for = std::chrono::seconds(now.seconds() - busy_since_->seconds());
    if (busy_for >= busy_spell) {
        gave_up_ = true;
        lock.unlock();
        changed_.notify_all();
        return false;
    }
    const bool holding = std::chrono::steady_clock::now() < until_;
    if (busy.wait) {
        const auto asked = std::min<std::chrono::seconds>(*busy.wait, busy_spell);
        hold(std::max<std::chrono::milliseconds>(asked, std::chrono::seconds(1)), lock);
        return true;
    }
    if (holding) return true;
    const std::chrono::seconds wait = growing_wait(step_);
    ++step_;
    hold(wait, lock);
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

void RunPause::hold(std::chrono::milliseconds wait, std::unique_lock<std::mutex>& lock) {
    const auto now = std::chrono::steady_clock::now();
    const auto until = now + wait;
    if (until <= until_) return;
    // The calls out together meet the same spell a moment apart: it is said once.
    const bool said = now < until_ && until - until_ < std::chrono::seconds(1);
    until_ = until;
    lock.unlock();
    if (announce_ && !said) announce_(std::chrono::ceil<std::chrono::seconds>(wait));
}

std::expected<std::string, tavix::protocol::ToolError> call_through_pause(RunPause& pause,
                                                                          const tavix::llm::ModelClient& client,
                                                                          const tavix::llm::ModelRequest& request,
                                                                          const runtime::CancellationToken& stop,
                                                                          const BeforeSend& before_send) {
    const auto gave_up = [&pause] {
        return std::unexpected(
            tavix::protocol::ToolError{.kind = tavix::protocol::ToolErrorKind::Other, .text = pause.gave_up_text()});
    };
    for (std::size_t tries = 1;; ++tries) {
        if (!pause.wait_out()) return gave_up();
        if (auto refused = before_send ? before_send() : std::nullopt) {
            return std::unexpected(
                tavix::protocol::ToolError{.kind = tavix::protocol::ToolErrorKind::Other, .text = std::move(*refused)});
        }
        // Every busy answer comes back here, so that each request counts as one of the tries.
        auto reply = fanout::collect_whole_reply_text(client, request, {}, stop, {}, fanout::BusyRetry::ByCaller);
        if (reply) {
            pause.went_through();
            return reply;
        }
        const auto busy = tavix::llm::provider_busy(reply.error());
        if (!busy || stop.is_cancelled()) return reply;
        if (!pause.busy(*busy)) return gave_up();
        if (tries >= busy_tries) return reply;
    }
}

}  // namespace qlmr::commands
