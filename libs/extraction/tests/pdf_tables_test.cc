// Tables, worksheets and cover pages: rows read across their cells, a worksheet's numbers,
// codes and leaders on the line they stand on, and a cover page's labels, values and choices
// each a paragraph of its own, as the word processor holds them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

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

// A cover page's choices, each a box and its text: the next box opens the next choice, and a
// box after a label opens the first; a choice's lines hanging after its box stay with it. A
// box's mark inside a sentence, a bracketed blank and a clause "(x)" open nothing.
TEST(PdfParagraphs, EachChoiceOfACoverPageIsAParagraph) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::string>> lines;  // left edge and text
        std::vector<std::string> paragraphs;
    };
    const std::string fees = "the Fees paid or payable by Customer to Provider in the twelve month period";
    const std::string terms = "Customer will pay the Fees set out in the Order Form in U.S. Dollars and";
    const std::vector<Case> cases = {
        {"choices under their label",
         {{72, "Payment"}, {72, "[ ] " + terms}, {72, "[    ] " + terms}},
         {"Payment", "[ ] " + terms, "[ ] " + terms}},
        {"a chosen box and the choice's hanging lines",
         {{72, "( x ) Twice " + fees},
          {96, "immediately before the claim"},
          {72, "(   ) The greater of $50,000 or"},
          {96, "three times " + fees}},
         {"( x ) Twice " + fees + " immediately before the claim",
          "( ) The greater of $50,000 or three times " + fees}},
        {"ballot box glyphs",
         {{72, "\u2612 " + terms}, {72, "\u2610 " + terms}},
         {"\u2612 " + terms, "\u2610 " + terms}},
        {"a box's mark inside a sentence",
         {{72, terms}, {72, terms}, {72, "[ x ] marks the choice that the parties have agreed."}},
         {terms + " " + terms + " [ x ] marks the choice that the parties have agreed."}},
        {"a bracketed blank after a choice",
         {{72, "[ ] " + terms}, {96, terms}, {96, "[ # ] days of the invoice."}},
         {"[ ] " + terms + " " + terms + " [ # ] days of the invoice."}},
        {"a clause \"(x)\" after a choice",
         {{72, "( ) " + terms}, {96, terms}, {96, "(x) the renewal terms."}},
         {"( ) " + terms + " " + terms + " (x) the renewal terms."}},
    };
    for (const auto& [name, lines, paragraphs] : cases) {
        SCOPED_TRACE(name);
        fx::PdfPage page;
        for (std::size_t i = 0; i < lines.size(); ++i)
            page.lines.push_back({lines[i].first, 100 + 13.0 * static_cast<double>(i), lines[i].second, 10});
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), paragraphs);
    }
}

// Cover-page tables as word processors draw them: a cell's lines in any order, a note set
// above its row drawn after the row's label, checkboxes at a tab stop before their text.
TEST(PdfParagraphs, TableCellsDrawnOutOfOrderAreReadDownThePage) {
    struct Case {
        const char* name;
        std::vector<fx::PdfLine> lines;  // in drawing order
        std::vector<std::string> paragraphs;
    };
    const std::vector<Case> cases = {
        {"a note above its row drawn after the row's label",
         {{60, 100, "Product", 9},
          {230, 100, "The Product is the hosted service named above.", 8},
          {60, 160, "Fees", 9},
          {230, 140, "[Drafting note: Select one option and delete the other.]", 8},
          {230, 160, "( ) No fees are charged during the pilot.", 8}},
         {"Product", "The Product is the hosted service named above.",
          "[Drafting note: Select one option and delete the other.]", "Fees",
          "( ) No fees are charged during the pilot."}},
        {"a label below the first lines of its cell, drawn before them",
         {{60, 100, "Product", 9},
          {230, 100, "The Product is the hosted service named above.", 8},
          {60, 160, "Program", 9},
          {230, 125, "As part of the Program, Partner will:", 8},
          {230, 150, "( ) take part in feedback sessions each month;", 8},
          {230, 159.5, "( ) serve as a reference for other customers.", 8},
          {230, 169, "( ) appear in the list of customers.", 8}},
         {"Product", "The Product is the hosted service named above.",
          "As part of the Program, Partner will:", "Program", "( ) take part in feedback sessions each month;",
          "( ) serve as a reference for other customers.", "( ) appear in the list of customers."}},
        {"a label set beside the middle of its cell",
         {{60, 140, "Program", 9},
          {230, 125, "As part of the Program, Partner will:", 8},
          {230, 135, "take part in feedback sessions each month,", 8},
          {230, 145, "serve as a reference for other customers", 8},
          {230, 155, "and appear in the list of customers.", 8}},
         {"Program",
          "As part of the Program, Partner will: take part in feedback sessions each month, serve as a "
          "reference for other customers and appear in the list of customers."}},
        {"checkboxes at a tab stop beside a row's label",
         {{230, 100, "[ x ]", 8},
          {256, 100, "As defined in the Agreement.", 8},
          {230, 110, "[    ]", 8},
          {256, 110, "Provider will use reasonable efforts to secure it.", 8},
          {60, 115, "Security Policy", 9},
          {230, 120, "[    ]", 8},
          {256, 120, "The security policy published at the address given.", 8},
          {230, 130, "[    ]", 8},
          {256, 130, "Provider will keep its certifications up to date.", 8}},
         {"[ x ] As defined in the Agreement.",
          "[ ] Provider will use reasonable efforts to secure it. Security Policy",
          "[ ] The security policy published at the address given.",
          "[ ] Provider will keep its certifications up to date."}},
    };
    for (const auto& [name, lines, paragraphs] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({fx::PdfPage{lines}}))), paragraphs);
    }
}

