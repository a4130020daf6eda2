/*
 * Runs stream_sse over scripted bodies, with no network, and checks which events come out and how
 * the call ends. A BodyReader hands over the chunks, a parse function turns each data text into
 * stream items, and a RecordingSink keeps the events in order. The first tests use echo, so they
 * show how lines are cut. Later ones return fixed items, whatever the data says, to check tool
 * calls, stops, end markers and errors. The bounds on lines, bodies and nesting come last, and
 * parse_tool_arguments is also checked directly.
 */
#include "tavix-llm/streaming.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavix_llm_testing/recording_sink.h"

namespace tavix::llm {
namespace {

using testing::RecordingSink;

// Every data text becomes one Text item holding it, so the events show what the reader cut.
std::vector<StreamItem> echo(std::string_view data) { return {item::Text{std::string(data)}}; }

// Hands out one chunk per call and then an empty optional, which tells stream_sse that the body
// ended cleanly. The queue sits behind a shared_ptr, so a copied reader goes on from the same
// position instead of starting over. An empty string is still a chunk and not the end.
BodyReader chunks_of(std::vector<std::string> chunks) {
    auto queue = std::make_shared<std::deque<std::string>>(chunks.begin(), chunks.end());
    return [queue]() -> std::expected<std::optional<std::string>, ToolError> {
        if (queue->empty()) return std::optional<std::string>();
        std::string next = std::move(queue->front());
        queue->pop_front();
        return std::optional<std::string>(std::move(next));
    };
}

// Depth 2 gives "[[]]". From depth 1 on the text is valid JSON, so a test that sees it refused has
// met the depth bound and not a syntax error.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Drops every event that is not text, Finished included, so a test that cares how the call ended
// has to look at the sink's events as well.
std::vector<std::string> texts_of(const std::vector<StreamEvent>& events) {
    std::vector<std::string> out;
    for (const StreamEvent& e : events) {
        if (const auto* t = std::get_if<event::Text>(&e)) out.push_back(std::get<protocol::TextContent>(t->block).text);
    }
    return out;
}

// The body mixes both line endings, a comment, fields other than data, spaces around a data line,
// a two-byte character and a last line with no line feed, so that the split below falls inside
// each of them once.
TEST(StreamSseTest, LinesAreCutTheSameWhereverTheChunksSplit) {
    const std::string body =
        ": a comment\n"
        "event: message\n"
        "data: {\"a\":1}\n\n"
        "id: 7\r\n"
        "data:{\"b\":2}\r\n\r\n"
        "retry: 10\n"
        "  data:   spaced  \n"
        "data: caf\xc3\xa9\n"
        "data: tail without a line feed";
    // Spaces before "data:" and around its value are gone, and the last line counts although only
    // the end of the body closes it.
    const std::vector<std::string> expected{"{\"a\":1}", "{\"b\":2}", "spaced", "caf\xc3\xa9",
                                            "tail without a line feed"};
    // Runs up to and including body.size(), so the first and the last round each hand over an
    // empty chunk, which must not be taken for the end of the body. Between them the cut also
    // falls between a carriage return and its line feed, and between the two bytes of the accented
    // letter.
    for (std::size_t at = 0; at <= body.size(); ++at) {
        RecordingSink sink;
        ASSERT_TRUE(stream_sse(chunks_of({body.substr(0, at), body.substr(at)}), echo, sink).has_value());
        EXPECT_EQ(texts_of(sink.events()), expected) << "split at " << at;
        // texts_of leaves Finished out, so the clean end is checked here.
        EXPECT_EQ(sink.events().back(), StreamEvent(event::Finished{StopReason::EndTurn}));
    }
    // With single bytes each line has to be put together over many reads, where the loop above
    // crosses only one chunk border.
    std::vector<std::string> bytes;
    for (char c : body) bytes.emplace_back(1, c);
    RecordingSink sink;
    ASSERT_TRUE(stream_sse(chunks_of(bytes), echo, sink).has_value());
    EXPECT_EQ(texts_of(sink.events()), expected) << "one byte at a time";
}

TEST(StreamSseTest, InvalidUtf8IsReplacedAndDataLinesAreNeverJoined) {
    RecordingSink sink;
    // The literal is broken after \xff because a hex escape takes in every hex digit that follows,
    // and "b" is one.
    ASSERT_TRUE(stream_sse(chunks_of({"data: a\xff"
                                      "b\ndata: c\n"}),
                           echo, sink)
                    .has_value());
    // The bad byte comes out as the three bytes of U+FFFD and the text around it stays. The two
    // data lines have no blank line between them and still give two texts, where the event stream
    // standard would join them into one.
    EXPECT_EQ(texts_of(sink.events()), (std::vector<std::string>{"a\xEF\xBF\xBD"
                                                                 "b",
                                                                 "c"}));
}

TEST(StreamSseTest, BareLinesAreReadAsOneTextOnlyWhereTheFormatAsksAndNeverBeyondTheirBound) {
    // Holds two bare runs: an object spread over two lines, closed by a blank line, and "[tail",
    // closed only by the end of the body. The event, id and comment lines between them belong to
    // neither.
    const std::string body = "event: x\n{\"a\":\n 1}\n\ndata: d\n: note\nid: 3\n[tail";
    RecordingSink plain;
    ASSERT_TRUE(stream_sse(chunks_of({body}), echo, plain).has_value());
    EXPECT_EQ(texts_of(plain.events()), std::vector<std::string>{"d"});

    RecordingSink bare;
    ASSERT_TRUE(stream_sse(chunks_of({body}), echo, bare, Framing{.reads_bare_json = true}).has_value());
    // Bare lines are trimmed and each gets a line feed back, so " 1}" ends up as "1}" on a line of
    // its own. The run is handed over before the data line that follows it, which keeps the order
    // of the body.
    EXPECT_EQ(texts_of(bare.events()), (std::vector<std::string>{"{\"a\":\n1}\n", "d", "[tail\n"}));

    RecordingSink flooded;
    const std::string line(1024, 'x');
    std::string flood;
    // Adds one line more than fit: the x's alone come to (bare_json_limit / 1024 + 1) * 1024
    // bytes, which is above the limit whatever its remainder. The run is then dropped without
    // failing the call, and the data line after it is still read.
    for (std::size_t i = 0; i <= bare_json_limit / line.size(); ++i) flood += line + "\n";
    ASSERT_TRUE(stream_sse(chunks_of({flood + "\ndata: d\n"}), echo, flooded, Framing{.reads_bare_json = true}));
    EXPECT_EQ(texts_of(flooded.events()), std::vector<std::string>{"d"});
}

TEST(StreamSseTest, AFormatThatMarksItsEndFailsABodyThatStopsShortOfIt) {
    // Only the exact text "end" is the marker; any other data is part of the answer.
    auto parse = [](std::string_view data) -> std::vector<StreamItem> {
        if (data == "end") return {item::End{}};
        return {item::Text{std::string(data)}};
    };
    // The end marker may be the body's last line without its line feed, also in a chunk of its own.
    for (const auto& chunks : std::vector<std::vector<std::string>>{
             {"data: a\ndata: end\n"}, {"data: a\ndata: end"}, {"data: a\n", "data: e", "nd"}}) {
        RecordingSink whole;
        ASSERT_TRUE(stream_sse(chunks_of(chunks), parse, whole, Framing{.needs_end = true})) << chunks.back();
        EXPECT_EQ(texts_of(whole.events()), std::vector<std::string>{"a"});
        EXPECT_EQ(whole.events().back(), StreamEvent(event::Finished{StopReason::EndTurn}));
    }

    // The second body does hold the word "end", but on a line without "data:", so it reaches no
    // parser and the answer counts as cut.
    for (const std::string body : {"data: a\n", "data: a\nend"}) {
        RecordingSink cut;
        auto result = stream_sse(chunks_of({body}), parse, cut, Framing{.needs_end = true});
        ASSERT_FALSE(result.has_value()) << body;
        EXPECT_EQ(result.error(), (ToolError{ToolErrorKind::Other, std::string(cut_off_text)}));
        EXPECT_EQ(texts_of(cut.events()), std::vector<std::string>{"a"});
        EXPECT_EQ(cut.events().size(), 1u) << "no Finished for a cut answer";
    }

    // A body that breaks off is no clean end: its last line is not read.
    bool sent = false;
    BodyReader breaks = [&]() -> std::expected<std::optional<std::string>, ToolError> {
        // exchange returns the old value, so the first read passes and hands over the chunk, and
        // the second one fails.
        if (std::exchange(sent, true)) return std::unexpected(ToolError{ToolErrorKind::Other, "connection reset"});
        return std::optional<std::string>("data: a\ndata: end");
    };
    RecordingSink broken;
    auto result = stream_sse(breaks, parse, broken, Framing{.needs_end = true});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "connection reset");
}

TEST(StreamSseTest, ChunksAreDeliveredBeforeTheNextIsRead) {
    // Holds how many events the sink had at each read: none before the first chunk, two after its
    // two lines, three at the read that finds the end. Finished is in no count, because it follows
    // that last read.
    std::vector<std::size_t> seen_when_read;
    RecordingSink sink;
    auto inner = chunks_of({"data: 1\ndata: 2\n", "data: 3\n"});
    BodyReader reader = [&] {
        seen_when_read.push_back(sink.events().size());
        return inner();
    };
    ASSERT_TRUE(stream_sse(reader, echo, sink).has_value());
    EXPECT_EQ(seen_when_read, (std::vector<std::size_t>{0, 2, 3}));
}

TEST(StreamSseTest, ABodyFailureOrAFailingSinkEndsTheCallWithoutFinished) {
    int calls = 0;
    BodyReader breaks = [&]() -> std::expected<std::optional<std::string>, ToolError> {
        // The first read gives a whole line and the next one fails, so there is an event to keep
        // before the failure.
        if (calls++ == 0) return std::optional<std::string>("data: 1\n");
        return std::unexpected(ToolError{ToolErrorKind::Other, "connection reset"});
    };
    RecordingSink broken;
    auto result = stream_sse(breaks, echo, broken);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "connection reset");
    EXPECT_EQ(texts_of(broken.events()), std::vector<std::string>{"1"});
    EXPECT_EQ(broken.events().size(), 1u);

