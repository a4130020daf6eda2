/*
 * Pins the stored JSON form of chat and scope events and how they behave in an event store. The
 * first tests write events, compare the text exactly and read it back, then feed the reader looser
 * input it must accept and input it must refuse with a fixed message. The store tests wrap events
 * in envelopes, append them one at a time to a fresh temporary store under an expected version,
 * and read the stream back in order. The ids and the instant at the top are shared, and the
 * expected strings repeat their values by hand.
 */
#include "domain/chat/chat_events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "domain/chat/scope_events.h"
#include "support/temp_store.h"

namespace domain::chat {
namespace {

// These parses are dereferenced without a check, so each literal must stay a well-formed
// hyphenated UUID.
const ids::Uuid matter = *ids::Uuid::parse_hyphenated("6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f");
const ids::Uuid message_id = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
const ids::Uuid doc_a = *ids::Uuid::parse_hyphenated("11111111-2222-4333-8444-555555555555");
const ids::Uuid doc_b = *ids::Uuid::parse_hyphenated("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
// A whole second, so it is written as 2025-03-04T09:15:02Z with no fraction; the cases about
// fractions build their own instant.
const datetime::Instant at = datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2);

// The initialiser is positional: the three nullopt values are provider, model and error. The
// notice field is not given and is written as null.
TurnAppended lawyer_turn(std::string content) {
    return {message_id,   ChatRole::User, std::move(content), ChatStatus::Completed,
            std::nullopt, std::nullopt,   std::nullopt,       at};
}

TEST(ChatEvents, WriteAndReadBack) {
    struct Case {
        ChatEvent event;
        std::string_view json;
    };
    // Zero nanoseconds give no fraction, 120000000 give .120 and 1000 give .000001. Absent
    // optionals are written as null, not left out. Inside the raw strings \n and \" are the JSON
    // escapes themselves, two characters each, while é and / are expected unescaped.
    for (const auto& c : std::initializer_list<Case>{
             {lawyer_turn("What is the notice period?"),
              R"({"type":"turnAppended","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"user",)"
              R"("content":"What is the notice period?","status":"completed","provider":null,"model":null,)"
              R"("error":null,"created_at":"2025-03-04T09:15:02Z","notice":null})"},
             {TurnAppended{message_id, ChatRole::Assistant, "Thirty days [1].\n\"quoted\" \\ é/", ChatStatus::Completed,
                           "anthropic", "model-x", std::nullopt,
                           datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 120000000)},
              R"({"type":"turnAppended","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"assistant",)"
              R"("content":"Thirty days [1].\n\"quoted\" \\ é/","status":"completed","provider":"anthropic",)"
              R"("model":"model-x","error":null,"created_at":"2025-03-04T09:15:02.120Z","notice":null})"},
             {TurnAppended{message_id, ChatRole::Assistant, "Partial", ChatStatus::Failed, "openai", "m",
                           "the provider timed out", at},
              R"({"type":"turnAppended","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"assistant",)"
              R"("content":"Partial","status":"failed","provider":"openai","model":"m",)"
              R"("error":"the provider timed out","created_at":"2025-03-04T09:15:02Z","notice":null})"},
             // No writer records a cancelled turn, but the form carries one.
             {TurnAppended{message_id, ChatRole::Assistant, "", ChatStatus::Cancelled, std::nullopt, std::nullopt,
                           std::nullopt, at},
              R"({"type":"turnAppended","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"assistant",)"
              R"("content":"","status":"cancelled","provider":null,"model":null,"error":null,)"
              R"("created_at":"2025-03-04T09:15:02Z","notice":null})"},
             {ThreadDeleted{datetime::Instant::from_civil(2025, 12, 31, 23, 59, 59, 1000)},
              R"({"type":"threadDeleted","deleted_at":"2025-12-31T23:59:59.000001Z"})"},
         }) {
        EXPECT_EQ(jsonio::write_json(c.event), c.json);
        // Reads the expected literal and not the text just written, so a mistake shared by writer
        // and reader cannot cancel itself out.
        auto back = jsonio::read_json<ChatEvent>(c.json);
        ASSERT_TRUE(back) << c.json << ": " << message(back.error());
        EXPECT_EQ(*back, c.event) << c.json;
    }
}

