/*
 * Exercises creating, editing, closing, reopening, deleting, reading and listing matters through
 * the command functions, whose answers are JSON text or an error text. Changes go through the
 * command actor, and the tests then look at the result from two sides: what get_matter and
 * list_matters report, and how many events the matter's stream holds. Comparing both before and
 * after a call shows whether a command changed something, did nothing or was refused. Documents
 * are attached by messages to the actor, and bulk or damaged rows are written with SQL.
 */
#include "commands/matters.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "actors/command/messages.h"
#include "domain/common/value_sets.h"
#include "domain/matters/matter_details.h"
#include "domain/matters/matter_events.h"
#include "ids/uuid.h"
#include "infra/repository/documents.h"
#include "jsonio/value.h"
#include "quorvalin/actor_ref.h"
#include "support/answers.h"
#include "support/backend.h"
#include "zoret-sql/event_db.h"

namespace qlmr::commands {
namespace {

using testing::keys_of;
using testing::parsed;
using testing::text_of;

using domain::Jurisdiction;
using domain::matters::MatterDetails;

constexpr std::string_view governing_law_message = "governingLaw must be one of the matter's in-scope jurisdictions";
constexpr std::string_view no_jurisdiction_message = "a matter must have at least one in-scope jurisdiction";

// Fixes the client and checks nothing, so a test can pass a law outside the scope or an empty
// scope on to the command.
[[nodiscard]] MatterDetails details(std::string title, Jurisdiction law, std::vector<Jurisdiction> scope) {
    return MatterDetails{std::move(title), "Harbour Holdings Ltd", law, std::move(scope)};
}

class MatterCommands : public ::testing::Test {
protected:
    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    // Fails the test without stopping it when the matter cannot be created, and returns a default
    // id; the checks that follow then fail as well.
    [[nodiscard]] ids::Uuid create(const MatterDetails& matter) {
        auto answer = create_matter(state(), matter);
        if (!answer) {
            ADD_FAILURE() << "create failed: " << answer.error();
            return ids::Uuid();
        }
        auto id = ids::Uuid::parse_hyphenated(parsed(answer).text());
        EXPECT_TRUE(id) << *answer;
        return id ? *id : ids::Uuid();
    }

    // The matter object of get_matter.
    [[nodiscard]] jsonio::Value matter(const ids::Uuid& id) {
        // Reads afresh on each call, so calls before and after a change give two independent
        // snapshots.
        jsonio::Value summary = parsed(get_matter(state(), id));
        const jsonio::Value* inner = jsonio::first_member(summary, "matter");
        // Returned as a copy because inner points into summary, which ends with this function.
        return inner != nullptr ? *inner : jsonio::Value();
    }

    // Tests use the count only as a difference, before against after, so they do not depend on how
    // many events creating a matter records.
    [[nodiscard]] std::size_t event_count(const ids::Uuid& id) const {
        auto rows = state().event_log->fetch_stream_rows(domain::matters::matter_stream_id(id),
                                                         zoret::sql::VersionRange::all());
        EXPECT_TRUE(rows);
        return rows ? rows->size() : 0;
    }

    // The name serves as both title and source path, and no test here writes such a file. It is
    // copied twice, so it must not be moved into the first field. The id may be ignored by callers
    // that only need the document to exist.
    ids::Uuid attach(const ids::Uuid& matter_id, std::string name) {
        namespace m = actors::command::message;
        return testing::ask_ok<ids::Uuid>(
            state(), [&](actors::command::Reply<ids::Uuid> reply) -> actors::command::CommandMessage {
                return m::AttachDocument{.matter_id = matter_id,
                                         .source_path = name,
                                         .title = name,
                                         .kind = domain::DocumentKind::Pdf,
                                         .size_bytes = 10,
                                         .reply = std::move(reply)};
            });
    }

    // Instants are recorded at the clock's resolution; a pause keeps two changes apart.
    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

