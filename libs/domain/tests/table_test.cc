/*
 * Checks the table events, the decisions on table commands, the fold from events to a TableState,
 * and the whole path through a SQLite store. Shared ids, columns and ready-made states come first,
 * and the in-memory tests pass those states to handle_table_command and compare the returned
 * events or error. The fold test applies hand-written event lists, including ones the decisions
 * would not produce. The store tests use run to load, decide and append for one command, then
 * stored or execute_aggregate to see what the stream holds.
 */
#include "domain/tabular/table.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/tabular/table_events.h"
#include "support/temp_store.h"

namespace domain::tabular {
namespace {

namespace cmd = table_command;

// The ids are fixed so that the JSON literals below can spell them out. Dereferencing the parse
// result relies on each text being a well-formed hyphenated UUID.
const ids::Uuid matter = *ids::Uuid::parse_hyphenated("6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f");
const ids::Uuid col_a = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
const ids::Uuid col_b = *ids::Uuid::parse_hyphenated("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
const ids::Uuid doc_1 = *ids::Uuid::parse_hyphenated("11111111-2222-4333-8444-555555555555");
const ids::Uuid doc_2 = *ids::Uuid::parse_hyphenated("99999999-8888-4777-8666-555555555555");
// A whole second, without a fraction. The JSON test uses an instant of its own with 120000000
// nanoseconds to show the fraction being written as .120.
const datetime::Instant at = datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2);

// The two columns differ in id, name, prompt and format, so a mix-up between them cannot go
// unnoticed in a comparison of whole states.
const TabularColumn column_a{col_a, "Term", "How long does it run?", ColumnFormat::Date};
const TabularColumn column_b{col_b, "Law", "Which law governs it?", ColumnFormat::Text};
const CitationRef citation{1, "[1]", doc_1, "thirty days"};

// Repeats a unit n times, and n counts units rather than bytes. A unit that takes several bytes in
// UTF-8 gives a longer string: 20000 times é is 40000 bytes, which the limit tests depend on.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(unit);
    return out;
}

using Decision = std::expected<std::vector<TableEvent>, TableError>;

// Gives failed comparisons a readable text: the debug name of the error, or the JSON of each event
// in brackets.
std::string describe(const Decision& d) {
    if (!d) return std::string("error ") + std::string(debug_name(d.error()));
    std::string out = "events [";
    for (const auto& e : d.value()) out += jsonio::write_json(e) + " ";
    return out + "]";
}

// Together with refused below, builds the expected side of a comparison as a Decision, so success
// with no events, written events({}), stays distinct from a refusal.
Decision events(std::initializer_list<TableEvent> list) { return std::vector<TableEvent>(list); }
Decision refused(TableError e) { return std::unexpected(e); }

// Starts from no state, as a stream without events does, and moves the state through apply. An
// empty list gives nullopt. It bypasses the decisions, so it can also fold sequences that commands
// would refuse.
std::optional<TableState> fold(const std::vector<TableEvent>& list) {
    std::optional<TableState> state;
    for (const auto& e : list) state = TableAggregate::apply(std::move(state), e);
    return state;
}

// The four lifecycle states used by the decision tests. Variables in one source file are
// initialized in the order they are defined, so these must stay below the ids and columns they are
// built from.
const std::optional<TableState> absent;
const std::optional<TableState> live = fold({Created{matter, "Leases"}, ColumnAdded{column_a}});
// Holds a TableState that is no longer live, which is different from absent, where there is no
// state. Commands on cells and columns must treat the two alike.
const std::optional<TableState> deleted = fold({Created{matter, "Leases"}, ColumnAdded{column_a}, Deleted{at}});
// A live table that has lost col_a and still has col_b, so a refusal for col_a comes from the
// column and not from the table.
const std::optional<TableState> column_removed =
    fold({Created{matter, "Leases"}, ColumnAdded{column_a}, ColumnAdded{column_b}, ColumnRemoved{col_a}});

// Pins the stored text of each event kind in both directions. The spellings are not uniform and
// must stay so for stored rows: the type tags are camelCase, the events' own members such as
// matter_id use underscores, and the citation uses documentId.
TEST(TableEventJson, WriteAndReadBack) {
    struct Case {
        TableEvent event;
        std::string_view json;
    };
    // Absence is written in two ways. An event without a citation carries citation as null, but a
    // citation without a document or span leaves those keys out. The first case shows that spaces
    // around a name are kept, and that é and the slash are written unescaped.
    for (const auto& c : std::initializer_list<Case>{
             {Created{matter, " Leases \"2025\" é/"},
              R"({"type":"created","matter_id":"6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f","name":" Leases \"2025\" é/"})"},
             {ColumnAdded{{col_a, "Term", "How long?\n", ColumnFormat::YesNo}},
              R"({"type":"columnAdded","column":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Term",)"
              R"("prompt":"How long?\n","format":"yesNo"}})"},
             {ColumnRemoved{col_a}, R"({"type":"columnRemoved","column_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
             {CellStarted{doc_1, col_a},
              R"({"type":"cellStarted","row_document_id":"11111111-2222-4333-8444-555555555555",)"
              R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
             {CellExtracted{doc_1, col_a, "30 days", std::nullopt},
              R"({"type":"cellExtracted","row_document_id":"11111111-2222-4333-8444-555555555555",)"
              R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e","value":"30 days","citation":null})"},
             {CellExtracted{doc_1, col_a, "", citation},
              R"({"type":"cellExtracted","row_document_id":"11111111-2222-4333-8444-555555555555",)"
              R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e","value":"","citation":{"number":1,)"
              R"("label":"[1]","documentId":"11111111-2222-4333-8444-555555555555","span":"thirty days"}})"},
             {CellExtracted{doc_1, col_a, "x", CitationRef{2, "[2]", std::nullopt, std::nullopt}},
              R"({"type":"cellExtracted","row_document_id":"11111111-2222-4333-8444-555555555555",)"
              R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e","value":"x","citation":{"number":2,)"
              R"("label":"[2]"}})"},
             {CellFailed{doc_1, col_a, "the provider timed out"},
              R"({"type":"cellFailed","row_document_id":"11111111-2222-4333-8444-555555555555",)"
              R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e","error":"the provider timed out"})"},
             {Deleted{datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 120000000)},
              R"({"type":"deleted","deleted_at":"2025-03-04T09:15:02.120Z"})"},
         }) {
        EXPECT_EQ(jsonio::write_json(c.event), c.json);
        // Reads the literal rather than the text just written, so the reader is checked even when
        // the writer's check has failed.
        auto back = jsonio::read_json<TableEvent>(c.json);
        ASSERT_TRUE(back) << c.json << ": " << message(back.error());
        EXPECT_EQ(*back, c.event) << c.json;
    }
}