// A worksheet draws its item numbers, the codes at the right of its lines and its leaders
// apart from the text, often after all of it; each joins the line it stands on. What only
// shares a baseline, the next column's line or a table's other cell, stays apart.
TEST(PdfParagraphs, WorksheetMarksAndLeadersJoinTheLinesTheyStandOn) {
    struct Case {
        const char* name;
        std::vector<fx::PdfLine> lines;  // in drawing order
        std::vector<std::string> paragraphs;
    };
    const auto dots = [](int count) {
        std::string out = ".";
        for (int i = 1; i < count; ++i) out += " .";
        return out;
    };
    const std::vector<Case> cases = {
        {"numbers and codes first, the text after them and the leaders last",
         {{53, 123, "1.", 8},
          {472, 133, "1.", 8},
          {53, 146, "2.", 8},
          {388, 146, "2.", 8},
          {66, 123, "Enter the total pension or annuity payments from Form 1099-R, box 1. Also, enter", 8},
          {66, 133, "it on line 4a", 8},
          {66, 146, "Enter your cost in the plan", 8},
          {180, 146, dots(40), 8},
          {130, 133, dots(67), 8}},
         {"1. Enter the total pension or annuity payments from Form 1099-R, box 1. Also, enter it on line 4a " +
              dots(67) + " 1.",
          "2. Enter your cost in the plan " + dots(40) + " 2."}},
        {"a leader drawn a dot at a time after its line",
         [] {
             std::vector<fx::PdfLine> lines = {{53, 228, "4.", 8},
                                               {66, 228, "Divide line 2 by the number on line 3", 8},
                                               {388, 228, "4.", 8},
                                               {53, 240, "5.", 8},
                                               {66, 240, "Multiply line 4 by the number of months.", 8}};
             for (int i = 0; i < 18; ++i) lines.push_back({220.0 + 9.0 * i, 228, ".", 8});
             return lines;
         }(),
         {"4. Divide line 2 by the number on line 3 " + dots(18) + " 4.",
          "5. Multiply line 4 by the number of months."}},
        {"an item's number drawn after its text",
         {{171, 100, "Enter any net profit from the business, line 31; and any amount", 9},
          {171, 111, "from the partnerships, box 14.", 9},
          {171, 130, "Combine lines 2a and 2b.", 9},
          {160, 100, "a.", 9},
          {160, 130, "b.", 9}},
         {"a. Enter any net profit from the business, line 31; and any amount from the partnerships, box 14.",
          "b. Combine lines 2a and 2b."}},
        {"items' numbers drawn before their text, a part's label drawn between",
         {{152, 137, "1.", 9},
          {152, 170, "2.", 9},
          {168, 137, "Enter your earned income from Step 5.", 9},
          {61, 163, "All Filers Using", 11.5},
          {61, 177, "Worksheet A", 11.5},
          {168, 169, "Look up the amount on line 1 above in the EIC Table (right after", 8.6},
          {168, 179.4, "Worksheet B) to find the credit. Be sure you use the correct column", 8.6},
          {168, 189.8, "for your filing status. Enter the credit here.", 8.6}},
         {"1. Enter your earned income from Step 5.",
          "2. Look up the amount on line 1 above in the EIC Table (right after Worksheet B) to find the credit. "
          "Be sure you use the correct column for your filing status. Enter the credit here.",
          "All Filers Using Worksheet A"}},
        {"an amount printed into a line's blank after the line and its code",
         {{163, 260, "Number of qualifying children under age 17 with the required social", 8.2},
          {163, 270.8, "security number:", 8.2},
          {316, 270.4, "Enter the result.", 8.2},
          {420, 264.7, "1", 8.9},
          {273, 270.4, "$2,000.", 8.2}},
         {"Number of qualifying children under age 17 with the required social security number: $2,000. Enter "
          "the result.",
          "1"}},
        {"codes between an item's lines, a note and a list below them",
         {{146, 290, "2.", 8.9},
          {163, 290, "Number of other dependents, including qualifying children", 8.1},
          {163, 300.5, "required social security number:", 8.1},
          {362, 300.5, "Enter the result.", 8.1},
          {440, 294.4, "2", 8.9},
          {330, 300.5, "$500.", 8.1},
          {163, 312.8, "Caution. Don't include yourself, your spouse, or anyone who is not a", 8.8},
          {163, 321.7, "U.S. citizen. Also, don't include anyone you included on line 1.", 8.8},
          {146, 396.3, "5.", 8.9},
          {163, 396.3, "Enter the amount shown below for your filing status.", 8.9},
          {440, 421.2, "5", 8.9},
          {163, 412.9, "\u25CF Married filing jointly \u2014 $400,000", 8.9},
          {163, 431.5, "\u25CF All other filing statuses \u2014 $200,000", 8.9}},
         {"2. Number of other dependents, including qualifying children required social security number: $500. "
          "Enter the result.",
          "2",
          "Caution. Don't include yourself, your spouse, or anyone who is not a U.S. citizen. Also, don't include "
          "anyone you included on line 1.",
          "5. Enter the amount shown below for your filing status.", "5",
          "\u25CF Married filing jointly \u2014 $400,000", "\u25CF All other filing statuses \u2014 $200,000"}},
        {"codes far right of a list item's only line",
         {{74, 292, "\u2022 Qualifying widow(er), enter $121,000.", 9},
          {372, 294, "2a.", 9},
          {467, 294, "2b.", 9},
          {74, 304.5, "\u2022 Married filing jointly, enter $121,000 in both columns. But if", 9},
          {74, 315.5, "you checked \u201cNo\u201d on either line, enter $199,000.", 9}},
         {"\u2022 Qualifying widow(er), enter $121,000. 2a. 2b.",
          "\u2022 Married filing jointly, enter $121,000 in both columns. But if you checked \u201cNo\u201d on "
          "either line, enter $199,000."}},
        {"a code far right of an item's last line",
         {{176, 200, "Yes. Enter the smaller of line 15 or 16 of Schedule D. If", 9},
          {200, 211, "either is blank or a loss, enter -0-.", 9},
          {470, 211, "3.", 9},
          {176, 230, "No. Enter the amount from Schedule 1, line 13.", 9}},
         {"Yes. Enter the smaller of line 15 or 16 of Schedule D. If either is blank or a loss, enter -0-. 3.",
          "No. Enter the amount from Schedule 1, line 13."}},
        {"a short last line and the next column's line drawn after it",
         {{72, 100, "You can't deduct the amount", 10},
          {72, 112, "deferred. It isn't included as in-", 10},
          {72, 124, "W-2.", 10},
          {230, 100, "Interest. Each payer should", 10},
          {230, 112, "send you a Form 1099-INT; the", 10},
          {230, 124, "tax-exempt part is in box 8.", 10}},
         {"You can't deduct the amount deferred. It isn't included as in-W-2.",
          "Interest. Each payer should send you a Form 1099-INT; the tax-exempt part is in box 8."}},
        {"two columns of contents, each entry led to its page",
         {{72, 100, "What's New " + dots(20) + " 6", 10},
          {72, 112, "Filing Requirements " + dots(16) + " 9", 10},
          {310, 100, "Assemble Your Return " + dots(12) + " 66", 10},
          {310, 112, "General Information " + dots(14) + " 80", 10}},
         {"What's New " + dots(20) + " 6", "Filing Requirements " + dots(16) + " 9",
          "Assemble Your Return " + dots(12) + " 66", "General Information " + dots(14) + " 80"}},
    };
    for (const auto& [name, lines, paragraphs] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({fx::PdfPage{lines}}))), paragraphs);
    }
}

