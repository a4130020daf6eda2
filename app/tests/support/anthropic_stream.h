// Anthropic replies for the loopback fake provider to stream, written as the API sends them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "jsonio/writer.h"

namespace qlmr::testing {

// The text as a JSON string, quotes and escapes included.
inline std::string json_string(std::string_view text) {
    jsonio::Writer w;
    w.string(text);
    return w.take();
}

// An Anthropic event stream of one text block in these pieces; a stream that is not `whole`
// stops after its last piece, without the block's and the message's ends.
inline std::vector<std::string> anthropic_stream(const std::vector<std::string>& deltas, bool whole = true) {
    std::vector<std::string> events = {
        R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"};
    for (const auto& delta : deltas) {
        events.push_back(
            fmt::format(R"({{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":{}}}}})",
                        json_string(delta)));
    }
    if (whole) {
        events.push_back(R"({"type":"content_block_stop","index":0})");
        events.push_back(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}})");
        events.push_back(R"({"type":"message_stop"})");
    }
    return events;
}

}  // namespace qlmr::testing
