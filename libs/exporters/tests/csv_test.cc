#include "exporters/csv.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace exporters {
namespace {

TEST(CsvField, QuotesAFieldThatHoldsASeparatorAQuoteOrALineBreak) {
    struct Case {
        std::string_view text;
        std::string_view field;
    };
    for (auto [text, field] : std::initializer_list<Case>{
             {"", ""},
             {"Five years", "Five years"},
             {"Lease, Unit 4", "\"Lease, Unit 4\""},
             {"\"yes\"", "\"\"\"yes\"\"\""},  // 5 characters become 9
             {"one\ntwo", "\"one\ntwo\""},
             {"one\r\ntwo", "\"one\r\ntwo\""},
             {"a;b", "\"a;b\""},
             {"a\tb", "\"a\tb\""},
             {"Yes;=2+3", "\"Yes;=2+3\""},
             {"a:b|c", "a:b|c"},
             {"£10,000", "\"£10,000\""},
             // The controls that reorder how text is shown are left out, and hide no formula.
             {"pay \u202E1 000\u202C now", "pay 1 000 now"},
             {"\u2066=HYPERLINK(1)\u2069", "'=HYPERLINK(1)"},
         }) {
        EXPECT_EQ(csv_field(text), field) << text;
    }
    EXPECT_EQ(csv_field("\"yes\"").size(), 9u);
}

TEST(CsvField, AFieldThatWouldRunAsAFormulaStartsWithAnApostrophe) {
    struct Case {
        std::string_view text;
        std::string_view field;
    };
    for (auto [text, field] : std::initializer_list<Case>{
             {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
             {"=1+2", "'=1+2"},
             {"+44 20 7946 0000", "'+44 20 7946 0000"},
             {"-sum(A1:A9)", "'-sum(A1:A9)"},
             {"@SUM(A1)", "'@SUM(A1)"},
             {"\tcmd", "\"'\tcmd\""},  // neutralised, then quoted for its tab
             {"\rcmd", "\"'\rcmd\""},  // neutralised, then quoted for its carriage return
             {"-", "'-"},
             {"--5", "'--5"},
             {"-5e3", "'-5e3"},
             // plain numbers stay as they are
             {"-5", "-5"},
             {"+5", "+5"},
             {"-12.50", "-12.50"},
             {"-.5", "-.5"},
             {"-5.", "-5."},
             // only the first character counts
             {"a=b", "a=b"},
             {" =1", " =1"},
         }) {
        EXPECT_EQ(csv_field(text), field) << text;
    }
}

// The record's cells as a spreadsheet's import reads them with `separator`: a quoted field
// runs to its closing quote, a doubled quote inside it is one quote.
[[nodiscard]] std::vector<std::string> import_record(std::string_view record, char separator) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const char c = record[i];
        if (quoted && c == '"' && i + 1 < record.size() && record[i + 1] == '"') {
            cells.back().push_back('"');
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == separator) {
            cells.emplace_back();
        } else {
            cells.back().push_back(c);
        }
    }
    return cells;
}

// A cell begins only at a record's start or after a separator outside quotes; so a field that
// holds no bare separator of any kind can start no formula, whichever separator is chosen.
TEST(WriteCsv, AFieldStaysOneCellThatRunsNoFormulaWhicheverSeparatorTheImportTakes) {
    for (const std::string_view text :
         {"Yes;=2+3", "No\t=HYPERLINK(\"http://x?\"&A1)", "a,=1", "=SUM(A1)", "x;\"y\";-3", "plain"}) {
        std::string record = write_csv({{std::string(text)}}).substr(3);
        ASSERT_TRUE(record.ends_with("\r\n"));
        record.resize(record.size() - 2);
        for (const char separator : {',', ';', '\t'}) {
            const std::vector<std::string> cells = import_record(record, separator);
            ASSERT_EQ(cells.size(), 1u) << record << " read with " << int(separator);
            EXPECT_TRUE(cells[0] == text || cells[0] == "'" + std::string(text)) << cells[0];
            EXPECT_EQ(std::string_view("=+-@").find(cells[0].front()), std::string_view::npos) << cells[0];
        }
    }
}

TEST(WriteCsv, StartsWithTheByteOrderMarkAndEndsEveryRecordWithCrLf) {
    EXPECT_EQ(write_csv({{"Document"}}),
              "\xEF\xBB\xBF"
              "Document\r\n");
    EXPECT_EQ(write_csv({}), "\xEF\xBB\xBF");
    EXPECT_EQ(write_csv({{"Document", "Term", "Rent"},
                         {"Lease, Unit 4", "Five years", "=1+1"},
                         {"Deed", "", "line one\nline two"}}),
              "\xEF\xBB\xBF"
              "Document,Term,Rent\r\n"
              "\"Lease, Unit 4\",Five years,'=1+1\r\n"
              "Deed,,\"line one\nline two\"\r\n");
}

}  // namespace
}  // namespace exporters
