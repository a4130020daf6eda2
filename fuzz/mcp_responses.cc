// What a connector's server sends back, as an event stream cut into chunks (the first byte
// picks the cut) and as one JSON body: the response to our request is looked for in every
// message, its result read as the answer to "initialize", to "tools/list" and to
// "tools/call". Nothing may throw; cutting the stream elsewhere must not change its events;
// every listed tool's description is fenced once, with no marker of its own inside the fence,
// and a rendered result is never empty.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "infra/mcp/answer.h"
#include "infra/mcp/event_stream.h"
#include "infra/mcp/tool.h"

#include "check.h"

namespace {

using namespace infra::mcp;

constexpr std::array<std::string_view, 2> versions = {"2025-06-18", "2024-11-05"};

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

void read_response(const Json& response) {
    auto result = result_of(response);
    if (!result) {
        FUZZ_CHECK(!result.error().empty());
        return;
    }
    (void)chosen_protocol_version(*result, versions);
    const std::string rendered = render_tool_result(*result);
    FUZZ_CHECK(!rendered.empty());
    (void)fence_untrusted(rendered);
    auto records = listed_tool_records(*result);
    if (!records) return;
    for (Json& record : *records) {
        const McpTool tool("docs", std::move(record), nullptr);
        const auto definition = tool.definition();
        FUZZ_CHECK(definition.name.starts_with("docs__"));
        const std::string_view fenced = definition.description;
        FUZZ_CHECK(count(fenced, untrusted_open) == count(fenced, untrusted_close));
        FUZZ_CHECK(count(fenced, untrusted_open) <= 1);
        FUZZ_CHECK(count(fenced, "<<<") == 2 * count(fenced, untrusted_open));
        (void)definition.input_schema.dump();
    }
}

std::vector<ServerEvent> events_of(std::string_view body, std::size_t piece) {
    EventStreamReader reader;
    std::vector<ServerEvent> events;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        for (ServerEvent& e : reader.feed(body.substr(at, piece))) events.push_back(std::move(e));
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::int64_t id = 1;
    const auto ignore = [](const Json& request) { FUZZ_CHECK(request.is_object() && request.contains("method")); };

    const std::vector<ServerEvent> events = events_of(body, body.size() + 1);
    FUZZ_CHECK(events_of(body, 1) == events && events_of(body, 1 + data[0] % 64) == events);
    for (const ServerEvent& event : events) {
        FUZZ_CHECK(!event.data.empty() && !event.type.empty());
        auto response = response_in_event(event, id, ignore);
        if (response && *response) read_response(**response);
    }

    const auto message = parse_server_json(body, "not json");
    if (!message) return 0;
    if (auto response = find_response(*message, id, ignore)) {
        FUZZ_CHECK(response->is_object() && (*response)["id"] == id);
        read_response(*response);
    }
    return 0;
}
