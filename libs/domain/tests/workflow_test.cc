/*
 * Checks a workflow's event JSON, error texts, text limits, decisions and folding one by one, then
 * runs them together against a temporary event store. The decision tests start from states built
 * by hand, and the fold tests feed events straight to the aggregate, so a fault in one half does
 * not hide in the other. The store tests join the halves through run, which loads the folded
 * state, lets the command handler decide and appends the resulting events. There the order of
 * commands matters, because each command is judged by the events that earlier ones left in the
 * stream.
 */
#include "domain/workflows/workflow.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/workflows/workflow_events.h"
#include "result/try.h"
#include "support/temp_store.h"
#include "zoret-sql/aggregate.h"

namespace domain::workflows {
namespace {

using namespace workflow_command;

// The parse result is dereferenced unchecked while the program's globals are set up, so this
// literal and the two below must stay valid hyphenated UUIDs.
const ids::Uuid workflow_id = *ids::Uuid::parse_hyphenated("6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f");
// The id that column() gives when a caller names none; col_b serves where a second, different id
// is wanted. The digits also appear in the JSON texts below, so a change here has to be made there
// too.
const ids::Uuid col_a = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
const ids::Uuid col_b = *ids::Uuid::parse_hyphenated("11111111-2222-4333-8444-555555555555");

// Counts copies of the unit, not bytes: repeat("é", 200) is 200 code points but 400 bytes in
// UTF-8, which is what lets the limit tests tell the two ways of counting apart.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(unit);
    return out;
}

// Columns built without an id share col_a. That does no harm in these tests, since the decision
// accepts duplicate ids.
TabularColumn column(std::string name, std::string prompt, ids::Uuid id = col_a,
                     ColumnFormat format = ColumnFormat::Text) {
    // The fields are filled by position with the id first, while the parameters start with the
    // name, so that the id can have a default.
    return {id, std::move(name), std::move(prompt), format};
}

// An origin that differs from the default one. A default PlaybookOrigin means authored, so tests
// that expect a reset need this value to start from.
const PlaybookOrigin shipped{PlaybookOrigin::Shipped{"2025.1", "sha256:ab12"}};

// Filled by position: name, body, columns, origin, the deleted flag, and a last flag that is true
// once a Created event has been folded. The empty braces for the origin stand for authored.
// Several decision cases repeat this name and body to get a command that changes nothing, so they
// must be edited together.
WorkflowState live_state() {
    return {"Lease review", "Review each lease.", {column("Term", "What is the term?")}, {}, false, true};
}

// Differs from the live state in the flag alone, as the fold leaves it: a Deleted event keeps
// name, body, columns and origin.
WorkflowState deleted_state() {
    auto s = live_state();
    s.deleted = true;
    return s;
}

// Each row is used in both directions: the event must give exactly this text, and the text must
// give back an equal event.
TEST(WorkflowEvents, WriteAndReadBack) {
    struct Case {
        WorkflowEvent event;
        std::string_view json;
    };
    // The JSON stands in raw string literals, so "\t" there is a backslash and a letter, while the
    // "\t" in the event is one tab character. The rows also show that outer spaces survive, that
    // non-ASCII text is written unescaped, and that two columns may bear the same name.
    for (const auto& c : std::initializer_list<Case>{
             {Created{" Lease review ", "Line one\nline \"two\""},
              R"({"type":"created","name":" Lease review ","body":"Line one\nline \"two\""})"},
             {Renamed{"Révision — 賃貸"}, R"({"type":"renamed","name":"Révision — 賃貸"})"},
             {BodyEdited{"\t"}, R"({"type":"bodyEdited","body":"\t"})"},
             {ColumnsSet{}, R"({"type":"columnsSet","columns":[]})"},
             {ColumnsSet{{column("Term", "What is the term?", col_a, ColumnFormat::Date),
                          column("Term", "Renewal?", col_b, ColumnFormat::YesNo)}},
              R"({"type":"columnsSet","columns":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Term",)"
              R"("prompt":"What is the term?","format":"date"},{"id":"11111111-2222-4333-8444-555555555555",)"
              R"("name":"Term","prompt":"Renewal?","format":"yesNo"}]})"},
             {OriginRecorded{}, R"({"type":"originRecorded","origin":{"kind":"authored"}})"},
             {OriginRecorded{shipped},
              R"({"type":"originRecorded","origin":{"kind":"shipped","catalogVersion":"2025.1",)"
              R"("contentHash":"sha256:ab12"}})"},
             {Deleted{}, R"({"type":"deleted"})"},
         }) {
        // Compares the whole text, so the order of the keys and the absence of spaces between them
        // are part of the stored form.
        EXPECT_EQ(jsonio::write_json(c.event), c.json);
        auto back = jsonio::read_json<WorkflowEvent>(c.json);
        // An assertion rather than an expectation, because the next line dereferences the result.
        ASSERT_TRUE(back) << c.json << ": " << message(back.error());
        EXPECT_EQ(*back, c.event) << c.json;
    }
}