    RecordingSink refusing;
    // Refuses the very first event. The sink's own error has to come back as the result, and the
    // second data line must not be delivered after it.
    refusing.fail_at(0, ToolError{ToolErrorKind::Other, "the window is gone"});
    auto refused = stream_sse(chunks_of({"data: 1\ndata: 2\n"}), echo, refusing);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "the window is gone");
    EXPECT_TRUE(refusing.events().empty());
}

TEST(StreamItemsTest, ToolCallsAreAssembledAndALengthStopAnywhereCutsTheAnswer) {
    const std::vector<StreamItem> items{
        item::ToolCallDelta{"{\"lost\":", 5},  // no call under 5
        item::ToolCallStart{"call-1", "lookup", Json{{"thoughtSignature", "sig"}}, 1},
        item::Text{"thinking"},
        item::ToolCallDelta{"{\"a\":", 1},
        item::Stop{StopReason::MaxTokens},
        item::ToolCallDelta{" 1}", 1},
        item::ToolCallEnd{1},
        item::ToolCallEnd{1},  // already finished
        item::ToolCallStart{"dropped", "old", std::nullopt, 2},
        item::ToolCallStart{"call-2", "open", std::nullopt, 2},  // replaces the call under 2
        item::ToolCallDelta{"not json", 2},
        item::Usage{TokenUsage{.input_tokens = 5}},
        item::Stop{StopReason::Refusal},
    };
    // Returns the whole list for any data, so the single data line below plays all items in order.
    auto parse = [&](std::string_view) { return items; };
    RecordingSink sink;
    ASSERT_TRUE(stream_sse(chunks_of({"data: x\n"}), parse, sink).has_value());
    const std::vector<StreamEvent> expected{
        event::Text{protocol::TextContent{"thinking"}},
        event::ToolCall{ToolUse{"call-1", "lookup", Json{{"a", 1}}, Json{{"thoughtSignature", "sig"}}}},
        event::Usage{TokenUsage{.input_tokens = 5}},
        event::ToolCall{ToolUse{"call-2", "open", Json(nullptr), std::nullopt}},  // still open at the end
        event::Finished{StopReason::MaxTokens},
    };
    // The text comes first because a call is delivered when it ends, not when it starts; its two
    // argument pieces join to {"a": 1}. Arguments that are not JSON give a null input and do not
    // fail the call. The length stop outlasts the refusal that follows it.
    EXPECT_EQ(sink.events(), expected);
}