// The input may differ in member order, in the case of UUID digits and in time offset, and may
// carry unknown members. Writing brings it to one form: 01:00 at offset +01:00 becomes 00:00Z, and
// uppercase UUID digits become lowercase.
TEST(TableEventJson, ReadsLenientFormsAndWritesThemBackCanonically) {
    struct Case {
        std::string_view json;
        std::string_view canonical;
    };
    // Shared by the two citation cases, which must end in the same text whether the key was
    // missing or null.
    const std::string_view extracted_plain =
        R"({"type":"cellExtracted","row_document_id":"11111111-2222-4333-8444-555555555555",)"
        R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e","value":"v","citation":null})";
    // The extra member Value differs from value in case alone. Keys are matched with case, so it
    // is skipped as unknown instead of being reported as a duplicate or a wrong type.
    for (const auto& c : std::initializer_list<Case>{
             // A missing citation and a null one are the same: no citation.
             {R"({"type":"cellExtracted","row_document_id":"11111111-2222-4333-8444-555555555555",)"
              R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e","value":"v"})",
              extracted_plain},
             {R"({"value":"v","citation":null,"column_id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
              R"("row_document_id":"11111111-2222-4333-8444-555555555555","type":"cellExtracted","Value":1})",
              extracted_plain},
             {R"({"type":"deleted","deleted_at":"2025-01-01T01:00:00+01:00","matter_id":7})",
              R"({"type":"deleted","deleted_at":"2025-01-01T00:00:00Z"})"},
         }) {
        auto event = jsonio::read_json<TableEvent>(c.json);
        ASSERT_TRUE(event) << c.json << ": " << message(event.error());
        EXPECT_EQ(jsonio::write_json(*event), c.canonical);
    }
}