// Boxes set side by side are each read whole, though a smaller box's line stands nearly on the
// baseline of its neighbour's: a note at the foot of a worksheet beside the part's label, a
// line's code across the page from the label. A table's value in the next column beside its
// label, set lower, still joins its row.
TEST(PdfParagraphs, BoxesSideBySideAreEachReadWhole) {
    struct Case {
        const char* name;
        std::vector<fx::PdfLine> lines;  // in drawing order
        std::vector<std::string> paragraphs;
    };
    const std::vector<Case> cases = {
        {"a note in a small box at the right beside a label",
         {{466, 543.2, "Enter this amount on", 8.1},
          {466, 553, "Form 1040, line 17a.", 8.1},
          {61, 555.5, "Your Earned", 11.5},
          {61, 569.3, "Income Credit", 11.5}},
         {"Enter this amount on Form 1040, line 17a.", "Your Earned Income Credit"}},
        {"a line's code across the page from a label",
         {{61, 163, "All Filers Using", 11.5}, {61, 177, "Worksheet A", 11.5}, {470, 182.6, "2", 9.1}},
         {"All Filers Using Worksheet A", "2"}},
        {"a label's value beside it, set larger and lower",
         {{60, 645, "Use", 12}, {60, 658, "Limitations", 9}, {231, 661.6, "{use_limitations}", 12}},
         {"Use Limitations", "{use_limitations}"}},
    };
    for (const auto& [name, lines, paragraphs] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({fx::PdfPage{lines}}))), paragraphs);
    }
}

