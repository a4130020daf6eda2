// Pages set in columns that do not line up with each other: columns set off each other's
// baselines, headings over them, a chart's labels above them. Each column is read down before
// the next, however the page draws it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "extracted_paragraphs.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_prints.h"

namespace extraction {
namespace {

namespace fx = extraction::testing;
using fx::paragraph_texts;
using fx::PrintParagraph;
using fx::PrintStyle;
using fx::text_of;

const std::vector<std::string> sentences = {
    "The Customer shall pay each undisputed invoice within thirty days of receipt by electronic transfer to the "
    "account that the Supplier names in writing, without any deduction or set-off.",
    "Any notice under this Agreement shall be in writing and delivered by hand or sent by recorded delivery to the "
    "address of the receiving party given above, or to any other address it notifies.",
    "This Agreement will commence on the Effective Date and continue for the Initial Term unless terminated "
    "earlier in accordance with this clause.",
};

// Columns that share no baselines, each set lower than the one beside it as where a heading
// or a paragraph's space moves one column off the other, leave no line with text on both
// sides of the gutter. They are read down one after the other all the same, however the page
// draws them, each tip box with its label read before its text, a box of two lines too.
TEST(PdfParagraphs, ColumnsSharingNoBaselinesAreReadDownWithTheirBoxes) {
    struct Case {
        const char* name;
        int columns;
        bool justified;
        double gutter;
        double drop;  // in pitches
        std::size_t box_after;
        std::string box;
    };
    const std::string tip =
        "The dependents you claim are those you list by name and number in the section on the form.";
    const std::vector<Case> cases = {
        {"three ragged columns a third of a line apart", 3, false, 6, 1.0 / 3, 11, tip},
        {"two justified columns half a line apart", 2, true, 18, 0.5, 5, tip},
        {"a box of two lines, its label beside the last", 2, true, 18, 0.5, 5,
         "Keep a copy of your return and of every form and schedule you file with it."},
    };
    for (const auto& [name, columns, justified, gutter, drop, box_after, box] : cases) {
        std::vector<PrintParagraph> paragraphs;
        for (std::size_t i = 0; i < 8 * static_cast<std::size_t>(columns); ++i) {
            paragraphs.push_back({"", "", sentences[i % sentences.size()]});
            if (i == box_after) paragraphs.push_back({"", "", box, false, "TIP"});
        }
        for (const bool across : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", name, across ? "drawn across" : "drawn column by column"));
            const auto print = fx::print_pdf(paragraphs, PrintStyle{.columns = columns,
                                                                    .justified = justified,
                                                                    .size = 9,
                                                                    .pitch = 11,
                                                                    .paragraph_space = 3,
                                                                    .gutter = gutter,
                                                                    .drawn_across = across,
                                                                    .column_drop = 11 * drop});
            ASSERT_EQ(print.pages, 1U);
            EXPECT_EQ(paragraph_texts(text_of(print.pdf)), print.paragraphs);
        }
    }
}

// Two columns under headings set larger than their text, the second set off the first's
// baselines with its items numbered into the gutter, drawn line by line across: each heading
// is read over its own column, not run into the other's, and the first column's lines below
// the second's end are read with the first.
TEST(PdfParagraphs, HeadingsOverColumnsAreReadWithTheirColumns) {
    const std::vector<std::string> first = {
        "The engine designer prepares the papers",
        "for the first engine of each type and",
        "sends them to the Society for review.",
        "",
        "Upon review the papers are returned to",
        "the designer with the approval given.",
        "",
        "The designer then arranges for a test",
        "of the engine before a Surveyor, who",
        "reports to the Society on the result",
        "and, where the test passes, the Society",
        "issues its type approval certificate",
        "for the engine and for the designer.",
    };
    const std::vector<std::string> items = {
        "the drawings of the crankshaft;", "the drawings of the bedplate;",  "the drawings of the frame;",
        "the list of the materials used;", "the welding procedure taken;",   "the tests of the pressure parts;",
        "the manuals for the engine;",     "the records of the first test.",
    };
    fx::PdfPage page;
    page.lines.push_back({72, 100, "Document flow", 10, true});
    page.lines.push_back({306, 100, "Approval of parts", 10, true});
    std::vector<std::string> expected = {"Document flow"};
    std::string paragraph;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i].empty()) {
            expected.push_back(paragraph);
            paragraph.clear();
            continue;
        }
        page.lines.push_back({72, 116 + 11.0 * static_cast<double>(i), first[i], 9});
        paragraph += (paragraph.empty() ? "" : " ") + first[i];
    }
    expected.push_back(paragraph);
    expected.push_back("Approval of parts");
    for (std::size_t i = 0; i < items.size(); ++i) {
        const double y = 121.5 + 11.0 * static_cast<double>(i);
        const std::string number = fmt::format("({})", static_cast<char>('a' + i));
        page.lines.push_back({289, y, number, 9});
        page.lines.push_back({306, y, items[i], 9});
        expected.push_back(number + " " + items[i]);
    }
    std::ranges::stable_sort(page.lines, [](const fx::PdfLine& a, const fx::PdfLine& b) { return a.y < b.y; });
    EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), expected);
}