TEST(ChatEvents, ReadsTheLooserFormsAsTheSameEvent) {
    struct Case {
        std::string_view json;
        ChatEvent event;
    };
    // 10:15:02+01:00 is the same instant as 09:15:02Z, so the second case must equal the turn that
    // lawyer_turn builds. Names match by exact case, so "Status" is an unknown key and no
    // duplicate of "status". A null model equals a missing one.
    for (const auto& c : std::initializer_list<Case>{
             // A lawyer's turn without the three optional keys.
             {R"({"type":"turnAppended","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"user",)"
              R"("content":"Hi","status":"completed","created_at":"2025-03-04T09:15:02Z"})",
              lawyer_turn("Hi")},
             // Any key order, upper-case UUID, an offset instant, unknown keys and a case-variant key ignored.
             {R"({"created_at":"2025-03-04T10:15:02+01:00","content":"Hi","Status":"x","citations":[],)"
              R"("status":"completed","role":"user","type":"turnAppended",)"
              R"("message_id":"0F8FAD5B-D9CB-469F-A165-70867728950E","model":null})",
              lawyer_turn("Hi")},
             {R"({"deleted_at":"2025-03-04T09:15:02Z","type":"threadDeleted","reason":"matter deleted"})",
              ThreadDeleted{at}},
         }) {
        auto event = jsonio::read_json<ChatEvent>(c.json);
        ASSERT_TRUE(event) << c.json << ": " << message(event.error());
        EXPECT_EQ(*event, c.event) << c.json;
    }
}

TEST(ChatEvents, Refusals) {
    struct Case {
        std::string_view json;
        std::string_view message;
    };
    // The type is judged before the fields: {"type":"TurnAppended"} gives the variant error
    // although its fields are missing too. A repeated key is refused even when both values are
    // equal. The optional provider may be null or absent, but not a number.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"type":"turnAppended","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"user",)"
              R"("content":"Hi","created_at":"2025-03-04T09:15:02Z"})",
              "missing field `status`"},
             {R"({"type":"turnAppended","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"User",)"
              R"("content":"Hi","status":"completed","created_at":"2025-03-04T09:15:02Z"})",
              "unknown variant `User`, expected `user` or `assistant`"},
             {R"({"type":"turnAppended","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"user",)"
              R"("content":"Hi","status":"Completed","created_at":"2025-03-04T09:15:02Z"})",
              "unknown variant `Completed`, expected one of `completed`, `failed`, `cancelled`"},
             {R"({"type":"turnAppended","role":"user","content":"Hi","status":"completed",)"
              R"("created_at":"2025-03-04T09:15:02Z"})",
              "missing field `message_id`"},
             {R"({"type":"turnAppended","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"user",)"
              R"("content":"Hi","content":"Hi","status":"completed","created_at":"2025-03-04T09:15:02Z"})",
              "duplicate field `content`"},
             {R"({"type":"turnAppended","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"user",)"
              R"("content":"Hi","status":"completed","provider":7,"created_at":"2025-03-04T09:15:02Z"})",
              "invalid type: integer `7`, expected a string"},
             {R"({"type":"threadDeleted"})", "missing field `deleted_at`"},
             {R"({"type":"threadDeleted","deleted_at":"yesterday"})",
              R"(invalid value: string "yesterday", expected an RFC 3339 formatted date and time string)"},
             {R"({"type":"TurnAppended"})",
              "unknown variant `TurnAppended`, expected `turnAppended` or `threadDeleted`"},
             {R"({"type":"scopeChanged","document_ids":[]})",
              "unknown variant `scopeChanged`, expected `turnAppended` or `threadDeleted`"},
             {R"([])", "invalid type: sequence, expected internally tagged enum ChatEvent"},
         }) {
        auto event = jsonio::read_json<ChatEvent>(c.json);
        ASSERT_FALSE(event) << c.json;
        EXPECT_EQ(message(event.error()), c.message) << c.json;
    }
}

TEST(ScopeEvents, WriteReadBackAndRefusals) {
    struct Case {
        ScopeEvent event;
        std::string_view json;
    };
    // An empty scope is written as an empty array, which keeps it distinct from a missing key; the
    // refusals below reject the latter.
    for (const auto& c : std::initializer_list<Case>{
             {ScopeChanged{}, R"({"type":"scopeChanged","document_ids":[]})"},
             // Order and repeats are kept.
             {ScopeChanged{{doc_b, doc_a, doc_b}},
              R"({"type":"scopeChanged","document_ids":["aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
              R"("11111111-2222-4333-8444-555555555555","aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"]})"},
         }) {
        EXPECT_EQ(jsonio::write_json(c.event), c.json);
        auto back = jsonio::read_json<ScopeEvent>(c.json);
        ASSERT_TRUE(back) << c.json << ": " << message(back.error());
        EXPECT_EQ(*back, c.event) << c.json;
    }

    struct Refusal {
        std::string_view json;
        std::string_view message;
    };
    // One bad id refuses the whole event, even after a valid one, so a scope is not read with
    // fewer documents than were written.
    for (const auto& c : std::initializer_list<Refusal>{
             {R"({"type":"scopeChanged"})", "missing field `document_ids`"},
             {R"({"type":"scopeChanged","document_ids":["11111111-2222-4333-8444-555555555555","doc-1"]})",
              R"(invalid value: string "doc-1", expected a formatted UUID string)"},
             {R"({"type":"scopeChanged","document_ids":[1]})",
              "invalid type: integer `1`, expected a formatted UUID string"},
             {R"({"type":"turnAppended"})", "unknown variant `turnAppended`, expected `scopeChanged`"},
             {R"({"type":"ScopeChanged","document_ids":[]})",
              "unknown variant `ScopeChanged`, expected `scopeChanged`"},
         }) {
        auto event = jsonio::read_json<ScopeEvent>(c.json);
        ASSERT_FALSE(event) << c.json;
        EXPECT_EQ(message(event.error()), c.message) << c.json;
    }
}

