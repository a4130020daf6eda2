/*
 * Checks the text that passes between the page and the shell. parse_invocation() reads what the
 * page sends and accepts it only with the key of this run, page_script() puts that key and the API
 * into the page, and emit_script() turns an event into a line of JavaScript. Reply carries a
 * command's answer back as JSON through a callback and sends it once, whichever copy is used.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "webshell/bridge.h"
#include "webshell/reply.h"

namespace webshell {
namespace {

// 64 hex digits, the same form that new_run_key() produces.
constexpr std::string_view key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ShellBridge, ParsesAnInvocationCarryingTheRunKey) {
    auto parsed = bridge::parse_invocation(
        R"({"key":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","command":"get_matter","args":{"matterId":"x"}})",
        key);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->command, "get_matter");
    ASSERT_EQ(parsed->args.members().size(), 1u);
    EXPECT_EQ(parsed->args.members()[0].key, "matterId");

    // Missing and null arguments both read as an empty object.
    for (std::string_view args : {"", R"(,"args":null)"}) {
        auto empty = bridge::parse_invocation(
            std::string(R"({"key":")") + std::string(key) + R"(","command":"list_matters")" + std::string(args) + "}",
            key);
        ASSERT_TRUE(empty) << args;
        EXPECT_TRUE(empty->args.is_object());
        EXPECT_TRUE(empty->args.members().empty());
    }
}

// The cases run from the outside in: JSON, object, key, command, arguments. A missing, wrong or
// non-string key gives one and the same message. The key that ends in 0 instead of f agrees in its
// first 63 digits, so a comparison of only a part of the key would let it through.
TEST(ShellBridge, RefusesMalformedOrForeignInvocations) {
    const std::string k(key);
    struct Case {
        std::string text;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {"not json", "the invocation is not valid JSON"},
        {R"(["list_matters"])", "the invocation is not a JSON object"},
        {R"({"command":"list_matters"})", "the invocation does not carry this run's key"},
        {R"({"key":"guess","command":"list_matters"})", "the invocation does not carry this run's key"},
        {R"({"key":")" + k.substr(0, 63) + "0" + R"(","command":"list_matters"})",
         "the invocation does not carry this run's key"},
        {R"({"key":42,"command":"list_matters"})", "the invocation does not carry this run's key"},
        {R"({"key":")" + k + R"("})", "the invocation names no command"},
        {R"({"key":")" + k + R"(","command":""})", "the invocation names no command"},
        {R"({"key":")" + k + R"(","command":7})", "the invocation names no command"},
        {R"({"key":")" + k + R"(","command":"x","args":[1]})", "the invocation's arguments are not a JSON object"},
    };
    for (const auto& c : cases) {
        auto parsed = bridge::parse_invocation(c.text, key);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
    // A shell without a key accepts nothing, not even an empty key.
    EXPECT_FALSE(bridge::parse_invocation(R"({"key":"","command":"x"})", ""));
}

TEST(ShellBridge, PageScriptCarriesTheKeyAndTheApi) {
    const std::string script = bridge::page_script(key);
    EXPECT_NE(script.find(std::string("var key = \"") + std::string(key) + "\""), std::string::npos);
    // A placeholder still in the script would mean that the key was not filled in there.
    EXPECT_EQ(script.find("@@KEY@@"), std::string::npos);
    for (std::string_view part : {"window.webkit.messageHandlers.qlmr", "invoke: invoke", "listen: listen",
                                  "unlisten: unlisten", "__emit: emit", "JSON.stringify"}) {
        EXPECT_NE(script.find(part), std::string::npos) << part;
    }
}

// The script does nothing while window.__QLMR__ is not set. The payload is written into it as
// code, so it must be proven to be JSON first; the name needs no such check because it is quoted.
TEST(ShellBridge, EmitScriptInlinesOnlyJsonPayloads) {
    auto script = bridge::emit_script("chat-token", R"({"token":"a\"b"})");
    ASSERT_TRUE(script);
    EXPECT_EQ(*script, R"(window.__QLMR__ && window.__QLMR__.__emit("chat-token", {"token":"a\"b"});)");

    // An event name is written as a string literal, whatever it holds.
    auto odd = bridge::emit_script("x\");alert(1);(\"", "\"matter\"");
    ASSERT_TRUE(odd);
    EXPECT_NE(odd->find(R"("x\");alert(1);(\"")"), std::string::npos);

    // Line and paragraph separators are escaped so the literal stays one expression.
    auto separators = bridge::emit_script("e",
                                          "\"a\xE2\x80\xA8"
                                          "b\xE2\x80\xA9\"");
    // The input literal is split before the b because a hex escape takes in the hex digits that
    // follow it, and b is one.
    ASSERT_TRUE(separators);
    EXPECT_NE(separators->find(R"("a\u2028b\u2029")"), std::string::npos);

    for (std::string_view bad : {"", "alert(1)", R"({"a":1});alert(1);({)", "{\"a\":1} 2"}) {
        // A payload has to be one whole JSON value. The last two begin with a valid object and are
        // refused for what follows it.
        auto refused = bridge::emit_script("e", bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "the event payload is not JSON");
    }
}

// At two digits to a byte, 64 digits stand for 32 bytes. Two random keys of that length are equal
// with negligible probability, so the comparison does not fail by chance.
TEST(ShellBridge, RunKeysAreFreshHex) {
    auto a = bridge::new_run_key();
    auto b = bridge::new_run_key();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

TEST(ShellReply, AnswersOnceAndNeverLeavesThePageWaiting) {
    std::vector<std::string> sent;
    {
        Reply reply([&](std::string json) { sent.push_back(std::move(json)); });
        // Copies share one state: the answer given through the copy turns the later error on the
        // original into a no-op and makes its answered() true.
        Reply copy = reply;
        copy.ok(R"([1,2])");
        reply.error("too late");
        EXPECT_TRUE(reply.answered());
    }
    {
        Reply reply([&](std::string json) { sent.push_back(std::move(json)); });
        reply.error("bad \"path\"\n");
    }
    {
        // Dropped by a handler that never answered.
        Reply reply([&](std::string json) { sent.push_back(std::move(json)); });
        EXPECT_FALSE(reply.answered());
    }
    // Exactly three messages, one for each scope. "too late" is not among them, and a Reply that
    // had answered sent nothing more when it was destroyed.
    EXPECT_EQ(sent, (std::vector<std::string>{R"({"ok":[1,2]})", R"({"error":"bad \"path\"\n"})",
                                              R"({"error":"the command ended without an answer"})"}));
}

}  // namespace
}  // namespace webshell
