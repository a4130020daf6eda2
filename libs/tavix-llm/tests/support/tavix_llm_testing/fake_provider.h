// A fake model provider for tests: a plain-http server on 127.0.0.1 that answers each route
// with scripted responses (status, headers, a body written in chosen pieces with delays, cut
// short or left hanging) and records every request it receives. Point a client at it with
// `base_url()`, or for code that resolves addresses itself with a `BaseUrlOverride`.
//
//   FakeProvider fake;
//   fake.script("POST", "/v1/messages", {FakeProvider::status(503), FakeProvider::sse({R"({"a":1})"})});
//   BaseUrlOverride env("anthropic", fake.base_url() + "/v1");
//   ... run the call ...
//   EXPECT_EQ(fake.requests().size(), 2u);
//
// A run that makes one call per item scripts each item's reply by a text that only its
// request body holds (a document id, a section title, a matter id), may slow every reply
// down by a fixed delay, and reads back how many calls it had open at once:
//
//   fake.script("POST", "/v1/messages", {FakeProvider::sse({error_event})});  // any other request
//   fake.script_for("POST", "/v1/messages", document_id, {FakeProvider::sse({row_reply})});
//   fake.set_reply_delay(std::chrono::milliseconds(200));
//   ... run ...
//   EXPECT_LE(fake.max_in_flight(), 4u);
//
// A long run may have random faults put in place of the scripted answers: each request draws
// from a seeded generator whether it gets a 429, a 500 or its answer cut short at a random byte:
//
//   fake.set_faults({.seed = 7, .too_many_requests = 0.1, .server_error = 0.1, .cut = 0.1});
//   ... run ...
//   const auto injected = fake.faults_injected();  // how many of each
//
// Thread-safe: scripts may change while requests are served.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::llm::testing {

// One write of the body, made after `delay`.
struct Piece {
    std::string bytes;
    std::chrono::milliseconds delay{0};
};

struct ScriptedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::vector<Piece> body = {};
    std::chrono::milliseconds head_delay{0};  // before the head is sent
    bool cut = false;                         // after the pieces, drop the connection without ending the body
    bool hang = false;  // after the pieces, write nothing more until the client leaves or the server stops
    // In place of the whole answer: a "102 Processing" interim head every 50 ms, and never a
    // final one, until the client leaves or the server stops.
    bool processing_for_ever = false;
    // Called on the server's thread just before each piece is written (after its delay), with
    // the piece's index: a test may hold the writer there, or note the time.
    std::function<void(std::size_t)> before_piece = {};
};

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after "?", empty when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Requests being answered when this one arrived, itself included.
    std::size_t in_flight = 0;
    // The fault put in place of its scripted answer: "429", "500", "cut", or empty for none.
    std::string fault = {};

    // The first header of that name, any case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Chances per request, each from 0 to 1 and together at most 1. The draws follow the order in
// which requests arrive, so one seed gives one sequence of faults.
struct FaultMix {
    std::uint64_t seed = 0;
    double too_many_requests = 0;  // a 429 with "Retry-After: 0"
    double server_error = 0;       // a 500
    double cut = 0;                // the scripted answer's head and its body cut at a random byte
};

struct FaultCounts {
    std::size_t too_many_requests = 0;
    std::size_t server_error = 0;
    std::size_t cut = 0;
    friend bool operator==(const FaultCounts&, const FaultCounts&) = default;
};

class FakeProvider {
public:
    // Listening on 127.0.0.1 once constructed: on a free port, or on `port` (fails the test
    // when it is taken). Each connection carries one request.
    FakeProvider();
    explicit FakeProvider(int port);
    ~FakeProvider();
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    // "http://127.0.0.1:{port}", no trailing "/".
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] int port() const;

    // Requests to `method` and `path` (the query ignored) get these responses in order; the
    // last one repeats. Replaces an earlier script of that route. An unscripted route answers
    // 404 with {"error":{"message":"no script for {method} {path}"}}.
    void script(std::string method, std::string path, std::vector<ScriptedResponse> responses);
    // Requests to that route whose body contains `label` get these responses instead, in order,
    // the last repeating. Labels are tried in the order first scripted and the first found in
    // the body wins; a request holding none gets the route's own script. Scripting a label
    // again replaces its responses; `script` leaves the labels alone.
    void script_for(std::string method, std::string path, std::string label, std::vector<ScriptedResponse> responses);
    // Every answer waits this long before its head, on top of its own `head_delay` (0 at first).
    void set_reply_delay(std::chrono::milliseconds delay);
    // Every answer waits, before its delay, until `count` requests have once been in flight at
    // the same time (a minute at most, a guard for a client that never sends that many), so
    // that a test of how many a client sends at once does not rest on its threads' pace.
    void hold_until_in_flight(std::size_t count);
    // From the next request on, every route (none at first).
    void set_faults(FaultMix mix);
    [[nodiscard]] FaultCounts faults_injected() const;

    // From now on a request's body is dropped from its record once the next request arrives: a
    // long run of large requests then neither grows without bound nor makes each body land in
    // fresh memory, which would slow the fake's own reading.
    void keep_last_body_only();

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    // Blocks until `count` requests have arrived or the time is up; true when they have.
    [[nodiscard]] bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // The most requests answered at one moment so far: each counts from its arrival until just
    // before the last piece of its answer is written (or until it is cut or abandoned), so a
    // client that sends its next request only once it has read the previous answer is never
    // counted twice.
    [[nodiscard]] std::size_t max_in_flight() const;

    // Shapes of answer.
    [[nodiscard]] static ScriptedResponse status(int code, std::string body = {});
    [[nodiscard]] static ScriptedResponse json(int code, std::string body);
    // An event stream: one "data: {payload}\n\n" per payload, written as one piece each.
    [[nodiscard]] static ScriptedResponse sse(const std::vector<std::string>& payloads);
    // The same bytes written in pieces of `piece_size` bytes.
    [[nodiscard]] static ScriptedResponse sse_in_pieces(const std::vector<std::string>& payloads,
                                                        std::size_t piece_size);
    // An Anthropic message stream whose one text block is `text`, from its start to its stop.
    [[nodiscard]] static ScriptedResponse anthropic_text(std::string_view text);
    // The body's raw bytes as one piece (for hand-made event streams).
    [[nodiscard]] static ScriptedResponse raw(int code, std::string content_type, std::string body);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Sets "TAVIX_{PROVIDER}_BASE_URL" for its scope and restores what was there before.
class BaseUrlOverride {
public:
    BaseUrlOverride(std::string_view provider_id, const std::string& url);
    ~BaseUrlOverride();
    BaseUrlOverride(const BaseUrlOverride&) = delete;
    BaseUrlOverride& operator=(const BaseUrlOverride&) = delete;

private:
    std::string variable_;
    std::optional<std::string> previous_;
};

}  // namespace tavix::llm::testing
