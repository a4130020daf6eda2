/*
 * Pins down how a matter's chat event stream becomes the role-tagged messages of a model request.
 * A test appends events to a throwaway store, loads the memory by session id and compares the
 * result as plain strings, so a whole conversation fits in one table row. The table covers
 * dropping, merging and cutting at deletions; the remaining tests cover the spelling of the
 * session id and two kinds of failure, a bad id and an unreadable stream.
 */
#include "actors/memory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <variant>
#include <vector>

#include "domain/chat/chat_events.h"
#include "domain/chat/scope_events.h"
#include "quorvalin/handle.h"
#include "support/databases.h"

namespace actors::memory {
namespace {

using testing::TempDatabases;
using Lines = std::vector<std::string>;
namespace c = domain::chat;
using domain::ChatRole;
using domain::ChatStatus;

// The letters in the id are needed: upper-casing it gives a different string, which the session id
// test relies on.
const ids::Uuid matter = *ids::Uuid::parse("6f1c2a4e-93b1-4c2d-8e5f-0a1b2c3d4e5f");

// Every turn gets the same instant, so the expected order can come only from the position in the
// stream. Assistant turns carry an error text even when Completed, which means the status decides
// whether an answer is kept.
c::ChatEvent turn(ChatRole role, std::string content, ChatStatus status = ChatStatus::Completed) {
    const auto at = datetime::Instant::from_civil(2024, 5, 1, 9, 0, 0);
    if (role == ChatRole::User) {
        return c::TurnAppended{ids::Uuid::new_v4(), role,         std::move(content), status,
                               std::nullopt,        std::nullopt, std::nullopt,       at};
    }
    // Provider, model and error play no part in the memory.
    return c::TurnAppended{ids::Uuid::new_v4(), role, std::move(content), status, "openai", "gpt", "cut off", at};
}

// Stands in for the command actor; its handle counts what reaches it, and loading sends nothing.
struct CountingCommandActor {
    using Message = command::CommandMessage;
    void handle_message(Message) {}
};

ChatMemory memory_over(const TempDatabases& db) {
    return ChatMemory(quorvalin::spawn_actor(CountingCommandActor{}, quorvalin::mailbox_capacity), db.store());
}

// Stamped 10:00 while turns are stamped 9:00, so a turn appended after a deletion still looks
// older by the clock. Cutting the thread by timestamp instead of stream position would lose it.
c::ChatEvent deleted() { return c::ThreadDeleted{datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0)}; }

// One line per message: its role, then its parts in brackets.
Lines describe(const std::vector<tavix::llm::RequestMessage>& messages) {
    Lines out;
    for (const auto& message : messages) {
        std::string line = message.role == tavix::llm::MessageRole::User        ? "user"
                           : message.role == tavix::llm::MessageRole::Assistant ? "assistant"
                                                                                : "other";
        for (const auto& part : message.parts) {
            // A part is a variant that may hold a content block, itself a variant that may hold
            // text, so two lookups are needed. Anything else is printed as "[not text]", which
            // keeps the number of parts visible.
            const auto* block = std::get_if<tavix::protocol::ContentBlock>(&part);
            const auto* text = block != nullptr ? std::get_if<tavix::protocol::TextContent>(block) : nullptr;
            line += "[" + (text != nullptr ? text->text : std::string("not text")) + "]";
        }
        out.push_back(std::move(line));
    }
    return out;
}

TEST(ChatMemory, KeepsAnsweredTurnsAfterTheLastDeletionAndMergesOneRole) {
    const auto user = ChatRole::User;
    const auto assistant = ChatRole::Assistant;
    struct Case {
        const char* name;
        std::vector<c::ChatEvent> events;
        Lines messages;
    };
    // Two user turns in a row are not merged as two answers are: the earlier one is dropped as
    // unanswered. With Term?, Five years, Rent?, a failed answer and Notice?, the last line is
    // therefore user[Notice?] and not user[Rent?][Notice?].
    const std::vector<Case> cases = {
        {"never chatted", {}, {}},
        {"alternating turns stay apart",
         {turn(user, "Term?"), turn(assistant, "Five years"), turn(user, "Rent?")},
         {"user[Term?]", "assistant[Five years]", "user[Rent?]"}},
        {"answers in a row merge in order",
         {turn(user, "Term?"), turn(assistant, "Five years"), turn(assistant, "from signing")},
         {"user[Term?]", "assistant[Five years][from signing]"}},
        {"a question no answer followed is left out, as the thread shows it unanswered",
         {turn(user, "Term?"), turn(user, "And rent?"), turn(assistant, "Ten a month")},
         {"user[And rent?]", "assistant[Ten a month]"}},
        {"a failed answer goes with its question: asked again, the question is sent once",
         {turn(user, "Term?"), turn(assistant, "Fi", ChatStatus::Failed), turn(user, "Term?")},
         {"user[Term?]"}},
        {"an interrupted answer goes with its question too",
         {turn(user, "Term?"), turn(assistant, "Five years"), turn(user, "Rent?"),
          turn(assistant, "", ChatStatus::Failed), turn(user, "Notice?")},
         {"user[Term?]", "assistant[Five years]", "user[Notice?]"}},
        {"a cancelled answer is dropped like a failed one",
         {turn(user, "Term?"), turn(assistant, "Fi", ChatStatus::Cancelled), turn(user, "Term, again?")},
         {"user[Term, again?]"}},
        {"the newest question stays though nothing answers it yet",
         {turn(user, "Term?"), turn(assistant, "Five years"), turn(user, "Rent?")},
         {"user[Term?]", "assistant[Five years]", "user[Rent?]"}},
        {"a failed question is dropped too",
         {turn(user, "Term?", ChatStatus::Failed), turn(assistant, "Five years")},
         {"assistant[Five years]"}},
        {"a deletion as the newest event leaves nothing",
         {turn(user, "Term?"), turn(assistant, "Five years"), deleted()},
         {}},
        {"only the turns after a deletion count",
         {turn(user, "Term?"), deleted(), turn(user, "Rent?"), turn(assistant, "Ten")},
         {"user[Rent?]", "assistant[Ten]"}},
        {"only the turns after the second of two deletions count",
         {turn(user, "One"), deleted(), turn(user, "Two"), deleted(), turn(assistant, "Three")},
         {"assistant[Three]"}},
        {"empty and untrimmed content is kept as it is",
         {turn(user, ""), turn(assistant, "  spaced  ")},
         {"user[]", "assistant[  spaced  ]"}},
    };
    for (const auto& [name, events, messages] : cases) {
        SCOPED_TRACE(name);
        TempDatabases db;
        // With no events the append is skipped and the matter's stream never comes into being, so
        // the first row checks that a missing stream loads as an empty memory and not as an error.
        if (!events.empty()) db.append(c::chat_stream_id(matter), "chat", events);
        // Another matter's thread never leaks in.
        db.append<c::ChatEvent>(c::chat_stream_id(ids::Uuid::new_v4()), "chat", {turn(user, "elsewhere")});

        const auto commands = quorvalin::spawn_actor(CountingCommandActor{}, quorvalin::mailbox_capacity);
        const ChatMemory memory(commands, db.store());
        auto loaded = memory.load_chat_memory(matter.to_string());
        EXPECT_EQ(commands.activity().handled, 0U);
        ASSERT_TRUE(loaded) << message(loaded.error());
        EXPECT_EQ(loaded->session_id, matter.to_string());
        EXPECT_EQ(describe(loaded->messages), messages);
    }
}

TEST(ChatMemory, KeepsTheSessionIdAsGivenAndReadsTheLowerCaseStream) {
    TempDatabases db;
    db.append<c::ChatEvent>(c::chat_stream_id(matter), "chat", {turn(ChatRole::User, "Term?")});
    std::string upper = matter.to_string();
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    auto loaded = memory_over(db).load_chat_memory(upper);
    ASSERT_TRUE(loaded) << message(loaded.error());
    // The id comes back in the caller's spelling, yet the turn stored under the stream id built
    // from matter is found.
    EXPECT_EQ(loaded->session_id, upper);
    EXPECT_EQ(describe(loaded->messages), Lines{"user[Term?]"});
}

TEST(ChatMemory, FailsWithItsOwnWordingAroundTheCause) {
    struct Case {
        std::string session_id;
        std::string error;
    };
    // The third id has an accepted length, 36, so it gets past the length check and fails on its
    // last character: g is not a hex digit, and positions count from 1.
    for (const auto& [session_id, error] : std::initializer_list<Case>{
             {"", "session id is not a matter id: invalid length: expected 32 or 36 characters, found 0"},
             {"matter-1", "session id is not a matter id: invalid length: expected 32 or 36 characters, found 8"},
             {"6f1c2a4e-93b1-4c2d-8e5f-0a1b2c3d4e5g",
              "session id is not a matter id: invalid character at position 36"},
         }) {
        SCOPED_TRACE(session_id);
        TempDatabases db;
        auto loaded = memory_over(db).load_chat_memory(session_id);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(message(loaded.error()), error);
    }
}

TEST(ChatMemory, AStreamThatDoesNotReadFailsWithTheStoresMessage) {
    TempDatabases db;
    // A readable turn comes first, so the test also shows that the load fails as a whole and does
    // not return the part it could decode.
    db.append<c::ChatEvent>(c::chat_stream_id(matter), "chat", {turn(ChatRole::User, "Term?")});
    // An event of another family on the chat stream does not decode as a chat event.
    db.append<c::ScopeEvent>(c::chat_stream_id(matter), "scope", {c::ScopeChanged{{}}});
    // The store's own error is fetched here and compared below, so the test fixes the prefix the
    // memory adds and not the store's wording.
    auto direct = db.store()->read_stream<c::ChatEvent>(c::chat_stream_id(matter), zoret::sql::VersionRange::all());
    ASSERT_FALSE(direct);

    auto loaded = memory_over(db).load_chat_memory(matter.to_string());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(message(loaded.error()), "reading the chat log failed: " + message(direct.error()));
}

}  // namespace
}  // namespace actors::memory