// Pins the error text for events that must not be read. A missing citation is accepted above, but
// a missing value, error, name, column_id or format is an error.
TEST(TableEventJson, Refusals) {
    struct Case {
        std::string_view json;
        std::string_view message;
    };
    // Input that is nearly right fails as well: a tag with a capital letter, a format spelled
    // yes-no, a citation given as a plain string, an id that is not a UUID. A repeated key is
    // refused even when both values agree, as the doubled type tag shows.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"type":"CellExtracted","row_document_id":"11111111-2222-4333-8444-555555555555",)"
              R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e","value":"v"})",
              "unknown variant `CellExtracted`, expected one of `created`, `columnAdded`, `columnRemoved`, "
              "`cellStarted`, `cellExtracted`, `cellFailed`, `deleted`"},
             {R"({"type":"cellExtracted","row_document_id":"11111111-2222-4333-8444-555555555555",)"
              R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
              "missing field `value`"},
             {R"({"type":"cellExtracted","row_document_id":"11111111-2222-4333-8444-555555555555",)"
              R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e","value":"v","citation":"[1]"})",
              R"(invalid type: string "[1]", expected struct CitationRef)"},
             {R"({"type":"cellFailed","row_document_id":"11111111-2222-4333-8444-555555555555",)"
              R"("column_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
              "missing field `error`"},
             {R"({"type":"cellStarted","row_document_id":"11111111-2222-4333-8444-555555555555"})",
              "missing field `column_id`"},
             {R"({"type":"cellStarted","row_document_id":"doc-1","column_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
              R"(invalid value: string "doc-1", expected a formatted UUID string)"},
             {R"({"type":"created","matter_id":"6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f"})", "missing field `name`"},
             {R"({"type":"created","matter_id":"6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f","name":"a","name":"b"})",
              "duplicate field `name`"},
             {R"({"type":"columnAdded","column":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"n",)"
              R"("prompt":"p"}})",
              "missing field `format`"},
             {R"({"type":"columnAdded","column":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"n",)"
              R"("prompt":"p","format":"yes-no"}})",
              "unknown variant `yes-no`, expected one of `text`, `yesNo`, `date`, `currency`"},
             {R"({"type":"columnRemoved"})", "missing field `column_id`"},
             {R"({"type":"deleted"})", "missing field `deleted_at`"},
             {R"({"type":"deleted","deleted_at":"yesterday"})",
              R"(invalid value: string "yesterday", expected an RFC 3339 formatted date and time string)"},
             {R"({"type":"deleted","type":"deleted","deleted_at":"2025-01-01T00:00:00Z"})", "duplicate field `type`"},
             {R"("deleted")", R"(invalid type: string "deleted", expected internally tagged enum TableEvent)"},
         }) {
        auto event = jsonio::read_json<TableEvent>(c.json);
        ASSERT_FALSE(event) << c.json;
        EXPECT_EQ(message(event.error()), c.message) << c.json;
    }
}

// The id is parsed from uppercase text and comes out lowercase in the stream id, so one table
// cannot end up with two streams because of the letter case of its id.
TEST(TableEventJson, StreamIdAndEnvelope) {
    const auto table = *ids::Uuid::parse_hyphenated("ABCDEF01-2345-4678-89AB-CDEF01234567");
    EXPECT_EQ(table_stream_id(table), "table-abcdef01-2345-4678-89ab-cdef01234567");
    const auto event_id = ids::Uuid::new_v4();
    // The envelope keeps the event id given by the caller, and the two empty arguments leave the
    // correlation and causation ids unset.
    const auto wrapped = wrap_table_event(event_id, std::nullopt, std::nullopt, Deleted{at});
    EXPECT_EQ(wrapped.id, event_id);
    EXPECT_EQ(wrapped.name, "table");
    EXPECT_EQ(wrapped.data, TableEvent(Deleted{at}));
    // One check for three optionals: it fails as soon as any of them holds a value.
    EXPECT_FALSE(wrapped.correlation_id || wrapped.causation_id || wrapped.metadata);
}

// The two texts serve different uses in these tests: message is the sentence compared in the store
// test for a refused report, and debug_name is the short name that describe prints. The limits 200
// and 20000 appear inside the sentences, so a changed limit needs a changed text too.
TEST(TableErrors, MessagesAndDebugNames) {
    struct Case {
        TableError error;
        std::string_view message;
        std::string_view debug;
    };
    for (const auto& c : std::initializer_list<Case>{
             {TableError::EmptyName, "a table name must not be empty", "EmptyName"},
             {TableError::NameTooLong, "a table name must be at most 200 characters", "NameTooLong"},
             {TableError::EmptyColumnName, "a column name must not be empty", "EmptyColumnName"},
             {TableError::ColumnNameTooLong, "a column name must be at most 200 characters", "ColumnNameTooLong"},
             {TableError::EmptyColumnPrompt, "a column prompt must not be empty", "EmptyColumnPrompt"},
             {TableError::ColumnPromptTooLong, "a column prompt must be at most 20000 characters",
              "ColumnPromptTooLong"},
             {TableError::NotFound, "this table does not exist", "NotFound"},
             {TableError::ColumnNotFound, "this column does not exist on the table", "ColumnNotFound"},
         }) {
        EXPECT_EQ(message(c.error), c.message);
        EXPECT_EQ(debug_name(c.error), c.debug);
    }
}

