// The ways a provider's answer breaks off, as the fake provider scripts them, for the model
// runs' fault tests: an Anthropic stream cut or stalled at each point of its events, and cut
// at seeded random bytes; and a client that gives up on a stall soon.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "jsonio/writer.h"
#include "tavix-llm/anthropic.h"
#include "tavix-llm/http.h"
#include "tavix_llm_testing/fake_provider.h"

namespace qlmr::testing {

// A stalled answer fails after about this long; a whole one arrives well within it, even with
// every core busy.
inline constexpr std::chrono::milliseconds stall_limit{5000};

// An Anthropic client on `base_url` ("…/v1") that gives up after `stall_limit` and never
// retries: the run's own handling of the failure is what is tested.
[[nodiscard]] inline tavix::llm::SharedModelClient impatient_client(std::string base_url) {
    tavix::llm::HttpSettings http = tavix::llm::build_http_settings();
    http.connect_timeout = stall_limit;
    http.total_timeout = stall_limit;
    http.retry_limit = 0;
    return std::make_shared<const tavix::llm::AnthropicClient>("sk-test-stream-faults", "claude-faults",
                                                               std::move(base_url), std::move(http), 1024, false);
}

// The data texts of a whole Anthropic answer whose text comes in these deltas.
[[nodiscard]] inline std::vector<std::string> anthropic_answer(const std::vector<std::string>& deltas) {
    std::vector<std::string> events = {
        R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"};
    for (const auto& delta : deltas) {
        jsonio::Writer w;
        w.string(delta);
        events.push_back(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + w.take() +
                         "}}");
    }
    events.push_back(R"({"type":"content_block_stop","index":0})");
    events.push_back(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}})");
    events.push_back(R"({"type":"message_stop"})");
    return events;
}

struct StreamFault {
    std::string name;
    tavix::llm::testing::ScriptedResponse response;
};

// The seed of the random cuts: QLMR_FAULT_SEED when set, else a fresh one. Tests name it in
// every case, so a failure can be run again.
[[nodiscard]] inline std::uint32_t fault_seed() {
    if (const char* set = std::getenv("QLMR_FAULT_SEED"); set != nullptr && *set != '\0') {
        return static_cast<std::uint32_t>(std::strtoul(set, nullptr, 10));
    }
    return std::random_device{}();
}

// `answer` (at least five events, the third of them text) broken off every way: cut after the
// head, in the middle of an event, between events, before the last event and after it (the
// body never ended); stalled before the head, after it, mid-event and between events; and cut
// at `random_cuts` random bytes, written in random pieces. No case is a whole answer.
[[nodiscard]] inline std::vector<StreamFault> stream_faults(const std::vector<std::string>& answer, std::uint32_t seed,
                                                            std::size_t random_cuts = 4) {
    using tavix::llm::testing::FakeProvider;
    using tavix::llm::testing::Piece;
    using tavix::llm::testing::ScriptedResponse;
    const auto frame = [](const std::string& data) { return "data: " + data + "\n\n"; };
    const auto first = [&](std::size_t count) {
        std::string bytes;
        for (std::size_t i = 0; i < count && i < answer.size(); ++i) bytes += frame(answer[i]);
        return bytes;
    };
    const std::string whole = first(answer.size());
    const std::string mid_event = first(2) + frame(answer[2]).substr(0, frame(answer[2]).size() / 2);
    const auto broken = [&](std::string bytes, bool hang) {
        ScriptedResponse response = FakeProvider::raw(200, "text/event-stream", std::move(bytes));
        if (response.body.size() == 1 && response.body[0].bytes.empty()) response.body.clear();
        response.cut = !hang;
        response.hang = hang;
        return response;
    };
    std::vector<StreamFault> faults = {
        {"cut after the head", broken("", false)},
        {"cut mid-event", broken(mid_event, false)},
        {"cut between events", broken(first(3), false)},
        {"cut just before the end", broken(first(answer.size() - 1), false)},
        {"cut after the last event", broken(whole, false)},
        {"stalled after the head", broken("", true)},
        {"stalled mid-event", broken(mid_event, true)},
        {"stalled between events", broken(first(3), true)},
    };
    ScriptedResponse late = FakeProvider::raw(200, "text/event-stream", whole);
    late.head_delay = 4 * stall_limit;
    faults.insert(faults.begin() + 5, StreamFault{"stalled before the head", std::move(late)});

    std::mt19937 random(seed);
    for (std::size_t n = 0; n < random_cuts; ++n) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(1, whole.size() - 1)(random);
        ScriptedResponse response = broken("", false);
        for (std::size_t from = 0; from < at;) {
            const std::size_t size = std::min(at - from, std::uniform_int_distribution<std::size_t>(1, 48)(random));
            response.body.push_back(Piece{whole.substr(from, size)});
            from += size;
        }
        faults.push_back(
            StreamFault{fmt::format("cut at byte {} of {} (QLMR_FAULT_SEED={})", at, whole.size(), seed), response});
    }
    return faults;
}

}  // namespace qlmr::testing
