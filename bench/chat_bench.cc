// Chat first-token latency through the whole chain: the "send_chat_message" request line
// written to quillmere-headless, the user turn recorded, the prompt assembled from 30 extracted
// documents of 50 pages each in scope, the request to the loopback fake provider, and the
// first "chat-token" line read back from the program's output. 100 turns, one after another
// in one thread of one matter; each figure is reported minus the fake's fixed reply delay,
// which it waits before its first byte. The goal: a median under 20 ms. Beside it, the floor:
// libcurl alone posting the program's last request to the same fake.
#include <curl/curl.h>
#include <fmt/format.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "headless_process.h"
#include "jsonio/value.h"
#include "jsonio/writer.h"
#include "pdf_fixtures.h"
#include "tavix_llm_testing/fake_provider.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;
using qlmr::testing::HeadlessProcess;
using tavix::llm::testing::FakeProvider;

const int documents = qlmr::bench::bench_size(30, 2);
const int pages = qlmr::bench::bench_size(50, 2);
const int turns = qlmr::bench::bench_size(100, 2);
constexpr auto reply_delay = std::chrono::milliseconds(50);

std::string json_string(std::string_view text) {
    jsonio::Writer w;
    w.string(text);
    return w.take();
}

std::string ok_text(const qlmr::testing::Reply& reply, std::string_view what) {
    if (!reply.ok) throw std::runtime_error(fmt::format("{} failed: {}", what, reply.error));
    auto value = jsonio::parse(reply.json);
    return value && value->kind() == jsonio::Value::Kind::String ? value->text() : reply.json;
}

// A contract of numbered clauses, about 2,400 characters of text a page.
std::string contract(int number) {
    std::vector<extraction::testing::PdfPage> drawn(static_cast<std::size_t>(pages));
    int clause = 0;
    for (std::size_t page = 0; page < drawn.size(); ++page) {
        double y = 60;
        for (int line = 0; line < 34; ++line, y += 21) {
            drawn[page].lines.push_back(
                {72, y,
                 fmt::format("{}.{} The tenant of lease {} shall keep the premises in good repair.", page + 1, ++clause,
                             number),
                 10, false});
        }
    }
    return extraction::testing::cairo_pdf(drawn);
}

struct TempDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() / fmt::format("qlmr-chat-bench-{}", getpid());
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The floor: libcurl alone posting the very request the program last sent to the same fake,
// timed from the call to the answer's first byte, minus the same delay.
struct FirstByte {
    Clock::time_point at{};
};

std::size_t first_byte(char*, std::size_t size, std::size_t count, void* user) {
    auto& seen = *static_cast<FirstByte*>(user);
    if (seen.at == Clock::time_point{}) seen.at = Clock::now();
    return size * count;
}