// A name is refused as empty if it holds nothing but whitespace, and as too long above 200
// characters. The blank check comes first: 201 spaces give EmptyName, not NameTooLong.
TEST(TableDecision, NameChecks) {
    struct Case {
        std::string name;
        Decision expected;
    };
    // 200 characters but 600 bytes in UTF-8. It is accepted, and one more letter is refused, so
    // the limit counts characters and not bytes.
    const std::string cjk_200 = repeat("契", 200);
    const std::string letters_200 = repeat("a", 200);
    // One space, 199 letters and one space make 201 characters. The refusal shows that the length
    // is taken before any trimming; trimmed, the name would have 199 and fit.
    const std::string padded_201 = " " + repeat("a", 199) + " ";
    // Blank covers more than ASCII, since an ideographic space and a no-break space also count.
    // Trimming serves the blank check alone: the name with spaces around Leases is stored with
    // them.
    for (const auto& c : std::initializer_list<Case>{
             {"   ", refused(TableError::EmptyName)},
             {"", refused(TableError::EmptyName)},
             {"\u3000\t\u00a0\n", refused(TableError::EmptyName)},
             {" Leases ", events({Created{matter, " Leases "}})},
             {letters_200, events({Created{matter, letters_200}})},
             {padded_201, refused(TableError::NameTooLong)},
             {cjk_200, events({Created{matter, cjk_200}})},
             {cjk_200 + "a", refused(TableError::NameTooLong)},
             {repeat(" ", 201), refused(TableError::EmptyName)},
         }) {
        // Uses the absent state, the usual starting point for a creation. The next but one test
        // shows that Create gives the same answers on other states.
        const auto got = handle_table_command(absent, cmd::Create{matter, c.name});
        EXPECT_EQ(got, c.expected) << "name of " << c.name.size() << " bytes: " << describe(got);
    }
}

// The order of the checks decides which error a caller sees when several things are wrong: first
// the table, then a blank name, a long name, a blank prompt and a long prompt. Several cases break
// two rules at once to fix that order.
TEST(TableDecision, ColumnChecksRunInOrder) {
    struct Case {
        std::string_view label;
        // A reference to one of the shared states above, so the cases do not copy whole tables.
        const std::optional<TableState>& state;
        std::string name;
        std::string prompt;
        Decision expected;
    };
    // 20000 characters and 40000 bytes, so the prompt limit is shown to count characters too. One
    // more character tips it over.
    const std::string prompt_20000 = repeat("é", 20000);
    // An empty name and an empty prompt give NotFound on a deleted table and EmptyColumnName on a
    // live one. The accepted cases sit exactly on both limits, at 200 and 20000, and a name
    // already used by another column is no obstacle.
    for (const auto& c : std::initializer_list<Case>{
             {"existence comes first", deleted, "", "", refused(TableError::NotFound)},
             {"never created", absent, "Term", "p", refused(TableError::NotFound)},
             {"name before prompt", live, "", "", refused(TableError::EmptyColumnName)},
             {"blank name", live, " \u2003 ", "p", refused(TableError::EmptyColumnName)},
             {"long name before empty prompt", live, repeat("n", 201), " ", refused(TableError::ColumnNameTooLong)},
             {"blank prompt", live, "Term", "\n\t", refused(TableError::EmptyColumnPrompt)},
             {"prompt over the limit", live, "Term", prompt_20000 + "?", refused(TableError::ColumnPromptTooLong)},
             {"both at their limits", live, repeat("n", 200), prompt_20000,
              events({ColumnAdded{{col_b, repeat("n", 200), prompt_20000, ColumnFormat::Currency}}})},
             {"stored untrimmed", live, " Term ", " p ",
              events({ColumnAdded{{col_b, " Term ", " p ", ColumnFormat::Currency}}})},
             // Names need not be unique, nor ids: the caller draws a fresh one.
             {"same name as an existing column", live, "Term", "How long does it run?",
              events({ColumnAdded{{col_b, "Term", "How long does it run?", ColumnFormat::Currency}}})},
         }) {
        // The id and the format stay the same in every case, so the outcome depends on the state,
        // the name and the prompt alone.
        const auto got = handle_table_command(c.state, cmd::AddColumn{col_b, c.name, c.prompt, ColumnFormat::Currency});
        EXPECT_EQ(got, c.expected) << c.label << ": " << describe(got);
    }
}