    testing::TestBackend backend_;
};

TEST_F(MatterCommands, EmptyReadModelListsAsEmptyArray) {
    auto answer = list_matters(state());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "[]");
}

TEST_F(MatterCommands, CreatedMatterReadsBackAsSummary) {
    // Spaces at both ends of the title, and a scope that does not start with the governing law,
    // show that neither is tidied or reordered.
    const ids::Uuid id = create(details("  Lease review ", Jurisdiction::GbEw, {Jurisdiction::Ie, Jurisdiction::GbEw}));

    jsonio::Value summary = parsed(get_matter(state(), id));
    // Comparing vectors fixes the order of the keys as well as their names.
    EXPECT_EQ(keys_of(summary), (std::vector<std::string>{"matter", "documentCount", "flaggedCitationCount"}));
    ASSERT_NE(jsonio::first_member(summary, "documentCount"), nullptr);
    EXPECT_EQ(jsonio::first_member(summary, "documentCount")->as_unsigned(), 0U);
    EXPECT_EQ(jsonio::first_member(summary, "flaggedCitationCount")->as_unsigned(), 0U);

    jsonio::Value m = matter(id);
    // No trusted folder: the key is absent, not null.
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"id", "matterNumber", "title", "client", "governingLaw",
                                                    "jurisdictions", "status", "openedOn", "lastActivity"}));
    EXPECT_EQ(text_of(m, "id"), id.to_string());
    EXPECT_EQ(text_of(m, "title"), "  Lease review ");
    EXPECT_EQ(text_of(m, "client"), "Harbour Holdings Ltd");
    EXPECT_EQ(text_of(m, "governingLaw"), "GB-EW");
    ASSERT_NE(jsonio::first_member(m, "jurisdictions"), nullptr);
    EXPECT_EQ(*jsonio::first_member(m, "jurisdictions"),
              jsonio::Value::array({jsonio::Value::string("IE"), jsonio::Value::string("GB-EW")}));
    EXPECT_EQ(text_of(m, "status"), "active");
    // A new matter starts with both instants equal, so a later difference between them is the mark
    // of an edit.
    EXPECT_EQ(text_of(m, "openedOn"), text_of(m, "lastActivity"));
}

TEST_F(MatterCommands, NumbersRunOnWithinTheYearAndListNewestFirst) {
    const ids::Uuid first = create(details("First", Jurisdiction::Sg, {Jurisdiction::Sg}));
    pause();
    const ids::Uuid second = create(details("Second", Jurisdiction::Sg, {Jurisdiction::Sg}));

    // The year is taken from the matter and not from a date in the test: an openedOn starting
    // "2025-" must give MAT-2025-001 and MAT-2025-002.
    const std::string year = text_of(matter(first), "openedOn").substr(0, 4);
    EXPECT_EQ(text_of(matter(first), "matterNumber"), "MAT-" + year + "-001");
    EXPECT_EQ(text_of(matter(second), "matterNumber"), "MAT-" + year + "-002");

    jsonio::Value list = parsed(list_matters(state()));
    ASSERT_EQ(list.kind(), jsonio::Value::Kind::Array);
    ASSERT_EQ(list.items().size(), 2U);
    EXPECT_EQ(text_of(*jsonio::first_member(list.items()[0], "matter"), "id"), second.to_string());
    EXPECT_EQ(text_of(*jsonio::first_member(list.items()[1], "matter"), "id"), first.to_string());
}

TEST_F(MatterCommands, JurisdictionRulesRefuseCreateAndEdit) {
    struct Case {
        Jurisdiction law;
        std::vector<Jurisdiction> scope;
        std::string_view message;
    };
    // Run twice, first against create and then against edit, so both commands must refuse with the
    // same texts.
    const std::vector<Case> cases = {
        {Jurisdiction::UsNy, {Jurisdiction::UsDe}, governing_law_message},
        {Jurisdiction::UsNy, {}, no_jurisdiction_message},  // the empty list is named first
    };
    for (const auto& [law, scope, message] : cases) {
        auto created = create_matter(state(), details("Refused", law, scope));
        ASSERT_FALSE(created) << *created;
        EXPECT_EQ(created.error(), message);
    }
    // No refused create left a matter behind. The answer is dereferenced unchecked, so this relies
    // on the list working.
    EXPECT_EQ(*list_matters(state()), "[]");

    const ids::Uuid id = create(details("Kept", Jurisdiction::UsDe, {Jurisdiction::UsDe}));
    const std::size_t events = event_count(id);
    for (const auto& [law, scope, message] : cases) {
        auto edited = edit_matter(state(), id, details("Changed", law, scope));
        ASSERT_FALSE(edited) << *edited;
        EXPECT_EQ(edited.error(), message);
    }
    EXPECT_EQ(text_of(matter(id), "title"), "Kept");
    // A refused edit must leave the event log alone too, not only the title that is read back.
    EXPECT_EQ(event_count(id), events);
}

TEST_F(MatterCommands, DuplicatedCodesAreAcceptedAsGiven) {
    // The scope is kept as a list: a code given twice is neither refused nor folded into one.
    const ids::Uuid id = create(details("Twice", Jurisdiction::Hk, {Jurisdiction::Hk, Jurisdiction::Hk}));
    EXPECT_EQ(*jsonio::first_member(matter(id), "jurisdictions"),
              jsonio::Value::array({jsonio::Value::string("HK"), jsonio::Value::string("HK")}));
}

