/*
 * Calls the chat and scope changes directly, without an actor, and compares the stored events and
 * rows with exact text. A chat turn is appended to the matter's chat stream first and then
 * projected into chat_messages, while a scope change goes to a separate stream and leaves the read
 * model alone. The tests also pin how the next version is found and what happens when it runs out.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actors/command/chat.h"
#include "support/databases.h"

namespace actors::command {
namespace {

using testing::TempDatabases;

const ids::Uuid matter_id = *ids::Uuid::parse("8f0c2a1e-5b7d-4c3e-9a11-2b3c4d5e6f70");

// The message id follows from the role, so one test can hold one user turn and one assistant turn
// without a clash. A provider is set for the assistant alone, which puts both a null and a filled
// provider into the expected events.
domain::chat::ChatEvent turn(std::string content, domain::ChatRole role) {
    return domain::chat::TurnAppended{
        *ids::Uuid::parse(role == domain::ChatRole::User ? "00000000-0000-4000-8000-000000000001"
                                                         : "00000000-0000-4000-8000-000000000002"),
        role,
        std::move(content),
        domain::ChatStatus::Completed,
        role == domain::ChatRole::User ? std::nullopt : std::optional<std::string>("openai"),
        std::nullopt,
        std::nullopt,
        datetime::Instant::from_civil(2026, 5, 6, 7, 8, 9)};
}

TEST(AppendChatEvent, TurnsGetConsecutiveVersionsThatBecomeTheirSequenceNumbers) {
    TempDatabases db;
    ASSERT_TRUE(
        append_chat_event(db.context, matter_id, turn("What is the notice period?", domain::ChatRole::User), db.log));
    ASSERT_TRUE(append_chat_event(db.context, matter_id, turn("Thirty days.", domain::ChatRole::Assistant), db.log));

    const std::string stream = "chat-" + matter_id.to_string();
    EXPECT_EQ(chat_stream_name(matter_id), stream);
    EXPECT_EQ(
        db.events(stream),
        (std::vector<std::string>{
            R"(0|chat|{"type":"turnAppended","message_id":"00000000-0000-4000-8000-000000000001","role":"user","content":"What is the notice period?","status":"completed","provider":null,"model":null,"error":null,"created_at":"2026-05-06T07:08:09Z","notice":null})",
            R"(1|chat|{"type":"turnAppended","message_id":"00000000-0000-4000-8000-000000000002","role":"assistant","content":"Thirty days.","status":"completed","provider":"openai","model":null,"error":null,"created_at":"2026-05-06T07:08:09Z","notice":null})"}));
    // The seq column repeats the version of the event, 0 and then 1, so reading by seq gives the
    // order of the log.
    EXPECT_EQ(db.rows("SELECT id, matter_id, role, content, seq FROM chat_messages ORDER BY seq"),
              (std::vector<std::string>{
                  fmt::format("00000000-0000-4000-8000-000000000001|{}|\"user\"|What is the notice period?|0",
                              matter_id.to_string()),
                  fmt::format("00000000-0000-4000-8000-000000000002|{}|\"assistant\"|Thirty days.|1",
                              matter_id.to_string())}));
    EXPECT_TRUE(db.logged.empty());
}

TEST(AppendChatEvent, AStreamWhoseIdOnlyStartsWithTheChatStreamDoesNotSetTheVersion) {
    TempDatabases db;
    // The stream of interest is a prefix of this name, so a lookup that matched by prefix would
    // take its version from here.
    const std::string longer = "chat-" + matter_id.to_string() + "-archive";
    db.exhaust_stream(longer);
    // Were the longer stream counted, this append would be refused as overflowed. It succeeds and
    // gets version 0, as the first event of an empty stream does.
    ASSERT_TRUE(append_chat_event(db.context, matter_id, turn("Hello", domain::ChatRole::User), db.log));
    ASSERT_EQ(db.events("chat-" + matter_id.to_string()).size(), 1U);
    EXPECT_TRUE(db.events("chat-" + matter_id.to_string()).front().starts_with("0|chat|"));
}

TEST(AppendChatEvent, AReadModelFailureIsLoggedAndTheTurnStaysDurable) {
    TempDatabases db;
    // Without its table the projection has to fail, while the event log is untouched.
    db.exec("DROP TABLE chat_messages");
    auto done = append_chat_event(db.context, matter_id, turn("Hello", domain::ChatRole::User), db.log);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(db.events("chat-" + matter_id.to_string()).size(), 1U);
    ASSERT_EQ(db.logged.size(), 1U);
    // Checked up to the opening quote of the error, because the rest is the database's own
    // wording.
    EXPECT_TRUE(db.logged[0].starts_with(
        "ERROR actors::command message=\"post-append chat projection apply failed; event is durable, read model will "
        "recover on next rebuild\" matter_id=" +
        matter_id.to_string() + " error=\""))
        << db.logged[0];
}

TEST(SetChatScope, EachChangeIsAppendedAfterTheLastAndTheReadModelIsUntouched) {
    TempDatabases db;
    const auto a = *ids::Uuid::parse("11111111-1111-4111-8111-111111111111");
    const auto b = *ids::Uuid::parse("22222222-2222-4222-8222-222222222222");
    // The larger id goes first, so the expected event shows that the given order is kept and not
    // sorted.
    ASSERT_TRUE(set_chat_scope(db.context, matter_id, {b, a}));
    // An empty scope is a change like the others: it is appended as version 1 with an empty list.
    ASSERT_TRUE(set_chat_scope(db.context, matter_id, {}));
    EXPECT_EQ(
        db.events("scope-" + matter_id.to_string()),
        (std::vector<std::string>{
            R"(0|scope|{"type":"scopeChanged","document_ids":["22222222-2222-4222-8222-222222222222","11111111-1111-4111-8111-111111111111"]})",
            R"(1|scope|{"type":"scopeChanged","document_ids":[]})"}));
    for (const char* table : {"matters", "documents", "chat_messages"}) {
        EXPECT_TRUE(db.rows(fmt::format("SELECT * FROM {}", table)).empty()) << table;
    }
}

TEST(ChatStreams, AnExhaustedStreamRefusesTheAppendNamingIt) {
    struct Case {
        std::string stream;
        std::string kind;
    };
    for (const auto& [stream, kind] : std::initializer_list<Case>{{"chat-" + matter_id.to_string(), "chat"},
                                                                  {"scope-" + matter_id.to_string(), "scope"}}) {
        // Fresh databases for each kind, so the counts below belong to one refusal.
        TempDatabases db;
        db.exhaust_stream(stream);
        auto done = kind == "chat"
                        ? append_chat_event(db.context, matter_id, turn("Hello", domain::ChatRole::User), db.log)
                        : set_chat_scope(db.context, matter_id, {});
        ASSERT_FALSE(done) << kind;
        // The refusal names the kind and the full stream, so the two cases differ in both places.
        EXPECT_EQ(done.error().message, fmt::format("{} stream {} has overflowed u32::MAX", kind, stream));
        // The refused append leaves no event behind, and the exhausted stream itself adds nothing
        // to this count.
        EXPECT_EQ(db.event_count(), 0U) << kind;
        EXPECT_TRUE(db.rows("SELECT * FROM chat_messages").empty()) << kind;
    }
}

}  // namespace
}  // namespace actors::command
