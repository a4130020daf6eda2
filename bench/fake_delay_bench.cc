// How far past its scripted delay the loopback fake provider writes each piece. The table run
// and draft run benchmarks take the fake's delays as their floor, so an overshoot here is
// time they would wrongly count against the program.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <vector>

#include "tavix-llm/http.h"
#include "tavix_llm_testing/fake_provider.h"
#include "tavix_llm_testing/timed_pieces.h"
#include "bench_size.h"

namespace {

using namespace std::chrono_literals;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::TimedPieces;

const std::size_t rounds = qlmr::bench::bench_size<std::size_t>(20, 1);

double micros(TimedPieces::Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main() {
    FakeProvider fake;
    const TimedPieces timed({1ms, 7ms, 50ms}, rounds);
    fake.script("POST", "/v1/messages", {timed.response()});
    tavix::llm::HttpRequest request = tavix::llm::post_request(fake.base_url() + "/v1/messages");
    auto response = tavix::llm::send_with_retry(tavix::llm::build_http_settings(), request);
    if (!response || response->read_rest() != timed.body()) {
        fmt::print("the fake provider's timed answer did not arrive whole\n");
        return 1;
    }

    std::map<std::chrono::milliseconds, std::vector<double>> over;
    for (const auto& wait : timed.waits()) over[wait.delay].push_back(micros(wait.waited - wait.delay));
    fmt::print("the fake provider's delays: time past each one before its piece is written ({} rounds)\n", rounds);
    fmt::print("  {:>6} {:>10} {:>10} {:>10}\n", "delay", "least", "median", "most");
    for (auto& [delay, times] : over) {
        std::ranges::sort(times);
        fmt::print("  {:>4}ms {:>8.0f}us {:>8.0f}us {:>8.0f}us\n", delay.count(), times.front(),
                   times[times.size() / 2], times.back());
    }
    return 0;
}
