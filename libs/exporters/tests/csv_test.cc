#include "exporters/csv.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace exporters {
namespace {

TEST(CsvField, QuotesOnlyCommasQuotesAndLineBreaks) {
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
             {"a;b\tc", "a;b\tc"},  // neither a semicolon nor a tab quotes
             {"£10,000", "\"£10,000\""},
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
             {"\tcmd", "'\tcmd"},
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