double bare_post_ms(const std::string& url, const tavix::llm::testing::RecordedRequest& request) {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        if (name == "Host" || name == "Content-Length" || name == "Accept" || name == "Expect") continue;
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    headers = curl_slist_append(headers, "Expect:");
    FirstByte seen;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &first_byte);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &seen);
    const auto sent = Clock::now();
    const CURLcode done = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (done != CURLE_OK || seen.at == Clock::time_point{}) throw std::runtime_error("the bare post failed");
    return ms(seen.at - sent) - ms(reply_delay);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int run() {
    // The fake provider answers from this process: its reading of each 3.4 MiB request reuses
    // freed memory as the program's own buffers do, rather than paying a page fault per page
    // of every request, which is not the program's cost.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    TempDir dir;
    const auto data = dir.path / "data";
    const auto folder = dir.path / "folder";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < documents; ++i) {
        const std::string bytes = contract(i);
        std::FILE* out = std::fopen((folder / fmt::format("Lease {:02}.pdf", i)).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }

    FakeProvider fake;
    fake.set_reply_delay(reply_delay);
    fake.keep_last_body_only();
    fake.script("POST", "/v1/messages",
                {FakeProvider::sse({
                    R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})",
                    R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Repairs fall "}})",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"to the tenant."}})",
                    R"({"type":"content_block_stop","index":0})",
                    R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}})",
                    R"({"type":"message_stop"})",
                })});
    HeadlessProcess app(data, {"TAVIX_ANTHROPIC_BASE_URL=" + fake.base_url() + "/v1", "ANTHROPIC_API_KEY=sk-bench",
                               "QUILLMERE_LOG=error"});
    const std::string matter = ok_text(
        app.call(
            "create_matter",
            R"({"new":{"title":"Estate leases","client":"Harbour Foods Ltd","governingLaw":"GB-EW","jurisdictions":["GB-EW"]}})"),
        "create_matter");
    ok_text(app.call("trust_matter_directory",
                     fmt::format(R"({{"matterId":"{}","path":{}}})", matter, json_string(folder.string()))),
            "trust_matter_directory");
    for (int i = 0; i < documents; ++i) {
        const std::string document =
            ok_text(app.call("attach_document",
                             fmt::format(R"({{"matterId":"{}","sourcePath":"Lease {:02}.pdf"}})", matter, i)),
                    "attach_document");
        ok_text(app.call("extract_document", fmt::format(R"({{"documentId":"{}"}})", document)), "extract_document");
    }
    ok_text(app.call("set_role_selection",
                     R"({"role":"conversation","selection":{"provider":"anthropic","model":"claude-bench"}})"),
            "set_role_selection");

    std::vector<double> latencies;
    // The fake's model has no window the program knows, and the full-size request is past the
    // size it asks about first: the benchmark measures a provider that takes the request, so it
    // sends anyway, at every size alike.
    const std::string args =
        fmt::format(R"({{"matterId":"{}","content":"Who repairs the premises?","sendAnyway":true}})", matter);
    for (int turn = 0; turn < turns; ++turn) {
        const std::size_t from = app.events().size();
        const auto sent = Clock::now();
        const int id = app.send("send_chat_message", args);
        const auto arrived = app.wait_for_event_or_answer("chat-token", matter, id, from);
        if (arrived == HeadlessProcess::Arrival::Answer) {
            // The turn answers with its message's id before it streams, a refusal with its text.
            (void)ok_text(*app.answer(id), "send_chat_message");
            if (!app.wait_for_event("chat-token", matter, from)) throw std::runtime_error("no chat-token arrived");
        } else if (arrived == HeadlessProcess::Arrival::Nothing) {
            throw std::runtime_error("no chat-token arrived");
        }
        latencies.push_back(ms(Clock::now() - sent) - ms(reply_delay));
        const auto answered = app.answer(id);
        if (!answered) throw std::runtime_error("send_chat_message never answered");
        const std::string message = ok_text(*answered, "send_chat_message");
        const auto ended = app.wait_for_one_of({"chat-completed", "chat-failed"}, message, from);
        if (!ended) throw std::runtime_error("the turn never completed");
        if (!app.events()[*ended].starts_with(R"({"event":"chat-completed")")) {
            throw std::runtime_error("the turn failed: " + app.events()[*ended]);
        }
    }
    const auto requests = fake.requests();
    const std::size_t body = requests.empty() ? 0 : requests.back().body.size();
    const std::uint64_t resident_kib = app.status_kib("VmRSS");
    const std::uint64_t peak_kib = app.status_kib("VmHWM");
    std::vector<double> floor;
    for (int i = 0; i < 30 && !requests.empty(); ++i) {
        floor.push_back(bare_post_ms(fake.base_url() + "/v1/messages", requests.back()));
    }
    if (app.wait_exit() != 0) std::fprintf(stderr, "quillmere-headless did not end cleanly\n");

    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
        return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
    };
    std::printf(
        "chat first token, %d turns, %d documents of %d pages in scope (request body %.1f MiB), "
        "minus the fake's %lld ms delay:\n",
        turns, documents, pages, static_cast<double>(body) / (1024.0 * 1024.0),
        static_cast<long long>(reply_delay.count()));
    std::printf("  median %.2f ms, p90 %.2f ms, min %.2f ms, max %.2f ms; first turn %.2f ms, last turn %.2f ms\n",
                at(0.5), at(0.9), sorted.front(), sorted.back(), latencies.front(), latencies.back());
    if (!floor.empty()) {
        std::printf("  bare libcurl posting the same request to the same fake: median %.2f ms (ours %.1fx that)\n",
                    median(floor), at(0.5) / median(floor));
    }
    std::printf("  the program's resident size after the turns: %.1f MiB (peak %.1f MiB)\n",
                static_cast<double>(resident_kib) / 1024.0, static_cast<double>(peak_kib) / 1024.0);
    std::printf("  goal: median under 20 ms — %s\n", at(0.5) < 20.0 ? "met" : "NOT met");
    return 0;
}

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chat_bench: %s\n", e.what());
        return 1;
    }
}
