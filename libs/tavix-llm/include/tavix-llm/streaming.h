// The streamed call every wire format shares: read a server-sent-events body line by line,
// hand each data text to the provider's parser, and turn the items into events for the sink
// (`stream_sse`, `stream_items`, `ToolAccum`). The provider supplies the request and the
// parser; `run_stream_request` drives everything after the content check.
//
// One call runs on one thread; nothing here is shared between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cancellation.h"
#include "tavix-llm/http.h"
#include "tavix-llm/stream.h"
#include "tavix-protocol/untrusted_json.h"

namespace tavix::llm {

// Bounds on what one reply may carry, far above what 8,192 output tokens can be; passing one
// ends the call with its text.
inline constexpr std::size_t max_stream_bytes = std::size_t{8} << 20;
inline constexpr std::size_t max_sse_line_bytes = std::size_t{1} << 20;
inline constexpr std::string_view stream_too_large_text = "the model's reply is larger than 8 MiB";
inline constexpr std::string_view line_too_long_text = "a line of the model's reply is longer than 1 MiB";
inline constexpr std::string_view reply_too_deep_text = "the model's reply nests its JSON deeper than 256 levels";

// One data text (already trimmed, without "data:") into zero or more items. Text that is not
// JSON gives none.
using DataParser = std::function<std::vector<StreamItem>(std::string_view data)>;

// The next body bytes, none at the end.
using BodyReader = std::function<std::expected<std::optional<std::string>, ToolError>()>;

// The tool calls of one reply still being assembled, by index.
class ToolAccum {
public:
    struct Pending {
        std::string id;
        std::string name;
        std::optional<Json> meta;
        std::string arguments;
        protocol::JsonDepthScanner depth = {};
    };

    void start(item::ToolCallStart start);  // replaces a call already under that index
    // Dropped when no call is under the index. False once the call's arguments nest too deep.
    [[nodiscard]] bool append(const item::ToolCallDelta& delta);
    // The finished call under that index, taken out; none when there is none.
    [[nodiscard]] std::optional<ToolUse> finish(std::uint32_t index);
    // Every call still open, taken out.
    [[nodiscard]] std::vector<ToolUse> drain();

private:
    std::map<std::uint32_t, Pending> pending_;
};

// Trimmed empty text → {}; not JSON, or nested too deep → null; else the parsed value.
[[nodiscard]] Json parse_tool_arguments(std::string_view text);

// What one call remembers while its body streams.
struct StreamState {
    ToolAccum tools;
    // The last Stop item's reason, unless one said the output limit cut the answer or the model
    // refused it: that stays, whatever came after.
    item::Stop stop = {};
    bool stopped = false;  // a Stop item came
    bool ended = false;    // an End item came
};

// A reply whose body ended before the provider marked it whole.
inline constexpr std::string_view cut_off_text = "the provider's answer was cut off";
// A reply that went on after the provider had marked it whole: what is the answer is unclear.
inline constexpr std::string_view after_end_text = "the provider sent more of the answer after marking it finished";

// What a wire format says of its body beyond the data lines.
struct Framing {
    // Whole only once the parser has yielded End: a body that ends sooner was cut, and fails.
    bool needs_end = false;
    // Whole only once a stop reason came: a body that ends without one was cut, and fails.
    bool needs_stop = false;
    // Lines outside the event framing, up to a blank or a data line (or the body's end, the
    // bytes after the last line feed included), are joined and read as one more data text: a
    // provider that fails mid-stream may write its error as bare JSON over several lines.
    bool reads_bare_json = false;
    // The format whose words a failed status is read in (`read_response_text`).
    std::optional<WireFormat> wire = std::nullopt;
};

// More than this of bare lines is no error object: it is dropped unread.
inline constexpr std::size_t bare_json_limit = 64 * 1024;

// Delivers each item's event, in order, each accepted before the next; an Error item, tool
// arguments nested too deep, text or a tool call after an End item, or a failing sink end it.
[[nodiscard]] std::expected<void, ToolError> stream_items(std::vector<StreamItem> items, StreamState& state,
                                                          EventSink& sink);

// Cuts a body into lines and yields each "data:" line's text, trimmed. Bytes after the last
// line feed stay until more arrive; at the body's end they are read as a last line.
class SseLines {
public:
    explicit SseLines(bool reads_bare_json = false) : reads_bare_json_(reads_bare_json) {}

    // False, with nothing more taken, once a line is longer than `max_sse_line_bytes`.
    [[nodiscard]] bool feed(std::string_view chunk, std::vector<std::string>& data_texts);
    // At the end of the body: the bare lines still gathered, as one text, then the last line's
    // data when it has no line feed after it.
    void finish(std::vector<std::string>& data_texts);

private:
    void gather(std::string_view line);
    void flush(std::vector<std::string>& data_texts);

    bool reads_bare_json_;
    std::string buffer_;
    std::string bare_;
    bool bare_overflowed_ = false;
};

// Reads the body to its end: for each chunk, every complete line is parsed, then the items are
// delivered, then the next chunk is read. At a clean end of the body its last line is read
// too, line feed or not; then the open tool calls and one Finished. With `framing.needs_end`,
// a body that ends before an End item fails with cut_off_text, and with `framing.needs_stop`
// one that ends before any Stop item.
// A body beyond `max_stream_bytes`, a line beyond `max_sse_line_bytes` or a data text nested
// beyond `protocol::max_json_depth` fails the call.
[[nodiscard]] std::expected<void, ToolError> stream_sse(const BodyReader& next_chunk, const DataParser& parse,
                                                        EventSink& sink, Framing framing = {});

// Sends the provider's request with retries; a failed status ends with read_response_text
// under `label`; a success streams through `parse` into `sink`. The caller has run the content
// check before building `request`.
[[nodiscard]] std::expected<void, ToolError> run_stream_request(const HttpSettings& settings, HttpRequest request,
                                                                std::string_view label, const DataParser& parse,
                                                                EventSink& sink,
                                                                const runtime::CancellationToken& cancel = {},
                                                                Framing framing = {});

}  // namespace tavix::llm
