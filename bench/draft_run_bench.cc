// The draft run's wall time through the whole chain (command → prompts → fan-out → loopback
// provider → recorded outcomes → UI events out of quillmere-headless): a draft of 12 sections
// whose every reply takes 200 ms. With four requests in flight the floor is ceil(12 / 4)
// rounds of 200 ms; the report gives the median of 7 runs as a multiple of it, and checks that
// every section's started and done events reached the window.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "headless_process.h"
#include "jsonio/value.h"
#include "tavix_llm_testing/fake_provider.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavix::llm::testing::FakeProvider;

// The template argument is spelled out because both literals are int, while the count is compared
// and multiplied as std::size_t.
const std::size_t sections = qlmr::bench::bench_size<std::size_t>(12, 2);
// Used only to work out the floor and print it; it does not configure the program. The concurrency
// actually seen is reported separately from the fake provider.
constexpr std::size_t in_flight = 4;
constexpr std::chrono::milliseconds reply_delay{200};
// Measured runs only; the loop in main adds one more to warm up.
const int rounds = qlmr::bench::bench_size(7, 1);

// Unwraps a command's answer, ending the benchmark if the command failed or its JSON does not
// parse. With no key the whole answer is taken as text, as for create_matter; with a key, that
// member's text is taken, as with "id" for create_draft.
std::string value_text(const qlmr::testing::Reply& reply, std::string_view key = {}) {
    if (!reply.ok) {
        fmt::print(stderr, "command failed: {}\n", reply.error);
        std::exit(1);
    }
    auto value = jsonio::parse(reply.json);
    if (!value) std::exit(1);
    if (key.empty()) return value->text();
    return jsonio::first_member(*value, key)->text();
}

// Counts matching lines in everything received so far, so a caller interested in one round must
// compare with a count taken before it. The prefix runs through the closing quote and comma, so an
// event whose name merely begins with this one is not counted.
std::size_t count_events(const qlmr::testing::HeadlessProcess& app, std::string_view name) {
    const std::string prefix = fmt::format(R"({{"event":"{}",)", name);
    return static_cast<std::size_t>(
        std::ranges::count_if(app.events(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

}  // namespace

int main() {
    FakeProvider fake;
    fake.script(
        "POST", "/v1/messages",
        {FakeProvider::sse({
            R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})",
            R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"The section's text."}})",
            R"({"type":"content_block_stop","index":0})",
            R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})",
            R"({"type":"message_stop"})",
        })});
    fake.set_reply_delay(reply_delay);

    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char dir_template[] = "/tmp/qlmr-draft-bench-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) return 1;
    const std::filesystem::path data = dir_template;
    {
        // Lives in an inner block so that it is destroyed before the data folder is removed below.
        // The base URL in its environment sends the Anthropic requests to the fake provider.
        qlmr::testing::HeadlessProcess app(
            data, {"TAVIX_ANTHROPIC_BASE_URL=" + fake.base_url() + "/v1", "ANTHROPIC_API_KEY=sk-bench-drafting"});
        const std::string matter = value_text(app.call(
            "create_matter",
            R"({"new":{"title":"Share sale","client":"Harbour Holdings Ltd","governingLaw":"GB-EW","jurisdictions":["GB-EW"]}})"));
        const std::string draft = value_text(
            app.call("create_draft", fmt::format(R"({{"matterId":"{}","title":"Share purchase agreement"}})", matter)),
            "id");
        for (std::size_t i = 0; i < sections; ++i) {
            (void)value_text(
                app.call("add_section",
                         fmt::format(R"({{"draftId":"{}","title":"Clause {}","brief":"Set out clause {}."}})", draft,
                                     i + 1, i + 1)),
                "id");
        }
        // The drafting role has to be pointed at the provider whose base URL was replaced above
        // before the first run_draft.
        if (const auto chosen =
                app.call("set_role_selection",
                         R"({"role":"drafting","selection":{"provider":"anthropic","model":"claude-drafter"}})");
            !chosen.ok) {
            fmt::print(stderr, "set_role_selection failed: {}\n", chosen.error);
            return 1;
        }

        const std::string args = fmt::format(R"({{"draftId":"{}"}})", draft);
        std::vector<double> ms;
        // The bound is inclusive: with 7 rounds the draft runs 8 times, and only the last 7 are
        // timed into the result.
        for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
            // Event counts carry over from earlier rounds, so this round is complete when the
            // count has grown by the number of sections: in round 2 of 12 sections, from 24 to 36.
            const std::size_t done_before = count_events(app, "draft-section-done");
            const auto start = Clock::now();
            const std::size_t failed_before = count_events(app, "draft-section-failed");
            const auto ran = app.call("run_draft", args);
            if (!ran.ok) {
                fmt::print(stderr, "run_draft failed: {}\n", ran.error);
                return 1;
            }
            // The run answers after its last notification is sent; the window has it once the
            // last done event is out.
            while (count_events(app, "draft-section-done") < done_before + sections &&
                   count_events(app, "draft-section-failed") == failed_before &&
                   Clock::now() - start < std::chrono::seconds(30)) {
                (void)app.call("list_matters");
            }
            // Taken after the wait, so the figure covers delivery of the done events as well as
            // the command's own answer.
            const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (count_events(app, "draft-section-failed") != failed_before) {
                // The count has just grown, so a matching line exists and the iterator can be
                // dereferenced. Any failure ends the benchmark, so the first match belongs to this
                // round.
                const auto failed = std::ranges::find_if(app.events(), [](const std::string& line) {
                    return line.starts_with(R"({"event":"draft-section-failed",)");
                });
                fmt::print(stderr, "a section failed: {}\n", *failed);
                return 1;
            }
            if (round > 0) ms.push_back(took);
        }
        std::ranges::sort(ms);
        // Integer division rounded up: 12 sections give (12 + 3) / 4 = 3 rounds, or 600 ms; the
        // smoke run's 2 sections give 1 round, or 200 ms.
        const double floor_ms =
            static_cast<double>((sections + in_flight - 1) / in_flight) * static_cast<double>(reply_delay.count());
        // Needs the sort above. Seven runs pick index 3, the middle one; a single run picks index
        // 0.
        const double median = ms[ms.size() / 2];
        fmt::print("draft run: {} sections, {} ms per reply, {} runs\n", sections, reply_delay.count(), rounds);
        fmt::print("  wall time median {:.1f} ms, best {:.1f} ms, worst {:.1f} ms\n", median, ms.front(), ms.back());
        fmt::print("  floor ceil({}/{}) x {} ms = {:.0f} ms\n", sections, in_flight, reply_delay.count(), floor_ms);
        fmt::print("  median as a multiple of the floor: {:.3f}x (goal within 1.2x)\n", median / floor_ms);
        // The peak the provider saw, to hold against the assumed four: a lower peak would explain
        // a median well above the floor.
        fmt::print("  most requests in flight: {}\n", fake.max_in_flight());
        // These totals include the warm-up round, hence rounds + 1: 12 sections over 8 runs should
        // show 96 started and 96 done.
        fmt::print("  events out of the driver: {} started, {} done, {} failed (expected {} started and done)\n",
                   count_events(app, "draft-section-started"), count_events(app, "draft-section-done"),
                   count_events(app, "draft-section-failed"), sections * static_cast<std::size_t>(rounds + 1));
    }
    std::filesystem::remove_all(data);
    return 0;
}
