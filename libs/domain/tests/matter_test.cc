/*
 * Follows a matter from command to stored event in three stages. First the decision alone is
 * tested: a state and a command go in, and the events or the refusal come out as one text. Then
 * events are folded in order into a state, or into none when no matter exists. Last, both are
 * joined against an event store, where a stream is loaded, a command decided and the result
 * appended at the version that was loaded. The sample states and times are shared, and the
 * expected texts repeat their values.
 */
#include "domain/matters/matter.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/try.h"
#include "support/temp_store.h"
#include "zoret-sql/aggregate.h"

namespace domain::matters {
namespace {

using J = Jurisdiction;

// The store tests all use the stream of this one id, so each of them opens a store of its own.
const ids::Uuid matter_id = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
// The create helper stamps t0 and the edit helper t1, so 09:00 or 10:00 in the expected JSON shows
// which command supplied the time.
const datetime::Instant t0 = datetime::Instant::from_civil(2025, 3, 4, 9, 0, 0);
const datetime::Instant t1 = datetime::Instant::from_civil(2025, 3, 4, 10, 0, 0);

// Also the state that folding the sample creation event must give. The closed twin differs in
// status alone, so a mismatch between the two points at the lifecycle and not at the details.
const MatterState active{"Acme v Beta", "Acme Ltd", J::GbEw, {J::GbEw, J::Ie}, MatterStatus::Active};
const MatterState closed{"Acme v Beta", "Acme Ltd", J::GbEw, {J::GbEw, J::Ie}, MatterStatus::Closed};

// Fixes all but the governing law and the scope, the two inputs that the validation rules depend
// on.
matter_command::Create create(J governing_law, std::vector<J> jurisdictions) {
    return {matter_id, "MAT-2025-001", "Acme v Beta", "Acme Ltd", governing_law, std::move(jurisdictions), t0};
}

// An edit carries all four details, not a difference. A row that means to change one of them must
// repeat the other three exactly as they stand in the state, or it tests several changes at once.
matter_command::EditDetails edit(std::string title, std::string client, J governing_law, std::vector<J> jurisdictions) {
    return {std::move(title), std::move(client), governing_law, std::move(jurisdictions), t1};
}

// The decision's outcome as one comparable text: the events' JSON, or the refusal's message.
std::string outcome(const std::optional<MatterState>& state, const MatterCommand& command) {
    auto decided = handle_matter_command(state, command);
    // The prefix keeps a refusal apart from a list of events, which starts with a bracket.
    if (!decided) return "error: " + std::string(message(decided.error()));
    std::string out = "[";
    // The length is 1 while just the bracket has been written, so the first event gets no comma
    // and later ones do. No events at all leaves "[]", the sign of an accepted command with
    // nothing to record.
    for (const auto& e : *decided) out += (out.size() > 1 ? "," : "") + jsonio::write_json(e);
    return out + "]";
}

// Crosses the commands with no matter, an active one and a closed one. An empty state stands for a
// matter that does not exist.
TEST(MatterDecision, EveryCommandInEveryState) {
    struct Case {
        std::string_view what;
        std::optional<MatterState> state;
        MatterCommand command;
        std::string_view expected;
    };
    // Several rows pin the order of checks: existence comes before the jurisdictions, and an empty
    // scope before the governing law. Asking for a status the matter already has gives "[]", and
    // so does deleting what is not there, while trusting, editing, closing or reopening without a
    // matter is refused. Jurisdictions compare as a sequence, so GB-EW, IE turned into IE, GB-EW
    // counts as an edit.
    for (
        const auto& c : std::initializer_list<Case>{
            {"create", std::nullopt, create(J::GbEw, {J::GbEw, J::GbEw}),
             R"([{"type":"matterCreated","id":"0f8fad5b-d9cb-469f-a165-70867728950e","matter_number":"MAT-2025-001",)"
             R"("title":"Acme v Beta","client":"Acme Ltd","governing_law":"GB-EW","jurisdictions":["GB-EW","GB-EW"],)"
             R"("opened_on":"2025-03-04T09:00:00Z"}])"},
            {"create with no jurisdictions, whatever the governing law", std::nullopt, create(J::UsNy, {}),
             "error: a matter must have at least one in-scope jurisdiction"},
            {"create with governing law out of scope", std::nullopt, create(J::UsNy, {J::GbEw, J::Ie}),
             "error: governingLaw must be one of the matter's in-scope jurisdictions"},
            {"create on an active matter", active, create(J::GbEw, {J::GbEw}), "error: matter already exists"},
            {"create on a closed matter", closed, create(J::GbEw, {J::GbEw}), "error: matter already exists"},
            {"existence is checked before the jurisdictions", active, create(J::GbEw, {}),
             "error: matter already exists"},
            {"create with empty texts is not the aggregate's concern", std::nullopt,
             matter_command::Create{matter_id, "", "", "", J::Za, {J::Za}, t0},
             R"([{"type":"matterCreated","id":"0f8fad5b-d9cb-469f-a165-70867728950e","matter_number":"",)"
             R"("title":"","client":"","governing_law":"ZA","jurisdictions":["ZA"],"opened_on":"2025-03-04T09:00:00Z"}])"},

            {"trust without a matter", std::nullopt, matter_command::TrustDirectory{"/m", t1},
             "error: cannot trust a directory for a matter that does not exist"},
            {"trust on a closed matter; the path is not examined", closed, matter_command::TrustDirectory{"", t1},
             R"([{"type":"directoryTrusted","path":"","trusted_at":"2025-03-04T10:00:00Z"}])"},

            {"edit without a matter", std::nullopt, edit("T", "C", J::Ie, {J::Ie}),
             "error: cannot edit a matter that does not exist"},
            {"edit that changes nothing", active, edit("Acme v Beta", "Acme Ltd", J::GbEw, {J::GbEw, J::Ie}), "[]"},
            {"edit with the jurisdictions reordered", active,
             edit("Acme v Beta", "Acme Ltd", J::GbEw, {J::Ie, J::GbEw}),
             R"([{"type":"detailsEdited","title":"Acme v Beta","client":"Acme Ltd","governing_law":"GB-EW",)"
             R"("jurisdictions":["IE","GB-EW"],"edited_at":"2025-03-04T10:00:00Z"}])"},
            {"edit with a jurisdiction repeated", active,
             edit("Acme v Beta", "Acme Ltd", J::GbEw, {J::GbEw, J::Ie, J::Ie}),
             R"([{"type":"detailsEdited","title":"Acme v Beta","client":"Acme Ltd","governing_law":"GB-EW",)"
             R"("jurisdictions":["GB-EW","IE","IE"],"edited_at":"2025-03-04T10:00:00Z"}])"},
            {"edit of the client only carries all four details", active,
             edit("Acme v Beta", "Acme Holdings", J::GbEw, {J::GbEw, J::Ie}),
             R"([{"type":"detailsEdited","title":"Acme v Beta","client":"Acme Holdings","governing_law":"GB-EW",)"
             R"("jurisdictions":["GB-EW","IE"],"edited_at":"2025-03-04T10:00:00Z"}])"},
            {"edit of the governing law within scope", active, edit("Acme v Beta", "Acme Ltd", J::Ie, {J::GbEw, J::Ie}),
             R"([{"type":"detailsEdited","title":"Acme v Beta","client":"Acme Ltd","governing_law":"IE",)"
             R"("jurisdictions":["GB-EW","IE"],"edited_at":"2025-03-04T10:00:00Z"}])"},
            {"texts compare exactly: a trailing space is a change", active,
             edit("Acme v Beta ", "Acme Ltd", J::GbEw, {J::GbEw, J::Ie}),
             R"([{"type":"detailsEdited","title":"Acme v Beta ","client":"Acme Ltd","governing_law":"GB-EW",)"
             R"("jurisdictions":["GB-EW","IE"],"edited_at":"2025-03-04T10:00:00Z"}])"},
            {"edit of a closed matter", closed, edit("New", "Acme Ltd", J::GbEw, {J::GbEw, J::Ie}),
             R"([{"type":"detailsEdited","title":"New","client":"Acme Ltd","governing_law":"GB-EW",)"
             R"("jurisdictions":["GB-EW","IE"],"edited_at":"2025-03-04T10:00:00Z"}])"},
            {"edit to no jurisdictions, even with other changes", active, edit("New", "Other", J::GbEw, {}),
             "error: a matter must have at least one in-scope jurisdiction"},
            {"edit to a governing law out of scope", active, edit("Acme v Beta", "Acme Ltd", J::UsNy, {J::GbEw}),
             "error: governingLaw must be one of the matter's in-scope jurisdictions"},
            {"edit without a matter is refused before validation", std::nullopt, edit("T", "C", J::Ie, {}),
             "error: cannot edit a matter that does not exist"},

            {"close without a matter", std::nullopt, matter_command::Close{t1},
             "error: cannot close a matter that does not exist"},
            {"close an active matter", active, matter_command::Close{t1},
             R"([{"type":"closed","closed_at":"2025-03-04T10:00:00Z"}])"},
            {"close a closed matter", closed, matter_command::Close{t1}, "[]"},

            {"reopen without a matter", std::nullopt, matter_command::Reopen{t1},
             "error: cannot reopen a matter that does not exist"},
            {"reopen a closed matter", closed, matter_command::Reopen{t1},
             R"([{"type":"reopened","reopened_at":"2025-03-04T10:00:00Z"}])"},
            {"reopen an active matter", active, matter_command::Reopen{t1}, "[]"},
            {"reopen a matter in a status the lifecycle never sets",
             MatterState{"t", "c", J::Ie, {J::Ie}, MatterStatus::OnHold}, matter_command::Reopen{t1}, "[]"},

            {"delete without a matter", std::nullopt, matter_command::Delete{t1}, "[]"},
            {"delete an active matter", active, matter_command::Delete{t1},
             R"([{"type":"deleted","deleted_at":"2025-03-04T10:00:00Z"}])"},
            {"delete a closed matter", closed, matter_command::Delete{t1},
             R"([{"type":"deleted","deleted_at":"2025-03-04T10:00:00Z"}])"},
        }) {
        EXPECT_EQ(outcome(c.state, c.command), c.expected) << c.what;
    }
}

TEST(MatterDecision, ValidateJurisdictions) {
    struct Case {
        J governing_law;
        std::vector<J> jurisdictions;
        // Empty when the combination is valid, otherwise the one error that must be reported.
        std::optional<MatterError> error;
    };
    // An empty scope cannot contain the governing law either, yet the first row must report
    // NoJurisdictions, since that tells the user what is really missing. Repeated entries are
    // allowed.
    for (const auto& c : std::initializer_list<Case>{
             {J::In, {}, MatterError::NoJurisdictions},
             {J::UsNy, {J::GbEw, J::Ie}, MatterError::GoverningLawOutOfScope},
             {J::GbEw, {J::GbEw, J::GbEw}, std::nullopt},
             {J::Za, {J::In, J::Za}, std::nullopt},  // last of the list, last of the set
             {J::In, {J::Za}, MatterError::GoverningLawOutOfScope},
         }) {
        auto valid = validate_jurisdictions(c.governing_law, c.jurisdictions);
        if (c.error) {
            // Asserted before error() is called below, because a successful result holds no error
            // to read.
            ASSERT_FALSE(valid) << to_text(c.governing_law);
            EXPECT_EQ(valid.error(), *c.error) << to_text(c.governing_law);
        } else {
            EXPECT_TRUE(valid) << to_text(c.governing_law);
        }
    }
}

// Each error has a text for people and a name for diagnostics. The rows are written by hand, so an
// error added later is not covered until it gets a row here.
TEST(MatterDecision, ErrorTexts) {
    struct Case {
        MatterError error;
        std::string_view message;
        std::string_view debug;
    };
    for (const auto& c : std::initializer_list<Case>{
             {MatterError::GoverningLawOutOfScope, "governingLaw must be one of the matter's in-scope jurisdictions",
              "GoverningLawOutOfScope"},
             {MatterError::NoJurisdictions, "a matter must have at least one in-scope jurisdiction", "NoJurisdictions"},
             {MatterError::AlreadyExists, "matter already exists", "AlreadyExists"},
             {MatterError::TrustDirectoryWithoutMatter, "cannot trust a directory for a matter that does not exist",
              "TrustDirectoryWithoutMatter"},
             {MatterError::EditWithoutMatter, "cannot edit a matter that does not exist", "EditWithoutMatter"},
             {MatterError::CloseWithoutMatter, "cannot close a matter that does not exist", "CloseWithoutMatter"},
             {MatterError::ReopenWithoutMatter, "cannot reopen a matter that does not exist", "ReopenWithoutMatter"},
         }) {
        EXPECT_EQ(message(c.error), c.message);
        EXPECT_EQ(debug_name(c.error), c.debug);
    }
    const auto upper = *ids::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // This message includes the id, so it has a function of its own instead of a fixed text per
    // error. The id is printed in lower case even when it was parsed from upper case.
    EXPECT_EQ(matter_not_found_message(upper), "matter not found: 0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(matter_not_found_debug_name(upper), "NotFound(0f8fad5b-d9cb-469f-a165-70867728950e)");
}

// Starts without a matter and hands the state by move to each step, so the result must be assigned
// back before the next event is applied. An empty list returns the empty state.
std::optional<MatterState> fold(std::initializer_list<MatterEvent> events) {
    std::optional<MatterState> state;
    for (const auto& e : events) state = MatterAggregate::apply(std::move(state), e);
    return state;
}

TEST(MatterFold, EventsInOrder) {
    const MatterCreated created{matter_id, "MAT-2025-001", "Acme v Beta", "Acme Ltd", J::GbEw, {J::GbEw, J::Ie}, t0};
    // Differs from the creation event in all four details and repeats a jurisdiction, so a detail
    // that is not taken over, or a scope stripped of repeats, shows up.
    const DetailsEdited edited{"New", "Other", J::Ie, {J::Ie, J::Ie}, t1};
    struct Case {
        std::string_view what;
        std::initializer_list<MatterEvent> events;
        std::optional<MatterState> state;
    };
    // An edit keeps the status, so created, closed, edited ends closed with the new details. A
    // deletion leaves no state, and events other than a creation do not bring one back: created,
    // deleted, edited, reopened is still none, while created, deleted, created is active again.
    for (const auto& c : std::initializer_list<Case>{
             {"nothing", {}, std::nullopt},
             {"created", {created}, active},
             {"a trusted folder changes nothing", {created, DirectoryTrusted{"/m", t1}}, active},
             {"closed", {created, Closed{t1}}, closed},
             {"edited keeps the status",
              {created, Closed{t1}, edited},
              MatterState{"New", "Other", J::Ie, {J::Ie, J::Ie}, MatterStatus::Closed}},
             {"close, reopen, close", {created, Closed{t1}, Reopened{t1}, Closed{t1}}, closed},
             {"reopened", {created, Closed{t1}, Reopened{t1}}, active},
             {"deleted", {created, Closed{t1}, Deleted{t1}}, std::nullopt},
             {"events that need a matter leave none",
              {DirectoryTrusted{"/m", t0}, Closed{t0}, edited, Reopened{t0}, Deleted{t0}},
              std::nullopt},
             {"after a deletion they still find none", {created, Deleted{t1}, edited, Reopened{t1}}, std::nullopt},
             {"created anew on the same stream", {created, Deleted{t1}, created}, active},
         }) {
        EXPECT_EQ(fold(c.events), c.state) << c.what;
    }
}

// Covers the upper end of the version range, which could not be reached by appending events one at
// a time.
TEST(MatterFold, LastVersionLeavesNoNextVersion) {
    std::vector<zoret::StoredEvent<MatterEvent>> events(1);
    events[0].data = Closed{t0};
    // The version after this one cannot be represented, so the fold has to fail instead of
    // wrapping round to a small number. The closing event is harmless here: without a matter it
    // leaves no state.
    events[0].version = zoret::max_version;
    auto loaded = zoret::fold_stream<MatterAggregate>("matter-x", events);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(message(loaded.error()), "Stream version overflow for stream matter-x");
}

// Loads the stream, decides, and appends what was decided, as the command actor does.
std::expected<std::size_t, std::string> run(zoret::sql::SqlEventStore& store, const MatterCommand& command) {
    const std::string stream = matter_stream_id(matter_id);
    // Loading yields both the state to decide on and the version to expect. The append below must
    // use that same version, so that events decided on an old state are not added to a stream that
    // has moved on.
    QLMR_TRY_MESSAGE(loaded, zoret::sql::execute_aggregate<MatterAggregate>(store, stream));
    auto decided = handle_matter_command(loaded.state, command);
    // A refusal comes back as its text, which keeps it distinct from the 0 of a command that had
    // nothing to do.
    if (!decided) return std::unexpected(std::string(message(decided.error())));
    // Returns before the append, so a command without effect writes nothing to the stream.
    if (decided->empty()) return 0;
    std::vector<zoret::NewEvent<MatterEvent>> batch;
    // A fresh id for each event, with no correlation or causation, as these commands stem from no
    // earlier message.
    for (auto& e : *decided) batch.push_back(wrap_matter_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, e));
    QLMR_TRY_MESSAGE(appended, store.append_to_stream(stream, loaded.expected, std::move(batch)));
    return appended.size();
}

// One stream runs through the whole table, so a row's result depends on the rows before it and
// they cannot be reordered or removed on their own.
TEST(MatterStore, LifecycleAgainstTheEventStore) {
    testing::TempStore store;
    struct Step {
        MatterCommand command;
        // The number of events appended, or the text of the refusal.
        std::expected<std::size_t, std::string> appended;
    };
    // The counts add up to eight events. Closing, reopening or deleting a second time appends 0,
    // but trusting the same path again appends 1. After the deletion, edit and reopen are refused
    // just as if the matter had never been created.
    for (const auto& [command, appended] : std::initializer_list<Step>{
             {matter_command::Close{t0}, std::unexpected("cannot close a matter that does not exist")},
             {matter_command::Delete{t0}, 0},
             {create(J::GbEw, {J::GbEw, J::Ie}), 1},
             {create(J::GbEw, {J::GbEw}), std::unexpected("matter already exists")},
             {matter_command::TrustDirectory{"/m", t1}, 1},
             {matter_command::TrustDirectory{"/m", t1}, 1},  // the same path again is another event
             {matter_command::Close{t1}, 1},
             {matter_command::Close{t1}, 0},
             {edit("Acme v Beta", "Acme Ltd", J::GbEw, {J::GbEw, J::Ie}), 0},
             {edit("Acme v Beta", "Acme Ltd", J::Ie, {J::GbEw, J::Ie}), 1},
             {matter_command::Reopen{t1}, 1},
             {matter_command::Reopen{t1}, 0},
             {matter_command::Close{t1}, 1},  // close, reopen, close: three events
             {matter_command::Delete{t1}, 1},
             {matter_command::Delete{t1}, 0},
             {edit("T", "C", J::Ie, {J::Ie}), std::unexpected("cannot edit a matter that does not exist")},
             {matter_command::Reopen{t1}, std::unexpected("cannot reopen a matter that does not exist")},
         }) {
        EXPECT_EQ(run(*store, command), appended);
    }

    // Reads the raw events as well as the folded state, because a stray event that changes nothing
    // would not show in the state.
    auto stored = store->read_stream<MatterEvent>(matter_stream_id(matter_id), zoret::sql::VersionRange::all());
    ASSERT_TRUE(stored) << message(stored.error());
    std::vector<std::string_view> tags;
    for (std::size_t i = 0; i < stored->size(); ++i) {
        const auto& e = (*stored)[i];
        // Versions start at 0 and have no gaps, so the eight events carry 0 to 7.
        EXPECT_EQ(e.version, i) << "refused and empty decisions append nothing";
        EXPECT_EQ(e.name, "matter");
        tags.push_back(e.data.tag());
    }
    // The events share one name, so the tags are what tells their order. The inner parentheses are
    // needed because the macro would otherwise split its arguments at the commas inside the
    // braces.
    EXPECT_EQ(tags, (std::vector<std::string_view>{"matterCreated", "directoryTrusted", "directoryTrusted", "closed",
                                                   "detailsEdited", "reopened", "closed", "deleted"}));

    auto loaded = zoret::sql::execute_aggregate<MatterAggregate>(*store, matter_stream_id(matter_id));
    ASSERT_TRUE(loaded) << message(loaded.error());
    // The stream still holds its events, but the last one is the deletion, so folding leaves no
    // matter.
    EXPECT_FALSE(loaded->state);
    // The expected version is the number the next event will take: eight events end at 7, so 8
    // comes next. A deleted matter thus differs from one that never existed, whose stream reports
    // no_stream.
    EXPECT_EQ(loaded->expected, zoret::ExpectedVersion::exact(8));
}

TEST(MatterStore, FoldsTheStoredStateAndStartsFromNoStream) {
    testing::TempStore store;
    auto empty = zoret::sql::execute_aggregate<MatterAggregate>(*store, matter_stream_id(matter_id));
    // Loading a stream that was never written is a success with an empty state, not an error; a
    // first creation depends on this.
    ASSERT_TRUE(empty) << message(empty.error());
    EXPECT_FALSE(empty->state);
    // An untouched stream has its own marker and is not reported as exact version 0.
    EXPECT_EQ(empty->expected, zoret::ExpectedVersion::no_stream());

    // Asserted, not merely expected, since the state checked at the end makes sense only if all
    // three commands were stored.
    ASSERT_EQ(run(*store, create(J::GbEw, {J::GbEw, J::Ie})), 1U);
    // Changes the governing law and swaps the scope to IE, GB-EW; the final check expects that
    // order, so it must survive storing and reading back.
    ASSERT_EQ(run(*store, edit("Acme v Beta", "Acme Ltd", J::Ie, {J::Ie, J::GbEw})), 1U);
    ASSERT_EQ(run(*store, matter_command::Close{t1}), 1U);
    auto loaded = zoret::sql::execute_aggregate<MatterAggregate>(*store, matter_stream_id(matter_id));
    ASSERT_TRUE(loaded) << message(loaded.error());
    EXPECT_EQ(loaded->state, (MatterState{"Acme v Beta", "Acme Ltd", J::Ie, {J::Ie, J::GbEw}, MatterStatus::Closed}));
    // Three events hold versions 0, 1 and 2, so the next one is 3.
    EXPECT_EQ(loaded->expected, zoret::ExpectedVersion::exact(3));
}

}  // namespace
}  // namespace domain::matters
