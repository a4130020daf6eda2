// An answer whose body is "start" and then, `rounds` times over, a piece "x" after each of the
// delays, which notes the moment each piece is about to be written: for the fake's own test,
// which asks that no piece leave before its delay, and the benchmark that reports how far past
// its delay each one leaves.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavix_llm_testing/fake_provider.h"

namespace tavix::llm::testing {

class TimedPieces {
public:
    using Clock = std::chrono::steady_clock;

    TimedPieces(std::vector<std::chrono::milliseconds> delays, std::size_t rounds)
        : delays_(std::move(delays)), rounds_(rounds) {}

    [[nodiscard]] ScriptedResponse response() const {
        ScriptedResponse timed = FakeProvider::status(200, "start");
        for (std::size_t round = 0; round < rounds_; ++round) {
            for (const auto delay : delays_) timed.body.push_back(Piece{"x", delay});
        }
        timed.before_piece = [log = log_](std::size_t) {
            std::lock_guard lock(log->mutex);
            log->written.push_back(Clock::now());
        };
        return timed;
    }
    // What the whole body reads.
    [[nodiscard]] std::string body() const { return "start" + std::string(rounds_ * delays_.size(), 'x'); }

    // For each piece after the first, in order: the delay it was given and the time it waited.
    struct Wait {
        std::chrono::milliseconds delay;
        Clock::duration waited;
    };
    [[nodiscard]] std::vector<Wait> waits() const {
        std::lock_guard lock(log_->mutex);
        std::vector<Wait> out;
        for (std::size_t at = 1; at < log_->written.size(); ++at) {
            out.push_back({delays_[(at - 1) % delays_.size()], log_->written[at] - log_->written[at - 1]});
        }
        return out;
    }

private:
    struct Log {
        std::mutex mutex;
        std::vector<Clock::time_point> written;
    };
    std::vector<std::chrono::milliseconds> delays_;
    std::size_t rounds_;
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace tavix::llm::testing
