// A client's call against the loopback fake, each event it delivered written as one line so
// that a failure shows what arrived; and a body scripted as an event stream in pieces.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavix-llm/client.h"
#include "tavix-llm/stream.h"
#include "tavix-llm/streaming.h"
#include "tavix_llm_testing/fake_provider.h"

namespace tavix::llm::testing {

// Each event as one line, so that a failure shows what arrived.
inline std::string describe(const StreamEvent& event) {
    const auto n = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    if (const auto* text = std::get_if<event::Text>(&event)) {
        return "text " + std::get<protocol::TextContent>(text->block).text;
    }
    if (const auto* call = std::get_if<event::ToolCall>(&event)) {
        return "tool " + call->call.id + " " + call->call.name + " " + call->call.input.dump() +
               (call->call.meta ? " " + call->call.meta->dump() : "");
    }
    if (const auto* usage = std::get_if<event::Usage>(&event)) {
        const auto& u = usage->usage;
        return "usage " + n(u.input_tokens) + " " + n(u.output_tokens) + " " + n(u.total_tokens) + " " +
               n(u.reasoning_tokens) + " " + n(u.cache_read_tokens) + " " + n(u.cache_creation_tokens);
    }
    const auto& finished = std::get<event::Finished>(event);
    switch (finished.reason) {
        case StopReason::MaxTokens: return "finished max-tokens";
        case StopReason::Refusal:
            return finished.stated.empty() ? "finished refusal" : "finished refusal " + finished.stated;
        case StopReason::Unknown: return "finished unknown " + finished.stated;
        case StopReason::EndTurn: break;
    }
    return "finished end-turn";
}

class Collect final : public EventSink {
public:
    std::expected<void, ToolError> on_event(StreamEvent event) override {
        events.push_back(describe(event));
        return {};
    }
    std::vector<std::string> events;
};

struct Outcome {
    std::expected<void, ToolError> result;
    std::vector<std::string> events;
};

inline Outcome call(const ModelClient& client, ModelRequest request, const std::vector<ToolDefinition>& tools = {}) {
    auto sink = std::make_shared<Collect>();
    auto result = client.start_stream(std::move(request), tools, sink);
    return {std::move(result), sink->events};
}

// The body in pieces of `piece_size` bytes, as a server that flushes often writes it.
inline ScriptedResponse event_stream(const std::string& body, std::size_t piece_size) {
    ScriptedResponse response{200, {{"Content-Type", "text/event-stream"}}};
    for (std::size_t at = 0; at < body.size(); at += piece_size)
        response.body.push_back(Piece{body.substr(at, piece_size)});
    return response;
}

// One body of a wire format and what the call must come to.
struct StreamCase {
    std::string name;
    std::string body;
    std::vector<std::string> events;
    std::optional<std::string> error = std::nullopt;  // none: the call succeeds
};

using ClientAt = std::function<std::shared_ptr<const ModelClient>(const std::string& base_url)>;

// Each body posted back to the client at `path`, whole and in pieces that cut its lines.
inline void expect_streams(const ClientAt& client, const std::string& path, const std::vector<StreamCase>& cases) {
    for (const StreamCase& c : cases) {
        for (const std::size_t piece : {c.body.size(), std::size_t{7}}) {
            FakeProvider fake;
            fake.script("POST", path, {event_stream(c.body, piece)});
            ModelRequest request{"test", {RequestMessage{MessageRole::User, {text_part("hi")}}}};
            const Outcome outcome = call(*client(fake.base_url()), std::move(request));
            EXPECT_EQ(outcome.events, c.events) << c.name;
            if (c.error) {
                EXPECT_FALSE(outcome.result) << c.name;
                if (!outcome.result) {
                    EXPECT_EQ(outcome.result.error().text, *c.error) << c.name;
                }
            } else {
                EXPECT_TRUE(outcome.result) << c.name << ": " << outcome.result.error().text;
            }
        }
    }
}

}  // namespace tavix::llm::testing
