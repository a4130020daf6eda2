/*
 * Answers HTTP requests on the loopback interface from scripts set by a test, and keeps what it
 * was asked. Each request goes through Impl::answer, which records it and picks its response under
 * the mutex, then waits and writes the pieces with the mutex free, so that answers can overlap.
 * The methods that set scripts, delays and faults, or read the records, take the same mutex and
 * may be called while requests run. Static helpers build common responses, and BaseUrlOverride
 * sets a provider's base URL in the environment for as long as it lives.
 */
#include "tavix_llm_testing/fake_provider.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "loopback_server.h"
#include "tavix-llm/request.h"

namespace tavix::llm::testing {

// Returns a copy of the first match; a header sent twice shows only its first value here.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_header_name(key, name)) return value;
    }
    return std::nullopt;
}

struct FakeProvider::Impl {
    // Guards the routes, the records, the counters and the fault draws. It is not recursive, so
    // code that holds it must not call InFlight::release or a public method that locks.
    mutable std::mutex mutex;
    // Notified once a request is recorded and counted; hold and wait_for_requests both wait on it.
    mutable std::condition_variable arrived;
    struct Answers {
        std::vector<ScriptedResponse> responses;
        std::size_t next = 0;

        // Repeats the last response once the list is used up: with two responses, four requests
        // get the first, then the second three times. An empty list gives nothing, which answer
        // turns into a 404.
        std::optional<ScriptedResponse> take() {
            if (responses.empty()) return std::nullopt;
            return responses[std::min(next++, responses.size() - 1)];
        }
    };
    struct Route {
        // Used when no label is found in the request's body.
        Answers own;
        std::vector<std::pair<std::string, Answers>> labelled;  // in the order first scripted
    };
    std::map<std::pair<std::string, std::string>, Route> routes;
    std::vector<RecordedRequest> requests;
    std::chrono::milliseconds reply_delay{0};
    std::size_t in_flight = 0;
    std::size_t max_in_flight = 0;
    // Zero holds nothing back, as no peak is below it.
    std::size_t hold_until_in_flight = 0;
    FaultMix faults;
    std::mt19937_64 fault_draws;
    FaultCounts injected;
    bool keep_last_body_only = false;
    std::string spare_body;  // a dropped body's memory, for the next request to be read into
    // Last, so that it stops before what its handler uses goes.
    std::unique_ptr<LoopbackServer> server;

