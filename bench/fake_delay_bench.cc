// How far past its scripted delay the loopback fake provider writes each piece. The table run
// and draft run benchmarks take the fake's delays as their floor, so an overshoot here is
// time they would wrongly count against the program.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "tavix-llm/http.h"
#include "tavix_llm_testing/fake_provider.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::Piece;
using tavix::llm::testing::ScriptedResponse;

const std::vector<std::chrono::milliseconds> delays{1ms, 7ms, 50ms};
constexpr std::size_t rounds = 20;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main() {
    FakeProvider fake;
    ScriptedResponse timed = FakeProvider::status(200, "start");
    for (std::size_t round = 0; round < rounds; ++round) {
        for (const auto delay : delays) timed.body.push_back(Piece{"x", delay});
    }
    std::mutex mutex;
    std::vector<Clock::time_point> written;
    timed.before_piece = [&](std::size_t) {
        std::lock_guard lock(mutex);
        written.push_back(Clock::now());
    };
    fake.script("POST", "/v1/messages", {timed});

    tavix::llm::HttpRequest request = tavix::llm::post_request(fake.base_url() + "/v1/messages");
    auto response = tavix::llm::send_with_retry(tavix::llm::build_http_settings(), request);
    if (!response || response->read_rest() != "start" + std::string(rounds * delays.size(), 'x')) {
        fmt::print("the fake provider's timed answer did not arrive whole\n");
        return 1;
    }

    std::lock_guard lock(mutex);
    fmt::print("the fake provider's delays: time past each one before its piece is written ({} rounds)\n", rounds);
    fmt::print("  {:>6} {:>10} {:>10} {:>10}\n", "delay", "least", "median", "most");
    for (std::size_t d = 0; d < delays.size(); ++d) {
        std::vector<double> over;
        for (std::size_t round = 0; round < rounds; ++round) {
            const std::size_t at = 1 + round * delays.size() + d;
            over.push_back(micros(written[at] - written[at - 1] - delays[d]));
        }
        std::ranges::sort(over);
        fmt::print("  {:>4}ms {:>8.0f}us {:>8.0f}us {:>8.0f}us\n", delays[d].count(), over.front(),
                   over[over.size() / 2], over.back());
    }
    return 0;
}