// Reading is more lenient than writing: keys may come in any order, even with the type after other
// fields, and unknown keys are skipped whatever their value.
TEST(WorkflowEvents, ReadsTheLooserFormsAsTheSameEvent) {
    struct Case {
        std::string_view json;
        WorkflowEvent event;
    };
    // In the second row "Name" is an unknown key because names are matched by case. Its number is
    // therefore ignored, and it neither clashes with "name" nor fails as a wrong type.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"type":"deleted","deleted_at":"2025-01-01T00:00:00Z"})", Deleted{}},
             {R"({"body":"B","Name":1,"type":"created","name":"N","matter_id":null})", Created{"N", "B"}},
             {R"({"type":"originRecorded","origin":{"contentHash":"h","kind":"shipped","catalogVersion":"v"}})",
              OriginRecorded{PlaybookOrigin{PlaybookOrigin::Shipped{"v", "h"}}}},
         }) {
        auto event = jsonio::read_json<WorkflowEvent>(c.json);
        ASSERT_TRUE(event) << c.json << ": " << message(event.error());
        EXPECT_EQ(*event, c.event) << c.json;
    }
}

// The counterpart of the lenient reads: a missing, null or repeated known field is refused, and so
// is a variant name that differs in case or spelling. The exact error text is compared, including
// the list of accepted names, so a new event type or column format changes these rows.
TEST(WorkflowEvents, Refusals) {
    struct Case {
        std::string_view json;
        std::string_view message;
    };
    // Errors inside a nested object come out without a path: a column lacking its format reports
    // just the field name, as a missing top-level field does.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"type":"renamed"})", "missing field `name`"},
             {R"({"type":"created","name":"N"})", "missing field `body`"},
             {R"({"type":"bodyEdited","body":null})", "invalid type: null, expected a string"},
             {R"({"type":"renamed","name":"a","name":"b"})", "duplicate field `name`"},
             {R"({"type":"columnsSet"})", "missing field `columns`"},
             {R"({"type":"columnsSet","columns":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"n",)"
              R"("prompt":"p"}]})",
              "missing field `format`"},
             {R"({"type":"columnsSet","columns":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"n",)"
              R"("prompt":"p","format":"yes-no"}]})",
              "unknown variant `yes-no`, expected one of `text`, `yesNo`, `date`, `currency`"},
             {R"({"type":"originRecorded","origin":{"kind":"Shipped"}})",
              "unknown variant `Shipped`, expected `authored` or `shipped`"},
             {R"({"type":"originRecorded","origin":{"kind":"shipped","catalogVersion":"v"}})",
              "missing field `contentHash`"},
             {R"({"type":"Deleted"})",
              "unknown variant `Deleted`, expected one of `created`, `renamed`, `bodyEdited`, `columnsSet`, "
              "`originRecorded`, `deleted`"},
             {R"({"type":"deleted","type":"deleted"})", "duplicate field `type`"},
         }) {
        auto event = jsonio::read_json<WorkflowEvent>(c.json);
        // Stops at a text that was wrongly accepted, since there would be no error to read in the
        // next line.
        ASSERT_FALSE(event) << c.json;
        EXPECT_EQ(message(event.error()), c.message) << c.json;
    }
}