// How a stream of items ends under a framing.
struct EndCase {
    std::string name;
    std::vector<StreamItem> items;
    std::optional<event::Finished> finished;  // none: the call fails with the test's failure
    // Text events expected before the call ends, counted for cases that succeed and for those that
    // fail.
    std::size_t texts;
    // Applies to each case that names no framing of its own.
    Framing framing = {.needs_end = true};
};

// Each case's items as those of one data line; a case that fails delivers no Finished.
void expect_ends(const std::vector<EndCase>& cases, std::string_view failure) {
    // The ASSERT lines leave this function at the first case they fail, so the cases after it are
    // not run.
    for (const EndCase& c : cases) {
        RecordingSink sink;
        auto result = stream_sse(
            chunks_of({"data: x\n"}), [&](std::string_view) { return c.items; }, sink, c.framing);
        EXPECT_EQ(texts_of(sink.events()).size(), c.texts) << c.name;
        if (c.finished) {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().text;
            EXPECT_EQ(sink.events().back(), StreamEvent(*c.finished)) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), (ToolError{ToolErrorKind::Other, std::string(failure)})) << c.name;
            for (const StreamEvent& e : sink.events()) EXPECT_FALSE(std::holds_alternative<event::Finished>(e));
        }
    }
}

// The first end marker ends the answer: usage may follow it, more of the answer may not. How
// it ended is the last stop's word, unless a stop anywhere says the output limit cut it or the
// model refused.
TEST(StreamItemsTest, TheFirstEndMarkerEndsTheAnswer) {
    const item::Stop length{StopReason::MaxTokens};
    const item::Stop whole{StopReason::EndTurn};
    // Comes out as StopReason::Unknown with the given word kept, as the case for a reason not
    // known here expects.
    const item::Stop other = item::stop_of("OTHER");
    const TokenUsage usage{.output_tokens = 9};
    // In the failing cases what came before the marker stays delivered: "text after the end"
    // counts one text, the "a", and not the "b" that broke the rule.
    expect_ends(
        {
            {"usage after the end",
             {item::Text{"a"}, whole, item::End{}, item::Usage{usage}, item::End{}},
             event::Finished{StopReason::EndTurn},
             1},
            {"a length stop, then an end-turn marker",
             {item::Text{"a"}, length, item::End{}, whole, item::End{}},
             event::Finished{StopReason::MaxTokens},
             1},
            {"an end-turn stop, then a length stop",
             {item::Text{"a"}, whole, item::End{}, length, item::End{}},
             event::Finished{StopReason::MaxTokens},
             1},
            {"a refusal, then an end-turn stop",
             {item::Stop{StopReason::Refusal}, item::End{}, whole, item::End{}},
             event::Finished{StopReason::Refusal},
             0},
            {"a reason not known here",
             {item::Text{"a"}, other, item::End{}},
             event::Finished{StopReason::Unknown, "OTHER"},
             1},
            {"text after the end", {item::Text{"a"}, whole, item::End{}, item::Text{"b"}}, std::nullopt, 1},
            {"a tool call after the end",
             {whole, item::End{}, item::ToolCallStart{"c", "t", std::nullopt, 0}},
             std::nullopt,
             0},
            {"tool arguments after the end",
             {item::ToolCallStart{"c", "t", std::nullopt, 0}, whole, item::End{}, item::ToolCallDelta{"{}", 0}},
             std::nullopt,
             0},
        },
        after_end_text);
}

