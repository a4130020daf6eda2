// The reader of a server-sent event stream, as the streamable HTTP transport answers with one:
// bytes go in as they arrive, whole events come out. Lines end with LF, CR or CRLF (also split
// across chunks); "data:" lines of one event are joined with LF; comments, "id:" and "retry:"
// lines and events without data are passed over. One reader per stream, used by one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace infra::mcp {

struct ServerEvent {
    std::string type = "message";
    std::string data;
    friend bool operator==(const ServerEvent&, const ServerEvent&) = default;
};

class EventStreamReader {
public:
    // The events completed by these bytes, in order.
    [[nodiscard]] std::vector<ServerEvent> feed(std::string_view bytes);

private:
    void line(std::string_view text, std::vector<ServerEvent>& out);

    std::string partial_;
    bool after_cr_ = false;  // the last byte was CR: an LF next belongs to that line's end
    std::string type_;
    std::string data_;
    bool has_data_ = false;
};

}  // namespace infra::mcp
