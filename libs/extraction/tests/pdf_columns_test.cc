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
#include <fmt/ranges.h>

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
        double box_size = 0;
    };
    const std::string tip =
        "The dependents you claim are those you list by name and number in the section on the form.";
    const std::vector<Case> cases = {
        {"three ragged columns a third of a line apart", 3, false, 6, 1.0 / 3, 11, tip},
        // Its line across the page begins at the higher baseline of a column beside it.
        {"a label set larger than its box, the next columns set higher", 3, false, 6, -1.0 / 5, 3, tip, 10.2},
        {"two justified columns half a line apart", 2, true, 18, 0.5, 5, tip},
        {"a box of two lines, its label beside the last", 2, true, 18, 0.5, 5,
         "Keep a copy of your return and of every form and schedule you file with it."},
    };
    for (const auto& [name, columns, justified, gutter, drop, box_after, box, box_size] : cases) {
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
                                                                    .column_drop = 11 * drop,
                                                                    .box_size = box_size});
            ASSERT_EQ(print.pages, 1U);
            EXPECT_EQ(paragraph_texts(text_of(print.pdf)), print.paragraphs);
        }
    }
}

// A booklet's boxes set in two columns off each other's baselines, each box's label at the
// column's left beside its first lines, which are set in beside it and go on at the column's
// full width below: a tip set larger than the text a little below the second line's baseline,
// or a caution's mark over its word in a size of its own, the word between two lines of the
// box, or below a box of one line. The label, drawn after its box, is read as a paragraph of
// its own right before the box's first line, the box's text whole, however the page draws it.
TEST(PdfParagraphs, BoxLabelsAreReadRightBeforeTheirBoxes) {
    using fx::BoxLabel;
    const std::string long_box =
        "Even if you do not otherwise have to file a return, you should file one to get a refund of any tax "
        "withheld, and you should also file if you are eligible for any of the credits listed below.";
    const std::string short_box = "Keep a copy of your return.";
    struct Case {
        const char* name;
        BoxLabel label;
        std::string text;
        int set_in;
        bool justified;
        double space;  // between paragraphs: the icon of a box of one line stands out of it
    };
    const std::vector<Case> cases = {
        {"a tip beside the second of three lines set in", BoxLabel::Icon, long_box, 3, true, 3},
        {"a tip beside the second of three lines set in, ragged", BoxLabel::Icon, long_box, 3, false, 3},
        {"a caution beside a box of three lines set in", BoxLabel::Mark, long_box, 3, true, 3},
        {"a caution beside a box set in throughout", BoxLabel::Mark, long_box, 0, false, 3},
        {"a caution beside a box of one line", BoxLabel::Mark, short_box, 0, true, 11},
    };
    for (const auto& [name, label, text, set_in, justified, space] : cases) {
        std::vector<PrintParagraph> paragraphs;
        for (std::size_t i = 0; i < 12; ++i) {
            paragraphs.push_back({"", "", sentences[i % sentences.size()]});
            if (i == 2 || i == 8) {
                paragraphs.push_back({"", "", text, false, label == BoxLabel::Icon ? "TIP" : "CAUTION", label, set_in});
            }
        }
        for (const bool across : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", name, across ? "drawn across" : "drawn column by column"));
            const auto print = fx::print_pdf(paragraphs, PrintStyle{.columns = 2,
                                                                    .justified = justified,
                                                                    .size = 9,
                                                                    .pitch = 11,
                                                                    .paragraph_space = space,
                                                                    .gutter = 18,
                                                                    .drawn_across = across,
                                                                    .column_drop = 5.5});
            ASSERT_EQ(print.pages, 1U);
            EXPECT_EQ(paragraph_texts(text_of(print.pdf)), print.paragraphs);
        }
    }
}