// The stream id is "workflow-" followed by the hyphenated UUID. The event name in the envelope is
// the same "workflow" for any variant, and the variant itself is told by the tag inside the data.
TEST(WorkflowEvents, EnvelopeAndStreamId) {
    EXPECT_EQ(workflow_stream_id(workflow_id), "workflow-6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f");
    const auto event_id = ids::Uuid::new_v4();
    const auto wrapped = wrap_workflow_event(event_id, std::nullopt, std::nullopt, Deleted{});
    EXPECT_EQ(wrapped.id, event_id);
    EXPECT_EQ(wrapped.name, "workflow");
    EXPECT_EQ(wrapped.data, WorkflowEvent(Deleted{}));
    // One check for three fields: the disjunction is false just when correlation id, causation id
    // and metadata are all unset.
    EXPECT_FALSE(wrapped.correlation_id || wrapped.causation_id || wrapped.metadata);
}

// Each error has two texts: a sentence, which run passes on as its error, and the enumerator's own
// spelling from debug_name. The limits of 200, 50 and 20000 are spelled out in the sentences, so
// changing a limit means changing its sentence as well.
TEST(WorkflowErrors, MessagesAndDebugNames) {
    struct Case {
        WorkflowError error;
        std::string_view message;
        std::string_view debug;
    };
    for (const auto& c : std::initializer_list<Case>{
             {WorkflowError::EmptyName, "a workflow name must not be empty", "EmptyName"},
             {WorkflowError::NameTooLong, "a workflow name must be at most 200 characters", "NameTooLong"},
             {WorkflowError::EmptyBody, "a workflow body must not be empty", "EmptyBody"},
             {WorkflowError::TooManyColumns, "a workflow may hold at most 50 columns", "TooManyColumns"},
             {WorkflowError::EmptyColumnName, "a column name must not be empty", "EmptyColumnName"},
             {WorkflowError::ColumnNameTooLong, "a column name must be at most 200 characters", "ColumnNameTooLong"},
             {WorkflowError::EmptyColumnPrompt, "a column prompt must not be empty", "EmptyColumnPrompt"},
             {WorkflowError::ColumnPromptTooLong, "a column prompt must be at most 20000 characters",
              "ColumnPromptTooLong"},
             {WorkflowError::BodyTooLong, "a workflow body must be at most 20000 characters", "BodyTooLong"},
             {WorkflowError::AlreadyDeleted, "this workflow has already been deleted", "AlreadyDeleted"},
             {WorkflowError::NotFound, "this workflow does not exist", "NotFound"},
         }) {
        EXPECT_EQ(message(c.error), c.message);
        EXPECT_EQ(debug_name(c.error), c.debug);
    }
}

// One text goes through both checks, since they share the rules and differ in the limit: 200 code
// points for a name, 20000 for a body.
TEST(WorkflowTextChecks, BlankAndLimitsCountCodePointsOfTheWholeText) {
    struct Case {
        std::string what;
        std::string text;
        std::optional<WorkflowError> name;  // of check_workflow_name; none: accepted
        std::optional<WorkflowError> body;  // of check_workflow_body
    };
    // Blankness and length look at the text differently. White space alone makes a text empty, yet
    // white space around letters still counts towards the limit: 199 letters with a space on each
    // side are 201 code points, too long for a name. Bytes do not count: 200 CJK letters take 600
    // bytes and pass. U+200B is not white space, so a text of nothing else is accepted.
    for (const auto& c : std::initializer_list<Case>{
             {"empty", "", WorkflowError::EmptyName, WorkflowError::EmptyBody},
             {"three spaces", "   ", WorkflowError::EmptyName, WorkflowError::EmptyBody},
             {"unicode white space only", "\u00a0\u3000\t\r\n", WorkflowError::EmptyName, WorkflowError::EmptyBody},
             {"zero-width space is not white space", "\u200b", {}, {}},
             {"padded", " Lease review ", {}, {}},
             {"200 letters", repeat("a", 200), {}, {}},
             {"199 letters padded to 201", " " + repeat("a", 199) + " ", WorkflowError::NameTooLong, {}},
             {"200 accented letters", repeat("é", 200), {}, {}},
             {"200 CJK letters", repeat("賃", 200), {}, {}},
             {"201 CJK letters", repeat("賃", 201), WorkflowError::NameTooLong, {}},
             {"20000 letters", repeat("b", 20000), WorkflowError::NameTooLong, {}},
             {"20001 letters", repeat("b", 20001), WorkflowError::NameTooLong, WorkflowError::BodyTooLong},
             {"19999 letters and a line feed", repeat("b", 19999) + "\n", WorkflowError::NameTooLong, {}},
             {"20001 with trailing white space", repeat("b", 20000) + " ", WorkflowError::NameTooLong,
              WorkflowError::BodyTooLong},
         }) {
        const auto name = check_workflow_name(c.text);
        const auto body = check_workflow_body(c.text);
        // Turns the check's result into the form of the table: success becomes nullopt, a failure
        // becomes its error. A mismatch in either direction then fails the same comparison.
        EXPECT_EQ(name ? std::nullopt : std::optional(name.error()), c.name) << c.what;
        EXPECT_EQ(body ? std::nullopt : std::optional(body.error()), c.body) << c.what;
    }
}

