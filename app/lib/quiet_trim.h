// When the program's free memory goes back to the system: once it has been quiet, with no
// command asked and no run, chat answer or scan reading going on, for one whole period after
// it last worked. A chat turn or a run frees megabytes in the middle of the heaps, where the
// bound on what the heaps keep free does not reach, so a long day would otherwise keep the
// peak of everything done in it; while the lawyer works, the freed blocks stay for the next
// turn (see allocator.h). Not thread-safe: one thread asks and ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace qlmr {

class QuietTrim {
public:
    explicit QuietTrim(std::function<void()> give_back) : give_back_(std::move(give_back)) {}

    // A command was asked.
    void touched() { ++touches_; }

    // Once a period; `busy` when a run, an answer or a reading is going on. Gives back when
    // nothing was asked and nothing was busy since the tick before, and something was done
    // since it last gave back.
    void tick(bool busy) {
        const bool quiet = !busy && !busy_before_ && touches_ == seen_;
        busy_before_ = busy;
        seen_ = touches_;
        if (!quiet || given_at_ == touches_) return;
        given_at_ = touches_;
        give_back_();
    }

private:
    std::function<void()> give_back_;
    std::uint64_t touches_ = 0;
    std::uint64_t seen_ = 0;
    std::uint64_t given_at_ = 0;
    bool busy_before_ = false;
};

}  // namespace qlmr
