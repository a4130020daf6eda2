// Streaming overhead of the model client: the time from the fake provider writing an event's
// last byte to the sink receiving it, over 10,000 small events, beside a bare libcurl read of
// the same stream in the same run. The writer holds each event until the previous one has
// arrived, so every figure is one event's latency, not a queue's; a reader that kept events
// until the end of the body would stall the writer, which the report calls out.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavix-llm/http.h"
#include "tavix-llm/streaming.h"
#include "tavix_llm_testing/fake_provider.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;

const std::size_t events = qlmr::bench::bench_size<std::size_t>(10'000, 100);
const int rounds = qlmr::bench::bench_size(5, 1);

// What one read of the stream saw: when each event was written and when it arrived.
struct Timeline {
    std::vector<Clock::time_point> written = std::vector<Clock::time_point>(events);
    std::vector<Clock::time_point> received = std::vector<Clock::time_point>(events);
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> stalls{0};  // writes that waited a whole second for the previous event

    void arrived() {
        const std::size_t i = count.load(std::memory_order_relaxed);
        if (i < events) received[i] = Clock::now();
        count.store(i + 1, std::memory_order_release);
    }
};

ScriptedResponse paced_stream(Timeline& t) {
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < events; ++i) payloads.push_back(fmt::format(R"({{"i":{},"text":"token"}})", i));
    ScriptedResponse r = FakeProvider::sse(payloads);
    r.before_piece = [&t](std::size_t i) {
        const auto give_up = Clock::now() + std::chrono::seconds(1);
        while (t.count.load(std::memory_order_acquire) < i) {
            if (Clock::now() > give_up) {
                ++t.stalls;
                break;
            }
        }
        t.written[i] = Clock::now();
    };
    return r;
}

struct Figures {
    double median_us = 0;
    double mean_us = 0;
    double p99_us = 0;
    std::size_t stalls = 0;
};

Figures figures(Timeline& t) {
    std::vector<double> us;
    for (std::size_t i = 0; i < std::min(events, t.count.load()); ++i) {
        us.push_back(std::chrono::duration<double, std::micro>(t.received[i] - t.written[i]).count());
    }
    std::ranges::sort(us);
    Figures f;
    if (us.empty()) return f;
    f.median_us = us[us.size() / 2];
    double sum = 0;
    for (double v : us) sum += v;
    f.mean_us = sum / static_cast<double>(us.size());
    f.p99_us = us[us.size() * 99 / 100];
    f.stalls = t.stalls;
    return f;
}

// ---- the floor: libcurl alone, counting complete events ----

struct BareRead {
    Timeline* timeline;
    std::string pending;
};

std::size_t bare_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& read = *static_cast<BareRead*>(user);
    read.pending.append(data, size * count);
    std::size_t at = 0;
    for (auto end = read.pending.find("\n\n"); end != std::string::npos; end = read.pending.find("\n\n", at)) {
        read.timeline->arrived();
        at = end + 2;
    }
    read.pending.erase(0, at);
    return size * count;
}

Figures bare_round(FakeProvider& fake) {
    Timeline t;
    fake.script("POST", "/v1/stream", {paced_stream(t)});
    BareRead read{&t, {}};
    CURL* h = curl_easy_init();
    const std::string url = fake.base_url() + "/v1/stream";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &bare_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &read);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    return figures(t);
}

// ---- ours: the streaming skeleton every wire format runs ----

class TimingSink : public tavix::llm::EventSink {
public:
    explicit TimingSink(Timeline& t) : t_(t) {}
    std::expected<void, tavix::llm::ToolError> on_event(tavix::llm::StreamEvent event) override {
        if (std::holds_alternative<tavix::llm::event::Text>(event)) t_.arrived();
        return {};
    }

private:
    Timeline& t_;
};

Figures our_round(FakeProvider& fake) {
    Timeline t;
    fake.script("POST", "/v1/stream", {paced_stream(t)});
    TimingSink sink(t);
    tavix::llm::HttpRequest request = tavix::llm::post_request(fake.base_url() + "/v1/stream");
    tavix::llm::json_body(request, tavix::llm::Json::object());
    // The parser's own cost is the wire format's; this one only hands the data on.
    auto parse = [](std::string_view data) {
        return std::vector<tavix::llm::StreamItem>{tavix::llm::item::Text{std::string(data)}};
    };
    auto result = tavix::llm::run_stream_request(tavix::llm::build_http_settings(), request, "bench", parse, sink);
    if (!result) fmt::print("our read failed: {}\n", result.error().text);
    return figures(t);
}

double median_of(std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    FakeProvider fake;
    std::vector<double> ours_median, bare_median, ours_mean, bare_mean, ours_p99, bare_p99;
    std::size_t stalls = 0;
    (void)bare_round(fake);  // warm-up
    (void)our_round(fake);
    for (int round = 0; round < rounds; ++round) {
        const Figures bare = bare_round(fake);
        const Figures ours = our_round(fake);
        bare_median.push_back(bare.median_us);
        ours_median.push_back(ours.median_us);
        bare_mean.push_back(bare.mean_us);
        ours_mean.push_back(ours.mean_us);
        bare_p99.push_back(bare.p99_us);
        ours_p99.push_back(ours.p99_us);
        stalls += ours.stalls;
    }
    const double om = median_of(ours_median), bm = median_of(bare_median);
    const double oa = median_of(ours_mean), ba = median_of(bare_mean);
    const double op = median_of(ours_p99), bp = median_of(bare_p99);
    fmt::print("streaming latency, write of an event's last byte to its arrival ({} events, median of {} rounds)\n",
               events, rounds);
    fmt::print("  {:<8} {:>10} {:>10} {:>10}\n", "", "median", "mean", "p99");
    fmt::print("  {:<8} {:>8.1f}us {:>8.1f}us {:>8.1f}us\n", "ours", om, oa, op);
    fmt::print("  {:<8} {:>8.1f}us {:>8.1f}us {:>8.1f}us\n", "libcurl", bm, ba, bp);
    fmt::print("\nours as a multiple of bare libcurl (goal: within 1.5x)\n");
    fmt::print("  median {:.2f}x, mean {:.2f}x, p99 {:.2f}x\n", om / bm, oa / ba, op / bp);
    fmt::print("  events held back until later bytes arrived: {}\n", stalls == 0 ? "none" : fmt::format("{}", stalls));
    curl_global_cleanup();
    return 0;
}