// Goes through the commands against live, deleted and absent tables, and against a table whose
// column is gone. Commands on columns and cells need a live table and report NotFound otherwise;
// only after that do they look for the column.
TEST(TableDecision, EveryCommandInEveryLifecycleState) {
    struct Case {
        std::string_view label;
        const std::optional<TableState>& state;
        TableCommand command;
        Decision expected;
    };
    // One character over the limit, to show that a creation checks its name even though it does
    // not look at the state.
    const std::string long_name = repeat("x", 201);
    // Deleting is the one command here that succeeds on a table that is not live: it returns no
    // events rather than NotFound, so it can be repeated without an error. The last case names an
    // unknown column on a deleted table and still gets NotFound, since the table is checked first.
    for (const auto& c : std::initializer_list<Case>{
             // Create looks at no state.
             {"create over a live table", live, cmd::Create{doc_2, "Other"}, events({Created{doc_2, "Other"}})},
             {"create over a deleted table", deleted, cmd::Create{matter, "Again"}, events({Created{matter, "Again"}})},
             {"create checks its name anywhere", live, cmd::Create{matter, long_name},
              refused(TableError::NameTooLong)},

             {"remove a column", live, cmd::RemoveColumn{col_a}, events({ColumnRemoved{col_a}})},
             {"remove an unknown column", live, cmd::RemoveColumn{col_b}, refused(TableError::ColumnNotFound)},
             {"remove a removed column", column_removed, cmd::RemoveColumn{col_a}, refused(TableError::ColumnNotFound)},
             {"remove on a missing table", absent, cmd::RemoveColumn{col_a}, refused(TableError::NotFound)},
             {"remove on a deleted table", deleted, cmd::RemoveColumn{col_a}, refused(TableError::NotFound)},

             {"delete a live table", live, cmd::Delete{at}, events({Deleted{at}})},
             {"delete again", deleted, cmd::Delete{at}, events({})},
             {"delete a table never created", absent, cmd::Delete{at}, events({})},

             // Any row id is taken, and a cell's earlier state does not matter.
             {"start", live, cmd::StartCell{doc_2, col_a}, events({CellStarted{doc_2, col_a}})},
             {"complete without a start", live, cmd::CompleteCell{doc_1, col_a, "30 days", citation},
              events({CellExtracted{doc_1, col_a, "30 days", citation}})},
             {"complete with an empty value", live, cmd::CompleteCell{doc_1, col_a, "", std::nullopt},
              events({CellExtracted{doc_1, col_a, "", std::nullopt}})},
             {"fail", live, cmd::FailCell{doc_1, col_a, "timed out"}, events({CellFailed{doc_1, col_a, "timed out"}})},
             {"start on an unknown column", live, cmd::StartCell{doc_1, col_b}, refused(TableError::ColumnNotFound)},
             {"complete on a removed column", column_removed, cmd::CompleteCell{doc_1, col_a, "v", std::nullopt},
              refused(TableError::ColumnNotFound)},
             {"fail on a removed column", column_removed, cmd::FailCell{doc_1, col_a, "e"},
              refused(TableError::ColumnNotFound)},
             // Progress on a table that is not live names the table, whatever the column.
             {"start on a missing table", absent, cmd::StartCell{doc_1, col_a}, refused(TableError::NotFound)},
             {"complete on a missing table", absent, cmd::CompleteCell{doc_1, col_a, "v", std::nullopt},
              refused(TableError::NotFound)},
             {"fail on a missing table", absent, cmd::FailCell{doc_1, col_a, "e"}, refused(TableError::NotFound)},
             {"start on a deleted table", deleted, cmd::StartCell{doc_1, col_a}, refused(TableError::NotFound)},
             {"complete on a deleted table", deleted, cmd::CompleteCell{doc_1, col_a, "v", std::nullopt},
              refused(TableError::NotFound)},
             {"fail on a deleted table with an unknown column", deleted, cmd::FailCell{doc_1, col_b, "e"},
              refused(TableError::NotFound)},
         }) {
        const auto got = handle_table_command(c.state, c.command);
        EXPECT_EQ(got, c.expected) << c.label << ": " << describe(got);
    }
}

// A progress report arrives as an event but must not be appended as one, so the three cell events
// are turned into commands and put through the decision. The other four kinds give nullopt, so a
// report cannot create, change or delete a table.
TEST(TableDecision, ProgressReportsBecomeCellCommandsOnly) {
    struct Case {
        TableEvent report;
        std::optional<TableCommand> command;
    };
    for (const auto& c : std::initializer_list<Case>{
             {CellStarted{doc_1, col_a}, cmd::StartCell{doc_1, col_a}},
             {CellExtracted{doc_1, col_a, "v", citation}, cmd::CompleteCell{doc_1, col_a, "v", citation}},
             {CellFailed{doc_1, col_a, "e"}, cmd::FailCell{doc_1, col_a, "e"}},
             {Created{matter, "Leases"}, std::nullopt},
             {ColumnAdded{column_a}, std::nullopt},
             {ColumnRemoved{col_a}, std::nullopt},
             {Deleted{at}, std::nullopt},
         }) {
        const auto got = cell_progress_command(c.report);
        // Ends the test on a mismatch, because the lines below dereference both sides after
        // looking at got alone.
        ASSERT_EQ(got.has_value(), c.command.has_value()) << jsonio::write_json(c.report);
        if (!got) continue;
        // Compares only the kind of command. Its contents are covered by the next check, since the
        // event decided from it carries the same row, column, value, citation or error.
        ASSERT_EQ(got->index(), c.command->index());
        // Decided on a live table, the command yields the very report it came from.
        EXPECT_EQ(handle_table_command(live, *got), events({c.report})) << jsonio::write_json(c.report);
        // Turning a report into a command looks at no table state, so it is the decision that must
        // refuse it on a deleted or absent table.
        EXPECT_EQ(handle_table_command(deleted, *got), refused(TableError::NotFound));
        EXPECT_EQ(handle_table_command(absent, *got), refused(TableError::NotFound));
    }
}

