// One data text of a streamed reply through each provider's parser, and the same bytes as a
// model list through each provider's list parser. Nothing may throw; an error chunk gives one
// Error item, prefixed by its provider; every Gemini call that starts also ends in its chunk;
// the items become events as the stream would deliver them, and every tool call's input and
// every listed model can be written out again as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavix-llm/anthropic.h"
#include "tavix-llm/gemini.h"
#include "tavix-llm/models.h"
#include "tavix-llm/openai.h"
#include "tavix-llm/streaming.h"

#include "check.h"

namespace {

using namespace tavix::llm;

class Recorder final : public EventSink {
public:
    std::expected<void, ToolError> on_event(StreamEvent event) override {
        if (const auto* call = std::get_if<event::ToolCall>(&event)) (void)call->call.input.dump();
        events.push_back(std::move(event));
        return {};
    }
    std::vector<StreamEvent> events;
};

void check_items(const std::vector<StreamItem>& items, std::string_view prefix, bool calls_end_in_chunk) {
    std::set<std::uint32_t> open;
    for (const StreamItem& it : items) {
        if (const auto* error = std::get_if<item::Error>(&it)) {
            FUZZ_CHECK(items.size() == 1 && error->message.starts_with(prefix));
        } else if (const auto* start = std::get_if<item::ToolCallStart>(&it)) {
            open.insert(start->index);
        } else if (const auto* end = std::get_if<item::ToolCallEnd>(&it)) {
            open.erase(end->index);
        }
    }
    if (calls_end_in_chunk) FUZZ_CHECK(open.empty());

    // The sink takes everything, so only an Error item may fail the delivery.
    const bool has_error = items.size() == 1 && std::holds_alternative<item::Error>(items.front());
    StreamState state;
    Recorder sink;
    FUZZ_CHECK(stream_items(items, state, sink).has_value() != has_error);
    for (ToolUse& call : state.tools.drain()) FUZZ_CHECK(sink.on_event(event::ToolCall{std::move(call)}).has_value());
}

void check_models(const std::vector<ListedModel>& models) {
    for (const ListedModel& m : models) {
        Json written = {{"id", m.id}, {"name", m.display_name.value_or("")}};
        (void)written.dump();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_items(parse_anthropic_data(text), "anthropic: ", false);
    check_items(parse_openai_data(text), "openai: ", false);
    check_items(parse_gemini_data(text), "gemini: ", true);

    const auto body = tavix::protocol::parse_untrusted_json(text);
    if (!body) return 0;
    check_models(parse_anthropic_models(*body));
    check_models(parse_openai_models(*body));
    check_models(parse_gemini_models(*body));
    check_models(parse_fireworks_models(*body));
    return 0;
}