TEST_F(MatterCommands, EditWithCurrentValuesIsANoOp) {
    const MatterDetails original = details("Same", Jurisdiction::GbEw, {Jurisdiction::GbEw, Jurisdiction::GbSct});
    const ids::Uuid id = create(original);
    const std::size_t events = event_count(id);
    const std::string last_activity = text_of(matter(id), "lastActivity");
    // Without the pause, a wrongly renewed lastActivity could fall on the same instant and go
    // unnoticed.
    pause();

    auto same = edit_matter(state(), id, original);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(*same, "null");
    EXPECT_EQ(event_count(id), events);
    EXPECT_EQ(text_of(matter(id), "lastActivity"), last_activity);

    // The same codes in another order are a change.
    auto reordered =
        edit_matter(state(), id, details("Same", Jurisdiction::GbEw, {Jurisdiction::GbSct, Jurisdiction::GbEw}));
    ASSERT_TRUE(reordered) << reordered.error();
    EXPECT_EQ(*reordered, "null");
    // The no-op edit added nothing and the reordering adds exactly one, counted from the same
    // starting value.
    EXPECT_EQ(event_count(id), events + 1);
    EXPECT_NE(text_of(matter(id), "lastActivity"), last_activity);
    EXPECT_EQ(*jsonio::first_member(matter(id), "jurisdictions"),
              jsonio::Value::array({jsonio::Value::string("GB-SCT"), jsonio::Value::string("GB-EW")}));
}

TEST_F(MatterCommands, EditChangesEveryDetail) {
    const ids::Uuid id = create(details("Before", Jurisdiction::Au, {Jurisdiction::Au}));
    pause();
    // The law moves from AU to NZ, and NZ enters the scope in the same edit. This passes only if
    // the law is checked against the new scope; the stored scope, AU alone, would refuse it.
    const MatterDetails changed{" After", "Other client", Jurisdiction::Nz, {Jurisdiction::Au, Jurisdiction::Nz}};
    auto edited = edit_matter(state(), id, changed);
    ASSERT_TRUE(edited) << edited.error();
    jsonio::Value m = matter(id);
    EXPECT_EQ(text_of(m, "title"), " After");
    EXPECT_EQ(text_of(m, "client"), "Other client");
    EXPECT_EQ(text_of(m, "governingLaw"), "NZ");
    EXPECT_NE(text_of(m, "lastActivity"), text_of(m, "openedOn"));
}

TEST_F(MatterCommands, CloseAndReopenAreIdempotentAndKeepLastActivity) {
    const ids::Uuid id = create(details("Status", Jurisdiction::Je, {Jurisdiction::Je}));
    const std::string last_activity = text_of(matter(id), "lastActivity");
    pause();

    // Closing and reopening share one signature, so a plain function pointer lets the table mix
    // them.
    struct Step {
        Answer (*command)(const AppState&, const ids::Uuid&);
        std::string_view status;
        std::size_t added;  // events recorded by the step
    };
    // The order matters, as each step starts from the status the one before left: active, active,
    // closed, closed, active, active. Only the two real changes record an event.
    const std::vector<Step> steps = {
        {reopen_matter, "active", 0},  // not closed: nothing to do
        {close_matter, "closed", 1},  {close_matter, "closed", 0},
        {reopen_matter, "active", 1}, {reopen_matter, "active", 0},
    };
    for (const auto& [command, status, added] : steps) {
        // Taken again for each step, so added counts that step alone and not a running total.
        const std::size_t before = event_count(id);
        auto answer = command(state(), id);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "null");
        EXPECT_EQ(text_of(matter(id), "status"), status);
        EXPECT_EQ(event_count(id), before + added) << status;
    }
    // Two status changes were recorded by now, yet neither may move lastActivity; the pause above
    // makes a move visible.
    EXPECT_EQ(text_of(matter(id), "lastActivity"), last_activity);
}

