// A comparison table run through quillmere-headless: 40 documents by 5 columns against the
// loopback fake provider, every reply held 200 ms. The floor is the model's own time with four
// calls in flight, ceil(40 / 4) x 200 ms; the figure is the run's wall time (from the request
// to its answer) as a multiple of it. Each run must also bring every cell's started and done
// event to the driver's output, which stands in for the window.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "headless_process.h"
#include "jsonio/value.h"
#include "jsonio/writer.h"
#include "support/document_fixtures.h"
#include "tavix_llm_testing/fake_provider.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;
using qlmr::testing::HeadlessProcess;
using tavix::llm::testing::FakeProvider;

// Documents times columns gives the cells of one round. The scripted reply, the request count
// awaited per round and the expected event total all follow from these two.
const std::size_t documents = qlmr::bench::bench_size<std::size_t>(40, 2);
const std::size_t columns = qlmr::bench::bench_size<std::size_t>(5, 1);
// Used only for the floor and the printed text. It isn't passed to the driver, so changing it
// moves the floor without changing how many calls run at once.
constexpr std::size_t in_flight = 4;
// The provider's hold, the floor and the recording figure all use this one value, so they stay in
// step when it changes.
constexpr auto reply_delay = std::chrono::milliseconds(200);
const int rounds = qlmr::bench::bench_size(3, 1);

// The result carries its own quotes and escapes, so callers put it into a JSON template without
// quotes around the placeholder.
std::string json_string(std::string_view text) {
    jsonio::Writer w;
    w.string(text);
    return w.take();
}

// The answer's value, or the process is stopped with its error.
jsonio::Value ok(HeadlessProcess& app, std::string_view command, const std::string& args) {
    const auto reply = app.call(command, args);
    if (!reply.ok) {
        fmt::print(stderr, "{} failed: {}\n", command, reply.error);
        std::exit(1);
    }
    // An answer that is not valid JSON does not stop the run here; it becomes a default Value.
    return jsonio::parse(reply.json).value_or(jsonio::Value());
}

// A missing key gives an empty string, the same as a key whose text is empty.
std::string member(const jsonio::Value& object, std::string_view key) {
    const auto* found = jsonio::first_member(object, key);
    return found != nullptr ? found->text() : std::string();
}

std::size_t cell_events(const HeadlessProcess& app, std::string_view name) {
    // The match is on raw text, so it depends on the driver writing no space after the colon. The
    // closing quote keeps a longer event name with the same beginning from being counted.
    const std::string tag = fmt::format(R"("event":"{}")", name);
    return static_cast<std::size_t>(
        std::ranges::count_if(app.events(), [&](const std::string& e) { return e.find(tag) != std::string::npos; }));
}

std::string listed(const std::vector<double>& values) {
    std::string out;
    // The separator is left out while the output is still empty: 2.1 and 2.25 give "2.100 s, 2.250
    // s".
    for (double v : values) out += fmt::format("{}{:.3f} s", out.empty() ? "" : ", ", v);
    return out;
}

}  // namespace

