// A clock for tests: it reads what the test last set, and moves on by `step` at every reading
// when one is given. Safe to set from the test while other threads read it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "datetime/instant.h"

namespace test_support {

class SettableClock final : public datetime::Clock {
public:
    explicit SettableClock(datetime::Instant at = datetime::Instant::from_civil(2026, 5, 6, 7, 8, 9),
                           std::chrono::nanoseconds step = {})
        : step_(step.count()) {
        set(at);
    }

    void set(datetime::Instant at) { nanos_.store(at.seconds() * 1'000'000'000 + at.nanos()); }
    [[nodiscard]] datetime::Instant now() const override {
        return datetime::Instant::from_unix_nanos(nanos_.fetch_add(step_));
    }

private:
    const std::int64_t step_;
    mutable std::atomic<std::int64_t> nanos_{0};
};

}  // namespace test_support