TEST(ChatStore, EnvelopesStreamIdsAndStoredForm) {
    // The prefix keeps a matter's chat and scope in separate streams, although both ids are built
    // from the same UUID.
    EXPECT_EQ(chat_stream_id(matter), "chat-6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f");
    EXPECT_EQ(scope_stream_id(matter), "scope-6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f");

    testing::TempStore store;
    const auto chat = chat_stream_id(matter);
    // One event per append, as the command actor appends them.
    const std::vector<ChatEvent> turns = {lawyer_turn("First"), ThreadDeleted{at}, lawyer_turn("After")};
    for (std::uint32_t i = 0; i < turns.size(); ++i) {
        // The first append demands that the stream not exist; later ones name the number of events
        // already in it. Three turns give no_stream, exact(1), exact(2). Stored versions start at
        // 0, so exact(i) is also the version the new event will get.
        const auto expected = i == 0 ? zoret::ExpectedVersion::no_stream() : zoret::ExpectedVersion::exact(i);
        auto appended = store->append_to_stream(
            chat, expected, std::vector{wrap_chat_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, turns[i])});
        ASSERT_TRUE(appended) << message(appended.error());
    }
    auto read = store->read_stream<ChatEvent>(chat, zoret::sql::VersionRange::all());
    ASSERT_TRUE(read) << message(read.error());
    ASSERT_EQ(read->size(), turns.size());
    for (std::size_t i = 0; i < turns.size(); ++i) {
        // The turn after ThreadDeleted comes back too: a deletion is one more event in the stream
        // and hides nothing on reading.
        EXPECT_EQ((*read)[i].data, turns[i]);
        EXPECT_EQ((*read)[i].name, "chat");
        EXPECT_FALSE((*read)[i].correlation_id || (*read)[i].causation_id || (*read)[i].metadata);
    }

    // A chat event on a scope stream does not read as a scope event: the whole read fails.
    const auto scope = scope_stream_id(matter);
    ASSERT_TRUE(store->append_to_stream(
        scope, zoret::ExpectedVersion::no_stream(),
        std::vector{wrap_scope_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, ScopeChanged{{doc_a}})}));
    // Built by hand because the payload must be a chat turn under the name "scope";
    // wrap_chat_event would name it "chat". exact(1) fits since the scope event before it is
    // version 0.
    ASSERT_TRUE(store->append_to_stream(
        scope, zoret::ExpectedVersion::exact(1),
        std::vector{zoret::NewEvent<ChatEvent>{ids::Uuid::new_v4(), "scope", lawyer_turn("x"), {}, {}, {}}}));
    auto mixed = store->read_stream<ScopeEvent>(scope, zoret::sql::VersionRange::all());
    ASSERT_FALSE(mixed);
    // Searches inside the error instead of comparing it whole, so other words may surround the
    // reader's message.
    EXPECT_NE(message(mixed.error()).find("unknown variant `turnAppended`, expected `scopeChanged`"), std::string::npos)
        << message(mixed.error());
}

TEST(ScopeStore, NoEventsIsNotAnEmptyScopeAndTheNewestChangeIsLast) {
    testing::TempStore store;
    const auto scope = scope_stream_id(matter);
    // Reading a stream that was never written succeeds with no events. A caller can thus tell a
    // scope never set from one set to nothing, which is an event with an empty list.
    auto never_set = store->read_stream<ScopeEvent>(scope, zoret::sql::VersionRange::all());
    ASSERT_TRUE(never_set) << message(never_set.error());
    EXPECT_TRUE(never_set->empty());

    // The empty change in the middle must survive as an event of its own; the newest scope is the
    // last element, here doc_b alone.
    const std::vector<ScopeEvent> changes = {ScopeChanged{{doc_a, doc_b}}, ScopeChanged{}, ScopeChanged{{doc_b}}};
    for (std::uint32_t i = 0; i < changes.size(); ++i) {
        const auto expected = i == 0 ? zoret::ExpectedVersion::no_stream() : zoret::ExpectedVersion::exact(i);
        ASSERT_TRUE(store->append_to_stream(
            scope, expected,
            std::vector{wrap_scope_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, changes[i])}));
    }
    auto read = store->read_stream<ScopeEvent>(scope, zoret::sql::VersionRange::all());
    ASSERT_TRUE(read) << message(read.error());
    ASSERT_EQ(read->size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ((*read)[i].data, changes[i]);
        // Versions count from 0 without gaps, so the three changes have 0, 1 and 2.
        EXPECT_EQ((*read)[i].version, i);
        EXPECT_EQ((*read)[i].name, "scope");
    }
}

}  // namespace
}  // namespace domain::chat