// A caution box at the foot of a longer first column, its mark over its word beside the
// box's two lines and the word below the column's last line: the box stays the column's, read
// before the second column with its label first, whether the page draws the label after the
// box or after the whole page.
TEST(PdfParagraphs, CautionAtTheFootOfAColumnIsReadBeforeItsBox) {
    const std::vector<std::string> first = {
        "The engine designer prepares the",   "papers for the first engine of each",
        "type and sends them to the Society", "for review. Upon review the papers",
        "are returned to the designer with",  "the approval given for the engine.",
    };
    const std::vector<std::string> box = {"Keep a copy of the papers", "for the life of the engine."};
    const std::vector<std::string> second = {
        "The designer then arranges for a",    "test of the engine before a Surveyor",
        "who reports to the Society on the",   "result and, where the test passes,",
        "the Society issues its certificate.",
    };
    const auto joined = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) {
            if (!text.empty()) text += ' ';
            text += line;
        }
        return text;
    };
    const std::vector<std::string> expected = {joined(first), "! CAUTION", joined(box), joined(second)};
    for (const bool label_last : {false, true}) {
        SCOPED_TRACE(label_last ? "the label drawn after the page" : "the label drawn after its box");
        fx::PdfPage page;
        double y = 100;
        for (const auto& line : first) {
            page.lines.push_back({72, y, line, 10});
            y += 11.5;
        }
        for (const auto& line : box) {
            page.lines.push_back({108, y, line, 10});
            y += 11.5;
        }
        const double last = y - 11.5;
        const std::vector<fx::PdfLine> label = {{85, last + 3.2, "!", 19, true},
                                                {75, last + 10.2, "CAUTION", 5.4, true}};
        if (!label_last) page.lines.insert(page.lines.end(), label.begin(), label.end());
        for (std::size_t i = 0; i < second.size(); ++i) {
            page.lines.push_back({318, 105.75 + 11.5 * static_cast<double>(i), second[i], 10});
        }
        if (label_last) page.lines.insert(page.lines.end(), label.begin(), label.end());
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), expected);
    }
}

// A worksheet's tip box of two lines with its label set small between them, not on either's
// baseline: the label is a paragraph of its own before the box, wherever the page draws it.
TEST(PdfParagraphs, TipBetweenItsBoxsTwoLinesIsReadBeforeThem) {
    const fx::PdfLine item = {46, 600, "18.", 10};
    const fx::PdfLine text = {72, 600, "Taxable benefits. Enter the smaller of line 16 or line 17.", 10};
    const fx::PdfLine first = {88, 620, "If any of your benefits are taxable and they include a", 10};
    const fx::PdfLine second = {88, 629.5, "lump-sum payment, you may be able to reduce the amount.", 10};
    const fx::PdfLine label = {62.5, 623, "TIP", 8, true};
    const std::vector<std::string> expected = {"18. Taxable benefits. Enter the smaller of line 16 or line 17.", "TIP",
                                               first.text + " " + second.text};
    for (const bool label_last : {false, true}) {
        SCOPED_TRACE(label_last ? "the label drawn after the box" : "the label drawn between its lines");
        fx::PdfPage page;
        page.lines = label_last ? std::vector<fx::PdfLine>{item, text, first, second, label}
                                : std::vector<fx::PdfLine>{item, text, first, label, second};
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), expected);
    }
}

// The paragraph that comes right after a box's label: the box's text, whole.
std::string after_label(const std::vector<std::string>& paragraphs, const std::string& label) {
    const auto found = std::ranges::find(paragraphs, label);
    return found == paragraphs.end() || found + 1 == paragraphs.end() ? std::string{} : *(found + 1);
}

// A worksheet page without columns: a tip standing wholly above its box, a gap above it, the
// box's first line just below it and right of it, the next under it at full width; beside the
// label, a question's answer on the label's baseline. The label is a paragraph of its own right
// before the box, neither joining the answer nor letting it in between.
TEST(PdfParagraphs, TipStandingAboveItsBoxIsReadRightBeforeIt) {
    const std::vector<std::string> box = {"If the child did not live with you for more than half of the",
                                          "year because of a temporary absence, birth or death, see the",
                                          "exception to the time lived with you, later."};
    fx::PdfPage page;
    page.lines = {
        {48, 520, "Documents you might want to keep for this purpose include the", 7.5},
        {48, 529.5, "school and child care records that show the child's address.", 7.5},
        {53.4, 561, "TIP", 8.3, true},
        {78.5, 571.4, box[0], 7.5},
        {48.7, 580.9, box[1], 7.5},
        {48.7, 590.4, box[2], 7.5},
        {312, 517.5, "3.", 10},
        {327.5, 517.5, "Was your main home in the United States", 10},
        {327.5, 527, "for more than half of the year?", 10},
        {350.7, 560.5, "Yes. Continue", 10},
        {466.8, 560.8, "No. You can't take the credit.", 10},
    };
    const auto paragraphs = paragraph_texts(text_of(fx::cairo_pdf({page})));
    EXPECT_EQ(after_label(paragraphs, "TIP"), box[0] + " " + box[1] + " " + box[2])
        << fmt::format("{}", fmt::join(paragraphs, " | "));
}