    // Puts a drawn fault in place of `script`, under the lock; names it, or "" for none.
    std::string draw_fault(ScriptedResponse& script) {
        // The three shares are laid end to end on the range from 0 to 1. With 0.1, 0.2 and 0.3, a
        // draw of 0.05 gives a 429, 0.25 a 500, 0.5 a cut, and anything from 0.6 up leaves the
        // script alone.
        const double total = faults.too_many_requests + faults.server_error + faults.cut;
        if (total <= 0) return {};
        const double draw = std::uniform_real_distribution<double>(0, 1)(fault_draws);
        if (draw < faults.too_many_requests) {
            ++injected.too_many_requests;
            script = json(429, R"({"type":"error","error":{"type":"rate_limit_error","message":"rate limited"}})");
            script.headers.emplace_back("Retry-After", "0");
            return "429";
        }
        if (draw < faults.too_many_requests + faults.server_error) {
            ++injected.server_error;
            script = json(500, R"({"type":"error","error":{"type":"api_error","message":"internal error"}})");
            return "500";
        }
        if (draw >= total) return {};
        ++injected.cut;
        std::size_t size = 0;
        for (const Piece& piece : script.body) size += piece.bytes.size();
        // At most size - 1, so that a cut body lacks at least its last byte. With pieces of 5 and
        // 4 bytes and a keep of 7, the first stays whole and the second is trimmed to 2.
        std::size_t keep = size == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, size - 1)(fault_draws);
        std::vector<Piece> kept;
        for (Piece& piece : script.body) {
            if (keep == 0) break;
            if (piece.bytes.size() > keep) piece.bytes.resize(keep);
            keep -= piece.bytes.size();
            kept.push_back(std::move(piece));
        }
        script.body = std::move(kept);
        script.cut = true;
        // Otherwise answer would go on counting the request as in flight after its last kept
        // piece.
        script.hang = false;
        return "cut";
    }

    // Waits `d`, or less when the server stops. The last step sleeps only what is left, so that
    // a delay a benchmark subtracts is not overshot.
    static void pause(std::chrono::milliseconds d, const ChunkedWriter& out) {
        using std::chrono::steady_clock;
        // The end is fixed once, so time lost in one sleep is not added to the next. A wait of 12
        // ms is slept as about 5, 5 and 2, with a look at the server between them.
        const auto until = steady_clock::now() + d;
        for (auto now = steady_clock::now(); !out.stopping() && now < until; now = steady_clock::now()) {
            std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, std::chrono::milliseconds(5)));
        }
    }

    // Until enough requests were in flight together, the server stops or a minute passes.
    void hold(const ChunkedWriter& out) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::unique_lock lock(mutex);
        // Compares the peak and not the present count, so once enough requests have met, later
        // ones pass at once even when the others are gone.
        while (max_in_flight < hold_until_in_flight && !out.stopping() && std::chrono::steady_clock::now() < give_up) {
            // The short wait is there because a stopping server or a new count does not notify.
            arrived.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    std::string take_spare_body() {
        std::lock_guard lock(mutex);
        // Leaves an empty string behind, so one buffer is not handed to two requests.
        return std::exchange(spare_body, {});
    }

    // A request counts as in flight until released, or until its answer ends however it ends.
    struct InFlight {
        Impl& impl;
        bool counted = true;

        // Only the first call lowers the count, so answer can release early and the destructor
        // still covers each early return. Takes the mutex, so the caller must not hold it.
        void release() {
            if (!std::exchange(counted, false)) return;
            std::lock_guard lock(impl.mutex);
            --impl.in_flight;
        }
        ~InFlight() { release(); }
    };

    void answer(ServedRequest& req, ChunkedWriter& out) {
        RecordedRequest record{std::move(req.method),
                               std::move(req.path),
                               std::move(req.query),
                               std::move(req.headers),
                               std::move(req.body),
                               0,
                               {}};
        std::optional<ScriptedResponse> chosen;
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(mutex);
            // Counts this request too, so one that arrives alone records 1.
            record.in_flight = ++in_flight;
            max_in_flight = std::max(max_in_flight, in_flight);
            delay = reply_delay;
            if (auto it = routes.find({record.method, record.path}); it != routes.end()) {
                Route& route = it->second;
                // A label matches anywhere in the body, and the first one scripted wins when
                // several do. A matching label with no responses ends in the 404 and does not fall
                // back to the route's own answers.
                const auto labelled = std::ranges::find_if(route.labelled, [&](const auto& entry) {
                    return record.body.find(entry.first) != std::string::npos;
                });
                chosen = labelled != route.labelled.end() ? labelled->second.take() : route.own.take();
            }
            if (!chosen) {
                chosen =
                    json(404, R"({"error":{"message":"no script for )" + record.method + " " + record.path + R"("}})");
            }
            // Runs after the 404 is chosen, so a request without a script can draw a fault as
            // well.
            record.fault = draw_fault(*chosen);
            // Must come before the push, while back() is still the previous request. Only its body
            // goes; the rest of that record stays.
            if (keep_last_body_only && !requests.empty()) spare_body = std::exchange(requests.back().body, {});
            requests.push_back(std::move(record));
        }
        arrived.notify_all();
        hold(out);
        // The request stops counting as in flight just before its last piece is written: a client
        // may end its call on what that piece holds (a stream's final event) before the body's
        // end follows, and its next request must not be counted beside this one.
        InFlight counted{*this};

        const ScriptedResponse script = std::move(*chosen);
        pause(delay + script.head_delay, out);
        // Sends interim 102 answers until one can no longer be written, and no final status
        // follows.
        if (script.processing_for_ever) {
            while (out.interim(102)) pause(std::chrono::milliseconds(50), out);
            return;
        }
        HeaderList headers = script.headers;
        if (std::ranges::none_of(headers, [](const auto& h) { return same_header_name(h.first, "Content-Type"); })) {
            headers.emplace_back("Content-Type", "text/plain");
        }
        if (out.stopping() || !out.head(script.status, headers)) return;
        for (std::size_t i = 0; i < script.body.size(); ++i) {
            pause(script.body[i].delay, out);
            if (out.stopping()) return;
            // Runs with the mutex free, after the piece's delay and before its bytes are written.
            if (script.before_piece) script.before_piece(i);
            if (i + 1 == script.body.size() && !script.hang) counted.release();
            if (!out.piece(script.body[i].bytes)) return;
        }
        // Leaves without out.end(), so the client sees the body stop short of its end.
        if (script.cut) return;
        if (script.hang) return out.wait_until_gone();
        // Needed for an answer with no pieces, where the loop above did not release; otherwise it
        // does nothing.
        counted.release();
        (void)out.end();
    }
};

FakeProvider::FakeProvider() : FakeProvider(0) {}

FakeProvider::FakeProvider(int port) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    // The callbacks keep a reference to Impl, which stays at one address on the heap even though
    // the unique_ptr to it is a member.
    s.server = std::make_unique<LoopbackServer>(
        port, [&s](ServedRequest& req, ChunkedWriter& out) { s.answer(req, out); },
        [&s] { return s.take_spare_body(); });
}

FakeProvider::~FakeProvider() { impl_->server->stop(); }

std::string FakeProvider::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->server->port()); }

