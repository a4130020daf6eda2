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

void RunPause::wait_out() const {
    for (;;) {
        std::chrono::steady_clock::time_point until;
        {
            std::lock_guard lock(mutex_);
            until = until_;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || stop_.is_cancelled()) return;
        if (stop_.wait_for(std::chrono::ceil<std::chrono::milliseconds>(until - now))) return;
    }
}

void RunPause::busy(const tavix::llm::ProviderBusy& busy) {
    std::unique_lock lock(mutex_);
    const bool holding = std::chrono::steady_clock::now() < until_;
    if (busy.wait) {
        // A provider never gets more than a minute: the lawyer is watching.
        const auto asked = std::min<std::chrono::seconds>(*busy.wait, std::chrono::seconds(60));
        hold(std::max<std::chrono::milliseconds>(asked, std::chrono::seconds(1)), lock);
        return;
    }
    if (holding) return;
    const std::chrono::seconds wait = growing_wait(step_);
    ++step_;
    hold(wait, lock);
}

void RunPause::asked(const tavix::llm::RetryWait& wait) {
    if (!wait.asked) return;
    std::unique_lock lock(mutex_);
    hold(wait.delay, lock);
}

void RunPause::went_through() {
    std::lock_guard lock(mutex_);
    step_ = 0;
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
                                                                          const runtime::CancellationToken& stop) {
    for (std::size_t tries = 1;; ++tries) {
        pause.wait_out();
        auto reply = fanout::collect_whole_reply_text(
            client, request, {}, stop, [&pause](const tavix::llm::RetryWait& wait) { pause.asked(wait); });
        if (reply) {
            pause.went_through();
            return reply;
        }
        const auto busy = tavix::llm::provider_busy(reply.error());
        if (!busy || tries >= busy_tries || stop.is_cancelled()) return reply;
        pause.busy(*busy);
    }
}

}  // namespace qlmr::commands