// Builds an expected cell. The optional parts default to nothing, so a case names only what the
// cell holds, and a leftover value or error in the folded state shows up as a difference.
TabularCell cell(const ids::Uuid& row, const ids::Uuid& column, RunState state,
                 std::optional<std::string> value = std::nullopt, std::optional<CitationRef> cite = std::nullopt,
                 std::optional<std::string> error = std::nullopt) {
    return TabularCell{row, column, state, std::move(value), std::move(cite), std::move(error)};
}

// Applies event lists directly, without decisions, so the fold is also checked on streams that no
// command sequence would write, such as cell events before the creation. The last member of each
// expected state is true while the table is live.
TEST(TableFold, Lifecycle) {
    struct Case {
        std::string_view label;
        std::vector<TableEvent> events;
        TableState expected;
    };
    const Created created{matter, "Leases"};
    // Cells are kept under a pair of row and column ids, and the cell repeats both. Extracting v,
    // starting again and failing with bad gives an Error cell that still holds v and its citation;
    // another start removes bad and keeps v; a new answer w without a citation replaces both v and
    // the old citation.
    for (const auto& c : std::initializer_list<Case>{
             {"created", {created}, {"Leases", matter, {}, {}, true}},
             {"columns in the order added, duplicate ids kept",
              {created, ColumnAdded{column_b}, ColumnAdded{column_a}, ColumnAdded{column_b}},
              {"Leases", matter, {column_b, column_a, column_b}, {}, true}},
             {"each cell event sets the pair's state",
              {created, ColumnAdded{column_a}, CellExtracted{doc_1, col_a, "30 days", citation},
               CellStarted{doc_2, col_a}, CellFailed{doc_2, col_a, "timed out"}, CellStarted{doc_2, col_a}},
              {"Leases",
               matter,
               {column_a},
               {{{doc_1, col_a}, cell(doc_1, col_a, RunState::Done, "30 days", citation)},
                {{doc_2, col_a}, cell(doc_2, col_a, RunState::Generating)}},
               true}},
             // Only an answer replaces what a cell holds: a rerun going or failed keeps it.
             {"start, complete, start again keeps the answer",
              {created, ColumnAdded{column_a}, CellStarted{doc_1, col_a}, CellExtracted{doc_1, col_a, "v", citation},
               CellStarted{doc_1, col_a}},
              {"Leases",
               matter,
               {column_a},
               {{{doc_1, col_a}, cell(doc_1, col_a, RunState::Generating, "v", citation)}},
               true}},
             {"a failure keeps the answer and its citation",
              {created, ColumnAdded{column_a}, CellExtracted{doc_1, col_a, "v", citation}, CellStarted{doc_1, col_a},
               CellFailed{doc_1, col_a, "bad"}},
              {"Leases",
               matter,
               {column_a},
               {{{doc_1, col_a}, cell(doc_1, col_a, RunState::Error, "v", citation, "bad")}},
               true}},
             {"a start after a failure clears the failure and keeps the answer",
              {created, ColumnAdded{column_a}, CellExtracted{doc_1, col_a, "v", std::nullopt},
               CellFailed{doc_1, col_a, "bad"}, CellStarted{doc_1, col_a}},
              {"Leases", matter, {column_a}, {{{doc_1, col_a}, cell(doc_1, col_a, RunState::Generating, "v")}}, true}},
             {"a new answer replaces the value and the citation",
              {created, ColumnAdded{column_a}, CellExtracted{doc_1, col_a, "v", citation}, CellStarted{doc_1, col_a},
               CellFailed{doc_1, col_a, "bad"}, CellExtracted{doc_1, col_a, "w", std::nullopt}},
              {"Leases", matter, {column_a}, {{{doc_1, col_a}, cell(doc_1, col_a, RunState::Done, "w")}}, true}},
             {"removing a column takes only its own cells",
              {created, ColumnAdded{column_a}, ColumnAdded{column_b}, ColumnAdded{column_a},
               CellExtracted{doc_1, col_a, "a", std::nullopt}, CellExtracted{doc_1, col_b, "b", std::nullopt},
               CellFailed{doc_2, col_a, "e"}, ColumnRemoved{col_a}},
              {"Leases", matter, {column_b}, {{{doc_1, col_b}, cell(doc_1, col_b, RunState::Done, "b")}}, true}},
             {"a second creation renames and keeps columns and cells",
              {created, ColumnAdded{column_a}, CellStarted{doc_1, col_a}, Created{doc_2, "Renamed"}},
              {"Renamed", doc_2, {column_a}, {{{doc_1, col_a}, cell(doc_1, col_a, RunState::Generating)}}, true}},
             {"deletion empties columns and cells but keeps name and matter",
              {created, ColumnAdded{column_a}, CellStarted{doc_1, col_a}, Deleted{at}},
              {"Leases", matter, {}, {}, false}},
             {"created again after deletion starts with no columns",
              {created, ColumnAdded{column_a}, Deleted{at}, Created{matter, "Again"}},
              {"Again", matter, {}, {}, true}},
             // Progress that reached the stream while the table was not live counts for nothing.
             {"progress before the creation",
              {CellStarted{doc_1, col_a}, CellExtracted{doc_2, col_a, "v", std::nullopt}, created},
              {"Leases", matter, {}, {}, true}},
             {"progress after the deletion",
              {created, ColumnAdded{column_a}, Deleted{at}, CellFailed{doc_1, col_a, "e"}, Created{matter, "Leases"}},
              {"Leases", matter, {}, {}, true}},
         }) {
        // The state is present in every case because each list contains a creation, so a missing
        // state is a failure rather than an expected result.
        const auto state = fold(c.events);
        ASSERT_TRUE(state) << c.label;
        EXPECT_EQ(*state, c.expected) << c.label;
    }
}