using Decision = std::expected<std::vector<WorkflowEvent>, WorkflowError>;

// An empty list is a success with nothing to append, which is not the same as a refusal. Commands
// that would change nothing are expected to answer this way.
Decision events(std::initializer_list<WorkflowEvent> list) { return std::vector<WorkflowEvent>(list); }
Decision refused(WorkflowError error) { return std::unexpected(error); }

// The parentheses select the constructor that takes a count and a value, giving count equal copies
// of the column, ids included.
std::vector<TabularColumn> columns_of(std::size_t count, TabularColumn c) { return std::vector(count, c); }

// Fixes the order of the checks as well as their results. The state comes before the text:
// renaming a deleted workflow to "" reports AlreadyDeleted, not EmptyName. The number of columns
// comes before their contents: 51 columns with empty names report TooManyColumns. Columns are then
// judged one at a time, name before prompt, and the first one that fails decides.
TEST(WorkflowDecision, EveryCommandInEveryState) {
    // Commands treat the deleted state in different ways: Rename and EditBody answer
    // AlreadyDeleted, SetColumns and RecordOrigin answer NotFound, Delete succeeds with no events,
    // and Create starts again.
    const std::optional<WorkflowState> absent;
    const std::optional<WorkflowState> live = live_state();
    const std::optional<WorkflowState> deleted = deleted_state();
    const TabularColumn ok = column("Term", "What is the term?");
    struct Case {
        std::string what;
        std::optional<WorkflowState> state;
        WorkflowCommand command;
        Decision expected;
    };
    // Repeating the current value is handled differently too. Rename and EditBody compare exactly
    // and yield no event when nothing changes, so a trailing space or another case does count as a
    // change. SetColumns and RecordOrigin yield their event even when the value equals the current
    // one.
    for (const auto& c : std::initializer_list<Case>{
             // Create looks at no state.
             {"create fresh", absent, Create{" Lease ", "Body "}, events({Created{" Lease ", "Body "}})},
             {"create over live", live, Create{"New", "B"}, events({Created{"New", "B"}})},
             {"create over deleted", deleted, Create{"New", "B"}, events({Created{"New", "B"}})},
             {"create empty name and body", absent, Create{"", ""}, refused(WorkflowError::EmptyName)},
             {"create blank body", absent, Create{"N", " \n"}, refused(WorkflowError::EmptyBody)},
             {"create long name", absent, Create{repeat("n", 201), "B"}, refused(WorkflowError::NameTooLong)},
             {"create long body", absent, Create{"N", repeat("b", 20001)}, refused(WorkflowError::BodyTooLong)},

             {"rename never created", absent, Rename{"N"}, refused(WorkflowError::NotFound)},
             {"rename deleted to empty", deleted, Rename{""}, refused(WorkflowError::AlreadyDeleted)},
             {"rename to blank", live, Rename{"  "}, refused(WorkflowError::EmptyName)},
             {"rename too long", live, Rename{repeat("n", 201)}, refused(WorkflowError::NameTooLong)},
             {"rename to current", live, Rename{"Lease review"}, events({})},
             {"rename with trailing space", live, Rename{"Lease review "}, events({Renamed{"Lease review "}})},
             {"rename by case", live, Rename{"lease review"}, events({Renamed{"lease review"}})},

             {"edit body never created", absent, EditBody{"B"}, refused(WorkflowError::NotFound)},
             {"edit body deleted", deleted, EditBody{""}, refused(WorkflowError::AlreadyDeleted)},
             {"edit body blank", live, EditBody{"\t"}, refused(WorkflowError::EmptyBody)},
             {"edit body too long", live, EditBody{repeat("b", 20001)}, refused(WorkflowError::BodyTooLong)},
             {"edit body to current", live, EditBody{"Review each lease."}, events({})},
             {"edit body", live, EditBody{" Review each lease."}, events({BodyEdited{" Review each lease."}})},

             {"columns never created", absent, SetColumns{}, refused(WorkflowError::NotFound)},
             {"columns deleted", deleted, SetColumns{{ok}}, refused(WorkflowError::NotFound)},
             {"columns empty list", live, SetColumns{}, events({ColumnsSet{}})},
             {"columns equal to current", live, SetColumns{live->columns}, events({ColumnsSet{live->columns}})},
             {"columns 50", live, SetColumns{columns_of(50, ok)}, events({ColumnsSet{columns_of(50, ok)}})},
             {"columns 51 with an empty name", live, SetColumns{columns_of(51, column("", "p"))},
              refused(WorkflowError::TooManyColumns)},
             {"columns duplicate names and ids", live,
              SetColumns{
                  {column("T", "p", col_a, ColumnFormat::Date), column("T", "p", col_a, ColumnFormat::Currency)}},
              events({ColumnsSet{
                  {column("T", "p", col_a, ColumnFormat::Date), column("T", "p", col_a, ColumnFormat::Currency)}}})},
             {"column name empty before prompt", live, SetColumns{{ok, column(" ", "")}},
              refused(WorkflowError::EmptyColumnName)},
             {"column name 200", live, SetColumns{{column(repeat("é", 200), "p")}},
              events({ColumnsSet{{column(repeat("é", 200), "p")}}})},
             {"column name 201", live, SetColumns{{column(repeat("é", 201), "p")}},
              refused(WorkflowError::ColumnNameTooLong)},
             {"column prompt 20000", live, SetColumns{{column("n", repeat("p", 20000))}},
              events({ColumnsSet{{column("n", repeat("p", 20000))}}})},
             {"column prompt 20001", live, SetColumns{{column("n", repeat("p", 20001))}},
              refused(WorkflowError::ColumnPromptTooLong)},
             {"column prompt blank", live, SetColumns{{column("n", "\u3000")}},
              refused(WorkflowError::EmptyColumnPrompt)},
             {"first failing column decides", live, SetColumns{{column("n", ""), column("", "p")}},
              refused(WorkflowError::EmptyColumnPrompt)},

             {"origin never created", absent, RecordOrigin{shipped}, refused(WorkflowError::NotFound)},
             {"origin deleted", deleted, RecordOrigin{shipped}, refused(WorkflowError::NotFound)},
             {"origin equal to current", live, RecordOrigin{}, events({OriginRecorded{}})},
             {"origin shipped", live, RecordOrigin{shipped}, events({OriginRecorded{shipped}})},

             {"delete never created", absent, Delete{}, refused(WorkflowError::NotFound)},
             {"delete live", live, Delete{}, events({Deleted{}})},
             {"delete twice", deleted, Delete{}, events({})},
         }) {
        EXPECT_EQ(handle_workflow_command(c.state, c.command), c.expected) << c.what;
        // The initial state is the same as no state.
        if (!c.state) {
            // Rows without a state run a second time with a default one, whose last flag is false.
            // A handler that took the mere presence of a state for an existing workflow would fail
            // here.
            EXPECT_EQ(handle_workflow_command(WorkflowState{}, c.command), c.expected) << c.what;
        }
    }
}