// A table's row of a label and its value, a wide gap between them, is two paragraphs when it
// stands as one: a citation of the value then points at the value. What only looks so stays
// as it is: a value going on below, a row of figures, a value going on in lower case, a line
// led to its code, a number at its tab stop.
TEST(PdfParagraphs, LabelAndItsValueOnOneRowAreParagraphsOfTheirOwn) {
    struct Case {
        const char* name;
        std::vector<fx::PdfLine> lines;
        std::vector<std::string> paragraphs;
    };
    const std::vector<Case> cases = {
        {"a label and its value, row by row",
         {{60, 100, "Governing Law", 9},
          {230, 100, "The laws of the State of Delaware.", 8},
          {60, 130, "Pilot Period", 9},
          {230, 130, "{pilot_period}", 8}},
         {"Governing Law", "The laws of the State of Delaware.", "Pilot Period", "{pilot_period}"}},
        {"a value going on below its first line",
         {{60, 100, "Payment Process", 9},
          {230, 100, "Customer will pay each invoice within thirty days from its", 8},
          {230, 110, "receipt, by transfer to the account named in writing.", 8}},
         {"Payment Process Customer will pay each invoice within thirty days from its receipt, by transfer to the "
          "account named in writing."}},
        {"a row of figures",
         {{60, 100, "Male", 8}, {160, 100, "61,206", 8}, {260, 100, "2,862 (4.7)", 8}, {360, 100, "Ref.", 8}},
         {"Male 61,206 2,862 (4.7) Ref."}},
        {"a value in lower case",
         {{60, 100, "Notices", 9}, {230, 100, "by email to the address given above.", 8}},
         {"Notices by email to the address given above."}},
        {"a line led to its code",
         {{60, 100, "What's New . . . . . . . . . . . . . . . . . . . . . . . . . 6", 10}},
         {"What's New . . . . . . . . . . . . . . . . . . . . . . . . . 6"}},
        {"a clause number at its tab stop", {{72, 100, "4.1", 10}, {108, 100, "Term.", 10}}, {"4.1 Term."}},
    };
    for (const auto& [name, lines, paragraphs] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({fx::PdfPage{lines}}))), paragraphs);
    }
}

