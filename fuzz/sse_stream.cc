// A streamed reply's body, cut into chunks, through the server-sent-events reader and one
// provider's parser (the first byte picks the provider, the second the chunk sizes). Cutting
// the body elsewhere must not change what the sink receives; a body without an error ends in
// exactly one Finished, after every other event; every text is valid UTF-8 and every tool
// call's input can be written out as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavix-llm/anthropic.h"
#include "tavix-llm/gemini.h"
#include "tavix-llm/openai.h"
#include "tavix-llm/streaming.h"

#include "check.h"

namespace {

using namespace tavix::llm;

class Recorder final : public EventSink {
public:
    std::expected<void, ToolError> on_event(StreamEvent event) override {
        FUZZ_CHECK(!finished);
        if (const auto* text = std::get_if<event::Text>(&event)) {
            const auto* content = std::get_if<tavix::protocol::TextContent>(&text->block);
            FUZZ_CHECK(content != nullptr);
            (void)Json(content->text).dump();  // throws on invalid UTF-8
        } else if (const auto* call = std::get_if<event::ToolCall>(&event)) {
            (void)call->call.input.dump();
        } else if (std::holds_alternative<event::Finished>(event)) {
            finished = true;
        }
        events.push_back(std::move(event));
        return {};
    }
    std::vector<StreamEvent> events;
    bool finished = false;
};

struct Outcome {
    std::vector<StreamEvent> events;
    std::optional<std::string> error;
};

// `sizes` gives the length of each chunk in turn, cycling; 0 stands for the whole rest.
Outcome run(std::string_view body, const DataParser& parse, std::string_view sizes) {
    std::size_t at = 0;
    std::size_t turn = 0;
    const BodyReader next = [&]() -> std::expected<std::optional<std::string>, ToolError> {
        if (at == body.size()) return std::optional<std::string>();
        std::size_t length = sizes.empty() ? 0 : static_cast<unsigned char>(sizes[turn++ % sizes.size()]);
        if (length == 0 || length > body.size() - at) length = body.size() - at;
        std::string chunk(body.substr(at, length));
        at += length;
        return std::optional<std::string>(std::move(chunk));
    };
    Recorder sink;
    auto outcome = stream_sse(next, parse, sink);
    if (outcome) FUZZ_CHECK(sink.finished && std::holds_alternative<event::Finished>(sink.events.back()));
    if (!outcome) FUZZ_CHECK(!sink.finished && !outcome.error().text.empty());
    return {std::move(sink.events), outcome ? std::nullopt : std::optional<std::string>(outcome.error().text)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const DataParser parsers[] = {parse_anthropic_data, parse_openai_data, parse_gemini_data};
    const DataParser& parse = parsers[data[0] % 3];
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

    const Outcome whole = run(body, parse, {});
    const char one = 1;
    const unsigned char given = data[1];
    const Outcome bytewise = run(body, parse, std::string_view(&one, 1));
    const Outcome cut = run(body, parse, std::string_view(reinterpret_cast<const char*>(&given), 1));
    // Items are delivered in stream order up to an error, however the lines arrived.
    FUZZ_CHECK(bytewise.error == whole.error && cut.error == whole.error);
    FUZZ_CHECK(bytewise.events == whole.events && cut.events == whole.events);
    return 0;
}