// A format with no end marker (Gemini) ends its answer with the body: a stop reason may come
// with any chunk, text after one is still the answer's, and only a body without any is cut.
TEST(StreamItemsTest, WithoutAnEndMarkerTheLastStopWinsUnlessOneCutOrRefusedTheAnswer) {
    const item::Stop whole{StopReason::EndTurn};
    const item::Text text{"a"};
    // Asks for a stop but for no end marker, so a stop does not close the answer and a later chunk
    // may still add text.
    const Framing gemini{.needs_stop = true};
    // With no stop both texts are delivered and the call still fails. An unknown reason holds only
    // until a later stop replaces it, unlike a length stop or a refusal. "tool_calls" counts as an
    // ordinary end of turn, with the third field of Finished set.
    expect_ends(
        {
            {"every chunk marked whole", {text, whole, text, whole, text, whole}, event::Finished{}, 3, gemini},
            {"text after the stop", {text, whole, text}, event::Finished{}, 2, gemini},
            {"no stop at all", {text, text}, std::nullopt, 2, gemini},
            {"a length stop, then whole ones",
             {text, item::Stop{StopReason::MaxTokens}, text, whole},
             event::Finished{StopReason::MaxTokens},
             2,
             gemini},
            {"a refusal, then a whole one",
             {item::Stop{StopReason::Refusal}, text, whole},
             event::Finished{StopReason::Refusal},
             1,
             gemini},
            {"a reason not known here, then a whole one",
             {text, item::stop_of("OTHER"), text, whole},
             event::Finished{},
             2,
             gemini},
            {"a whole one, then a reason not known here",
             {text, whole, item::stop_of("OTHER")},
             event::Finished{StopReason::Unknown, "OTHER"},
             1,
             gemini},
            {"a stop to call a tool",
             {item::stop_of("tool_calls")},
             event::Finished{StopReason::EndTurn, "", true},
             0,
             gemini},
            // Chat Completions: "[DONE]" with no finish reason before it.
            {"an end marker but no stop",
             {text, item::End{}},
             std::nullopt,
             1,
             {.needs_end = true, .needs_stop = true}},
        },
        cut_off_text);
}

