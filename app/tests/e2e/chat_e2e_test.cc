// A chat turn end to end through the headless driver against a loopback provider: a matter
// with one extracted document, a question, the answer's tokens as events before its
// completion with nothing of the citations block among them, and the thread read back with
// the citation verified; then a stream cut short, which ends the next turn failed. Also a
// request too large for a model of unknown window, asked about before it goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver_support.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "support/document_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tavix_llm_testing/fake_provider.h"

namespace {

using namespace qlmr::testing;
using tavix::llm::testing::FakeProvider;

// The tokens of one message's "chat-token" events, in order, and whether they all came before
// its event `end`.
struct Streamed {
    std::vector<std::string> tokens;
    bool before_end = true;
};

Streamed streamed(const std::vector<std::string>& events, const std::string& message_id, std::string_view end) {
    Streamed out;
    bool ended = false;
    for (const auto& line : events) {
        auto event = jsonio::parse(line);
        if (!event) continue;
        const std::string& name = at(*event, "event").text();
        const jsonio::Value& payload = at(*event, "payload");
        if (name == "chat-token" && at(payload, "messageId").text() == message_id) {
            out.tokens.push_back(at(payload, "token").text());
            out.before_end = out.before_end && !ended;
        } else if (name == end && at(at(payload, "message"), "id").text() == message_id) {
            ended = true;
        }
    }
    return out;
}

TEST(HeadlessChat, AnAnswerStreamsAsTokensAndItsCitationIsVerifiedOnTheThread) {
    ScopedEnv env;
    FakeProvider fake;
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Lease.docx", make_docx({"The tenant shall pay the rent monthly in advance."}));
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-chat"));
    const std::string matter = matter_with_folder(app, folder.path(), "Warehouse lease", "Harbour Foods Ltd");
    const std::string document = attach_and_extract(app, matter, "Lease.docx");
    ASSERT_TRUE(app.call("set_role_selection",
                         R"({"role":"conversation","selection":{"provider":"anthropic","model":"claude-chat"}})")
                    .ok);

    const std::string block = "1\t" + document + "\tthe tenant shall pay the rent monthly\n<<<END CITATIONS>>>";
    fake.script(
        "POST", "/v1/messages",
        {FakeProvider::sse(anthropic_stream({"Rent is due ", "monthly [1].\n<<<CIT", "ATIONS>>>\n", block}, true)), [] {
             auto cut = FakeProvider::sse(anthropic_stream({"Notice is "}, false));
             cut.cut = true;
             return cut;
         }()});
    const std::string args = fmt::format(R"({{"matterId":"{}","content":"When is rent due?"}})", matter);
    const std::string answered = parse_ok(app.call("send_chat_message", args)).text();
    ASSERT_TRUE(app.wait_for_event("chat-completed", answered)) << app.stderr_text();

    const Streamed tokens = streamed(app.events(), answered, "chat-completed");
    EXPECT_EQ(tokens.tokens, (std::vector<std::string>{"Rent is due ", "monthly [1].\n"}));
    EXPECT_TRUE(tokens.before_end);
    const auto requests = model_calls(fake);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_NE(requests[0].body.find("<<<DOCUMENT id=" + document + R"( title=\"Lease.docx\">>>)"), std::string::npos);

    const jsonio::Value thread = parse_ok(app.call("get_chat_thread", fmt::format(R"({{"matterId":"{}"}})", matter)));
    ASSERT_EQ(thread.items().size(), 2U);
    const jsonio::Value& answer = thread.items()[1];
    EXPECT_EQ(at(answer, "id").text(), answered);
    EXPECT_EQ(at(answer, "content").text(), "Rent is due monthly [1].");
    ASSERT_EQ(at(answer, "citations").items().size(), 1U);
    EXPECT_EQ(at(at(answer, "citations").items()[0], "verification").text(), "verified");

    // The next answer's stream is cut: the turn fails with what had arrived.
    const std::string cut = parse_ok(app.call("send_chat_message", args)).text();
    ASSERT_TRUE(app.wait_for_event("chat-failed", cut)) << app.stderr_text();
    EXPECT_EQ(streamed(app.events(), cut, "chat-failed").tokens, (std::vector<std::string>{"Notice is "}));
    const jsonio::Value after = parse_ok(app.call("get_chat_thread", fmt::format(R"({{"matterId":"{}"}})", matter)));
    ASSERT_EQ(after.items().size(), 4U);
    EXPECT_EQ(at(after.items()[3], "status").text(), "failed");
    EXPECT_EQ(at(after.items()[3], "content").text(), "Notice is");
    EXPECT_EQ(at(after.items()[3], "error").text(),
              "the connection to Anthropic broke off before the answer was complete — try again");
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

// A request too large to send unasked to a model whose window is not known fails with the
// question, sending nothing; the same command with "sendAnyway" sends it.
TEST(HeadlessChat, ALargeRequestToAModelOfUnknownWindowGoesOnlyWhenSentAnyway) {
    ScopedEnv env;
    FakeProvider fake;
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Book.docx", make_docx(std::vector<std::string>(9'000, std::string(99, 'w'))));
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-chat"));
    const std::string matter = matter_with_folder(app, folder.path(), "Warehouse lease", "Harbour Foods Ltd");
    (void)attach_and_extract(app, matter, "Book.docx");
    ASSERT_TRUE(app.call("set_role_selection",
                         R"({"role":"conversation","selection":{"provider":"anthropic","model":"claude-chat"}})")
                    .ok);
    fake.script("POST", "/v1/messages", {FakeProvider::sse(anthropic_stream({"Monthly."}, true))});
    const std::string question = fmt::format(R"("matterId":"{}","content":"When is rent due?")", matter);

    const Reply asked = app.call("send_chat_message", "{" + question + "}");
    ASSERT_FALSE(asked.ok);
    EXPECT_TRUE(asked.error.starts_with("about 2")) << asked.error;
    EXPECT_TRUE(asked.error.ends_with(" tokens to claude-chat, whose limit this program does not know — send anyway?"))
        << asked.error;
    for (const auto& request : fake.requests()) EXPECT_NE(request.method, "POST") << request.path;

    const std::string answered =
        parse_ok(app.call("send_chat_message", "{" + question + R"(,"sendAnyway":true})")).text();
    ASSERT_TRUE(app.wait_for_event("chat-completed", answered)) << app.stderr_text();
    const jsonio::Value thread = parse_ok(app.call("get_chat_thread", fmt::format(R"({{"matterId":"{}"}})", matter)));
    EXPECT_EQ(thread.items().size(), 2U);
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