int main() {
    const auto root = std::filesystem::temp_directory_path() / fmt::format("qlmr-table-run-bench-{}", getpid());
    const auto folder = root / "folder";
    std::filesystem::create_directories(folder);

    FakeProvider fake;
    std::vector<double> seconds, marking, recording;
    // Declared outside the block below because the report reads them after the driver object is
    // gone.
    std::size_t expected = 0;
    std::size_t started = 0, done = 0, failed = 0;
    {
        // The driver lives only in this block, so it is destroyed before its data directory is
        // removed, and before the provider whose address it was given.
        HeadlessProcess app(root / "data", {"TAVIX_ANTHROPIC_BASE_URL=" + fake.base_url() + "/v1",
                                            "ANTHROPIC_API_KEY=sk-bench-table-run"});
        // This command answers with the id itself as a string, while create_table and add_column
        // answer with an object that has an "id" member.
        const std::string matter = ok(app, "create_matter",
                                      R"({"new":{"title":"Portfolio","client":"Harbour Foods Ltd",)"
                                      R"("governingLaw":"GB-EW","jurisdictions":["GB-EW"]}})")
                                       .text();
        (void)ok(app, "trust_matter_directory",
                 fmt::format(R"({{"matterId":"{}","path":{}}})", matter, json_string(folder.string())));
        for (std::size_t d = 0; d < documents; ++d) {
            const std::string file = fmt::format("Lease-{:02}.docx", d);
            qlmr::testing::write_bytes(folder / file,
                                       qlmr::testing::make_docx({fmt::format("Lease {} of Unit {}.", d, d),
                                                                 "The term is five years from the start date.",
                                                                 "The rent is payable quarterly in advance."}));
            // Only the bare file name is sent as the source path; the file itself lies in the
            // folder named to trust_matter_directory above.
            const std::string id = ok(app, "attach_document",
                                      fmt::format(R"({{"matterId":"{}","sourcePath":{}}})", matter, json_string(file)))
                                       .text();
            (void)ok(app, "extract_document", fmt::format(R"({{"documentId":"{}"}})", id));
        }
        const std::string table =
            member(ok(app, "create_table", fmt::format(R"({{"matterId":"{}","name":"Leases"}})", matter)), "id");
        std::string reply;
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string column =
                member(ok(app, "add_column",
                          fmt::format(R"({{"tableId":"{}","name":"Question {}","prompt":"What does clause {} say?",)"
                                      R"("format":"text"}})",
                                      table, c, c)),
                       "id");
            // One line per column, id and answer parted by a tab, so a single reply answers a
            // document's whole row. The ids exist only once the columns are added, which is why
            // the provider is scripted after this loop.
            reply += fmt::format("{}\tanswer {}\n", column, c);
        }
        (void)ok(app, "set_role_selection",
                 R"({"role":"extraction","selection":{"provider":"anthropic","model":"claude-extractor"}})");
        fake.script("POST", "/v1/messages",
                    {FakeProvider::sse({
                        R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})",
                        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                            json_string(reply) + "}}",
                        R"({"type":"content_block_stop","index":0})",
                        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}})",
                        R"({"type":"message_stop"})",
                    })});
        fake.set_reply_delay(reply_delay);

        for (int round = 0; round < rounds; ++round) {
            // When the round's first and last calls reach the provider: before the first, the
            // cells are marked; after the last has been answered, the outcomes are recorded.
            const std::size_t before = fake.requests().size();
            // Written by the watching thread alone and read here only after the join, so they need
            // no lock.
            Clock::time_point first, last;
            // The run_table call blocks until the run is over, so a second thread has to note the
            // arrivals. The counts are relative to the round: with 40 documents and 40 earlier
            // requests it waits for the 41st and the 80th.
            std::thread watch([&] {
                if (fake.wait_for_requests(before + 1, std::chrono::seconds(120))) first = Clock::now();
                if (fake.wait_for_requests(before + documents, std::chrono::seconds(120))) last = Clock::now();
            });
            const auto start = Clock::now();
            (void)ok(app, "run_table", fmt::format(R"({{"tableId":"{}"}})", table));
            // Taken before the join, so waiting for the watcher never counts as run time.
            const auto end = Clock::now();
            watch.join();
            seconds.push_back(std::chrono::duration<double>(end - start).count());
            marking.push_back(std::chrono::duration<double>(first - start).count());
            // The last request's arrival plus the hold is when its reply can leave. With the last
            // call at 1.8 s and the end at 2.05 s, recording took 0.05 s.
            recording.push_back(std::chrono::duration<double>(end - (last + reply_delay)).count());
        }
        // Every round is expected to run all cells again: 3 rounds of 40 by 5 make 600.
        expected = static_cast<std::size_t>(rounds) * documents * columns;
        // The events travel apart from the answers: all are in once the driver has ended.
        if (app.wait_exit() != 0) fmt::print(stderr, "the driver did not end cleanly\n");
        started = cell_events(app, "table-cell-started");
        done = cell_events(app, "table-cell-done");
        failed = cell_events(app, "table-cell-failed");
    }
    std::filesystem::remove_all(root);

    // Sorted as a copy, so the printed list keeps the order of the rounds and still lines up with
    // the marking and recording lists.
    std::vector<double> sorted = seconds;
    std::ranges::sort(sorted);
    const double median = sorted[sorted.size() / 2];
    // The division must stay in integers to round up: (40 + 3) / 4 is 10, times 0.2 s gives 2.0 s.
    // For 2 documents, 5 / 4 is 1, so 0.2 s.
    const double floor = static_cast<double>((documents + in_flight - 1) / in_flight) *
                         std::chrono::duration<double>(reply_delay).count();
    fmt::print("table run: {} documents x {} columns, {} ms per reply, {} calls in flight at most\n", documents,
               columns, reply_delay.count(), in_flight);
    fmt::print("  wall time per run: {} (median {:.3f} s)\n", listed(seconds), median);
    fmt::print("  floor ceil({}/{}) x {} ms: {:.3f} s\n", documents, in_flight, reply_delay.count(), floor);
    fmt::print(
        "  of which, per run: marking every cell before the first call {}, recording the outcomes after the "
        "last reply {}\n",
        listed(marking), listed(recording));
    // Measured at the provider, so it shows whether the run really reached the number the floor
    // assumes.
    fmt::print("  most calls in flight seen by the provider: {}\n", fake.max_in_flight());
    fmt::print("  cell events reaching the driver's output: {} started, {} done, {} failed of {} cells each\n", started,
               done, failed, expected);
    fmt::print("\nwall time as a multiple of the floor (goal: within 1.2x, every event delivered)\n");
    // A median of 2.3 s over a floor of 2.0 s prints 1.15x. Both counts must equal the expected
    // total exactly, or the note is added; the exit status stays 0 either way.
    fmt::print("  table_run_40x5        {:.2f}x{}\n", median / floor,
               started == expected && done == expected ? "" : "  (events lost)");
    return 0;
}