TEST_F(MatterCommands, ChangesOfAMissingMatterAreRefused) {
    const ids::Uuid missing = ids::Uuid::new_v4();
    struct Case {
        std::string_view what;
        Answer answer;
        std::string_view message;
    };
    // The commands run here, while the list is being built, and the loop below only compares their
    // stored answers. With its empty scope the edit would give the jurisdiction text if that check
    // came first.
    const std::vector<Case> cases = {
        // Existence is checked before the jurisdictions.
        {"edit", edit_matter(state(), missing, details("x", Jurisdiction::Ie, {})),
         "cannot edit a matter that does not exist"},
        {"close", close_matter(state(), missing), "cannot close a matter that does not exist"},
        {"reopen", reopen_matter(state(), missing), "cannot reopen a matter that does not exist"},
    };
    for (const auto& [what, answer, message] : cases) {
        ASSERT_FALSE(answer) << what << ": " << *answer;
        EXPECT_EQ(answer.error(), message) << what;
    }
    // Unlike the other changes, deleting a missing matter succeeds, so a delete can be repeated
    // without harm.
    auto deleted = delete_matter(state(), missing);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, "null");
}

TEST_F(MatterCommands, GetOfUnknownMatterNamesTheIdInLowerCase) {
    // The command receives the parsed id and not this spelling, so the message has to be written
    // from the value.
    auto id = ids::Uuid::parse_hyphenated("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(id);
    auto answer = get_matter(state(), *id);
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), "matter not found: 0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST_F(MatterCommands, DocumentCountFollowsAttachedDocuments) {
    const ids::Uuid with_documents = create(details("Docs", Jurisdiction::Ie, {Jurisdiction::Ie}));
    const ids::Uuid without = create(details("None", Jurisdiction::Ie, {Jurisdiction::Ie}));
    attach(with_documents, "Lease 2023.pdf");
    const ids::Uuid second = attach(with_documents, "Side letter.pdf");

    const auto count_of = [&](const ids::Uuid& id) {
        jsonio::Value summary = parsed(get_matter(state(), id));
        const jsonio::Value* count = jsonio::first_member(summary, "documentCount");
        // 999 is a count no check expects, so a missing member fails the comparison instead of
        // dereferencing null.
        return count != nullptr ? count->as_unsigned() : 999U;
    };
    EXPECT_EQ(count_of(with_documents), 2U);
    EXPECT_EQ(count_of(without), 0U);

    namespace m = actors::command::message;
    auto detached = quorvalin::ask<std::expected<void, actors::CommandError>>(
        state().command_actor, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
            return m::DetachDocument{.document_id = second, .reply = std::move(reply)};
        });
    // The outer result says whether the actor replied, the inner one whether the command
    // succeeded; both are needed.
    ASSERT_TRUE(detached && *detached);
    EXPECT_EQ(count_of(with_documents), 1U);

    // The list counts the same way.
    jsonio::Value list = parsed(list_matters(state()));
    ASSERT_EQ(list.items().size(), 2U);
    // Picks the expected count by id, so the check does not depend on the order of the list. Two
    // attached less one detached leaves 1; the other matter stays at 0.
    for (const auto& summary : list.items()) {
        const bool is_docs = text_of(*jsonio::first_member(summary, "matter"), "id") == with_documents.to_string();
        EXPECT_EQ(jsonio::first_member(summary, "documentCount")->as_unsigned(), is_docs ? 1U : 0U);
        EXPECT_EQ(jsonio::first_member(summary, "flaggedCitationCount")->as_unsigned(), 0U);
    }
}

// The list counts documents without reading their extractions: one that cannot be read (or
// is very large) costs the list nothing.
TEST_F(MatterCommands, AnUnreadableExtractionStillCountsAndTheListAnswers) {
    const ids::Uuid id = create(details("Docs", Jurisdiction::Ie, {Jurisdiction::Ie}));
    const ids::Uuid document = attach(id, "Lease 2023.pdf");
    // Written straight to the table, since the stored text is deliberately not valid JSON. The
    // view points into a temporary string that lives until the statement ends, long enough for the
    // call.
    ASSERT_TRUE(state().read_pool->execute("UPDATE documents SET extraction_json = '{not json' WHERE id = ?",
                                           {std::string_view(document.to_string())}));
    // The single read and the list each count documents, so both go through the same checks.
    for (const auto& summary : {parsed(get_matter(state(), id)), parsed(list_matters(state())).items().at(0)}) {
        ASSERT_NE(jsonio::first_member(summary, "documentCount"), nullptr);
        EXPECT_EQ(jsonio::first_member(summary, "documentCount")->as_unsigned(), 1U);
    }
}

