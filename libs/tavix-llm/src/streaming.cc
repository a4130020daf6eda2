/*
 * Reads a streamed model reply chunk by chunk and hands its events to a sink. Bytes are split into
 * lines, lines into data texts, texts into items through the caller's parser, and items either
 * become events at once or change the state shared across chunks. That state holds the half-built
 * tool calls, the stop to report and whether the answer was marked whole. After the body ends, the
 * leftover line is read first, then completeness is checked, then remaining tool calls go out, and
 * the finishing event comes last.
 */
#include "tavix-llm/streaming.h"

#include <utility>

#include "result/try.h"
#include "tavix-llm/client.h"
#include "text.h"
#include "utf8/utf8.h"

namespace tavix::llm {

void ToolAccum::start(item::ToolCallStart start) {
    // Assignment replaces a call still pending under the same index, together with the arguments
    // gathered for it.
    pending_[start.index] = Pending{std::move(start.id), std::move(start.name), std::move(start.meta), {}};
}

bool ToolAccum::append(const item::ToolCallDelta& delta) {
    const auto it = pending_.find(delta.index);
    // A fragment for an index that was never started, or is already finished, is dropped. It
    // returns true because false makes the caller fail the whole reply as nested too deep.
    if (it == pending_.end()) return true;
    it->second.arguments += delta.fragment;
    // Only the new fragment is fed, so the depth tracker has to carry its state from one fragment
    // to the next.
    return it->second.depth.feed(delta.fragment);
}

namespace {

ToolError other(std::string_view text) { return ToolError{ToolErrorKind::Other, std::string(text)}; }

ToolUse to_tool_use(ToolAccum::Pending pending) {
    return ToolUse{std::move(pending.id), std::move(pending.name), parse_tool_arguments(pending.arguments),
                   std::move(pending.meta)};
}

}  // namespace

std::optional<ToolUse> ToolAccum::finish(std::uint32_t index) {
    // Extracting takes the call out of the map, so a repeated end for this index yields nothing
    // and drain() cannot deliver it a second time.
    auto node = pending_.extract(index);
    if (node.empty()) return std::nullopt;
    return to_tool_use(std::move(node.mapped()));
}

std::vector<ToolUse> ToolAccum::drain() {
    std::vector<ToolUse> calls;
    calls.reserve(pending_.size());
    // Moving from the entries leaves them hollow but still present, hence the clear that follows.
    for (auto& [index, pending] : pending_) calls.push_back(to_tool_use(std::move(pending)));
    pending_.clear();
    return calls;
}

// Empty arguments and broken ones stay distinguishable: blank text gives an empty object, as for a
// tool called without arguments, while text cut off as {"a": gives null.
Json parse_tool_arguments(std::string_view text) {
    text = detail::trim(text);
    if (text.empty()) return Json::object();
    auto value = protocol::parse_untrusted_json(text);
    return value ? std::move(*value) : Json(nullptr);
}

namespace {

// An answer cut at the output limit or refused stays so whatever a later chunk says; otherwise
// the last stop names how it ended.
bool is_final(StopReason reason) { return reason == StopReason::MaxTokens || reason == StopReason::Refusal; }

void remember_stop(item::Stop stop, StreamState& state) {
    // A refusal's words come in pieces, each its own stop.
    if (state.stopped && state.stop.reason == StopReason::Refusal && stop.reason == StopReason::Refusal) {
        state.stop.stated += stop.stated;
        return;
    }
    // An EndTurn followed by MaxTokens ends as MaxTokens, but MaxTokens followed by EndTurn stays
    // MaxTokens.
    if (!state.stopped || !is_final(state.stop.reason)) state.stop = std::move(stop);
    state.stopped = true;
}

// Usage may still come once the answer is marked whole; more of the answer may not.
bool is_answer_content(const StreamItem& it) {
    return std::holds_alternative<item::Text>(it) || std::holds_alternative<item::ToolCallStart>(it) ||
           std::holds_alternative<item::ToolCallDelta>(it);
}

}  // namespace

// Items are handled strictly in order, and the first failure returns at once, so events sent
// before it stay delivered and the items after it are dropped.
std::expected<void, ToolError> stream_items(std::vector<StreamItem> items, StreamState& state, EventSink& sink) {
    for (StreamItem& it : items) {
        // Stops and tool-call ends still pass after the end mark, as they add no new content.
        if (state.ended && is_answer_content(it)) return std::unexpected(other(after_end_text));
        if (std::holds_alternative<item::Text>(it) || std::holds_alternative<item::Usage>(it) ||
            std::holds_alternative<item::Error>(it)) {
            QLMR_TRY(event, item_to_event(std::move(it)));
            QLMR_TRY_VOID(sink.on_event(std::move(event)));
        } else if (auto* stop = std::get_if<item::Stop>(&it)) {
            remember_stop(std::move(*stop), state);
        } else if (auto* start = std::get_if<item::ToolCallStart>(&it)) {
            state.tools.start(std::move(*start));
        } else if (auto* delta = std::get_if<item::ToolCallDelta>(&it)) {
            if (!state.tools.append(*delta)) return std::unexpected(other(reply_too_deep_text));
        } else if (auto* end = std::get_if<item::ToolCallEnd>(&it)) {
            // An end with no pending call is ignored, so it sends no event.
            if (auto call = state.tools.finish(end->index))
                QLMR_TRY_VOID(sink.on_event(event::ToolCall{std::move(*call)}));
        } else if (std::holds_alternative<item::End>(it)) {
            state.ended = true;
        }
    }
    return {};
}

// Returns false once a line is over the limit, whether complete or still growing; texts from the
// lines before it are already in data_texts, and the caller must stop feeding.
bool SseLines::feed(std::string_view chunk, std::vector<std::string>& data_texts) {
    // Only the tail after the last line feed is kept between chunks, so this scans each byte once.
    std::size_t scanned = buffer_.size();
    buffer_.append(chunk);
    std::size_t begin = 0;
    std::string line;
    // The first search starts at the new bytes, as the kept tail holds no line feed; later ones
    // start just after the line taken.
    for (std::size_t nl = buffer_.find('\n', scanned); nl != std::string::npos; nl = buffer_.find('\n', begin)) {
        if (nl - begin > max_sse_line_bytes) return false;
        const std::string_view raw = std::string_view(buffer_).substr(begin, nl - begin);
        begin = nl + 1;
        const std::string_view trimmed_raw = detail::trim(raw);
        if (reads_bare_json_) gather(trimmed_raw);
        // A blank line or a data line closes the bare JSON gathered so far. Flushing before the
        // data text is added keeps the texts in order of arrival. For example, the lines "{", "}"
        // and a blank one give a single text of two lines.
        if (reads_bare_json_ && (trimmed_raw.empty() || trimmed_raw.starts_with("data:"))) flush(data_texts);
        if (!trimmed_raw.starts_with("data:")) continue;
        // Invalid UTF-8 is repaired line by line, after splitting, so a character cut between two
        // chunks is whole again by now.
        line = utf8::to_valid(trimmed_raw.substr(5));
        data_texts.emplace_back(detail::trim(line));
    }
    buffer_.erase(0, begin);
    return buffer_.size() <= max_sse_line_bytes;
}

// Must be called once, after the last chunk: it treats the unfinished tail as a full line and
// flushes bare JSON that no blank line closed.
void SseLines::finish(std::vector<std::string>& data_texts) {
    const std::string_view last = detail::trim(buffer_);
    if (reads_bare_json_) {
        gather(last);
        flush(data_texts);
    }
    // A server may close the body right after its last event's line, without the line feed.
    if (last.starts_with("data:")) data_texts.emplace_back(detail::trim(utf8::to_valid(last.substr(5))));
    buffer_.clear();
}

// Blank lines, data lines and the event framing's own fields are never part of bare JSON.
void SseLines::gather(std::string_view line) {
    if (line.empty() || line.starts_with("data:") || line.starts_with(':') || line.starts_with("event:") ||
        line.starts_with("id:") || line.starts_with("retry:"))
        return;
    // Overflow sticks until the next flush, so a later short line cannot be joined to a text with
    // a gap in it. The extra 1 counts the line feed added below.
    if (bare_overflowed_ || bare_.size() + line.size() + 1 > bare_json_limit) {
        bare_overflowed_ = true;
        return;
    }
    bare_ += utf8::to_valid(line);
    bare_ += '\n';
}

void SseLines::flush(std::vector<std::string>& data_texts) {
    // An overflowed text is dropped whole rather than passed on in part, and the reset lets the
    // next one start afresh.
    if (!bare_.empty() && !bare_overflowed_) data_texts.push_back(std::move(bare_));
    bare_.clear();
    bare_overflowed_ = false;
}

namespace {

// Every text parsed in order, then delivered; a text nested too deep stops the parsing there,
// and the call fails once what came before it is delivered.
std::expected<void, ToolError> parse_and_deliver(const std::vector<std::string>& texts, const DataParser& parse,
                                                 StreamState& state, EventSink& sink) {
    std::vector<StreamItem> items;
    bool too_deep = false;
    for (const std::string& text : texts) {
        // Depth is measured on the raw text before parsing, so the parser is never given one that
        // is too deep.
        too_deep = !protocol::json_nesting_within(text);
        if (too_deep) break;
        for (StreamItem& it : parse(text)) items.push_back(std::move(it));
    }
    QLMR_TRY_VOID(stream_items(std::move(items), state, sink));
    if (too_deep) return std::unexpected(other(reply_too_deep_text));
    return {};
}

}  // namespace

// An empty optional from next_chunk means the body has ended; an error from it ends the call
// without the finishing event.
std::expected<void, ToolError> stream_sse(const BodyReader& next_chunk, const DataParser& parse, EventSink& sink,
                                          Framing framing) {
    StreamState state;
    SseLines lines(framing.reads_bare_json);
    std::vector<std::string> texts;
    std::size_t received = 0;
    while (true) {
        QLMR_TRY(chunk, next_chunk());
        texts.clear();
        if (!chunk) {
            lines.finish(texts);
            QLMR_TRY_VOID(parse_and_deliver(texts, parse, state, sink));
            break;
        }
        // What came before a bound is delivered before the call fails, so that where the body
        // was cut into chunks changes nothing.
        const std::size_t room = max_stream_bytes - received;
        const bool too_large = chunk->size() > room;
        const std::string_view taken = std::string_view(*chunk).substr(0, room);
        received += taken.size();
        const bool lines_fit = lines.feed(taken, texts);
        QLMR_TRY_VOID(parse_and_deliver(texts, parse, state, sink));
        if (!lines_fit) return std::unexpected(other(line_too_long_text));
        if (too_large) return std::unexpected(other(stream_too_large_text));
    }
    // Checked before the pending tool calls go out, so a call whose arguments were cut off with
    // the stream is not delivered.
    if ((framing.needs_end && !state.ended) || (framing.needs_stop && !state.stopped)) {
        return std::unexpected(other(cut_off_text));
    }
    // Covers calls that were started but got no end item of their own.
    for (ToolUse& call : state.tools.drain()) QLMR_TRY_VOID(sink.on_event(event::ToolCall{std::move(call)}));
    return sink.on_event(event::Finished{state.stop.reason, std::move(state.stop.stated), state.stop.tool_use});
}

namespace {

// A cancelled call delivers nothing more, not even the rest of the chunk already read.
class CancellableSink final : public EventSink {
public:
    CancellableSink(EventSink& inner, const runtime::CancellationToken& cancel) : inner_(inner), cancel_(cancel) {}