int FakeProvider::port() const { return impl_->server->port(); }

void FakeProvider::script(std::string method, std::string path, std::vector<ScriptedResponse> responses) {
    std::lock_guard lock(impl_->mutex);
    // A new script starts again at its first response and leaves the route's labelled answers in
    // place.
    impl_->routes[{std::move(method), std::move(path)}].own = Impl::Answers{std::move(responses), 0};
}

void FakeProvider::script_for(std::string method, std::string path, std::string label,
                              std::vector<ScriptedResponse> responses) {
    std::lock_guard lock(impl_->mutex);
    auto& labelled = impl_->routes[{std::move(method), std::move(path)}].labelled;
    Impl::Answers answers{std::move(responses), 0};
    const auto same = std::ranges::find_if(labelled, [&](const auto& entry) { return entry.first == label; });
    if (same != labelled.end()) {
        // The label keeps its place in the search order, and its answers start from the beginning.
        same->second = std::move(answers);
    } else {
        labelled.emplace_back(std::move(label), std::move(answers));
    }
}

void FakeProvider::hold_until_in_flight(std::size_t count) {
    std::lock_guard lock(impl_->mutex);
    impl_->hold_until_in_flight = count;
}

void FakeProvider::set_reply_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->reply_delay = delay;
}

void FakeProvider::keep_last_body_only() {
    std::lock_guard lock(impl_->mutex);
    // Bodies recorded earlier stay, apart from the latest, which goes when the next request
    // arrives.
    impl_->keep_last_body_only = true;
}

void FakeProvider::set_faults(FaultMix mix) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults = mix;
    // The same seed gives the same run of draws, but which request meets which draw depends on the
    // order in which they arrive. The counts of injected faults are not reset.
    impl_->fault_draws.seed(mix.seed);
}

FaultCounts FakeProvider::faults_injected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->injected;
}

std::size_t FakeProvider::max_in_flight() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->max_in_flight;
}

std::vector<RecordedRequest> FakeProvider::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

bool FakeProvider::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Counts requests since the fake was made, not since this call, and a request counts before
    // its answer is written. Returns false when the time runs out first.
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

ScriptedResponse FakeProvider::status(int code, std::string body) {
    ScriptedResponse r{.status = code};
    if (!body.empty()) r.body.push_back(Piece{std::move(body)});
    return r;
}

ScriptedResponse FakeProvider::json(int code, std::string body) {
    ScriptedResponse r = status(code, std::move(body));
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

ScriptedResponse FakeProvider::sse(const std::vector<std::string>& payloads) {
    ScriptedResponse r{.status = 200, .headers = {{"Content-Type", "text/event-stream"}}};
    // Each payload is a piece and an event of its own. A line feed inside a payload would start a
    // line without "data: ".
    for (const std::string& payload : payloads) r.body.push_back(Piece{"data: " + payload + "\n\n"});
    return r;
}

ScriptedResponse FakeProvider::sse_in_pieces(const std::vector<std::string>& payloads, std::size_t piece_size) {
    std::string all;
    for (const std::string& payload : payloads) all += "data: " + payload + "\n\n";
    ScriptedResponse r{.status = 200, .headers = {{"Content-Type", "text/event-stream"}}};
    // A size of 0 would keep the loop below at the same position for ever. With 4, the ten bytes
    // of "data: ab" and its two line feeds go out as 4, 4 and 2.
    piece_size = std::max<std::size_t>(piece_size, 1);
    for (std::size_t at = 0; at < all.size(); at += piece_size) r.body.push_back(Piece{all.substr(at, piece_size)});
    return r;
}

ScriptedResponse FakeProvider::anthropic_text(std::string_view text) {
    return sse({
        R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
            Json(std::string(text)).dump() + "}}",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})",
        R"({"type":"message_stop"})",
    });
}

ScriptedResponse FakeProvider::raw(int code, std::string content_type, std::string body) {
    ScriptedResponse r = status(code, std::move(body));
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

BaseUrlOverride::BaseUrlOverride(std::string_view provider_id, const std::string& url) : variable_("TAVIX_") {
    // A provider id "ab" gives TAVIX_AB_BASE_URL. The cast is needed because toupper is undefined
    // for a negative char.
    for (char c : provider_id) variable_.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    variable_ += "_BASE_URL";
    // Has to be read before setenv replaces the value. The environment belongs to the whole
    // process, so nested overrides of one provider must end in reverse order to restore the first
    // value.
    if (const char* before = std::getenv(variable_.c_str())) previous_ = before;
    setenv(variable_.c_str(), url.c_str(), 1);
}

BaseUrlOverride::~BaseUrlOverride() {
    // A variable that was not set before is removed again and not left empty.
    if (previous_) {
        setenv(variable_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(variable_.c_str());
    }
}

}  // namespace tavix::llm::testing