// Fifty lists of 1,000 matters at once each read every matter. How long they take beside the
// same fifty in turn is reported by bench/matter_list_bench.cc.
TEST_F(MatterCommands, ConcurrentListsEachReadEveryMatter) {
    constexpr int matters = 1000;
    constexpr int lists = 50;
    {
        // One transaction holds all the inserts, which spares a commit for each row. The rows are
        // written without the command actor, so a thousand matters need no thousand messages.
        auto tx = state().read_pool->begin();
        ASSERT_TRUE(tx) << message(tx.error());
        for (int n = 0; n < matters; ++n) {
            const std::string id = ids::Uuid::new_v4().to_string();
            // Three digits is a minimum width: n = 0 gives 001, and n = 999 gives 1000 with four
            // digits.
            const std::string number = fmt::format("MAT-2026-{:03}", n + 1);
            // The law, scope and status columns hold JSON text, so the inner quotes belong to the
            // stored value.
            ASSERT_TRUE(tx->execute(
                "INSERT INTO matters (id, matter_number, title, client, governing_law, jurisdictions, status, "
                "opened_on, last_activity) VALUES (?, ?, 'Lease', 'Harbour', '\"IE\"', '[\"IE\"]', '\"active\"', "
                "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                {std::string_view(id), std::string_view(number)}));
            // Every third matter gets a document, from n = 0 to n = 999, which makes 334, so the
            // lists have both matters with and without documents to count.
            if (n % 3 == 0) {
                const std::string document = ids::Uuid::new_v4().to_string();
                ASSERT_TRUE(
                    tx->execute("INSERT INTO documents (id, matter_id, title, kind, source_path, size_bytes, "
                                "attached_at) VALUES (?, ?, 'L', '\"pdf\"', 'L.pdf', 1, "
                                "'2026-01-01T00:00:00+00:00')",
                                {std::string_view(document), std::string_view(id)}));
            }
        }
        // Committed, and the transaction object gone at the end of the block, before the first
        // list starts.
        ASSERT_TRUE(tx->commit());
    }
    // Atomic because the threads add to it at the same time. They only count failures, and the
    // test's own thread makes the assertion at the end.
    std::atomic<int> failures = 0;
    const auto one_list = [&] {
        auto answer = list_matters(state());
        // Looks for the number of the last row inserted; an error answer counts as a failure too.
        if (!answer || answer->find("MAT-2026-1000") == std::string::npos) ++failures;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < lists; ++i) threads.emplace_back(one_list);
    // Each thread works on failures and the fixture by reference, so all must end before the test
    // does. Destroying a std::thread that was not joined would also terminate the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(MatterCommands, DeleteRemovesTheMatterAndItsDocuments) {
    const ids::Uuid kept = create(details("Kept", Jurisdiction::Za, {Jurisdiction::Za}));
    const ids::Uuid doomed = create(details("Doomed", Jurisdiction::Za, {Jurisdiction::Za}));
    attach(doomed, "Deed.pdf");

    auto deleted = delete_matter(state(), doomed);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, "null");

    auto gone = get_matter(state(), doomed);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "matter not found: " + doomed.to_string());
    jsonio::Value list = parsed(list_matters(state()));
    ASSERT_EQ(list.items().size(), 1U);
    EXPECT_EQ(text_of(*jsonio::first_member(list.items()[0], "matter"), "id"), kept.to_string());

    // Asked of the repository directly: get_matter now fails, so it could not show documents left
    // behind.
    auto documents = infra::repository::list_documents_for_matter(*state().read_pool, doomed);
    ASSERT_TRUE(documents);
    EXPECT_TRUE(documents->empty());

    // Deleting again is a no-op.
    auto again = delete_matter(state(), doomed);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, "null");
}

TEST_F(MatterCommands, ChangesAfterTheActorIsGoneFailWithTheAskText) {
    // Stopped, the actor closes its mailbox, drains it and ends, cancelling its kill token.
    state().command_actor.stop_token().cancel();
    // Must come before the commands below, since a message sent while the mailbox is still open
    // could yet be answered. The limit of 30 seconds turns an actor that does not stop into a
    // failed test instead of a hang.
    ASSERT_TRUE(state().command_actor.kill_token().wait_for(std::chrono::seconds(30)));
    // The ids belong to no matter, yet the text must be about the actor and not a missing matter,
    // because the message is refused before a matter is looked up.
    const std::vector<Answer> answers = {
        create_matter(state(), details("Late", Jurisdiction::My, {Jurisdiction::My})),
        edit_matter(state(), ids::Uuid::new_v4(), details("Late", Jurisdiction::My, {Jurisdiction::My})),
        close_matter(state(), ids::Uuid::new_v4()),
        reopen_matter(state(), ids::Uuid::new_v4()),
        delete_matter(state(), ids::Uuid::new_v4()),
    };
    for (const auto& answer : answers) {
        ASSERT_FALSE(answer) << *answer;
        EXPECT_EQ(answer.error(), "actor is dead — cannot send message");
    }
}

}  // namespace
}  // namespace qlmr::commands