// A line below another, from the same left edge, in a size of its own and opening with a
// capital starts a paragraph: a table label's note, the text under a heading. A paragraph's
// line that only holds a word or a field's mark in another size goes on with it.
TEST(PdfParagraphs, LineInASizeOfItsOwnOpensAParagraph) {
    struct Case {
        const char* name;
        std::vector<fx::PdfLine> lines;
        std::vector<std::string> paragraphs;
    };
    const std::vector<Case> cases = {
        {"a label's note below the label, its value beside them",
         {{60, 100, "Purpose", 9},
          {230, 100, "{purpose}", 8},
          {60, 110, "How Confidential Information may be used", 7},
          {60, 136, "Effective Date", 9},
          {230, 136, "{effective_date}", 8}},
         {"Purpose", "{purpose}", "How Confidential Information may be used", "Effective Date", "{effective_date}"}},
        {"the text under a heading",
         {{60, 100, "Order Form", 12}, {60, 113, "The key terms of this Agreement are as follows:", 8}},
         {"Order Form", "The key terms of this Agreement are as follows:"}},
        {"a field's mark ending a paragraph",
         {{60, 100, "Customer will cooperate as reasonably requested.", 8}, {60, 112, "{END-IF}", 12}},
         {"Customer will cooperate as reasonably requested. {END-IF}"}},
        {"a word in a larger size on a line of the text",
         {{60, 100, "The parties agree to the terms set out in", 8},
          {60, 110, "Schedule", 11},
          {120, 110, "2 and to the fees it names.", 8}},
         {"The parties agree to the terms set out in Schedule 2 and to the fees it names."}},
        {"a note set in from its label",
         {{60, 100, "Term", 9}, {80, 110, "One year from the date above.", 7}},
         {"Term One year from the date above."}},
    };
    for (const auto& [name, lines, paragraphs] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({fx::PdfPage{lines}}))), paragraphs);
    }
}

// A cover page's table of labels and values leaves a band of white between its two sides on
// every row, as a gutter does; it is still read row by row, each label before its value, and
// a page of two text columns beside it is still read column by column.
TEST(PdfParagraphs, LabelAndValueTableIsReadRowByRowNotAsColumns) {
    const std::vector<fx::PdfLine> table = {
        {60, 100, "Discloser", 9},
        {230, 100, "The party named in the signature block below.", 8},
        {60, 140, "Effective Date", 9},
        {230, 140, "The date of the last signature below.", 8},
        {60, 180, "Term", 9},
        {230, 180, "[ x ] One year from the Effective Date.", 8},
        {60, 198, "Period for sharing information", 7},
        {230, 198, "[ ] Until either party ends it by notice.", 8},
        {60, 238, "Governing Law", 9},
        {230, 238, "The laws of the State of Delaware.", 8},
        {60, 278, "Jurisdiction", 9},
        {230, 278, "The courts located in Wilmington.", 8},
    };
    EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({fx::PdfPage{table}}))),
              (std::vector<std::string>{
                  "Discloser", "The party named in the signature block below.", "Effective Date",
                  "The date of the last signature below.", "Term", "[ x ] One year from the Effective Date.",
                  "Period for sharing information", "[ ] Until either party ends it by notice.", "Governing Law",
                  "The laws of the State of Delaware.", "Jurisdiction", "The courts located in Wilmington."}));

    // Paragraphs of three lines side by side leave white across both columns between them too.
    std::vector<PrintParagraph> paragraphs;
    for (int i = 0; i < 22; ++i) {
        paragraphs.push_back({"", "",
                              i % 2 == 0 ? "The Supplier shall keep full records of the work and show them to the "
                                           "Customer on request."
                                         : "Either party may end this Agreement by notice if the other fails to pay "
                                           "any sum when due."});
    }
    const auto print = fx::print_pdf(paragraphs, PrintStyle{.columns = 2, .paragraph_space = 22, .drawn_across = true});
    ASSERT_EQ(print.pages, 1U);
    EXPECT_EQ(paragraph_texts(text_of(print.pdf)), print.paragraphs);
}