// Replays events from no state at all, as for a new stream. The state is moved into apply and
// replaced by what it returns, so the result is nullopt just for an empty list.
std::optional<WorkflowState> fold(std::initializer_list<WorkflowEvent> stream) {
    std::optional<WorkflowState> state;
    for (const auto& e : stream) state = WorkflowAggregate::apply(std::move(state), e);
    return state;
}

// An origin holds until the next edit: a Renamed, BodyEdited or ColumnsSet after it puts the
// origin back to authored, so the order of events matters. Created discards whatever was there,
// including the columns and the deleted flag.
TEST(WorkflowFold, EditsResetTheOriginAndCreatedRevives) {
    const std::vector<TabularColumn> cols = {column("Term", "p")};
    struct Case {
        std::string what;
        std::optional<WorkflowState> state;
        WorkflowState expected;
    };
    // The two rows with a rename and an origin hold the same events in a different order. With the
    // origin first, the rename resets it and authored remains; with the rename first, the shipped
    // origin is the last word and stays.
    for (const auto& c : std::initializer_list<Case>{
             {"created", fold({Created{" N ", "B"}}), {" N ", "B", {}, {}, false, true}},
             {"origin then rename",
              fold({Created{"N", "B"}, OriginRecorded{shipped}, Renamed{"M"}}),
              {"M", "B", {}, {}, false, true}},
             {"rename then origin",
              fold({Created{"N", "B"}, Renamed{"M"}, OriginRecorded{shipped}}),
              {"M", "B", {}, shipped, false, true}},
             {"origin then body",
              fold({Created{"N", "B"}, OriginRecorded{shipped}, BodyEdited{"C"}}),
              {"N", "C", {}, {}, false, true}},
             {"origin then columns",
              fold({Created{"N", "B"}, OriginRecorded{shipped}, ColumnsSet{cols}}),
              {"N", "B", cols, {}, false, true}},
             {"columns replaced whole",
              fold({Created{"N", "B"}, ColumnsSet{cols}, ColumnsSet{}}),
              {"N", "B", {}, {}, false, true}},
             {"deleted keeps the rest",
              fold({Created{"N", "B"}, ColumnsSet{cols}, OriginRecorded{shipped}, Deleted{}}),
              {"N", "B", cols, shipped, true, true}},
             {"created over deleted starts afresh",
              fold({Created{"N", "B"}, ColumnsSet{cols}, OriginRecorded{shipped}, Deleted{}, Created{"X", "Y"}}),
              {"X", "Y", {}, {}, false, true}},
             // Never written by a decision, but a fold never fails.
             {"rename without created", fold({Renamed{"M"}}), {"M", "", {}, {}, false, false}},
         }) {
        ASSERT_TRUE(c.state) << c.what;
        EXPECT_EQ(*c.state, c.expected) << c.what;
    }
}

