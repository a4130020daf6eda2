/*
 * Checks that a comparison table comes out as CSV or XLSX with the right bytes, and that a refused
 * export leaves the disk as it was. The fixture makes a matter and a table through the command
 * layer; its helpers add documents, columns and cell events, and export_table turns the stored
 * grid into a file. Tests compare the CSV byte for byte and look for fragments in the workbook's
 * XML entries. Later tests reach the export by command name, where a background task must let go
 * of the shared state before the fixture is torn down.
 */
#include "commands/tabular_export.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "commands/export_file.h"
#include "exporters_testing/zip_reading.h"
#include "commands/matters.h"
#include "commands/mod.h"
#include "domain/tabular/records.h"
#include "domain/tabular/table_events.h"
#include "ids/uuid.h"
#include "infra/repository/tabular.h"
#include "jsonio/codec.h"
#include "jsonio/value.h"
#include "support/backend.h"
#include "test_support/read_file.h"
#include "test_support/scratch_dir.h"

namespace qlmr::commands {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
namespace message = actors::command::message;
namespace tb = domain::tabular;
using actors::command::CommandMessage;
using actors::command::Reply;

// The bytes of one entry of a ZIP archive held in memory; empty when it has none.
[[nodiscard]] std::string zip_entry(const std::string& archive_bytes, const char* name) {
    // A missing entry and an empty one look the same here. A search that must find text fails in
    // both cases, but a search that must find nothing would pass, so pair it with one that proves
    // the entry was read.
    return ::exporters::testing::zip_entry(archive_bytes, name).value_or(std::string());
}

class TableExport : public testing::BackendTest {
protected:
    void SetUp() override {
        auto created = create_matter(
            state(), domain::matters::NewMatter{
                         "Leases", "Harbour Foods Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}});
        ASSERT_TRUE(created);
        // The answer is JSON text holding the id as a string, so it is parsed twice: once as JSON,
        // once as a hyphenated id. The assertion has to come first, because both results are
        // dereferenced unchecked.
        matter_ = *ids::Uuid::parse_hyphenated(jsonio::parse(*created)->text());
        table_ = ask<tb::TabularTable>([&](Reply<tb::TabularTable> reply) -> CommandMessage {
            return message::CreateTable{.matter_id = matter_, .name = "Lease review", .reply = std::move(reply)};
        });
    }

    ids::Uuid attach(const std::string& title) {
        return ask<ids::Uuid>([&](Reply<ids::Uuid> reply) -> CommandMessage {
            return message::AttachDocument{.matter_id = matter_,
                                           .source_path = title + ".pdf",
                                           .title = title,
                                           .kind = domain::DocumentKind::Pdf,
                                           .size_bytes = 1,
                                           .reply = std::move(reply)};
        });
    }

    void detach(const ids::Uuid& document) {
        ask<void>([&](Reply<void> reply) -> CommandMessage {
            return message::DetachDocument{.document_id = document, .reply = std::move(reply)};
        });
    }

    // Every column gets the Date format, yet the tests store values such as "Five years" in it and
    // expect them back unchanged: the export writes the recorded text and does not reshape it by
    // format.
    domain::TabularColumn column(const std::string& name) {
        return ask<domain::TabularColumn>([&](Reply<domain::TabularColumn> reply) -> CommandMessage {
            return message::AddColumn{.table_id = table_.id,
                                      .name = name,
                                      .prompt = "What is the " + name + "?",
                                      .format = domain::ColumnFormat::Date,
                                      .reply = std::move(reply)};
        });
    }

    void step(tb::TableEvent event) {
        ask<void>([&](Reply<void> reply) -> CommandMessage {
            return message::RecordCellProgress{
                .table_id = table_.id, .event = std::move(event), .reply = std::move(reply)};
        });
    }

    void done(const ids::Uuid& row, const ids::Uuid& col, std::string value) {
        step(tb::CellStarted{row, col});
        step(tb::CellExtracted{row, col, std::move(value), std::nullopt});
    }

    // The grid's rows in their order.
    [[nodiscard]] std::vector<ids::Uuid> rows() {
        // Two layers are checked: the load itself and whether it found a table. ASSERT cannot be
        // used in a method that returns a value, so a failed load falls through to an empty list.
        auto grid = infra::repository::load_grid(*state().read_pool, table_.id);
        EXPECT_TRUE(grid && *grid);
        return grid && *grid ? (*grid)->row_document_ids : std::vector<ids::Uuid>{};
    }

    test_support::ScratchDir out_;
    ids::Uuid matter_;
    tb::TabularTable table_;
};

TEST_F(TableExport, ATableWithoutColumnsOrRowsIsTheHeaderAlone) {
    const fs::path csv = out_.path() / "empty.csv";
    ASSERT_TRUE(export_table(state(), table_.id, ExportFormat::Csv, csv.string()));
    // The three bytes EF BB BF are the UTF-8 byte order mark. The literal is split after them
    // because a hex escape takes every hex digit that follows, and the D of Document is one.
    EXPECT_EQ(read_file(csv),
              "\xEF\xBB\xBF"
              "Document\r\n");
    const fs::path xlsx = out_.path() / "empty.xlsx";
    ASSERT_TRUE(export_table(state(), table_.id, ExportFormat::Xlsx, xlsx.string()));
    const std::string sheet = zip_entry(read_file(xlsx), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find(R"(<c r="A1")"), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find(R"(<c r="B1")"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find(R"(state="frozen")"), std::string::npos) << sheet;
    EXPECT_NE(zip_entry(read_file(xlsx), "xl/sharedStrings.xml").find(">Document<"), std::string::npos);
}

TEST_F(TableExport, TheCsvHoldsEveryRowAndCellAsTheGridShowsThem) {
    const ids::Uuid lease = attach("Lease, Unit 4");
    const ids::Uuid formula = attach("=HYPERLINK(\"http://x\")");
    const ids::Uuid gone = attach("Old deed");
    const domain::TabularColumn term = column("Term");
    const domain::TabularColumn rent = column("Rent");
    done(lease, term.id, "Five years");
    done(lease, rent.id, "\"yes\"");
    step(tb::CellStarted{formula, term.id});
    step(tb::CellFailed{formula, term.id, "the model did not answer"});
    step(tb::CellStarted{formula, rent.id});  // still generating
    // A leading minus on a plain number stays as it is, while the title that starts with an equals
    // sign gets an apostrophe. The expected -5 below pins that difference.
    done(gone, term.id, "-5");
    done(gone, rent.id, "line one\nline two; a\ttab");
    // Detaching comes after the cells are recorded. The row and its values stay in the grid, and
    // only the title gives way to a fixed text.
    detach(gone);
    column("Break");  // added after the run

    // Keyed by document, since the row order is read from the grid. Traced for the second row: the
    // title starts with an equals sign, so an apostrophe goes in front, and it holds quotes, so
    // the field is quoted and each inner quote doubled. The failed cell shows its marker and not
    // the error text; the cell still generating and the column added later both read [not run].
    const std::map<ids::Uuid, std::string> records = {
        {lease, "\"Lease, Unit 4\",Five years,\"\"\"yes\"\"\",[not run]\r\n"},
        {formula, "\"'=HYPERLINK(\"\"http://x\"\")\",[extraction failed],[not run],[not run]\r\n"},
        {gone, "(document no longer attached),-5,\"line one\nline two; a\ttab\",[not run]\r\n"},
    };
    std::string expected =
        "\xEF\xBB\xBF"
        "Document,Term,Rent,Break\r\n";
    for (const ids::Uuid& row : rows()) expected += records.at(row);

    const fs::path path = out_.path() / "leases.csv";
    auto exported = export_table(state(), table_.id, ExportFormat::Csv, path.string());
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(*exported, "null");
    EXPECT_EQ(read_file(path), expected);

    const fs::path xlsx = out_.path() / "leases.xlsx";
    ASSERT_TRUE(export_table(state(), table_.id, ExportFormat::Xlsx, xlsx.string()));
    const std::string strings = zip_entry(read_file(xlsx), "xl/sharedStrings.xml");
    for (std::string_view text : {"Lease, Unit 4", "(document no longer attached)", "[extraction failed]", "-5"}) {
        EXPECT_NE(strings.find(text), std::string::npos) << text;
    }
}

TEST_F(TableExport, OnlyTheCellLimitFailsTheWorkbookAndNothingIsWrittenOnAFailure) {
    const ids::Uuid lease = attach("Lease");
    const domain::TabularColumn term = column("Term");
    // A workbook cell holds at most 32,767 characters, so 40,000 cannot be stored. CSV has no such
    // limit, and the same table exports that way at the end of the test.
    done(lease, term.id, std::string(40000, 'a'));
    const fs::path xlsx = out_.path() / "long.xlsx";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // old content before the export looks at the path.
    std::ofstream(xlsx) << "the old workbook";
    auto exported = export_table(state(), table_.id, ExportFormat::Xlsx, xlsx.string());
    ASSERT_FALSE(exported);
    EXPECT_TRUE(exported.error().starts_with("could not build the spreadsheet: ")) << exported.error();
    EXPECT_EQ(read_file(xlsx), "the old workbook");
    EXPECT_TRUE(export_table(state(), table_.id, ExportFormat::Csv, (out_.path() / "long.csv").string()));
}

TEST_F(TableExport, RefusalsComeBeforeAnythingIsWritten) {
    const fs::path path = out_.path() / "t.csv";
    auto missing = export_table(state(), ids::Uuid::new_v4(), ExportFormat::Csv, path.string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "table not found");
    EXPECT_FALSE(fs::exists(path));

    // The three paths are empty, relative and inside the data folder. Each must be refused with
    // one of the three path messages; the test does not tie a message to its path.
    for (const std::string& bad : {std::string(), std::string("t.csv"), (backend_.data_dir() / "t.csv").string()}) {
        auto refused = export_table(state(), table_.id, ExportFormat::Csv, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(refused.error() == export_path_empty_message || refused.error() == export_path_relative_message ||
                    refused.error() == export_path_in_data_message)
            << refused.error();
    }
    EXPECT_FALSE(fs::exists(backend_.data_dir() / "t.csv"));

    const std::string folderless = (out_.path() / "missing" / "t.csv").string();
    auto unwritable = export_table(state(), table_.id, ExportFormat::Csv, folderless);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error(), "could not write " + folderless + ": No such file or directory");
}

// Dispatches the row and waits for its one answer, and for the task to let go of the state and
// the handle (the handle's pool must not be destroyed on one of its own threads).
[[nodiscard]] Answer invoke(const testing::TestBackend& backend, std::string_view name, const std::string& args) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    // The count is taken before the context below is made. The context dies with its block, so a
    // higher count later means the task still holds the handle.
    const long owners = backend.shared_app().use_count();
    {
        const Context context{backend.shared_state(), backend.shared_app()};
        EXPECT_TRUE(dispatch_command(
            context, name, *jsonio::parse(args),
            [promise = std::move(promise)](Answer answer) mutable { promise.set_value(std::move(answer)); }));
    }
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << name << " gave no answer";
        std::abort();  // the task still holds the state
    }
    // The answer may arrive a moment before the task drops its handle, so this polls for up to
    // 2,000 rounds of at least one millisecond before the count is judged.
    for (int i = 0; i < 2000 && backend.shared_app().use_count() > owners; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(backend.shared_app().use_count(), owners);
    return future.get();
}

TEST_F(TableExport, TheCommandRowReadsTheFormatExactlyAndAFormatInCapitalsWritesNothing) {
    const fs::path path = out_.path() / "t.csv";
    const auto args = [&](std::string_view format) {
        return fmt::format(R"({{"tableId":"{}","format":"{}","path":"{}"}})", table_.id.to_string(), format,
                           path.string());
    };
    for (std::string_view format : {"CSV", "Csv", "xls"}) {
        auto refused = invoke(backend_, "export_table", args(format));
        ASSERT_FALSE(refused) << format;
        EXPECT_TRUE(refused.error().starts_with("invalid argument `format` of command `export_table`: "))
            << refused.error();
    }
    EXPECT_FALSE(fs::exists(path));
    auto exported = invoke(backend_, "export_table", args("csv"));
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(*exported, "null");
    EXPECT_EQ(read_file(path),
              "\xEF\xBB\xBF"
              "Document\r\n");
}

TEST(ExportFormatArgument, OnlyTheLowerCaseTextsAreFormats) {
    for (std::string_view text : {R"("csv")", R"("xlsx")"}) {
        EXPECT_TRUE(jsonio::Codec<ExportFormat>::read(*jsonio::parse(text))) << text;
    }
    // Wrong case, an unknown name, the empty text, a number and null are refused alike: reading is
    // an exact match on the text, with no case folding and no default.
    for (std::string_view text : {R"("CSV")", R"("Csv")", R"("XLSX")", R"("xls")", R"("")", "1", "null"}) {
        EXPECT_FALSE(jsonio::Codec<ExportFormat>::read(*jsonio::parse(text))) << text;
    }
}

}  // namespace
}  // namespace qlmr::commands