// A chart's labels above two columns, drawn one after the other from side to side, leave white
// where the gutter runs below them: the columns begin below the labels, and each label is
// read whole, as the page draws it.
TEST(PdfParagraphs, ChartLabelsAboveColumnsAreReadWholeBeforeThem) {
    const std::vector<std::pair<double, std::vector<std::string>>> labels = {
        {80, {"Social security, Medicare,", "and unemployment and other", "retirement taxes", "29%"}},
        {360, {"Law enforcement", "and general", "government", "2%"}},
        {200, {"Personal income", "taxes", "40%"}},
        {460, {"Net interest", "on the debt", "6%"}},
        {120, {"Corporate income", "taxes", "7%"}},
        {400, {"Social programs", "22%"}},
    };
    const std::vector<std::string> left = {
        "On or before the first Monday in February", "of each year, the President is required by",
        "law to submit to the Congress a budget",    "proposal for the fiscal year that begins",
        "the following October, with the receipts",  "and the spending the plan sets out."};
    const std::vector<std::string> right = {
        "In fiscal year 2017, which began on the",    "first day of October 2016 and ended on",
        "the last day of September 2017, federal",    "income was three trillion dollars and the",
        "outlays were nearly four trillion, leaving", "a deficit of six hundred billion."};
    fx::PdfPage page;
    std::vector<std::string> expected;
    for (std::size_t l = 0; l < labels.size(); ++l) {
        const auto& [x, label_lines] = labels[l];
        for (std::size_t i = 0; i < label_lines.size(); ++i)
            page.lines.push_back(
                {x, 100 + 4.0 * static_cast<double>(l / 2) + 9.0 * static_cast<double>(i), label_lines[i], 7});
        std::string text;
        for (const auto& line : label_lines) text += (text.empty() ? "" : " ") + line;
        expected.push_back(text);
    }
    for (const auto& [x, drop, column] : {std::tuple{72.0, 0.0, &left}, std::tuple{306.0, 5.5, &right}}) {
        std::string text;
        for (std::size_t i = 0; i < column->size(); ++i) {
            page.lines.push_back({x, 180 + drop + 11.0 * static_cast<double>(i), (*column)[i], 9});
            text += (text.empty() ? "" : " ") + (*column)[i];
        }
        expected.push_back(text);
    }
    EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), expected);
}

// A line below both columns ends them and is read after the last, one above them before the
// first, wherever it stands across the page and however early or late the page draws it: out
// of turn, it was read between the columns, or before or after both.
TEST(PdfParagraphs, LinesAboveAndBelowColumnsAreReadOutsideThem) {
    const std::vector<std::string> left = {
        "Taxpayers have the right to know what",  "they need to do to comply with the tax",
        "laws and to clear explanations of the",  "laws and procedures in all forms and",
        "notices, and of the decisions taken on", "their accounts and of the outcomes."};
    const std::vector<std::string> right = {
        "Taxpayers have the right to know the",   "time they have to challenge a position",
        "as well as the time allowed to audit",   "a particular tax year or collect a debt,",
        "and to know when an audit has finished", "and what its findings are in the end."};
    const std::string note = "Learn more at the office named above";
    for (const bool below : {true, false}) {
        for (const double x : {72.0, 306.0}) {
            for (const bool across : {false, true}) {
                SCOPED_TRACE(fmt::format("a line {} the columns at x {}, drawn {}, the columns drawn {}",
                                         below ? "below" : "above", x, below ? "first" : "last",
                                         across ? "across" : "column by column"));
                fx::PdfPage page;
                page.lines.push_back({72, 80, "Your rights", 14, true});
                for (const auto& [left_x, column] : {std::pair{72.0, &left}, std::pair{306.0, &right}}) {
                    for (std::size_t i = 0; i < column->size(); ++i)
                        page.lines.push_back({left_x, 120 + 11.0 * static_cast<double>(i), (*column)[i], 9});
                }
                if (across) std::ranges::stable_sort(page.lines, {}, &fx::PdfLine::y);
                const fx::PdfLine line{x, below ? 200.0 : 96.0, note, 9};
                page.lines.insert(below ? page.lines.begin() + 1 : page.lines.end(), line);
                std::vector<std::string> expected = {"Your rights"};
                if (!below) expected.push_back(note);
                for (const auto* column : {&left, &right}) {
                    std::string text;
                    for (const auto& words : *column) text += (text.empty() ? "" : " ") + words;
                    expected.push_back(text);
                }
                if (below) expected.push_back(note);
                EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), expected);
            }
        }
    }
}