// A reference table set at the body's pitch, without white between its rows, leaves a band of
// white down the page as two columns do; its items stop well short of the band on most lines,
// as running text does not, so it is read row by row, each item with where it is reported.
TEST(PdfParagraphs, TableRowsSetCloseAreReadRowByRowNotAsColumns) {
    struct Row {
        std::vector<std::string> item;  // its lines, the later ones set in
        std::string where;
    };
    const std::vector<Row> rows = {
        {{"Wages and other pay (box 1)"}, "Return, line 1"},
        {{"Allocated tips (box 8)"}, "See Wages, Salaries and Tips"},
        {{"Care benefits (box 10)"}, "Care form, part three"},
        {{"Contributions of the employer to a", "medical savings account (box 12)"}, "Savings form, line 1"},
        {{"Contributions to a health savings account", "of the employee (box 12, code W)"}, "Health form, line 9"},
        {{"Winnings (box 1)"}, "Schedule 1, line 21"},
        {{"Mortgage interest (box 1)"}, "Schedule A, line 8a, but see the notes first"},
        {{"Refund of interest (box 4)"}, "Schedule 1, line 21"},
        {{"Points (box 6)"}, "Schedule A, line 8a"},
        {{"Student loan interest (box 1)"}, "See the notes for Schedule 1, line 33"},
        {{"Dividends (box 1a)"}, "Return, line 3b"},
        {{"Qualified dividends (box 1b)"}, "See the notes for the return, line 3a"},
    };
    fx::PdfPage page;
    double baseline = 100;
    for (const auto& row : rows) {
        for (std::size_t l = 0; l < row.item.size(); ++l) {
            page.lines.push_back({l == 0 ? 100.0 : 107.0, baseline + 9.2 * static_cast<double>(l), row.item[l], 7.2});
        }
        page.lines.push_back({300, baseline, row.where, 7.2});
        baseline += 9.2 * static_cast<double>(row.item.size()) + 3;
    }
    std::string joined;
    for (const auto& paragraph : paragraph_texts(text_of(fx::cairo_pdf({page})))) joined += paragraph + " ";
    for (const auto& row : rows) {
        std::string item;
        for (const auto& line : row.item) item += (item.empty() ? "" : " ") + line;
        EXPECT_NE(joined.find(item + " " + row.where), std::string::npos) << item;
    }
}

// A small table of figures the page draws a column at a time, each column's cells one under
// another, is read row by row as printed: an age and the number for it under each heading.
// Words of a heading set one under another beside another heading's stay each heading's.
TEST(PdfParagraphs, TableDrawnAColumnAtATimeIsReadRowByRow) {
    struct Case {
        const char* name;
        std::vector<fx::PdfLine> lines;  // in drawing order
        std::vector<std::string> paragraphs;
    };
    const auto column = [](double x, std::vector<std::string> cells) {
        std::vector<fx::PdfLine> lines;
        for (std::size_t i = 0; i < cells.size(); ++i)
            lines.push_back({x, 508.6 + 9.8 * static_cast<double>(i), std::move(cells[i]), 8.3});
        return lines;
    };
    const auto drawn = [](std::vector<std::vector<fx::PdfLine>> columns) {
        std::vector<fx::PdfLine> lines;
        for (auto& cells : columns) lines.insert(lines.end(), cells.begin(), cells.end());
        return lines;
    };
    const std::vector<Case> cases = {
        {"ages and two columns of numbers, the last column drawn first",
         drawn({column(451, {"360", "310", "260", "210"}), column(299, {"300", "260", "240", "170"}),
                column(95, {"55 or under", "56\u201360", "61\u201365", "66\u201370"})}),
         {"55 or under 300 360 56\u201360 260 310 61\u201365 240 260 66\u201370 170 210"}},
        {"a heading's words beside another heading's",
         drawn({column(120, {"But", "less", "than"}), column(200, {"Married", "filing", "jointly"})}),
         {"But less than", "Married filing jointly"}},
    };
    for (const auto& [name, lines, paragraphs] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({fx::PdfPage{lines}}))), paragraphs);
    }
}

}  // namespace
}  // namespace extraction
