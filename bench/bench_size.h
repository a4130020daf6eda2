// The size a benchmark runs at: its own, or its smallest when the test run only checks that it
// still builds and runs to its end (QLMR_BENCH_SMOKE set), when its figures mean nothing.
#pragma once

#include <cstdlib>

namespace qlmr::bench {

[[nodiscard]] inline bool smoke_run() {
    const char* value = std::getenv("QLMR_BENCH_SMOKE");
    return value != nullptr && *value != '\0';
}

template <class T>
[[nodiscard]] T bench_size(T full, T smallest) {
    return smoke_run() ? smallest : full;
}

}  // namespace qlmr::bench