TEST(StreamItemsTest, AnErrorItemEndsTheCallAfterWhatCameBefore) {
    auto parse = [](std::string_view data) -> std::vector<StreamItem> {
        // The error arrives as data inside a body that is otherwise read normally, not as a failed
        // read.
        if (data == "boom") return {item::Error{"anthropic: overloaded"}};
        return {item::Text{std::string(data)}};
    };
    RecordingSink sink;
    auto result = stream_sse(chunks_of({"data: a\ndata: boom\ndata: b\n"}), parse, sink);
    ASSERT_FALSE(result.has_value());
    // InStream sets this failure apart from those of the other tests, whose expected errors name
    // no CallFailure. The item's text is passed on unchanged.
    EXPECT_EQ(result.error(), (ToolError{ToolErrorKind::Other, "anthropic: overloaded", CallFailure::InStream}));
    EXPECT_EQ(texts_of(sink.events()), std::vector<std::string>{"a"});
    EXPECT_EQ(sink.events().size(), 1u);
}

// No arguments and broken arguments must stay apart: empty or blank text gives an empty object,
// while text that does not parse gives null. Nesting of 256 is still read, and 257 gives null as
// broken text does.
TEST(ToolArgumentsTest, TextBecomesInput) {
    struct Case {
        std::string text;
        Json input;
    };
    for (const auto& [text, input] : std::vector<Case>{
             {"", Json::object()},
             {" \n\t ", Json::object()},
             {"{\"a\": [1, 2]}", Json{{"a", {1, 2}}}},
             {" 3 ", Json(3)},
             {"{\"a\":", Json(nullptr)},
             {nested(256), Json::parse(nested(256))},
             {nested(257), Json(nullptr)},
         }) {
        EXPECT_EQ(parse_tool_arguments(text), input) << text;
    }
}

