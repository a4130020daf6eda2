/*
 * Splits a server-sent event stream into events: feed cuts bytes into lines and line gathers
 * fields until a blank line ends the event. Unfinished lines and events stay in the members
 * between calls, so chunks may break anywhere.
 */
#include "infra/mcp/event_stream.h"

namespace infra::mcp {

std::vector<ServerEvent> EventStreamReader::feed(std::string_view bytes) {
    std::vector<ServerEvent> out;
    for (const char c : bytes) {
        if (after_cr_) {
            after_cr_ = false;
            // This newline completes a CR LF pair. Counted as a second line end, it would look
            // like a blank line and end the event early.
            if (c == '\n') continue;
        }
        if (c == '\r' || c == '\n') {
            after_cr_ = c == '\r';
            line(partial_, out);
            partial_.clear();
        } else {
            partial_.push_back(c);
        }
    }
    return out;
}

void EventStreamReader::line(std::string_view text, std::vector<ServerEvent>& out) {
    if (text.empty()) {
        // An event without data is dropped, but its type is still cleared so that it cannot leak
        // into the next event.
        if (has_data_ && !data_.empty()) out.push_back(ServerEvent{type_.empty() ? "message" : type_, data_});
        type_.clear();
        data_.clear();
        has_data_ = false;
        return;
    }
    if (text.front() == ':') return;
    const auto colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "data") {
        if (has_data_) data_.push_back('\n');
        data_.append(value);
        has_data_ = true;
    } else if (field == "event") {
        type_ = std::string(value);
    }
}

}  // namespace infra::mcp