// Loads, decides and appends as the command actor does.
Decision run(zoret::sql::SqlEventStore& store, const ids::Uuid& table, const TableCommand& command) {
    // The stream id is kept in a variable because the load and the append must address the same
    // stream.
    const std::string stream = table_stream_id(table);
    auto loaded = zoret::sql::execute_aggregate<TableAggregate>(store, stream);
    EXPECT_TRUE(loaded) << message(loaded.error());
    // Reached only after the check above has marked the test as failed; the empty list merely
    // gives the caller something to compare. EXPECT is used because ASSERT cannot stand in a
    // function that returns a value.
    if (!loaded) return std::vector<TableEvent>{};
    auto decided = handle_table_command(loaded->state, command);
    // A refusal and an empty decision both go back without an append, so the stream does not grow
    // and, for a new table, does not come into being.
    if (!decided || decided->empty()) return decided;
    std::vector<zoret::NewEvent<TableEvent>> batch;
    for (const auto& e : *decided) {
        // Each event gets a fresh id, and there is no correlation or causation to record in a
        // test.
        batch.push_back(wrap_table_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, e));
    }
    // Expects the version seen at load, so the events are appended to the state they were decided
    // on.
    auto appended = store.append_to_stream(stream, loaded->expected, std::move(batch));
    EXPECT_TRUE(appended) << message(appended.error());
    // Returns the decision and not the append's result, so callers can compare it with events and
    // refused as in the tests without a store.
    return decided;
}

// Reads the rows back one by one instead of folding them, which shows how many there are and what
// envelope they carry. A failed read marks the test as failed and gives an empty list.
std::vector<zoret::StoredEvent<TableEvent>> stored(zoret::sql::SqlEventStore& store, const ids::Uuid& table) {
    auto events = store.read_stream<TableEvent>(table_stream_id(table), zoret::sql::VersionRange::all());
    EXPECT_TRUE(events) << message(events.error());
    return events ? *events : std::vector<zoret::StoredEvent<TableEvent>>{};
}

