// The processor time this process has used, for the tests that guard against quadratic work:
// unlike the wall clock it does not grow when other programs keep every core busy.
//
//   const auto before = test_support::cpu_time();
//   scan(long_text);
//   EXPECT_LT(test_support::cpu_time() - before, std::chrono::seconds(30));
#pragma once

#include <time.h>

#include <chrono>

namespace test_support {

[[nodiscard]] inline std::chrono::nanoseconds cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace test_support