    std::expected<void, ToolError> on_event(StreamEvent event) override {
        // The token is read anew for every event, so a cancellation takes hold between two events
        // of one chunk.
        if (cancel_.is_cancelled())
            return std::unexpected(ToolError{ToolErrorKind::Other, std::string(cancelled_text)});
        return inner_.on_event(std::move(event));
    }

private:
    EventSink& inner_;
    const runtime::CancellationToken& cancel_;
};

}  // namespace

std::expected<void, ToolError> run_stream_request(const HttpSettings& settings, HttpRequest request,
                                                  std::string_view label, const DataParser& parse, EventSink& sink,
                                                  const runtime::CancellationToken& cancel, Framing framing) {
    // Retries cover the sending only; once the body is being read, a failure goes straight to the
    // caller. Waits are reported to the caller's own sink, not through the guard.
    QLMR_TRY(response, send_with_retry(
                           settings, std::move(request), cancel, [&sink](const RetryWait& wait) { sink.on_wait(wait); },
                           sink.retries_busy()));
    if (!response.is_success()) return std::unexpected(read_response_text(response, label, framing.wire));
    CancellableSink guarded(sink, cancel);
    // The reader holds the response by reference, which works because the whole body is consumed
    // before this function returns.
    return stream_sse([&response] { return response.next_chunk(); }, parse, guarded, framing);
}

}  // namespace tavix::llm