// A drawing's words over the top of a page's second and third columns, drawn after the page,
// the third column's tip box lower down: the drawing is read above the box, not between the
// box's label and its text.
TEST(PdfParagraphs, DrawingAboveATipBoxIsNotReadBetweenItsLabelAndIt) {
    fx::PdfPage page;
    for (int i = 0; i < 50; ++i)
        page.lines.push_back({42, 100 + 11.5 * i, fmt::format("Line {} of the first.", i + 1), 10});
    for (int i = 0; i < 38; ++i)
        page.lines.push_back({224, 238 + 11.5 * i, fmt::format("Line {} of the second.", i + 1), 10});
    for (int i = 0; i < 6; ++i)
        page.lines.push_back({406, 238 + 11.5 * i, fmt::format("Line {} of the third.", i + 1), 10});
    page.lines.push_back({406, 330, "Amount You Owe", 16, true});
    const std::vector<std::string> box = {"To avoid interest and", "penalties, pay your taxes",
                                          "in full by the due date of", "your return, April 15."};
    page.lines.push_back({442, 348.8, box[0], 10});
    page.lines.push_back({442, 360.3, box[1], 10});
    page.lines.push_back({442, 371.8, box[2], 10});
    page.lines.push_back({406, 383.3, box[3], 10});
    for (int i = 0; i < 20; ++i)
        page.lines.push_back({406, 400 + 11.5 * i, fmt::format("Line {} after the box.", i + 1), 10});
    page.lines.push_back({411.4, 360.7, "TIP", 11.3, true});
    page.lines.push_back({527, 82, "1234", 11});
    page.lines.push_back({478, 168.6, "Do not include", 8.9});
    page.lines.push_back({478, 179.2, "the check number.", 8.9});
    page.lines.push_back({242, 204.2, "Routing 250250025 and account 2020 1234", 7.8});
    const auto paragraphs = paragraph_texts(text_of(fx::cairo_pdf({page})));
    EXPECT_EQ(after_label(paragraphs, "TIP"), box[0] + " " + box[1] + " " + box[2] + " " + box[3])
        << fmt::format("{}", fmt::join(paragraphs, " | "));
}

// A caution's word set far smaller than the text, below the baseline of a box of one line, its
// mark drawn as a picture over it: the word is the box's label, read right before it.
TEST(PdfParagraphs, SmallCautionWordBelowABoxOfOneLineIsReadBeforeIt) {
    const std::string box = "The routing and account numbers may be in different places on your check.";
    fx::PdfPage page;
    page.lines = {
        {229.4, 200, "Routing number 250250025 and account 20202086", 7.8},
        {264, 233.7, box, 9.3},
        {229.4, 241.2, "CAUTION", 4.4, true},
        {229.4, 280, "Reasons Your Direct Deposit Request Will Be Rejected", 10, true},
    };
    const auto paragraphs = paragraph_texts(text_of(fx::cairo_pdf({page})));
    EXPECT_EQ(after_label(paragraphs, "CAUTION"), box) << fmt::format("{}", fmt::join(paragraphs, " | "));
}