// A narrow column of notes at the left of a table shares no baselines with its rows: each
// note is read whole and the notes down before the table, whose rows are read together,
// whether the page draws the notes or the table first.
TEST(PdfParagraphs, NotesBesideATableAreAColumnOfTheirOwn) {
    const std::vector<std::vector<std::string>> notes = {
        {"Circle the forms and", "publications you need.", "The instructions come", "with any form ordered."},
        {"Use the blank spaces to", "order items not listed."},
        {"Scan the code with your", "phone to reach the forms", "and publications home", "page."},
    };
    const std::vector<double> note_tops = {200, 260, 320};
    const std::vector<std::vector<std::string>> rows = {
        {"1040", "2106", "Pub. 501", "Pub. 527"}, {"2441", "8822", "Pub. 334", "Pub. 529"},
        {"3903", "8829", "Pub. 463", "Pub. 535"}, {"4562", "8863", "Pub. 502", "Pub. 547"},
        {"4684", "8917", "Pub. 505", "Pub. 550"}, {"5405", "8960", "Pub. 523", "Pub. 554"},
        {"6251", "8962", "Pub. 525", "Pub. 575"},
    };
    for (const bool notes_first : {true, false}) {
        SCOPED_TRACE(notes_first ? "the notes drawn first" : "the table drawn first");
        std::vector<fx::PdfLine> note_lines;
        std::vector<std::string> expected;
        for (std::size_t n = 0; n < notes.size(); ++n) {
            std::string text;
            for (std::size_t l = 0; l < notes[n].size(); ++l) {
                note_lines.push_back({72, note_tops[n] + 10.0 * static_cast<double>(l), notes[n][l], 8});
                text += (text.empty() ? "" : " ") + notes[n][l];
            }
            expected.push_back(text);
        }
        std::vector<fx::PdfLine> cells;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::string text;
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                cells.push_back(
                    {200 + 80.0 * static_cast<double>(c), 203 + 24.0 * static_cast<double>(r), rows[r][c], 7});
                text += (text.empty() ? "" : " ") + rows[r][c];
            }
            expected.push_back(text);
        }
        fx::PdfPage page;
        page.lines.push_back({72, 150, "Order Form for Forms and Publications", 14, true});
        for (const auto* part : notes_first ? std::array{&note_lines, &cells} : std::array{&cells, &note_lines}) {
            page.lines.insert(page.lines.end(), part->begin(), part->end());
        }
        expected.insert(expected.begin(), "Order Form for Forms and Publications");
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), expected);
    }
}

// A table of three columns whose rows the page draws cell by cell, each cell's lines down and
// then the next cell's from the row's top, leaves a gutter beside every column; its short
// cells, set in the middle of their rows or not, are read row by row, as drawn.
TEST(PdfParagraphs, TableRowsDrawnCellByCellAreReadRowByRow) {
    using Cell = std::vector<std::string>;
    const std::vector<std::array<Cell, 3>> rows = {
        {Cell{"Alabama, Georgia, Kentucky, New Jersey,", "North Carolina, South Carolina, Virginia"},
         Cell{"Department of the Treasury", "Internal Revenue Service", "Kansas City, MO 64999"},
         Cell{"Internal Revenue Service", "P.O. Box 931000", "Louisville, KY 40293"}},
        {Cell{"Alaska, Arizona, California, Colorado,", "Hawaii, Idaho, Nevada, New Mexico,",
              "Oregon, Utah, Washington, Wyoming"},
         Cell{"Department of the Treasury", "Internal Revenue Service", "Fresno, CA 93888"},
         Cell{"Internal Revenue Service", "P.O. Box 7704", "San Francisco, CA 94120"}},
        {Cell{"Connecticut, District of Columbia,", "Maryland, Pennsylvania, Rhode Island"},
         Cell{"Department of the Treasury", "Internal Revenue Service", "Ogden, UT 84201"},
         Cell{"Internal Revenue Service", "P.O. Box 37910", "Hartford, CT 06176"}},
        {Cell{"Florida, Louisiana,", "Mississippi, Texas"},
         Cell{"Department of the Treasury", "Internal Revenue Service", "Austin, TX 73301"},
         Cell{"Internal Revenue Service", "P.O. Box 1214", "Charlotte, NC 28201"}},
        {Cell{"A foreign country, a possession or", "territory, or an APO or FPO address,",
              "or are a dual-status alien"},
         Cell{"Department of the Treasury", "Internal Revenue Service", "Austin, TX 73301"},
         Cell{"Internal Revenue Service", "P.O. Box 1303", "Charlotte, NC 28201"}},
    };
    constexpr double pitch = 12;
    for (const bool centred : {true, false}) {
        SCOPED_TRACE(centred ? "short cells in the middle of their rows" : "every cell at its row's top");
        fx::PdfPage page;
        std::vector<std::string> expected;
        double top = 100;
        for (const auto& row : rows) {
            for (const auto& [x, cell] : {std::pair{40.0, &row[0]}, std::pair{280.0, &row[1]}, {440.0, &row[2]}}) {
                const double offset = centred ? (3.0 - static_cast<double>(cell->size())) * pitch / 2 : 0;
                std::string text;
                for (std::size_t l = 0; l < cell->size(); ++l) {
                    page.lines.push_back({x, top + offset + pitch * static_cast<double>(l), (*cell)[l], 9});
                    text += (text.empty() ? "" : " ") + (*cell)[l];
                }
                expected.push_back(text);
            }
            top += 50.5;
        }
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), expected);
    }
}

}  // namespace
}  // namespace extraction