// Takes one table through creation, two columns, an answered cell and a failed one, then compares
// the state rebuilt from the store with one written out by hand. The order matters, since a cell
// command needs its column to be there.
TEST(TableAggregateStore, FillsATableAndLoadsItBack) {
    testing::TempStore store;
    const auto table = ids::Uuid::new_v4();
    ASSERT_TRUE(run(*store, table, cmd::Create{matter, " Leases "}));
    ASSERT_TRUE(run(*store, table, cmd::AddColumn{col_a, column_a.name, column_a.prompt, column_a.format}));
    ASSERT_TRUE(run(*store, table, cmd::AddColumn{col_b, column_b.name, column_b.prompt, column_b.format}));
    ASSERT_TRUE(run(*store, table, cmd::StartCell{doc_1, col_a}));
    ASSERT_TRUE(run(*store, table, cmd::CompleteCell{doc_1, col_a, "30 days", citation}));
    ASSERT_TRUE(run(*store, table, cmd::FailCell{doc_2, col_b, "timed out"}));
    // Passes a document id where a column id belongs. No column has that id, so the command is
    // refused and adds nothing to the stream.
    EXPECT_EQ(run(*store, table, cmd::StartCell{doc_1, doc_2}), refused(TableError::ColumnNotFound));

    auto loaded = zoret::sql::execute_aggregate<TableAggregate>(*store, table_stream_id(table));
    ASSERT_TRUE(loaded) << message(loaded.error());
    // Six commands appended one event each and the refused one none. The expected version is that
    // count, although the last row has version 5, because row versions start at 0.
    EXPECT_EQ(loaded->expected, zoret::ExpectedVersion::exact(6));
    ASSERT_TRUE(loaded->state);
    // The name keeps its surrounding spaces through the store. The first cell was started and then
    // completed, so it is Done with its citation; the second failed without a start or an earlier
    // answer, so it holds an error and no value.
    const TableState expected{
        " Leases ",
        matter,
        {column_a, column_b},
        {{{doc_1, col_a}, cell(doc_1, col_a, RunState::Done, "30 days", citation)},
         {{doc_2, col_b}, cell(doc_2, col_b, RunState::Error, std::nullopt, std::nullopt, "timed out")}},
        true};
    EXPECT_EQ(*loaded->state, expected);
    for (const auto& e : stored(*store, table)) EXPECT_EQ(e.name, "table") << e.version;
}

// Follows one stream through a deletion before creation, a real deletion and a repeated one. The
// first and last write nothing, and afterwards the table refuses changes to its columns.
TEST(TableAggregateStore, DeletionIsIdempotentAndEndsTheTable) {
    testing::TempStore store;
    const auto table = ids::Uuid::new_v4();
    EXPECT_EQ(run(*store, table, cmd::Delete{at}), events({})) << "a table never created";
    // Deleting a table that was never created must not start a stream for it.
    EXPECT_TRUE(stored(*store, table).empty());

    ASSERT_TRUE(run(*store, table, cmd::Create{matter, "Leases"}));
    ASSERT_TRUE(run(*store, table, cmd::AddColumn{col_a, "Term", "p", ColumnFormat::Text}));
    EXPECT_EQ(run(*store, table, cmd::Delete{at}), events({Deleted{at}}));
    EXPECT_EQ(run(*store, table, cmd::Delete{at}), events({}));
    // The three rows are the creation, the column and the first deletion.
    EXPECT_EQ(stored(*store, table).size(), 3U) << "the second deletion wrote nothing";
    // The name and prompt are empty as well, yet the answer is NotFound, because the table is
    // checked before the texts.
    EXPECT_EQ(run(*store, table, cmd::AddColumn{col_b, "", "", ColumnFormat::Text}), refused(TableError::NotFound));
    EXPECT_EQ(run(*store, table, cmd::RemoveColumn{col_a}), refused(TableError::NotFound));
    EXPECT_EQ(stored(*store, table).size(), 3U);
}

// Progress reports go through the decision, so none reaches a table that is not live.
TEST(TableAggregateStore, ProgressReportForATableThatIsNotLiveAppendsNothing) {
    // Covers the two ways for a table not to be live, one that never existed and one deleted while
    // a cell was still running, with a real stream behind each.
    testing::TempStore store;
    const auto never_created = ids::Uuid::new_v4();
    const auto report = cell_progress_command(CellStarted{doc_1, col_a});
    ASSERT_TRUE(report);
    const auto refusal = run(*store, never_created, *report);
    ASSERT_FALSE(refusal);
    // Checks the sentence itself and not only the error kind, since this text is what explains the
    // refused report.
    EXPECT_EQ(message(refusal.error()), "this table does not exist");
    EXPECT_TRUE(stored(*store, never_created).empty()) << "no stream was started";

    const auto table = ids::Uuid::new_v4();
    ASSERT_TRUE(run(*store, table, cmd::Create{matter, "Leases"}));
    ASSERT_TRUE(run(*store, table, cmd::AddColumn{col_a, "Term", "p", ColumnFormat::Text}));
    // While the table is live the same kind of report is accepted and stored, so the later refusal
    // comes from the deletion and not from the report.
    ASSERT_TRUE(run(*store, table, *cell_progress_command(CellStarted{doc_1, col_a})));
    ASSERT_TRUE(run(*store, table, cmd::Delete{at}));
    // The answer arrives after the deletion for a cell that had been started before it. Its column
    // went with the table, but the error names the table.
    EXPECT_EQ(run(*store, table, *cell_progress_command(CellExtracted{doc_1, col_a, "v", std::nullopt})),
              refused(TableError::NotFound));
    // Creation, column, cell start and deletion; the late answer added no fifth row.
    EXPECT_EQ(stored(*store, table).size(), 4U);
}

}  // namespace
}  // namespace domain::tabular