// A clause's number set in under its heading's number, both texts at one tab stop, is no box's
// label: it stays at the head of its clause.
TEST(PdfParagraphs, ClauseNumberUnderAHeadingsNumberIsNoBoxLabel) {
    fx::PdfPage page;
    page.lines = {
        {54, 100, "The Provider retains all right, title and interest in the Product and in its", 8},
        {54, 110, "documents, whether made before or after the Effective Date.", 8},
        {54, 125, "2.", 8},
        {90, 125, "Restrictions and Obligations", 8},
        {63, 140, "2.1", 8},
        {90, 140, "Restrictions on Customer.", 8},
        {90, 155, "(a)", 8},
        {108, 155, "The Customer will not copy, modify or resell the Product.", 8},
    };
    EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))),
              (std::vector<std::string>{"The Provider retains all right, title and interest in the Product and in its "
                                        "documents, whether made before or after the Effective Date.",
                                        "2. Restrictions and Obligations", "2.1 Restrictions on Customer.",
                                        "(a) The Customer will not copy, modify or resell the Product."}));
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

// A sentence at the foot of a column goes on at the head of the next, on the same page: it
// is one paragraph, its broken word joined with its hyphen. A column's foot that ends a
// sentence, and a heading, a footnote or a list's item at the next column's head, still part.
TEST(PdfParagraphs, SentenceAtAColumnsFootGoesOnAtTheNextColumnsHead) {
    struct Case {
        const char* name;
        const char* foot;  // the first column's last line, longer than the lines above it
        const char* head;  // the second column's first line
        double head_size;
        bool bold;
        bool joined;
        bool foot_alone = false;  // the foot a line of its own, as a table's cell is
    };
    const std::vector<Case> cases = {
        {"a sentence going on", "agreement secret and shall not pass them to",
         "anyone but its advisers and its lenders.", 9, false, true},
        {"a word broken at the foot", "agreement secret and shall not pass them on, un-",
         "less the law requires it, to anyone else.", 9, false, true},
        {"a broken sentence's comma joint", "agreement secret, shall not pass them on, or",
         "use them for any purpose but the supply.", 9, false, true},
        {"a sentence ending at the foot", "agreement secret and shall not pass them on.",
         "the price is due on delivery of the Goods.", 9, false, false},
        {"a heading at the head", "agreement secret and shall not pass them on to", "general terms", 12, true, false},
        {"a footnote's size at the head", "agreement secret and shall not pass them on to",
         "see the notes to the schedule of prices.", 7, false, false},
        {"an item at the head", "agreement secret and shall not pass them on to",
         "a. the price is due on delivery of the Goods.", 9, false, false},
        {"a table's cell of a line at the foot", "Married filing jointly", "under 65 (both spouses)", 9, false, false,
         true},
    };
    const std::vector<std::string> first = {
        "The Supplier shall deliver the Goods to",  "the Delivery Address on the Delivery Date",
        "and during the hours the Customer names,", "and shall give the Customer the delivery",
        "note with each load that it delivers, so", "that the Customer may check the quantity",
        "and the grade of the Goods as they come."};
    const std::vector<std::string> second = {"Each party shall keep the terms of this"};
    const std::vector<std::string> third = {
        "Notices under this agreement are to be",  "sent by recorded delivery to the address",
        "that the other party gives for them, or", "by email to the address that it names,",
        "and are given when they are delivered.",  "A notice by email sent after the close",
        "of business is given on the next day."};
    const auto joined_text = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += (text.empty() ? "" : " ") + line;
        return text;
    };
    for (const auto& [name, foot, head, head_size, bold, joined, foot_alone] : cases) {
        SCOPED_TRACE(name);
        fx::PdfPage page;
        double y = 100;
        for (const auto& line : first) page.lines.push_back({72, y += 11, line, 9});
        y += 6;
        if (!foot_alone) {
            for (const auto& line : second) page.lines.push_back({72, y += 11, line, 9});
        }
        page.lines.push_back({72, y += 11, foot, 9});
        y = 100;
        page.lines.push_back({306, y += 11, head, head_size, bold});
        y += 6;
        for (const auto& line : third) page.lines.push_back({306, y += 11, line, 9});
        const std::string last = std::string(foot);
        const std::string before = foot_alone ? last : joined_text(second) + " " + last;
        std::vector<std::string> expected = {joined_text(first)};
        if (joined) {
            expected.push_back(before + (last.ends_with('-') ? "" : " ") + head);
        } else {
            expected.push_back(before);
            expected.emplace_back(head);
        }
        expected.push_back(joined_text(third));
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), expected);
    }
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