// What one reply may carry is bounded; passing a bound ends the call with its text, after the
// events that came before it.
TEST(StreamSseTest, AReplyBeyondItsBoundsEndsTheCallWithItsText) {
    // A line of the longest length let through, and one that with its line feed is 1 MiB.
    const std::string longest_line = "data: " + std::string(max_sse_line_bytes - 6, 'x') + "\n";
    // One byte shorter than longest_line: 6 bytes of "data: " and max_sse_line_bytes - 7 of x, so
    // that the line feed brings it to exactly max_sse_line_bytes. Eight of these fill the body
    // bound to the byte.
    const std::string line_of_data = "data: " + std::string(max_sse_line_bytes - 7, 'x') + "\n";
    std::string eight_lines;
    for (int i = 0; i < 8; ++i) eight_lines += line_of_data;
    // Far deeper than the 256 levels let through, and small enough to stay within the bounds on
    // line and body, so that depth is what ends the call.
    const std::string deep_args = nested(100'000);
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        std::string_view error;
        std::size_t texts_before;
    };
    // Each bound is tried at its edge and just past it. The line that is not yet ended has no line
    // feed at all and must fail without waiting for one. When one chunk crosses the body bound,
    // the eight lines that fit are still delivered.
    std::vector<Case> cases{
        {"a line of 1 MiB passes", {"data: a\n", longest_line}, {}, 2},
        {"a longer line", {"data: a\ndata: x" + line_of_data + "data: b\n"}, line_too_long_text, 1},
        {"a longer line not yet ended", {"data: a\n", std::string(max_sse_line_bytes + 1, 'x')}, line_too_long_text, 1},
        {"a body of 8 MiB passes", std::vector<std::string>(8, line_of_data), {}, 8},
        {"a longer body", std::vector<std::string>(9, line_of_data), stream_too_large_text, 8},
        {"a longer body in one chunk", {eight_lines + "data: b\n"}, stream_too_large_text, 8},
        {"data nested 256 deep passes", {"data: " + nested(256) + "\n"}, {}, 1},
        {"data nested deeper", {"data: a\ndata: " + deep_args + "\ndata: b\n"}, reply_too_deep_text, 1},
        {"brackets inside a string do not count", {"data: \"" + std::string(1000, '[') + "\"\n"}, {}, 1},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        auto result = stream_sse(chunks_of(c.chunks), echo, sink);
        EXPECT_EQ(texts_of(sink.events()).size(), c.texts_before) << c.name;
        // An empty error text marks a case that must succeed.
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), (ToolError{ToolErrorKind::Other, std::string(c.error)})) << c.name;
        }
    }

    // Tool arguments that arrive in pieces are judged as they grow.
    const std::vector<StreamItem> items{
        item::ToolCallStart{"call-1", "lookup", std::nullopt, 1},
        item::ToolCallDelta{deep_args.substr(0, 200), 1},
        item::ToolCallDelta{deep_args.substr(200, 100), 1},
    };
    // The first piece opens 200 levels, which is allowed, and the second brings the same call to
    // 300. Neither piece is too deep alone, so the depth has to be carried over from one to the
    // next.
    RecordingSink sink;
    auto result = stream_sse(
        chunks_of({"data: x\n"}), [&](std::string_view) { return items; }, sink);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, reply_too_deep_text);
}

}  // namespace
}  // namespace tavix::llm