// What the command actor does with one command: load, decide, wrap, append.
std::expected<std::vector<WorkflowEvent>, std::string> run(const zoret::sql::SqlEventStore& store,
                                                           const WorkflowCommand& command) {
    const auto stream = workflow_stream_id(workflow_id);
    // The loaded value carries two things that belong together: the folded state to decide on, and
    // the stream version at which that state holds.
    QLMR_TRY_MESSAGE(loaded, zoret::sql::execute_aggregate<WorkflowAggregate>(store, stream));
    auto decided = handle_workflow_command(loaded.state, command);
    // A refusal leaves here as its sentence, before anything is written, so a refused command does
    // not alter the stream.
    if (!decided) return std::unexpected(std::string(message(decided.error())));
    std::vector<zoret::NewEvent<WorkflowEvent>> batch;
    // Every event gets an id of its own, even within one batch; correlation and causation ids stay
    // empty.
    for (const auto& e : *decided) batch.push_back(wrap_workflow_event(ids::Uuid::new_v4(), {}, {}, e));
    // Appends against the version that was loaded, so the decision is stored on the same history
    // it was made from. A decision without events comes through here too, with an empty batch, and
    // has to succeed for appended to report 0.
    QLMR_TRY_VOID_MESSAGE(store.append_to_stream(stream, loaded.expected, std::move(batch)));
    return *decided;
}

// How many events a command appended; none when it was refused.
std::optional<std::size_t> appended(const zoret::sql::SqlEventStore& store, const WorkflowCommand& command) {
    // The local name hides the events helper above for the rest of this function.
    auto events = run(store, command);
    // A store failure gives nullopt just as a refusal does. Tests that need to know the reason
    // call run and compare its text.
    if (!events) return std::nullopt;
    return events->size();
}

