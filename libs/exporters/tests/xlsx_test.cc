/*
 * Tests of write_xlsx that judge the workbook by its content rather than by comparing bytes. Each
 * test passes rows of strings, the header row first, and checks the result for an error. Where the
 * content matters, read_sheet unpacks the zip, parses the sheet, styles and shared strings, and
 * resolves the indexes between them into a plain Sheet to compare. The cases cover the header's
 * look, cells kept as text, column widths, characters XML cannot carry and the length limit of a
 * cell.
 */
#include "exporters/xlsx.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "exporters_testing/zip_reading.h"

namespace exporters {
namespace {

using testing::Node;
using testing::parse_xml;
using testing::select;
using testing::zip_entry;

// XPath has no default namespace, so every query binds this one to the prefix "m"; an unprefixed
// "row" or "c" would match nothing.
constexpr const char* main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

struct Cell {
    std::string text;
    bool bold = false;
    bool formula = false;
    std::string type;  // the cell's "t": "s" for a shared string
};

// The workbook's one sheet read from its XML: each cell by reference ("A1"), its text through
// the shared strings, and whether its format's font is bold.
struct Sheet {
    std::map<std::string, Cell> cells;
    std::optional<std::string> frozen_at;  // the frozen pane's top-left cell
    std::vector<double> widths;            // of the columns given a width, in order
};

// Problems are reported with EXPECT and an early return, since the ASSERT macros only work in
// functions returning void. The caller then gets an empty Sheet, and its own checks on the cells
// fail as well.
[[nodiscard]] Sheet read_sheet(const std::string& workbook) {
    Sheet sheet;
    auto sheet_xml = zip_entry(workbook, "xl/worksheets/sheet1.xml");
    // The shared strings may be absent without a failure here; cells of type "s" then keep an
    // empty text.
    auto strings_xml = zip_entry(workbook, "xl/sharedStrings.xml");
    auto styles_xml = zip_entry(workbook, "xl/styles.xml");
    EXPECT_TRUE(sheet_xml && styles_xml) << "the workbook lacks its sheet or styles";
    if (!sheet_xml || !styles_xml) return sheet;
    auto sheet_doc = parse_xml(*sheet_xml);
    auto styles_doc = parse_xml(*styles_xml);
    EXPECT_TRUE(sheet_doc && styles_doc) << "the sheet or the styles are not well-formed XML";
    if (!sheet_doc || !styles_doc) return sheet;

    std::vector<std::string> strings;
    if (strings_xml) {
        auto strings_doc = parse_xml(*strings_xml);
        EXPECT_TRUE(strings_doc) << "the shared strings are not well-formed XML";
        if (strings_doc) {
            for (const Node& si : select(strings_doc.get(), "/m:sst/m:si", {{"m", main_ns}})) {
                // Every entry is kept, in document order, because cells refer to these strings by
                // position.
                strings.push_back(si.text());
            }
        }
    }
    // Boldness is two lookups away from a cell: its "s" picks an xf in cellXfs, whose fontId picks
    // a font. With fonts {plain, bold} and formats with fontId 0 and 1, bold_formats is {false,
    // true}, so a cell with s="1" is bold.
    std::vector<bool> bold_fonts;
    for (const Node& font : select(styles_doc.get(), "/m:styleSheet/m:fonts/m:font", {{"m", main_ns}})) {
        bold_fonts.push_back(!select(styles_doc.get(), "m:b", {{"m", main_ns}}, font.node).empty());
    }
    std::vector<bool> bold_formats;
    for (const Node& xf : select(styles_doc.get(), "/m:styleSheet/m:cellXfs/m:xf", {{"m", main_ns}})) {
        // A missing fontId means the first font, and an index past the fonts counts as not bold
        // instead of reading out of range.
        const std::size_t font = std::stoul(xf.attribute("fontId").value_or("0"));
        bold_formats.push_back(font < bold_fonts.size() && bold_fonts[font]);
    }

    for (const Node& c : select(sheet_doc.get(), "//m:sheetData/m:row/m:c", {{"m", main_ns}})) {
        Cell cell;
        cell.type = c.attribute("t").value_or("");
        const std::size_t style = std::stoul(c.attribute("s").value_or("0"));
        cell.bold = style < bold_formats.size() && bold_formats[style];
        cell.formula = !select(sheet_doc.get(), "m:f", {{"m", main_ns}}, c.node).empty();
        auto value = select(sheet_doc.get(), "m:v", {{"m", main_ns}}, c.node);
        // For type "s" the value is an index, not the text: with strings {"Document", "Rent"}, a
        // value of 1 reads as "Rent". An index past the list leaves the text empty.
        if (cell.type == "s" && !value.empty()) {
            const std::size_t index = std::stoul(value.front().text());
            if (index < strings.size()) cell.text = strings[index];
        } else if (!value.empty()) {
            cell.text = value.front().text();
        }
        // Cells sharing a reference overwrite each other, so the tests' cell counts are counts of
        // distinct references.
        sheet.cells[c.attribute("r").value_or("?")] = std::move(cell);
    }
    // A pane that is split but not frozen does not count; frozen_at then stays empty and compares
    // unequal to "A2".
    auto pane = select(sheet_doc.get(), "//m:sheetView/m:pane[@state='frozen']", {{"m", main_ns}});
    if (!pane.empty()) sheet.frozen_at = pane.front().attribute("topLeftCell");
    // One width per col element, even if that element spans several columns.
    for (const Node& col : select(sheet_doc.get(), "//m:cols/m:col", {{"m", main_ns}})) {
        sheet.widths.push_back(std::stod(col.attribute("width").value_or("0")));
    }
    return sheet;
}

TEST(WriteXlsx, AHeaderAloneIsBoldInA1WithTheHeaderRowFrozen) {
    auto workbook = write_xlsx({{"Document"}});
    ASSERT_TRUE(workbook) << workbook.error();
    const Sheet sheet = read_sheet(*workbook);
    ASSERT_EQ(sheet.cells.size(), 1u);
    EXPECT_EQ(sheet.cells.at("A1").text, "Document");
    EXPECT_TRUE(sheet.cells.at("A1").bold);
    EXPECT_EQ(sheet.frozen_at, "A2");
}

TEST(WriteXlsx, EveryCellIsAPlainStringAndOnlyTheHeaderIsBold) {
    const std::vector<std::vector<std::string>> lines = {
        {"Document", "Start date", "Rent", "Assignable?"},
        {"Lease, Unit 4", "2024-03-01", "10000", "yes"},
        {"Deed", "=1+2", "£1,250.00", "line one\nline two"},
    };
    auto workbook = write_xlsx(lines);
    ASSERT_TRUE(workbook) << workbook.error();
    const Sheet sheet = read_sheet(*workbook);
    // Three rows of four cells; the reference table below has the same shape and must grow with
    // the lines.
    ASSERT_EQ(sheet.cells.size(), 12u);
    const char* refs[3][4] = {{"A1", "B1", "C1", "D1"}, {"A2", "B2", "C2", "D2"}, {"A3", "B3", "C3", "D3"}};
    for (std::size_t row = 0; row < lines.size(); ++row) {
        for (std::size_t col = 0; col < lines[row].size(); ++col) {
            const Cell& cell = sheet.cells.at(refs[row][col]);
            EXPECT_EQ(cell.text, lines[row][col]) << refs[row][col];
            // Dates, amounts and a leading "=" stay texts: no number, no formula.
            EXPECT_EQ(cell.type, "s") << refs[row][col];
            EXPECT_FALSE(cell.formula) << refs[row][col];
            EXPECT_EQ(cell.bold, row == 0) << refs[row][col];
        }
    }
    EXPECT_EQ(sheet.frozen_at, "A2");
}

TEST(WriteXlsx, ColumnsAreAsWideAsTheirLongestLineWithinBounds) {
    const auto widths = [](const std::string& note) {
        auto workbook = write_xlsx({{"Document", "Term", "Note"}, {"a", "Twenty-five years\nshort", note}});
        EXPECT_TRUE(workbook) << workbook.error();
        return workbook ? read_sheet(*workbook).widths : std::vector<double>{};
    };
    // The longest lines are 8, 17 and 500 characters; "Twenty-five years" is the 17.
    const auto some = widths(std::string(500, 'x'));
    ASSERT_EQ(some.size(), 3u);
    EXPECT_LT(some[0], some[1]);  // the longest line counts, not the whole text
    EXPECT_LT(some[1], some[2]);
    EXPECT_EQ(widths(std::string(5000, 'x')), some);  // past the cap, every long column is as wide
    // 30 characters must come out wider than 17, so the cap cannot be so low that it flattens
    // ordinary columns.
    EXPECT_GT(widths(std::string(30, 'x'))[2], some[1]);
}

TEST(WriteXlsx, ControlCharactersStillGiveWellFormedXml) {
    // XML 1.0 allows neither of these characters, even escaped. What becomes of them is left open:
    // only parsing, checked in read_sheet, and the cell count matter.
    auto workbook = write_xlsx({{"Document"}, {"bell\x07 and nul-free \x01 text"}});
    ASSERT_TRUE(workbook) << workbook.error();
    const Sheet sheet = read_sheet(*workbook);
    EXPECT_EQ(sheet.cells.size(), 2u);
}

// A NUL ended the cell's text where it stood, and ill-formed UTF-8 went into the sheet as it
// was, which no spreadsheet opens; a control that reorders how text is shown turned a figure
// round.
TEST(WriteXlsx, ANulIllFormedUtf8OrAReorderingControlNeitherCutsTheTextNorBreaksTheSheet) {
    // The explicit length (6 + 1 + 5 = 12) carries the NUL into the string; a bare literal would
    // end at it. The later rows hold a two-byte lead without its second byte, the noncharacters
    // U+FFFE and U+FFFF, and bidirectional controls.
    auto workbook = write_xlsx({{"Document"},
                                {std::string("before\0after", 12)},
                                {"bad \xC3 byte"},
                                {"\xEF\xBF\xBEnon-characters\xEF\xBF\xBF"},
                                {"pay \u202E1,000\u202C now \u2066kept\u2069"}});
    ASSERT_TRUE(workbook) << workbook.error();
    const Sheet sheet = read_sheet(*workbook);
    ASSERT_EQ(sheet.cells.size(), 5u);
    EXPECT_EQ(sheet.cells.at("A2").text, "beforeafter");
    EXPECT_EQ(sheet.cells.at("A4").text, "non-characters");
    // The stray byte becomes U+FFFD, while the NUL, noncharacters and bidirectional controls
    // vanish without a replacement.
    EXPECT_EQ(sheet.cells.at("A3").text, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(sheet.cells.at("A5").text, "pay 1,000 now kept");
}

TEST(WriteXlsx, ATextOverTheCellLimitFailsWithTheWritersText) {
    // 32768 is one character over the longest text accepted, and 32767, checked below, is exactly
    // at it.
    auto workbook = write_xlsx({{"Document"}, {std::string(32768, 'a')}});
    ASSERT_FALSE(workbook);
    EXPECT_FALSE(workbook.error().empty());
    EXPECT_TRUE(write_xlsx({{"Document"}, {std::string(32767, 'a')}}));
    // The limit counts characters, not bytes.
    std::string cyrillic;
    // Each letter takes two bytes, so this is 20000 characters in 40000 bytes: a limit counted in
    // bytes would refuse it.
    for (int i = 0; i < 20000; ++i) cyrillic += "\xD0\xB9";
    EXPECT_TRUE(write_xlsx({{"Document"}, {cyrillic}}));
}

}  // namespace
}  // namespace exporters
