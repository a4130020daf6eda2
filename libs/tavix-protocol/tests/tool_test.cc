/*
 * Checks the wording of tool errors and the JSON of tool call content and content blocks, mostly
 * through tables of cases run in a loop. Expected JSON is compared as text, so a changed key order
 * or spacing fails as surely as a wrong value. Content blocks are also read back, which ties the
 * writer and the reader together.
 */
#include "tavix-protocol/tool.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace tavix::protocol {
namespace {

TEST(ToolErrorTest, DisplaysEachKind) {
    struct Case {
        ToolErrorKind kind;
        std::string shown;
    };
    // Each row pairs a kind with the prefix it puts before "x"; the last row shows that Other adds
    // none.
    for (const auto& [kind, shown] : std::initializer_list<Case>{
             {ToolErrorKind::NotFound, "not found: x"},
             {ToolErrorKind::InvalidArguments, "invalid tool arguments: x"},
             {ToolErrorKind::Timeout, "timeout: x"},
             {ToolErrorKind::UnsupportedContent, "unsupported content: x"},
             {ToolErrorKind::Other, "x"},
         }) {
        EXPECT_EQ(message(ToolError{kind, "x"}), shown);
    }
}

TEST(ToolCallContentTest, WritesEachKindTaggedByType) {
    struct Case {
        ToolCallContent content;
        std::string json;
    };
    // The first two rows differ only in the old text: unset must give null, and "old" must give
    // the string.
    for (const auto& [content, json] : std::initializer_list<Case>{
             {ToolCallDiff{"a.txt", std::nullopt, "new"},
              R"({"type":"diff","path":"a.txt","oldText":null,"newText":"new"})"},
             {ToolCallDiff{"a.txt", "old", "new"}, R"({"type":"diff","path":"a.txt","oldText":"old","newText":"new"})"},
             {ToolCallTerminal{"t1"}, R"({"type":"terminal","terminalId":"t1"})"},
             {ToolCallBlock{TextContent{"hi"}}, R"({"type":"content","content":{"type":"text","text":"hi"}})"},
         }) {
        auto written = write_tool_call_content(content);
        // Must stop the test on failure, since the next line reads the value.
        ASSERT_TRUE(written.has_value()) << json;
        EXPECT_EQ(*written, json);
    }
    // The byte 0xFF occurs in no well-formed UTF-8, so the path check must refuse this before
    // anything is dumped. The escape ends at the dot, which is not a hex digit.
    auto bad = write_tool_call_content(ToolCallDiff{"a\xff.txt", std::nullopt, "x"});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), (ToolError{ToolErrorKind::Other, "path contains invalid UTF-8 characters"}));
}

// Each row is checked both ways: the block must write exactly this text, and the text must read
// back as an equal block. An optional that is lost, or one that appears from nowhere, therefore
// shows up in one direction or the other.
TEST(ContentBlockTest, JsonFormsReadBackToTheSameBlock) {
    const Annotations notes{std::vector{Audience::User, Audience::Assistant}, 0.5, "2025-01-02T03:04:05Z"};
    // A list holding one pair with a string first is taken by the library as an object, {"k":"v"},
    // not as an array.
    const Json meta = {{"k", "v"}};
    struct Case {
        ContentBlock block;
        std::string json;
    };
    // Only the first row carries annotations and meta. The two links show the optional fields all
    // set and all unset, and the two embedded resources cover text and blob.
    for (const auto& [block, json] : std::initializer_list<Case>{
             {TextContent{"hi", notes, meta},
              R"({"type":"text","text":"hi","annotations":{"audience":["user","assistant"],"priority":0.5,)"
              R"("lastModified":"2025-01-02T03:04:05Z"},"_meta":{"k":"v"}})"},
             {ImageContent{"AAA=", "image/png"}, R"({"type":"image","data":"AAA=","mimeType":"image/png"})"},
             {AudioContent{"AAA=", "audio/wav"}, R"({"type":"audio","data":"AAA=","mimeType":"audio/wav"})"},
             {ResourceLink{"file:///a", "a", "A", "the a", "text/plain", 12},
              R"({"type":"resource_link","uri":"file:///a","name":"a","title":"A","description":"the a",)"
              R"("mimeType":"text/plain","size":12})"},
             {ResourceLink{"file:///a", "a"}, R"({"type":"resource_link","uri":"file:///a","name":"a"})"},
             {EmbeddedResource{TextResourceContents{"file:///t", "text/plain", "body"}},
              R"({"type":"resource","resource":{"uri":"file:///t","mimeType":"text/plain","text":"body"}})"},
             {EmbeddedResource{BlobResourceContents{"file:///b", std::nullopt, "AAA="}},
              R"({"type":"resource","resource":{"uri":"file:///b","blob":"AAA="}})"},
         }) {
        EXPECT_EQ(content_block_json_text(block), json);
        auto back = content_block_from_json(Json::parse(json));
        // The error text is evaluated only when the assertion fails, so it is not touched on a
        // block that was read.
        ASSERT_TRUE(back.has_value()) << json << ": " << back.error();
        EXPECT_EQ(*back, block) << json;
    }
}

// The rows are well-formed JSON of the wrong shape, as Json::parse would throw on anything else
// before the reader ran. Between them they reach each of the reader's four messages; the image row
// fails for its missing "mimeType".
TEST(ContentBlockTest, MalformedBlocksAreRefused) {
    struct Case {
        std::string json;
        std::string error;
    };
    for (const auto& [json, error] : std::initializer_list<Case>{
             {R"([1])", "a content block is not an object"},
             {R"({"type":"video"})", "a content block has an unknown type"},
             {R"({"text":"no type"})", "a content block lacks a required field"},
             {R"({"type":"image","data":"AAA="})", "a content block lacks a required field"},
             {R"({"type":"resource","resource":{"uri":"x"}})", "a resource has neither text nor blob"},
         }) {
        auto read = content_block_from_json(Json::parse(json));
        // Asking a result that holds a block for its error is undefined, so the test has to stop
        // here first.
        ASSERT_FALSE(read.has_value()) << json;
        EXPECT_EQ(read.error(), error) << json;
    }
}

}  // namespace
}  // namespace tavix::protocol
