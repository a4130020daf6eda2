/*
 * Checks the decoders that turn one database row into a domain value, together with the parsers
 * for fixed sets of texts. No database is used: a row is built from a map of column names to
 * values, starting from a valid set for each table. The refusal test changes one or two columns of
 * such a set and expects one exact message, which also fixes the order in which a decoder reads
 * and converts its columns. Later tests look at the decoded values themselves: nulls, stored
 * order, time offsets and large integers.
 */
#include "infra/repository/rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace infra::repository {
namespace {

using Cells = std::map<std::string, sqldb::Value>;

// Two different ids, so that a decoder which mixed up two id columns would be noticed.
constexpr std::string_view id_a = "0b7e7a52-5d0c-4c8e-9f61-1d2a3b4c5d6e";
constexpr std::string_view id_b = "7f1c2d3e-4a5b-4c6d-8e9f-a0b1c2d3e4f5";

// Builds the names and values in one pass so that they stay matched by index. A map iterates in
// key order, so the columns stand alphabetically and not as in the table; the decoders have to
// find them by name.
sqldb::Row make_row(const Cells& cells) {
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<sqldb::Value> values;
    for (const auto& [name, value] : cells) {
        names->push_back(name);
        values.push_back(value);
    }
    return sqldb::Row(std::move(names), std::move(values));
}

// Makes an owned string, so the cell does not depend on the lifetime of the view.
sqldb::Value txt(std::string_view s) { return sqldb::Value{std::string(s)}; }

// A valid matter row. Governing law, jurisdictions and status are JSON text, so their quotes are
// stored; title, client and number are plain text. Each call returns a new map that a test may
// change freely.
Cells matter_cells() {
    return {{"id", txt(id_a)},
            {"matter_number", txt("M-2025-001")},
            {"title", txt("Share purchase")},
            {"client", txt("Acme Ltd")},
            {"governing_law", txt(R"("GB-EW")")},
            {"jurisdictions", txt(R"(["GB-EW","SG"])")},
            {"status", txt(R"("active")")},
            {"opened_on", txt("2025-03-01T09:30:00+00:00")},
            {"last_activity", txt("2025-03-02T10:00:00.250+00:00")},
            {"trusted_root", sqldb::Null{}}};
}

// The two id columns differ, and the extraction is null as for a document that has none.
Cells document_cells() {
    return {{"id", txt(id_a)},
            {"matter_id", txt(id_b)},
            {"title", txt("Lease.pdf")},
            {"kind", txt(R"("pdf")")},
            {"source_path", txt("/home/l/Lease.pdf")},
            {"size_bytes", sqldb::Value{std::int64_t{2048}}},
            {"attached_at", txt("2025-03-01T09:30:00+00:00")},
            {"extraction_json", sqldb::Null{}}};
}

// A plain user message: provider, model, error and notice are null, while the citations are an
// empty JSON array and not null.
Cells chat_cells() {
    return {{"id", txt(id_a)},
            {"matter_id", txt(id_b)},
            {"role", txt(R"("user")")},
            {"content", txt("What is the term?")},
            {"status", txt(R"("completed")")},
            {"provider", sqldb::Null{}},
            {"model", sqldb::Null{}},
            {"error", sqldb::Null{}},
            {"citations", txt("[]")},
            {"created_at", txt("2025-03-01T09:30:00+00:00")},
            {"seq", sqldb::Value{std::int64_t{0}}},
            {"notice", sqldb::Null{}}};
}

// The id column has the name section_id here, not id as in the matter and document rows.
Cells section_cells() { return {{"section_id", txt(id_a)}, {"title", txt("Recitals")}, {"brief", txt("Who")}}; }

// The edited mark is stored as an integer, where 0 means that it is not set.
Cells content_cells() {
    return {{"section_id", txt(id_a)},
            {"state", txt(R"("done")")},
            {"text", txt("Body")},
            {"error", sqldb::Null{}},
            {"edited", sqldb::Value{std::int64_t{0}}}};
}

// The format is the one JSON column in this row; the name and the prompt are plain text.
Cells column_cells() {
    return {
        {"column_id", txt(id_a)}, {"name", txt("Term")}, {"prompt", txt("How long?")}, {"format", txt(R"("date")")}};
}

// The cell is identified by a document and a column, hence the two distinct ids. Its value is
// plain text, while the citation is JSON or null.
Cells cell_cells() {
    return {{"row_document_id", txt(id_a)}, {"column_id", txt(id_b)},         {"state", txt(R"("done")")},
            {"value", txt("5 years")},      {"citation_json", sqldb::Null{}}, {"error", sqldb::Null{}}};
}

// The origin is a JSON object that is told apart by its "kind", and the columns are a JSON array
// that may be empty.
Cells workflow_cells() {
    return {{"id", txt(id_a)},
            {"name", txt("Lease review")},
            {"body", txt("Check the leases")},
            {"columns_json", txt("[]")},
            {"origin_json", txt(R"({"kind":"authored"})")},
            {"created_at", txt("2025-03-01T09:30:00+00:00")},
            {"updated_at", txt("2025-03-01T09:30:00+00:00")}};
}

// The error message of a decoder, or none when the row decodes.
using Decode = std::function<std::optional<std::string>(const sqldb::Row&)>;

// Wraps a decoder so that its result type disappears and decoders of different types fit into one
// table. The decoder is captured by value because the returned function outlives this call.
template <class F>
Decode message_of(F decoder) {
    return [decoder](const sqldb::Row& row) -> std::optional<std::string> {
        auto r = decoder(row);
        if (r) return std::nullopt;
        return message(r.error());
    };
}

// What the table-driven tests need to know about one kind of row. The cells come from a function
// and not from a stored map, so each case starts from unchanged values.
struct Table {
    std::string_view name;
    Cells (*base)();
    Decode decode;
};

// Built on the first call and kept for the rest of the run, so the references handed out stay
// valid. The keys are the names that the refusal cases use.
const std::map<std::string_view, Table>& tables() {
    static const std::map<std::string_view, Table> all = {
        {"matter", {"matter", matter_cells, message_of(decode_matter_row)}},
        {"document", {"document", document_cells, message_of(decode_document_row)}},
        {"chat", {"chat", chat_cells, message_of(decode_chat_message_row)}},
        {"section", {"section", section_cells, message_of(decode_draft_section_row)}},
        {"content", {"content", content_cells, message_of(decode_section_content_row)}},
        {"column", {"column", column_cells, message_of(decode_column_row)}},
        {"cell", {"cell", cell_cells, message_of(decode_cell_row)}},
        {"workflow", {"workflow", workflow_cells, message_of(decode_workflow_row)}},
    };
    return all;
}

// The ground for the refusal test: as the unchanged rows decode, a failure there can only come
// from the changes a case makes.
TEST(RowDecoders, AcceptTheStoredFormsOfEveryTable) {
    for (const auto& [name, table] : tables()) {
        EXPECT_EQ(table.decode(make_row(table.base())), std::nullopt) << name;
    }
}

// Kept apart because two cases expect it: one with the bad status alone and one with a bad instant
// as well.
constexpr std::string_view matter_statuses =
    "unknown variant `Active`, expected one of `active`, `diligence`, `drafting`, `review`, `on-hold`, `closed`";

// One way to spoil a valid row and the message it must give. A case with a single change shows
// what a failure says; a case with two shows which of them is met first.
struct Refusal {
    std::string_view table;
    // Removing a column and storing null are different faults: the first gives "no column named",
    // the second "is null". An empty optional means removal, so a null has to be passed as a
    // value.
    std::vector<std::pair<std::string, std::optional<sqldb::Value>>> changes;  // none removes the column
    std::string_view message;
};

// Swapping two steps in a decoder changes which message appears when both values are bad. For a
// document the kind is converted before the source path is read, the path is read before the size
// is checked, and the size is checked before the attachment time is parsed. In a chat message the
// order runs through role, content, status and provider, and later from the error to the citations
// and then the creation time.
TEST(RowDecoders, RefuseBadRowsWithTheFirstFailureInReadingOrder) {
    const sqldb::Value null = sqldb::Null{};
    // An integer where text is expected, used to provoke the wrong-type message.
    const sqldb::Value one = std::int64_t{1};
    // Positions in parse errors count from 1: in the status "active" followed by a space and x,
    // the quoted word takes columns 1 to 8, so the x is at column 10. The section id has an
    // opening brace but no closing one, 37 characters where the braced form needs 38. For a cell,
    // the JSON text null in the citation column is refused, although a database null there is
    // accepted and means no citation.
    const std::vector<Refusal> cases = {
        // What each lower layer says, passed on alone.
        {"matter", {{"status", std::nullopt}}, R"(no column named "status")"},
        {"matter", {{"title", one}}, R"(column "title" is not text)"},
        {"matter", {{"client", null}}, R"(column "client" is null)"},
        {"matter",
         {{"status", txt("active")}},
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
        {"matter", {{"status", txt(R"("Active")")}}, matter_statuses},
        {"matter",
         {{"governing_law", txt(R"("gb-ew")")}},
         "unknown variant `gb-ew`, expected one of `IN`, `GB-EW`, `GB-SCT`, `GB-NIR`, `IE`, `US-DE`, `US-NY`, "
         "`SG`, `HK`, `AE-DIFC`, `AE-ADGM`, `MU`, `KY`, `VG`, `BM`, `JE`, `GG`, `AU`, `NZ`, `CA-ON`, `MY`, `ZA`"},
        {"matter", {{"jurisdictions", txt(R"("GB-EW")")}}, R"(invalid type: string "GB-EW", expected a sequence)"},
        {"matter",
         {{"status", txt(R"("active" x)")}},
         "parse error at line 1, column 10: syntax error while parsing value - invalid literal; expected end of input"},
        {"matter", {{"id", txt("not-a-uuid")}}, "invalid length: expected 32 or 36 characters, found 10"},
        {"matter", {{"opened_on", txt("2025-03-01 09:30")}}, "premature end of input"},
        {"matter", {{"last_activity", txt("2025-03-01T09:30:00")}}, "missing utc offset"},
        // The id is parsed after `trusted_root` is read and before `title` is.
        {"matter", {{"id", txt("x")}, {"trusted_root", std::nullopt}}, R"(no column named "trusted_root")"},
        {"matter",
         {{"id", txt("x")}, {"title", std::nullopt}},
         "invalid length: expected 32 or 36 characters, found 1"},
        // Governing law is converted before the jurisdictions, the status before the instants.
        {"matter",
         {{"governing_law", txt("1")}, {"jurisdictions", txt("1")}},
         "invalid type: integer `1`, expected a string"},
        {"matter", {{"status", txt(R"("Active")")}, {"opened_on", txt("x")}}, matter_statuses},

        {"document", {{"size_bytes", sqldb::Value{std::int64_t{-1}}}}, "integer value out of range"},
        {"document", {{"size_bytes", txt("12")}}, R"(column "size_bytes" is not an integer)"},
        {"document", {{"extraction_json", txt(R"({"pageCount":1})")}}, "missing field `outcome`"},
        {"document", {{"matter_id", txt("")}}, "invalid length: expected 32 or 36 characters, found 0"},
        {"document",
         {{"kind", txt(R"("PDF")")}, {"source_path", std::nullopt}},
         "unknown variant `PDF`, expected `pdf` or `docx`"},
        {"document",
         {{"source_path", std::nullopt}, {"size_bytes", sqldb::Value{std::int64_t{-1}}}},
         R"(no column named "source_path")"},
        {"document",
         {{"size_bytes", sqldb::Value{std::int64_t{-1}}}, {"attached_at", txt("x")}},
         "integer value out of range"},

        {"chat", {{"citations", txt(R"([{"citation":{"number":1,"label":"A"}}])")}}, "missing field `verification`"},
        {"chat",
         {{"citations",
           txt(R"([{"citation":{"number":1,"label":"A"},"verification":"verified","verification":"pending"}])")}},
         "duplicate field `verification`"},
        {"chat",
         {{"citations", txt(R"([{"citation":{"number":1,"label":"A","documentId":7},"verification":"pending"}])")}},
         "invalid type: integer `7`, expected a formatted UUID string"},
        {"chat",
         {{"role", txt(R"("system")")}, {"content", std::nullopt}},
         "unknown variant `system`, expected `user` or `assistant`"},
        {"chat", {{"content", std::nullopt}, {"status", txt(R"("done")")}}, R"(no column named "content")"},
        {"chat",
         {{"status", txt(R"("done")")}, {"provider", one}},
         "unknown variant `done`, expected one of `completed`, `failed`, `cancelled`"},
        {"chat", {{"error", one}, {"citations", txt("{")}}, R"(column "error" is not text)"},
        {"chat", {{"citations", txt("{}")}, {"created_at", txt("x")}}, "invalid type: map, expected a sequence"},

        {"section",
         {{"section_id", txt("{0b7e7a52-5d0c-4c8e-9f61-1d2a3b4c5d6e")}},
         "invalid length: expected 38 characters, found 37"},
        {"content",
         {{"state", txt(R"("Done")")}},
         "unknown variant `Done`, expected one of `pending`, `generating`, `done`, `error`"},
        {"content", {{"edited", txt("1")}}, R"(column "edited" is not an integer)"},
        {"content", {{"edited", std::nullopt}}, R"(no column named "edited")"},
        {"column",
         {{"format", txt(R"("yesno")")}},
         "unknown variant `yesno`, expected one of `text`, `yesNo`, `date`, `currency`"},
        {"column", {{"format", txt(R"("yesno")")}, {"name", std::nullopt}}, R"(no column named "name")"},

        {"cell", {{"citation_json", txt("null")}}, "invalid type: null, expected struct CitationRef"},
        {"cell", {{"citation_json", txt("null")}, {"error", one}}, "invalid type: null, expected struct CitationRef"},
        {"cell", {{"value", one}, {"citation_json", txt("null")}}, R"(column "value" is not text)"},

        {"workflow",
         {{"origin_json", txt(R"({"kind":"copied"})")}},
         "unknown variant `copied`, expected `authored` or `shipped`"},
        {"workflow",
         {{"columns_json", txt(R"([{"id":"x","name":"a","prompt":"b","format":"text"}])")}},
         R"(invalid value: string "x", expected a formatted UUID string)"},
        {"workflow",
         {{"columns_json", txt("[")}, {"origin_json", std::nullopt}},
         "parse error at line 1, column 2: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', or a literal"},
        {"workflow", {{"origin_json", txt("{}")}, {"created_at", txt("x")}}, "missing field `kind`"},
    };
    for (const auto& c : cases) {
        // The lookup throws when a case names an unknown table, so a misspelled name cannot pass
        // unnoticed.
        const Table& table = tables().at(c.table);
        // A fresh copy for each case, so changes do not carry over to the next one.
        Cells cells = table.base();
        for (const auto& [column, value] : c.changes) {
            if (value) {
                // Replaces the valid value, or adds the column if the base row does not have it.
                cells[column] = *value;
            } else {
                cells.erase(column);
            }
        }
        // An accepted row gives nullopt, which never equals an expected message, so a decoder that
        // becomes too lenient fails here as well. Naming the first change needs a case with at
        // least one, and it is evaluated only on failure.
        EXPECT_EQ(table.decode(make_row(cells)), std::optional<std::string>(c.message))
            << c.table << " / first change " << c.changes.front().first;
    }
}

TEST(RowDecoders, MatterRowKeepsStoredValuesAndOrder) {
    Cells cells = matter_cells();
    // The reverse of the order in the base row, so the check below shows that the list is neither
    // sorted nor rearranged.
    cells["jurisdictions"] = txt(R"(["SG","GB-EW"])");
    cells["trusted_root"] = txt("/home/l/matters/acme");
    auto matter = decode_matter_row(make_row(cells));
    ASSERT_TRUE(matter.has_value()) << message(matter.error());
    EXPECT_EQ(matter->id.to_string(), id_a);
    EXPECT_EQ(matter->matter_number, "M-2025-001");
    EXPECT_EQ(matter->governing_law, domain::Jurisdiction::GbEw);
    EXPECT_EQ(matter->jurisdictions, (std::vector{domain::Jurisdiction::Sg, domain::Jurisdiction::GbEw}));
    EXPECT_EQ(matter->opened_on, datetime::Instant::from_civil(2025, 3, 1, 9, 30, 0));
    // The stored fraction .250 becomes 250,000,000 nanoseconds.
    EXPECT_EQ(matter->last_activity, datetime::Instant::from_civil(2025, 3, 2, 10, 0, 0, 250'000'000));
    EXPECT_EQ(matter->trusted_root, "/home/l/matters/acme");

    // The decoder does not check the governing law against the list, nor demand a list.
    cells["jurisdictions"] = txt("[]");
    cells["trusted_root"] = sqldb::Null{};
    // 11:30 at an offset of two hours is 09:30 in UTC, so this is the same instant as in the first
    // half of the test. The offset is applied and then not kept.
    cells["opened_on"] = txt("2025-03-01T11:30:00+02:00");
    matter = decode_matter_row(make_row(cells));
    ASSERT_TRUE(matter.has_value()) << message(matter.error());
    EXPECT_TRUE(matter->jurisdictions.empty());
    EXPECT_EQ(matter->trusted_root, std::nullopt);
    EXPECT_EQ(matter->opened_on, datetime::Instant::from_civil(2025, 3, 1, 9, 30, 0));
}

TEST(RowDecoders, OptionalColumnsReadNullAsAbsentAndTextAsPresent) {
    Cells cells = document_cells();
    // Zero is the lower limit of the accepted sizes; the refusal cases cover -1.
    cells["size_bytes"] = sqldb::Value{std::int64_t{0}};
    auto document = decode_document_row(make_row(cells));
    ASSERT_TRUE(document.has_value()) << message(document.error());
    EXPECT_EQ(document->size_bytes, 0U);
    EXPECT_EQ(document->extraction, std::nullopt);

    // The time ends in Z here, where other rows use +00:00; both forms are accepted.
    cells["extraction_json"] =
        txt(R"({"pageCount":2,"outcome":{"type":"noTextLayer"},"extractedAt":"2025-03-01T09:31:00Z"})");
    // One more than 2 to the power of 53, the first whole number that a double cannot hold. A
    // decoder that went through floating point would give ...992 in place of ...993.
    cells["size_bytes"] = sqldb::Value{std::int64_t{9'007'199'254'740'993}};
    document = decode_document_row(make_row(cells));
    ASSERT_TRUE(document.has_value()) << message(document.error());
    EXPECT_EQ(document->size_bytes, 9'007'199'254'740'993U);
    ASSERT_TRUE(document->extraction.has_value());
    EXPECT_EQ(document->extraction->page_count, 2U);

    // The base cell has a null citation, which must decode as none.
    Cells cell = cell_cells();
    auto plain = decode_cell_row(make_row(cell));
    ASSERT_TRUE(plain.has_value()) << message(plain.error());
    EXPECT_EQ(plain->citation, std::nullopt);
    // Keys the citation does not know are skipped.
    cell["citation_json"] = txt(R"({"number":3,"label":"Lease","page":9,"span":"five years","documentId":null})");
    // An empty error text is present and must not be folded into the null case.
    cell["error"] = txt("");
    auto cited = decode_cell_row(make_row(cell));
    ASSERT_TRUE(cited.has_value()) << message(cited.error());
    // The null document id becomes an absent one, and the page number leaves no trace in the
    // result.
    EXPECT_EQ(cited->citation, (domain::CitationRef{3, "Lease", std::nullopt, "five years"}));
    EXPECT_EQ(cited->error, "");

    Cells chat = chat_cells();
    chat["provider"] = txt("anthropic");
    // The citation numbered 2 is stored ahead of number 1, and only the second has a document id.
    // The checks below expect the stored order, not the order of the numbers.
    chat["citations"] = txt(R"([{"citation":{"number":2,"label":"B"},"verification":"not-found"},)"
                            R"({"citation":{"number":1,"label":"A","documentId":")" +
                            std::string(id_b) + R"("},"verification":"verified-from-ocr"}])");
    auto decoded = decode_chat_message_row(make_row(chat));
    ASSERT_TRUE(decoded.has_value()) << message(decoded.error());
    EXPECT_EQ(decoded->provider, "anthropic");
    EXPECT_EQ(decoded->model, std::nullopt);
    EXPECT_EQ(decoded->notice, std::nullopt);
    // The message decoded above was made from the earlier row, so it is not affected; the changed
    // cells need a new row and a new decoding.
    chat["notice"] = txt("the model declined to answer");
    EXPECT_EQ(decode_chat_message_row(make_row(chat))->notice, "the model declined to answer");
    ASSERT_EQ(decoded->citations.size(), 2U);
    // The stored texts use hyphens, as in "not-found" and "verified-from-ocr", and each must reach
    // its own enumerator.
    EXPECT_EQ(decoded->citations[0].verification, domain::CitationVerification::NotFound);
    EXPECT_EQ(decoded->citations[1].citation.document_id->to_string(), id_b);
    EXPECT_EQ(decoded->citations[1].verification, domain::CitationVerification::VerifiedFromOcr);
}

// The lawyer's own text is told from a drafted one by its mark alone.
TEST(RowDecoders, ASectionsContentCarriesTheMarkOfAnEditedText) {
    // The base content has the mark at 0, which must decode as false in the full comparison below.
    Cells content = content_cells();
    auto drafted = decode_section_content_row(make_row(content));
    ASSERT_TRUE(drafted.has_value()) << message(drafted.error());
    EXPECT_EQ(*drafted, (domain::drafting::SectionContent{*ids::Uuid::parse(id_a), domain::RunState::Done, "Body",
                                                          std::nullopt, false}));
    // Only the mark changes, while state and text stay the same, so nothing else can be the source
    // of the flag.
    content["edited"] = sqldb::Value{std::int64_t{1}};
    auto edited = decode_section_content_row(make_row(content));
    ASSERT_TRUE(edited.has_value()) << message(edited.error());
    EXPECT_TRUE(edited->edited);
}

TEST(RowDecoders, SingleColumnReadersParseTheirColumn) {
    // The row holds a bad value under "id" next to two good ids. The first two readers succeed all
    // the same, since each of them parses its own column and ignores the rest.
    const auto row = make_row({{"matter_id", txt(id_a)}, {"row_document_id", txt(id_b)}, {"id", txt("nope")}});
    EXPECT_EQ(read_matter_id(row)->to_string(), id_a);
    EXPECT_EQ(read_row_document_id(row)->to_string(), id_b);
    EXPECT_EQ(message(read_id(row).error()), "invalid length: expected 32 or 36 characters, found 4");
    // An "id" column does not stand in for the missing matter id; the reader asks for its exact
    // name.
    EXPECT_EQ(message(read_matter_id(make_row({{"id", txt(id_a)}})).error()), R"(no column named "matter_id")");
}

TEST(ValueSetParsers, AcceptExactlyTheirTextsAndNameTheRefusedOne) {
    // The accepted texts must parse, and the refused one must give exactly this message. These
    // parsers take the bare text, without the JSON quotes that the rows store.
    struct Case {
        std::function<std::optional<std::string>(std::string_view)> parse;
        std::vector<std::string_view> accepted;
        std::string_view refused;
        std::string_view message;
    };
    // Turns parsers with different enum results into one type, where nullopt stands for success,
    // so that they can share a table.
    auto via = [](auto parser) {
        return [parser](std::string_view t) -> std::optional<std::string> {
            auto r = parser(t);
            return r ? std::nullopt : std::optional<std::string>(message(r.error()));
        };
    };
    // The refused texts are near misses: another case, another spelling, a leading space, an
    // underscore for a hyphen, or a shortened word. Matching is therefore exact, with no trimming
    // or folding. The message repeats the refused text and then lists the choices, joined by "or"
    // when there are two and introduced by "one of" when there are more. For jurisdictions five of
    // the 22 codes are tried; the other cases list their whole set.
    const std::vector<Case> cases = {
        {via(parse_chat_role), {"user", "assistant"}, "User", "unknown variant `User`, expected `user` or `assistant`"},
        {via(parse_chat_status),
         {"completed", "failed", "cancelled"},
         "canceled",
         "unknown variant `canceled`, expected one of `completed`, `failed`, `cancelled`"},
        {via(parse_section_state),
         {"pending", "generating", "done", "error"},
         " done",
         "unknown variant ` done`, expected one of `pending`, `generating`, `done`, `error`"},
        {via(parse_matter_status),
         {"active", "diligence", "drafting", "review", "on-hold", "closed"},
         "on_hold",
         "unknown variant `on_hold`, expected one of `active`, `diligence`, `drafting`, `review`, `on-hold`, `closed`"},
        {via(parse_jurisdiction_code),
         {"IN", "GB-EW", "AE-DIFC", "CA-ON", "ZA"},
         "UK",
         "unknown variant `UK`, expected one of `IN`, `GB-EW`, `GB-SCT`, `GB-NIR`, `IE`, `US-DE`, `US-NY`, `SG`, "
         "`HK`, `AE-DIFC`, `AE-ADGM`, `MU`, `KY`, `VG`, `BM`, `JE`, `GG`, `AU`, `NZ`, `CA-ON`, `MY`, `ZA`"},
        {via(parse_column_format),
         {"text", "yesNo", "date", "currency"},
         "yesno",
         "unknown variant `yesno`, expected one of `text`, `yesNo`, `date`, `currency`"},
        {via(match_document_kind), {"pdf", "docx"}, "doc", "unknown variant `doc`, expected `pdf` or `docx`"},
        {via(parse_verification_status),
         {"verified", "verified-from-ocr", "not-found", "pending"},
         "verified_from_ocr",
         "unknown variant `verified_from_ocr`, expected one of `verified`, `verified-from-ocr`, `not-found`, "
         "`pending`"},
    };
    for (const auto& c : cases) {
        for (auto text : c.accepted) EXPECT_EQ(c.parse(text), std::nullopt) << text;
        EXPECT_EQ(c.parse(c.refused), std::optional<std::string>(c.message));
    }
    // The loop above shows only that a text is accepted, not what it becomes. These two checks
    // cover the values themselves, using texts whose hyphen has no counterpart in the enumerator's
    // name.
    EXPECT_EQ(parse_verification_status("not-found"), domain::CitationVerification::NotFound);
    EXPECT_EQ(parse_matter_status("on-hold"), domain::MatterStatus::OnHold);
}

}  // namespace
}  // namespace infra::repository