// One stream is taken through its whole life, so each line depends on those before it. An added or
// removed command that appends an event shifts the versions and tags checked further down.
TEST(WorkflowStore, LifecycleAgainstTheEventStore) {
    testing::TempStore store;
    const auto stream = workflow_stream_id(workflow_id);
    const std::vector<TabularColumn> cols = {column("Term", "What is the term?"), column("Rent", "How much?", col_b)};

    EXPECT_EQ(run(*store, Rename{"N"}), std::unexpected(std::string("this workflow does not exist")));
    EXPECT_EQ(appended(*store, Create{"Lease review", "Review each lease."}), 1U);
    // Renaming to the current name succeeds without an event, so the next command still finds a
    // stream of one event.
    EXPECT_EQ(appended(*store, Rename{"Lease review"}), 0U);
    EXPECT_EQ(appended(*store, SetColumns{cols}), 1U);
    // The refused columns must leave no trace: the state loaded below still holds cols, and the
    // version does not count this attempt.
    EXPECT_EQ(run(*store, SetColumns{{column("n", repeat("p", 20001))}}),
              std::unexpected(std::string("a column prompt must be at most 20000 characters")));
    EXPECT_EQ(appended(*store, RecordOrigin{shipped}), 1U);

    auto loaded = zoret::sql::execute_aggregate<WorkflowAggregate>(*store, stream);
    ASSERT_TRUE(loaded) << message(loaded.error());
    EXPECT_EQ(loaded->state, (WorkflowState{"Lease review", "Review each lease.", cols, shipped, false, true}));
    // The expected version equals the number of stored events, not the version of the last one:
    // Create, SetColumns and RecordOrigin left versions 0, 1 and 2, so the next append expects 3.
    EXPECT_EQ(loaded->expected, zoret::ExpectedVersion::exact(3));

    // Besides changing the body, this edit drops the shipped origin recorded above, which is why
    // the state after the deletion shows a default PlaybookOrigin.
    EXPECT_EQ(appended(*store, EditBody{"Review every lease."}), 1U);
    EXPECT_EQ(appended(*store, Delete{}), 1U);
    EXPECT_EQ(appended(*store, Delete{}), 0U);
    // The empty name would be refused as well, but the deleted state is looked at first.
    EXPECT_EQ(run(*store, Rename{""}), std::unexpected(std::string("this workflow has already been deleted")));
    // On the same deleted workflow SetColumns reports that it does not exist, where Rename reports
    // the deletion.
    EXPECT_EQ(run(*store, SetColumns{}), std::unexpected(std::string("this workflow does not exist")));

    loaded = zoret::sql::execute_aggregate<WorkflowAggregate>(*store, stream);
    ASSERT_TRUE(loaded) << message(loaded.error());
    EXPECT_EQ(loaded->state,
              (WorkflowState{"Lease review", "Review every lease.", cols, PlaybookOrigin{}, true, true}));
    // Five events by now: the second Delete and the two refused commands added none.
    EXPECT_EQ(loaded->expected, zoret::ExpectedVersion::exact(5));

    // Reads the raw events rather than the folded state, to show what was really stored and in
    // which order.
    auto stored = store->read_stream<WorkflowEvent>(stream, zoret::sql::VersionRange::all());
    ASSERT_TRUE(stored) << message(stored.error());
    const std::vector<std::string_view> tags = {"created", "columnsSet", "originRecorded", "bodyEdited", "deleted"};
    // The sizes have to agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(stored->size(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ((*stored)[i].data.tag(), tags[i]);
        EXPECT_EQ((*stored)[i].name, "workflow");
        // Versions within a stream start at 0 and have no gaps, so the version equals the
        // position.
        EXPECT_EQ((*stored)[i].version, i);
    }
}

// The same stream serves both lives of the workflow. After the second Create the old column is
// gone and the deleted flag is cleared.
TEST(WorkflowStore, CreateOverADeletedWorkflowRevivesIt) {
    testing::TempStore store;
    ASSERT_TRUE(run(*store, Create{"A", "B"}));
    ASSERT_TRUE(run(*store, SetColumns{{column("Term", "p")}}));
    ASSERT_TRUE(run(*store, Delete{}));
    ASSERT_TRUE(run(*store, Create{"C", "D"}));
    auto loaded = zoret::sql::execute_aggregate<WorkflowAggregate>(*store, workflow_stream_id(workflow_id));
    ASSERT_TRUE(loaded) << message(loaded.error());
    EXPECT_EQ(loaded->state, (WorkflowState{"C", "D", {}, {}, false, true}));
    // Shows that the revived workflow takes commands again; before the second Create this rename
    // would have been refused as already deleted.
    auto renamed = run(*store, Rename{"E"});
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, std::vector<WorkflowEvent>{Renamed{"E"}});
}

}  // namespace
}  // namespace domain::workflows
