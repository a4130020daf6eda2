/*
 * Checks the activity feed that list_activity builds from stored events: which kinds appear, in
 * what order, with which matter and subject, and where the list is cut off. The fixture points the
 * application state at an event store of its own, a scratch SQLite file with a settable clock. Its
 * helpers wrap one domain event, append it at a chosen time and return the event's id. The tests
 * then compare either the raw JSON or the entries parsed from it. The last test leaves the fixture
 * aside and creates a matter through the command actor.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "commands/system.h"
#include "datetime/instant.h"
#include "domain/chat/chat_events.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "domain/settings/settings.h"
#include "ids/uuid.h"
#include "jsonio/value.h"
#include "quorvalin/actor_ref.h"
#include "support/backend.h"
#include "test_support/settable_clock.h"
#include "zoret-sql/event_store.h"

namespace qlmr::commands {
namespace {

using datetime::Instant;
using ids::Uuid;
using test_support::SettableClock;

// Times differ only in second and nanosecond within one fixed minute, so at_second(2, 500) is
// expected in the feed as "2026-01-02T03:04:02.000000500Z".
Instant at_second(int second, std::uint32_t nanos = 0) {
    return Instant::from_civil(2026, 1, 2, 3, 4, static_cast<unsigned>(second), nanos);
}

// One listed entry; absent keys stay empty.
struct Entry {
    std::string id;
    std::optional<std::string> matter_id;
    std::string kind;
    std::optional<std::string> subject;
    std::string at;
    // Empty both when the key is absent and when its array has no elements.
    std::vector<std::uint64_t> pages = {};
};

// The first member with the key wins. A missing key gives nullopt, which the subject checks must
// be able to tell from an empty string.
std::optional<std::string> member_text(const jsonio::Value& object, std::string_view key) {
    for (const auto& m : object.members()) {
        if (m.key == key) return m.value.text();
    }
    return std::nullopt;
}

// Text that does not parse is recorded as a failure and gives an empty list, so a test that
// indexes the result has to assert its size first.
std::vector<Entry> parse_entries(std::string_view json) {
    auto parsed = jsonio::parse(json);
    EXPECT_TRUE(parsed) << json;
    std::vector<Entry> entries;
    if (!parsed) return entries;
    for (const auto& item : parsed->items()) {
        // A missing id, kind or time becomes an empty string, whereas matter and subject stay
        // optional because their absence is itself tested.
        entries.push_back(Entry{member_text(item, "id").value_or(""), member_text(item, "matterId"),
                                member_text(item, "kind").value_or(""), member_text(item, "subject"),
                                member_text(item, "at").value_or("")});
        if (const jsonio::Value* pages = jsonio::first_member(item, "pages")) {
            for (const auto& page : pages->items()) entries.back().pages.push_back(page.as_unsigned());
        }
    }
    return entries;
}

// An event log of its own, whose append times the test sets, in place of the backend's.
class ActivityTest : public ::testing::Test {
protected:
    ActivityTest() {
        zoret::sql::StoreOptions options;
        // The store gets a pointer to the fixture's clock, so setting that clock later decides the
        // time of the next append.
        options.clock = &clock_;
        auto store =
            zoret::sql::open_event_store(sqldb::Address(sqldb::SqliteAddress{(dir_.path() / "events.sqlite3").string(),
                                                                             sqldb::SqliteMode::ReadWriteCreate}),
                                         std::move(options));
        // A failed gtest expectation does not leave a constructor, and the ASSERT macros cannot be
        // used in one. Aborting stops the run before a test uses a store that was never opened.
        if (!store) {
            ADD_FAILURE() << message(store.error());
            std::abort();
        }
        store_ = *store;
        // Changes the fixture's own state object, so list_activity reads this store and sees
        // nothing of the backend's log.
        state_.event_log = store_;
    }

    template <class E>
    Uuid append(std::string_view stream_id, zoret::NewEvent<E> event, Instant at) {
        // The clock must be set before the append, since the store takes the time from it. The id
        // is copied before the event is moved into the batch, because the tests compare it with
        // the listed one.
        clock_.set(at);
        const Uuid id = event.id;
        std::vector<zoret::NewEvent<E>> batch;
        batch.push_back(std::move(event));
        // Accepting any stream version spares the tests from counting the events they have already
        // appended.
        auto appended = store_->append_to_stream(stream_id, zoret::ExpectedVersion::any(), std::move(batch));
        // The message is evaluated only when the check fails, so error() is not read on a
        // successful result.
        EXPECT_TRUE(appended) << message(appended.error());
        return id;
    }
    Uuid matter(std::string_view stream_id, domain::matters::MatterEvent event, Instant at) {
        return append(stream_id, domain::matters::wrap_matter_event(Uuid::new_v4(), {}, {}, std::move(event)), at);
    }
    Uuid document(std::string_view stream_id, domain::documents::DocumentEvent event, Instant at) {
        return append(stream_id, domain::documents::wrap_document_event(Uuid::new_v4(), {}, {}, std::move(event)), at);
    }
    Uuid draft(std::string_view stream_id, domain::drafting::DraftEvent event, Instant at) {
        return append(stream_id, domain::drafting::wrap_draft_event(Uuid::new_v4(), {}, {}, std::move(event)), at);
    }
    Uuid chat(std::string_view stream_id, domain::chat::ChatEvent event, Instant at) {
        return append(stream_id, domain::chat::wrap_chat_event(Uuid::new_v4(), {}, {}, std::move(event)), at);
    }

    // An error is recorded as a test failure and leaves an empty text, which is not the "[]" of an
    // empty feed.
    std::string activity() {
        auto answer = list_activity(state_);
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or("");
    }

    // Queries the log again on each call, as kinds() does through it, so tests that inspect
    // several fields keep one result.
    std::vector<Entry> entries() { return parse_entries(activity()); }

    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& entry : entries()) out.push_back(entry.kind);
        return out;
    }

    // The order of these members matters. The state is initialised from the backend, and
    // destruction runs in reverse, so both references to the store are released before the clock
    // and the scratch folder it depends on.
    testing::TestBackend backend_;
    test_support::ScratchDir dir_;
    SettableClock clock_;
    std::shared_ptr<zoret::sql::SqlEventStore> store_;
    AppState state_ = backend_.state();
};

TEST_F(ActivityTest, EmptyLogAndOtherFamiliesGiveAnEmptyList) {
    EXPECT_EQ(activity(), "[]");
    auto settings = domain::settings::wrap_settings_event(
        Uuid::new_v4(), {}, {}, domain::settings::SettingsEvent(domain::settings::CorpusModeChanged{}));
    // This event is in the same log but belongs to a family the feed does not list, so the answer
    // must remain the empty array.
    append(domain::settings::settings_stream_id, std::move(settings), at_second(1));
    EXPECT_EQ(activity(), "[]");
}

TEST_F(ActivityTest, MatterHistoryNewestFirstWithTitlesAndPath) {
    // None of these events is given a matter id here; the expected one is the part of the stream
    // name after "matter-".
    const std::string stream = "matter-6f1c2d3e-4a5b-4c6d-8e7f-101112131415";
    namespace m = domain::matters;
    m::MatterCreated created;
    created.title = "Share purchase";
    const Uuid a = matter(stream, created, at_second(1));
    m::DirectoryTrusted trusted;
    trusted.path = "/home/lawyer/deals/spa";
    // The 500 nanoseconds check that a fraction is printed with nine digits, while the whole
    // seconds of the two neighbours get none.
    const Uuid b = matter(stream, trusted, at_second(2, 500));
    m::DetailsEdited edited;
    edited.title = "Share purchase (amended)";
    const Uuid c = matter(stream, edited, at_second(3));

    const std::string matter_id = "6f1c2d3e-4a5b-4c6d-8e7f-101112131415";
    // Comparing the raw text fixes the key names, their order and the time format, which the
    // parsed entries used by later tests would not reveal. The edited title belongs to the newest
    // entry alone; the creation keeps the title it had.
    EXPECT_EQ(activity(),
              fmt::format("[{{\"id\":\"{}\",\"matterId\":\"{}\",\"kind\":\"matterEdited\","
                          "\"subject\":\"Share purchase (amended)\",\"at\":\"2026-01-02T03:04:03Z\"}},"
                          "{{\"id\":\"{}\",\"matterId\":\"{}\",\"kind\":\"folderTrusted\","
                          "\"subject\":\"/home/lawyer/deals/spa\",\"at\":\"2026-01-02T03:04:02.000000500Z\"}},"
                          "{{\"id\":\"{}\",\"matterId\":\"{}\",\"kind\":\"matterCreated\","
                          "\"subject\":\"Share purchase\",\"at\":\"2026-01-02T03:04:01Z\"}}]",
                          c.to_string(), matter_id, b.to_string(), matter_id, a.to_string(), matter_id));
}

TEST_F(ActivityTest, MatterLifecycleKindsHaveNoSubject) {
    const std::string stream = "matter-" + Uuid::new_v4().to_string();
    matter(stream, domain::matters::Closed{}, at_second(1));
    matter(stream, domain::matters::Reopened{}, at_second(2));
    matter(stream, domain::matters::Deleted{}, at_second(3));
    // Appended as closed, reopened, deleted at seconds 1, 2 and 3, so the newest-first list reads
    // in reverse.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"matterDeleted", "matterReopened", "matterClosed"}));
    for (const auto& entry : entries()) {
        // The subject key has to be missing altogether: an empty string would parse to a present
        // value and fail here.
        EXPECT_FALSE(entry.subject);
        EXPECT_TRUE(entry.matter_id);
    }
}

TEST_F(ActivityTest, ADocumentsEveryEventNamesItAndItsMatterAsAttached) {
    namespace d = domain::documents;
    const Uuid document_id = Uuid::new_v4();
    const Uuid matter_id = Uuid::new_v4();
    const std::string stream = d::document_stream_id(document_id);
    // Of the three events, this one alone carries the matter and the title. The later two name
    // just the document, so the feed must take both from the earlier event in the stream.
    d::Attached attached;
    attached.document_id = document_id;
    attached.matter_id = matter_id;
    attached.title = "Disclosure letter";
    const Uuid a = document(stream, attached, at_second(1));
    const Uuid b =
        document(stream, d::Extracted{.document_id = document_id, .extraction = {}, .extracted_at = {}}, at_second(2));
    const Uuid c = document(stream, d::Detached{.document_id = document_id, .detached_at = {}}, at_second(3));

    EXPECT_EQ(activity(), fmt::format("[{{\"id\":\"{}\",\"matterId\":\"{}\",\"kind\":\"documentDetached\","
                                      "\"subject\":\"Disclosure letter\",\"at\":\"2026-01-02T03:04:03Z\"}},"
                                      "{{\"id\":\"{}\",\"matterId\":\"{}\",\"kind\":\"documentRead\","
                                      "\"subject\":\"Disclosure letter\",\"at\":\"2026-01-02T03:04:02Z\"}},"
                                      "{{\"id\":\"{}\",\"matterId\":\"{}\",\"kind\":\"documentAttached\","
                                      "\"subject\":\"Disclosure letter\",\"at\":\"2026-01-02T03:04:01Z\"}}]",
                                      c.to_string(), matter_id.to_string(), b.to_string(), matter_id.to_string(),
                                      a.to_string(), matter_id.to_string()));
}

// A 40-page scan read page by page filled 40 of the list's entries, and a reading that failed
// before any page was listed as a read.
TEST_F(ActivityTest, AScansReadingIsOneEntryNamingItsPagesAndOneThatLeftItAsItWasFailed) {
    namespace d = domain::documents;
    using domain::Extraction;
    using Scan = domain::ExtractionOutcome::NoTextLayer;
    const Uuid document_id = Uuid::new_v4();
    const std::string stream = d::document_stream_id(document_id);
    // The same event type marks the start of a reading and records its result, so the outcome
    // passed in decides whether an entry appears. The 5 makes this a five-page file, which matters
    // for the last entry.
    const auto extracted = [&](domain::ExtractionOutcome outcome, int second) {
        return document(stream, d::Extracted{document_id, Extraction{5, std::move(outcome), {}}, {}},
                        at_second(second));
    };
    // Takes the page number, the second at which its reading started and the second of the append.
    // Pages with the same starting time belong to one reading.
    const auto page = [&](std::uint32_t number, int reading, int second) {
        return document(stream,
                        d::PageTranscribed{document_id, number, {"text"}, "openai/reader", at_second(reading), {}},
                        at_second(second));
    };
    d::Attached attached;
    attached.document_id = document_id;
    attached.title = "Scan";
    document(stream, attached, at_second(1));
    extracted({Scan{}}, 2);                     // read: no text layer
    // Marks like this one, at seconds 3, 5 and 10, produce no entry of their own; what follows
    // them decides whether the reading succeeded or failed.
    extracted({Scan{at_second(3), false}}, 3);  // marked: not yet read
    extracted({Scan{}}, 4);                     // failed before any page
    extracted({Scan{at_second(5), false}}, 5);
    const Uuid first_page = page(2, 5, 6);  // the replies come in any order
    page(1, 5, 7);
    page(4, 5, 8);
    // Appended one second after page 4, but with a starting time of 20 where the others have 5, so
    // it must open a separate entry.
    page(3, 20, 9);  // the next reading
    extracted({Scan{at_second(10), false}}, 10);
    // No page followed the mark at second 10, so this outcome closes that reading as a failure at
    // second 11.
    extracted({Scan{std::nullopt, true}}, 11);  // the program ended mid-reading
    // The entry lists pages 1, 3 and 4: the five pages of the file without the 2 and 5 given here.
    extracted({domain::ExtractionOutcome::Ocr{{}, "anthropic/reader", std::nullopt, {2, 5}}}, 12);  // whole file

    const auto listed = entries();
    std::vector<std::string> described;
    for (const auto& entry : listed) {
        std::string pages;
        for (const auto p : entry.pages) pages += " " + std::to_string(p);
        // Dropping the first 17 characters, "2026-01-02T03:04:", leaves the second and the zone,
        // such as "12Z". A missing subject shows as "-", so it cannot pass for an empty one.
        described.push_back(entry.kind + pages + " " + entry.at.substr(17) + " " + entry.subject.value_or("-"));
    }
    // Eleven events after the attachment collapse into six entries. Pages 2, 1 and 4 arrived in
    // that order between seconds 6 and 8 and are listed ascending as 1 2 4.
    EXPECT_EQ(described, (std::vector<std::string>{
                             "documentRead 1 3 4 12Z Scan",
                             "documentReadFailed 11Z Scan",
                             "documentRead 3 09Z Scan",
                             "documentRead 1 2 4 08Z Scan",
                             "documentReadFailed 04Z Scan",
                             "documentRead 02Z Scan",
                             "documentAttached 01Z Scan",
                         }));
    // A reading's entry is its first page's event, at its last page's time.
    ASSERT_EQ(listed.size(), 7U);
    // Index 3 is the entry at 08Z. Page 2 was its first to arrive, at second 6, so the id is that
    // event's and not page 1's.
    EXPECT_EQ(listed[3].id, first_page.to_string());
}

// All at one append time: the entries must come out in version order.
TEST_F(ActivityTest, DraftEventsAtOneTimeKeepVersionOrderAndMapEachKind) {
    namespace d = domain::drafting;
    const Uuid matter_id = Uuid::new_v4();
    const std::string stream = d::draft_stream_id(Uuid::new_v4());
    const Instant same = at_second(7);
    const Uuid section = Uuid::new_v4();
    // Only this event names the matter and the draft's title; the entries after it have to inherit
    // them.
    draft(stream, d::Created{.matter_id = matter_id, .title = ""}, same);
    draft(stream, d::BriefSet{.brief = "b"}, same);
    draft(stream, d::SectionAdded{.section = {.id = section, .title = "Warranties", .brief = ""}}, same);
    // The new title applies from this event onwards and not backwards, so the entry for the
    // addition keeps "Warranties".
    draft(stream, d::SectionEdited{.section_id = section, .title = "Warranties and indemnities", .brief = ""}, same);
    draft(stream, d::SectionStarted{.section_id = section}, same);
    draft(stream, d::SectionDrafted{.section_id = section, .text = ""}, same);
    draft(stream, d::SectionTextEdited{.section_id = section, .text = "", .edited_at = {}}, same);
    draft(stream, d::SectionFailed{.section_id = Uuid::new_v4(), .error = ""}, same);  // a section never added
    // Both failures are the same event type. The error text "stopped" turns this one into
    // sectionStopped, while the empty error above stays sectionFailed.
    draft(stream, d::SectionFailed{.section_id = section, .error = "stopped"}, same);  // the lawyer's Stop
    // The entry for the removal still shows the section's title, so the title has to be looked up
    // before the section is forgotten.
    draft(stream, d::SectionRemoved{.section_id = section}, same);
    draft(stream, d::Deleted{}, same);

    // Listed oldest first, unlike events at different times: entries with equal times keep the
    // order in which they were appended.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"draftCreated", "draftBriefSet", "sectionAdded", "sectionEdited",
                                                 "sectionStarted", "sectionDrafted", "sectionFilledIn", "sectionFailed",
                                                 "sectionStopped", "sectionRemoved", "draftDeleted"}));
    const auto listed = entries();
    // Stops the test on a wrong count, because the loop below uses the same index for the eleven
    // expected subjects.
    ASSERT_EQ(listed.size(), 11U);
    // Every entry names the draft's matter; a section's its title as last edited, others (and a
    // section the stream never added) the draft's title, an empty one still a subject.
    const std::vector<std::optional<std::string>> subjects = {"",
                                                              "",
                                                              "Warranties",
                                                              "Warranties and indemnities",
                                                              "Warranties and indemnities",
                                                              "Warranties and indemnities",
                                                              "Warranties and indemnities",
                                                              "",
                                                              "Warranties and indemnities",
                                                              "Warranties and indemnities",
                                                              ""};
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].matter_id, matter_id.to_string()) << i;
        EXPECT_EQ(listed[i].subject, subjects[i]) << i;
    }
}

TEST_F(ActivityTest, EveryChatTurnIsATurnOfTheStreamsMatterAndADeletedThreadIsNone) {
    namespace c = domain::chat;
    const Uuid matter_id = Uuid::new_v4();
    // The turns are appended without a matter id, so the one expected below must be recovered from
    // the stream's name.
    const std::string stream = c::chat_stream_id(matter_id);
    chat(stream, c::TurnAppended{}, at_second(1));
    chat(stream, c::TurnAppended{}, at_second(2));
    chat(stream, c::ThreadDeleted{}, at_second(3));
    const auto listed = entries();
    // Three events give two entries: deleting the thread adds none, and the turns from before it
    // remain listed.
    ASSERT_EQ(listed.size(), 2U);
    for (const auto& entry : listed) {
        EXPECT_EQ(entry.kind, "chatTurn");
        EXPECT_EQ(entry.matter_id, matter_id.to_string());
        EXPECT_FALSE(entry.subject);
    }
}

TEST_F(ActivityTest, StreamIdsWhoseRestIsNoUuidGiveEntriesWithoutMatter) {
    // Covers an empty rest after the prefix as well as text that is not a UUID; the chat stream
    // below does the same for its own prefix.
    for (std::string_view stream : {"matter-", "matter-not-a-uuid"}) {
        domain::matters::MatterCreated created;
        created.title = "t";
        matter(stream, created, at_second(1));
    }
    chat("chat-xyz", domain::chat::TurnAppended{}, at_second(2));
    const auto listed = entries();
    // A bad stream name costs an entry its matter but not its place, so all three must be here.
    // Their order is not checked.
    ASSERT_EQ(listed.size(), 3U);
    for (const auto& entry : listed) EXPECT_FALSE(entry.matter_id);
}

TEST_F(ActivityTest, AnUnreadableStreamLeavesTheOthers) {
    // A raw row goes around the typed wrappers, which could not produce this type name. The
    // surrounding fields are well formed, so the payload alone makes the stream unreadable.
    zoret::sql::SqlEventStore::PendingEvent bad{
        Uuid::new_v4(), {}, {}, "matter", std::string(R"({"type":"unheardOf"})"), std::nullopt};
    std::vector<zoret::sql::SqlEventStore::PendingEvent> rows;
    rows.push_back(std::move(bad));
    ASSERT_TRUE(
        store_->append_rows("matter-" + Uuid::new_v4().to_string(), zoret::ExpectedVersion::any(), std::move(rows)));
    domain::matters::MatterCreated created;
    created.title = "still here";
    // This readable stream is in the same family as the broken one, so the check shows that the
    // loss is confined to a single stream and does not take its family along.
    matter("matter-" + Uuid::new_v4().to_string(), created, at_second(1));
    chat(domain::chat::chat_stream_id(Uuid::new_v4()), domain::chat::TurnAppended{}, at_second(2));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"chatTurn", "matterCreated"}));
}

// 250 events: 199 newer drafts, a matter and a chat turn tied for 200th place, 49 older
// documents. The tie goes to the matter, whose family is collected first.
TEST_F(ActivityTest, KeepsTheNewest200AndATieGoesToTheEntryCollectedFirst) {
    const Instant tie = at_second(30);
    const std::string draft_stream = domain::drafting::draft_stream_id(Uuid::new_v4());
    for (int i = 0; i < 199; ++i) {
        // Built from plain seconds because at_second stays within one minute. The drafts run from
        // one second after the tie to 199 seconds after it.
        draft(draft_stream, domain::drafting::BriefSet{}, Instant(tie.seconds() + 1 + i, 0));
    }
    domain::matters::MatterCreated created;
    created.title = "tied";
    // Matter and chat turn share the exact time, so time alone cannot decide which of them takes
    // the last place.
    const Uuid kept = matter("matter-" + Uuid::new_v4().to_string(), created, tie);
    const Uuid dropped = chat(domain::chat::chat_stream_id(Uuid::new_v4()), domain::chat::TurnAppended{}, tie);
    const std::string document_stream = domain::documents::document_stream_id(Uuid::new_v4());
    for (int i = 0; i < 49; ++i) {
        // These run from one second before the tie back to 49 seconds before it, so with 200 newer
        // or tied entries ahead of them none may appear.
        document(document_stream, domain::documents::Detached{}, Instant(tie.seconds() - 1 - i, 0));
    }

    const auto listed = entries();
    ASSERT_EQ(listed.size(), 200U);
    // The newest draft, from the loop's last step with i at 198, must come first.
    EXPECT_EQ(listed.front().at, datetime::format_rfc3339(Instant(tie.seconds() + 199, 0), datetime::UtcSuffix::Z));
    // The 199 drafts fill indices 0 to 198, which leaves index 199 for one of the two tied
    // entries.
    EXPECT_EQ(listed.back().id, kept.to_string());
    // Shows that the loser of the tie is gone completely and has not merely moved to another
    // position.
    for (const auto& entry : listed) {
        EXPECT_NE(entry.id, dropped.to_string());
        EXPECT_NE(entry.kind, "documentDetached");
    }
}

// Through the real backend: a change sent to the command actor shows up in the feed.
TEST(ActivityThroughTheBackend, ACreatedMatterIsListed) {
    // No fixture here, so the feed is read from the backend's own log, the one the command actor
    // writes to.
    testing::TestBackend backend;
    // The answer is nested: the outer result tells whether the actor replied, the inner one
    // whether the command succeeded. The lambda puts the reply handle into the message so that the
    // actor can answer.
    auto created = quorvalin::ask<std::expected<Uuid, actors::CommandError>>(
        backend.state().command_actor, [](actors::command::Reply<Uuid> reply) -> actors::command::CommandMessage {
            return actors::command::message::CreateMatter{.matter = {.title = "Lease review",
                                                                     .client = "Acme",
                                                                     .governing_law = domain::Jurisdiction::GbEw,
                                                                     .jurisdictions = {domain::Jurisdiction::GbEw}},
                                                          .reply = std::move(reply)};
        });
    // Checked from the outside in, because the inner result can be read only when the outer one
    // holds a value.
    ASSERT_TRUE(created);
    ASSERT_TRUE(*created) << created->error();
    // Called straight after the reply without waiting, so the event must already be in the log
    // when the actor answers.
    auto answer = list_activity(backend.state());
    ASSERT_TRUE(answer);
    const auto listed = parse_entries(*answer);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].kind, "matterCreated");
    EXPECT_EQ(listed[0].subject, "Lease review");
    // The double dereference reaches the new matter's id, which ties the listed entry to the id
    // that the command returned.
    EXPECT_EQ(listed[0].matter_id, (**created).to_string());
}

}  // namespace
}  // namespace qlmr::commands
