// Paragraphs of printed PDFs against the paragraphs that were printed: the page text the
// reader lays out must let the paragraph splitter find each printed paragraph whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../src/pdf_layout.h"
#include "extracted_paragraphs.h"
#include "extraction/pdf.h"
#include "page_notation.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_prints.h"

namespace extraction {
namespace {

namespace fx = extraction::testing;
using fx::PrintParagraph;
using fx::PrintStyle;

using fx::paragraph_texts;
using fx::text_of;

constexpr std::string_view commencement =
    "This Agreement will commence on the Effective Date and continue for the Initial Term unless terminated "
    "earlier in accordance with this clause.";
constexpr std::string_view breach =
    "the Supplier fails to cure a material breach of the Agreement within fifteen days of receiving written "
    "notice of it from the Customer;";
constexpr std::string_view payment =
    "The Customer shall pay each undisputed invoice within thirty days of receipt by electronic transfer to the "
    "account that the Supplier names in writing, without any deduction or set-off.";
constexpr std::string_view notices =
    "Any notice under this Agreement shall be in writing and delivered by hand or sent by recorded delivery to "
    "the address of the receiving party given above, or to any other address it notifies.";

// ---- the shapes, one printed page each ----

TEST(PdfParagraphs, PrintedShapesComeOutAsThePrintedParagraphs) {
    struct Case {
        const char* name;
        std::vector<PrintParagraph> paragraphs;
        PrintStyle style;
    };
    const PrintStyle single{};
    const std::vector<Case> cases = {
        {"run-in bold heading after a number at the margin", {{"4.1", "Term", std::string(commencement)}}, single},
        {"list items with the text at a tab stop",
         {{"(a)", "", std::string(breach)},
          {"(b)", "",
           "the Customer becomes insolvent or enters into any arrangement "
           "with its creditors."}},
         single},
        {"justified lines with wide gaps in a narrow column",
         {{"", "", std::string(payment)}, {"", "", std::string(notices)}},
         PrintStyle{.columns = 3, .justified = true}},
        {"one and a half line spacing: a block per line",
         {{"", "", std::string(payment)}, {"", "", std::string(notices)}},
         PrintStyle{.size = 11, .pitch = 19, .paragraph_space = 9}},
        {"double spacing",
         {{"", "", std::string(payment)}, {"", "", std::string(notices)}},
         PrintStyle{.size = 12, .pitch = 24, .paragraph_space = 12}},
        {"paragraphs three points apart",
         {{"", "", std::string(payment)}, {"", "", std::string(notices)}, {"", "", std::string(commencement)}},
         PrintStyle{.paragraph_space = 3}},
        {"a bold heading over its paragraph",
         {{"", "", "PAYMENT TERMS", true}, {"", "", std::string(payment)}},
         single},
        {"a bracketed drafting note between paragraphs",
         {{"", "", std::string(payment)},
          {"", "",
           "[Drafting note: Select one option and delete the other. If there is no cap, delete this row "
           "entirely.]"},
          {"", "", std::string(notices)}},
         single},
        {"a short last line, then a paragraph with no space before it",
         {{"", "", std::string(payment)}, {"", "", std::string(notices)}, {"", "", std::string(commencement)}},
         PrintStyle{.paragraph_space = 0}},
        {"double spacing, no space between paragraphs, first lines set in",
         {{"", "", std::string(payment)}, {"", "", std::string(notices)}, {"", "", std::string(commencement)}},
         PrintStyle{.size = 12, .pitch = 24, .paragraph_space = 0, .first_line_indent = 36}},
    };
    for (const auto& [name, paragraphs, style] : cases) {
        SCOPED_TRACE(name);
        const auto print = fx::print_pdf(paragraphs, style);
        ASSERT_EQ(print.pages, 1U);
        EXPECT_EQ(paragraph_texts(text_of(print.pdf)), print.paragraphs);
    }
}

// MuPDF reads the space between a run-in heading and its text as a piece of its own.
TEST(PdfParagraphs, PieceOfWhiteSpaceOnALineIsNoBlankLine) {
    auto pdf = read_pdf(fx::spaced_run_in_heading_pdf());
    ASSERT_TRUE(pdf.has_value());
    EXPECT_EQ(fx::written(pdf->pages),
              (std::vector<std::string>{"4.1 Term. This Agreement will commence on the Effective Date."}));
}

// A line opening with a clause number starts a paragraph where the line before stops short,
// whatever it ends with, and not where a full line wraps in the middle of a sentence.
TEST(PdfParagraphs, ClauseNumberOpensAParagraphOnlyWhereTheLineBeforeEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> paragraphs;
    };
    const std::vector<Case> cases = {
        {"a full line wrapped before \"(b)\"",
         {"2.2 Suspension. If Customer (a) has an undisputed balance unpaid for 30 days;",
          "(b) breaches Section 2.1 (Restrictions); or (c) uses the Product unlawfully,",
          "Provider may suspend access to the Product."},
         {"2.2 Suspension. If Customer (a) has an undisputed balance unpaid for 30 days; (b) breaches Section 2.1 "
          "(Restrictions); or (c) uses the Product unlawfully, Provider may suspend access to the Product."}},
        {"an item ending in \"; and\" that stops short",
         {"(vi) disputes will be resolved in the courts of the Member State; and",
          "(vii) the Cover Page holds the information that the Annexes of the Clauses ask", "for in full."},
         {"(vi) disputes will be resolved in the courts of the Member State; and",
          "(vii) the Cover Page holds the information that the Annexes of the Clauses ask for in full."}},
        {"a numbered heading on a line of its own",
         {"2.1 Scope", "(a) the Goods and the Services that the Supplier provides under this Agreement;"},
         {"2.1 Scope", "(a) the Goods and the Services that the Supplier provides under this Agreement;"}},
    };
    for (const auto& [name, lines, paragraphs] : cases) {
        SCOPED_TRACE(name);
        fx::PdfPage page;
        for (std::size_t i = 0; i < lines.size(); ++i)
            page.lines.push_back({72, 100 + 13.0 * static_cast<double>(i), lines[i], 10});
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), paragraphs);
    }
}

// Every list item opens its own paragraph, whether the line before it fills the column or
// stops short, as long as that line ends an item or introduces the list. Items that fill
// their lines alike are drawn with one text, so that no line of theirs stops short.
TEST(PdfParagraphs, ListItemsOpenParagraphsWhereTheLineBeforeEndsAnItem) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::string>> lines;  // left edge and text
        std::vector<std::optional<std::string>> clause_numbers;
    };
    const std::string item = "the Supplier fails to deliver the Goods ordered on the agreed date";
    const std::vector<Case> cases = {
        {"items that fill their lines and end with \";\" or \":\"",
         {{72, "(a) " + item + ";"}, {72, "(b) " + item + ";"}, {72, "(c) " + item + ":"}, {72, "(d) " + item + "."}},
         {"(a)", "(b)", "(c)", "(d)"}},
        {"items that fill their lines and end with \"; and\" or \"; or\"",
         {{72, "1.1 " + item + "; and"}, {72, "1.2 " + item + "; or"}, {72, "1.3 " + item + "."}},
         {"1.1", "1.2", "1.3"}},
        {"lettered items at a list indent after an introduction",
         {{72, "2.2 Termination. Either party may terminate the Agreement at once:"},
          {90, "a. if the other party fails to cure a breach within 30 days;"},
          {90, "b. upon notice if the other party stops doing its business; or"},
          {90, "c. for any reason on 30 days notice to the other party."}},
         {"2.2", std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& [name, lines, clause_numbers] : cases) {
        SCOPED_TRACE(name);
        fx::PdfPage page;
        std::vector<std::string> printed;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            page.lines.push_back({lines[i].first, 100 + 13.0 * static_cast<double>(i), lines[i].second, 10});
            printed.push_back(lines[i].second);
        }
        const auto text = text_of(fx::cairo_pdf({page}));
        EXPECT_EQ(paragraph_texts(text), printed);
        std::vector<std::optional<std::string>> numbers;
        for (const auto& paragraph : text.paragraphs) numbers.push_back(paragraph.clause_number);
        EXPECT_EQ(numbers, clause_numbers);
    }
}

// A word broken at a line's end comes out whole, its hyphen kept: a soft hyphen, as word
// processors draw one where they break a word, shows nothing once the word is joined.
TEST(PdfParagraphs, WordBrokenAtALineEndJoinsWithItsHyphen) {
    struct Case {
        const char* name;
        std::string first;
        std::string paragraph;
    };
    const std::vector<Case> cases = {
        {"a hyphen", "The parties agree to a non-", "The parties agree to a non-compete of the Customer."},
        {"a soft hyphen", "The Supplier needs the authoris\u00AD",
         "The Supplier needs the authoris\u00ADation of the Customer."},
        {"the hyphen U+2010", "The Supplier needs the authoris\u2010",
         "The Supplier needs the authoris\u2010ation of the Customer."},
    };
    for (const auto& [name, first, paragraph] : cases) {
        SCOPED_TRACE(name);
        const std::string second =
            std::string(first).ends_with("non-") ? "compete of the Customer." : "ation of the Customer.";
        fx::PdfPage page;
        page.lines.push_back({72, 100, first, 10});
        page.lines.push_back({72, 113, second, 10});
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))), std::vector<std::string>{paragraph});
    }
}

// Spaces drawn at a line's ends are no part of the line, nor of how it ends: a short line
// ending a sentence before a space still ends its paragraph.
TEST(PdfParagraphs, SpacesDrawnAtALinesEndsAreLeftOut) {
    const auto piece = [](double x1, double baseline, std::string text) {
        return TextPiece{.x0 = 72, .x1 = x1, .first_word_x1 = 100, .baseline = baseline, .size = 10, .text = text};
    };
    const std::vector<TextPiece> pieces = {
        piece(520, 88, "Each party shall keep the terms of this agreement secret and  "),
        piece(300, 100, " the price is due on delivery. "),
        piece(250, 112, "  Notices may be sent by email. "),
        piece(90, 124, "   "),
    };
    PageLayout layout;
    EXPECT_EQ(fx::written(layout.page_lines(pieces)),
              "Each party shall keep the terms of this agreement secret and\nthe price is due on delivery.\n \n"
              "Notices may be sent by email.");
}

TEST(PdfParagraphs, ColumnsAreReadOneAfterTheOtherAndNeverRunTogether) {
    std::vector<PrintParagraph> paragraphs;
    for (int i = 0; i < 14; ++i) paragraphs.push_back({"", "", std::string(i % 2 == 0 ? payment : notices)});
    const auto print = fx::print_pdf(paragraphs, PrintStyle{.columns = 2, .justified = true});
    ASSERT_EQ(print.pages, 1U);
    EXPECT_EQ(paragraph_texts(text_of(print.pdf)), print.paragraphs);
}

// Pieces of three columns that share a baseline must not be joined across a 12 pt gutter,
// however the page draws them; notes under the first column of a page drawn column by
// column are read after it.
TEST(PdfParagraphs, NarrowGuttersKeepColumnsApartWhenDrawnAcross) {
    std::vector<PrintParagraph> paragraphs;
    for (int i = 0; i < 12; ++i) paragraphs.push_back({"", "", std::string(i % 2 == 0 ? payment : notices)});
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "drawn across" : "drawn column by column");
        const auto print = fx::print_pdf(
            paragraphs,
            PrintStyle{.columns = 3,
                       .justified = true,
                       .size = 9,
                       .pitch = 11,
                       .paragraph_space = 0,
                       .gutter = 12,
                       .first_line_indent = 9,
                       .drawn_across = across,
                       .column_notes = across ? std::vector<std::string>{}
                                              : std::vector<std::string>{"1 The rate is set each year.",
                                                                         "2 Notices may also be sent by email."}});
        ASSERT_EQ(print.pages, 1U);
        EXPECT_EQ(paragraph_texts(text_of(print.pdf)), print.paragraphs);
    }
}

// A booklet's three ragged-right columns 6 pt apart: the widest lines of one column nearly
// touch the next, and a tip box's label at the left of the middle column stands on a baseline
// of the first column's text. The columns are read down, one after the other, and the label
// before its box's text, however the page draws them.
TEST(PdfParagraphs, RaggedColumnsWithNarrowGuttersAreReadDownWithTheirBoxes) {
    std::vector<PrintParagraph> paragraphs;
    for (int i = 0; i < 24; ++i) {
        paragraphs.push_back({"", "", std::string(i % 3 == 0 ? payment : i % 3 == 1 ? notices : commencement)});
        if (i == 11) {
            paragraphs.push_back({"", "",
                                  "The dependents you claim are those you list by name and number in the section "
                                  "on the form.",
                                  false, "TIP"});
        }
    }
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "drawn across" : "drawn column by column");
        const auto print = fx::print_pdf(
            paragraphs,
            PrintStyle{
                .columns = 3, .size = 9, .pitch = 11, .paragraph_space = 3, .gutter = 6, .drawn_across = across});
        ASSERT_EQ(print.pages, 1U);
        EXPECT_EQ(paragraph_texts(text_of(print.pdf)), print.paragraphs);
    }
}

// A last page whose second column stops short: the first column's lines below the second's
// end belong to the first column, read before the second however the page draws them; and
// the wide word spaces of a justified narrow column leave its side of the gutter whole.
TEST(PdfParagraphs, ShorterSecondColumnIsReadAfterTheWholeFirst) {
    for (const int count : {9, 10}) {
        std::vector<PrintParagraph> paragraphs;
        for (int i = 0; i < count; ++i) paragraphs.push_back({"", "", std::string(i % 2 == 0 ? payment : notices)});
        for (const bool across : {false, true}) {
            SCOPED_TRACE(fmt::format("{} paragraphs, {}", count, across ? "drawn across" : "drawn column by column"));
            const auto print =
                fx::print_pdf(paragraphs, PrintStyle{.columns = 2, .justified = true, .drawn_across = across});
            ASSERT_EQ(print.pages, 1U);
            EXPECT_EQ(paragraph_texts(text_of(print.pdf)), print.paragraphs);
        }
    }
}

// A line set as far below as the document's text is spaced, within the line above and going
// on in lower case, goes on with it, though its own size shows a tighter pitch; a running
// title as far above a page of single-spaced text stays apart.
TEST(PdfParagraphs, LineSpacedAsTheTextGoesOnInLowerCase) {
    struct Case {
        const char* name;
        std::vector<fx::PdfLine> lines;
        std::vector<std::string> paragraphs;
    };
    const std::vector<std::string> body = {
        "dividends are eligible for a lower",
        "rate than other ordinary income and",
        "are shown in box 1b of the form",
        "that the payer sends to you.",
    };
    const auto set = [&](std::vector<fx::PdfLine> lines, double top, double pitch, double size) {
        for (std::size_t i = 0; i < body.size(); ++i) {
            lines.push_back({60, top + pitch * static_cast<double>(i), body[i], size});
        }
        return lines;
    };
    const std::string paragraph = body[0] + " " + body[1] + " " + body[2] + " " + body[3];
    const std::vector<Case> cases = {
        {"a label's second line on a double-spaced page",
         set({{60, 100, "Special Category Data Restrictions", 9}, {60, 120.7, "or Safeguards", 9}}, 160, 18.4, 8),
         {"Special Category Data Restrictions or Safeguards", paragraph}},
        {"a running title over a single-spaced page",
         set({{60, 24.6, "2018 Form 1040 Lines 3a Through 4b and 5a", 10}}, 49.6, 11.5, 10),
         {"2018 Form 1040 Lines 3a Through 4b and 5a", paragraph}},
    };
    for (const auto& [name, lines, paragraphs] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({fx::PdfPage{lines}}))), paragraphs);
    }
}

// A smaller run raised or lowered off a line's baseline joins the line only as a mark on it
// (a footnote's number, an ordinal's letters, a unit's power); a subtitle of several words
// set half a heading's size above its baseline, beside it, is a paragraph of its own. Beside
// a symbol drawn larger than its text the words are the line.
TEST(PdfParagraphs, RunOffTheBaselineJoinsTheLineOnlyAsAMark) {
    struct Case {
        const char* name;
        std::vector<fx::PdfLine> lines;
        std::vector<std::string> paragraphs;
    };
    const std::vector<Case> cases = {
        {"a two-line subtitle half a size above a heading's baseline",
         {{72, 100, "INSTRUCTIONS", 24},
          {300, 88, "Including the instructions for", 12},
          {300, 102, "Schedules 1 through 6", 12}},
         {"INSTRUCTIONS", "Including the instructions for Schedules 1 through 6"}},
        {"a footnote's number raised before its text, a tab apart",
         {{72, 96.5, "12", 6},
          {88, 100, "The Court so held when the same clause came before it.", 10},
          {72, 112.5, "(3)", 5},
          {88, 115, "Directive 95/46/EC of the European Parliament.", 8.5}},
         {"12 The Court so held when the same clause came before it.",
          "(3) Directive 95/46/EC of the European Parliament."}},
        {"a line's words beside an arrow drawn larger and lower",
         {{72, 100, "Enter the total number of boxes checked . . . . . . . . . . . . . . . .", 9},
          {380, 103, "\u25B6", 16}},
         {"Enter the total number of boxes checked . . . . . . . . . . . . . . . . \u25B6"}},
        {"an ordinal's letters and a unit's power raised against the word before them",
         {{72, 100, "On the 21", 10},
          {122, 96.5, "st", 6},
          {130, 100, "of May the tank held 30 m", 10},
          {262.3, 96.5, "3", 6},
          {268, 100, "of fuel.", 10}},
         {"On the 21st of May the tank held 30 m3 of fuel."}},
    };
    for (const auto& [name, lines, paragraphs] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({fx::PdfPage{lines}}))), paragraphs);
    }
}

// A booklet draws its bullets larger than their items and a little lower; such a line is as
// tall as its text, so items drawn out of order are still read down the page.
TEST(PdfParagraphs, ItemsWithLargeBulletsDrawnOutOfOrderAreReadDownThePage) {
    const std::vector<std::pair<double, std::string>> drawn = {
        {100, "Security: the latest encryption keeps your data safe."},
        {160, "Faster refunds: most taxpayers get their refund by direct deposit."},
        {145, "It costs nothing to file through the free service."},
        {115, "Flexible payments: file early and pay by the due date."},
        {130, "Greater accuracy: fewer errors mean faster processing."},
    };
    std::vector<fx::PdfLine> lines;
    for (const auto& [baseline, text] : drawn) {
        lines.push_back({.x = 162, .y = baseline + 2, .text = "\u2022", .size = 15.7});
        lines.push_back({.x = 176, .y = baseline, .text = text, .size = 9.8});
    }
    std::string read;
    for (const auto& paragraph : paragraph_texts(text_of(fx::cairo_pdf({fx::PdfPage{lines}})))) {
        read += paragraph + " ";
    }
    EXPECT_EQ(read,
              "\u2022 Security: the latest encryption keeps your data safe. "
              "\u2022 Flexible payments: file early and pay by the due date. "
              "\u2022 Greater accuracy: fewer errors mean faster processing. "
              "\u2022 It costs nothing to file through the free service. "
              "\u2022 Faster refunds: most taxpayers get their refund by direct deposit. ");
}

// A filing stamp set sideways in the margin is read after the page's text, words apart, even
// when the page draws it first.
TEST(PdfParagraphs, SidewaysStampInTheMarginIsReadAfterThePage) {
    const auto text = text_of(fx::cairo_pdf({fx::PdfPage{{
        {30, 700, "filed by the clerk with notices", 6, false, true},
        {72, 100, "The Court held that the clause was a penalty and could not be enforced against", 10},
        {72, 113, "the tenant, whatever the parties had called it when they signed the lease.", 10},
        {72, 140, "The appeal is dismissed.", 10},
    }}}));
    EXPECT_EQ(paragraph_texts(text),
              (std::vector<std::string>{"The Court held that the clause was a penalty and could not be enforced "
                                        "against the tenant, whatever the parties had called it when they signed "
                                        "the lease.",
                                        "The appeal is dismissed.", "filed by the clerk with notices"}));
}

// Two wrapped lines alone on the last page cannot show the pitch; the pages before them do.
TEST(PdfParagraphs, PageTooShortToShowItsPitchTakesTheDocumentsPitch) {
    auto lines = [](int count) {
        fx::PdfPage page;
        for (int i = 0; i < count; ++i)
            page.lines.push_back(
                {72, 100 + 19.0 * i, i + 1 == count ? "and ends here." : "the lines of one paragraph"});
        return page;
    };
    const auto text = text_of(fx::cairo_pdf({lines(6), lines(2)}));
    EXPECT_EQ(
        paragraph_texts(text),
        (std::vector<std::string>{"the lines of one paragraph the lines of one paragraph the lines of one paragraph "
                                  "the lines of one paragraph the lines of one paragraph and ends here.",
                                  "the lines of one paragraph and ends here."}));
}

// Footnotes set tighter than a double-spaced body must not make the body's line steps look
// like gaps between paragraphs: each size has its own pitch.
TEST(PdfParagraphs, SingleSpacedFootnotesLeaveTheDoubleSpacedBodyWhole) {
    fx::PdfPage page;
    const std::pair<double, const char*> body[] = {
        {100, "The Court held that the clause"},
        {124, "was a penalty and could not"},
        {148, "be enforced against the lessee."},
        {184, "The appeal is therefore allowed"},
        {208, "with costs."},
    };
    for (const auto& [y, text] : body) page.lines.push_back({72, y, text, 12});
    const std::pair<double, const char*> notes[] = {
        {700, "1 See the judgment of the Court"}, {710.5, "of Appeal at paragraph twelve."},
        {724, "2 The point was not argued"},      {734.5, "at first instance."},
        {748, "3 Costs follow the event."},
    };
    for (const auto& [y, text] : notes) page.lines.push_back({72, y, text, 9});
    EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))),
              (std::vector<std::string>{
                  "The Court held that the clause was a penalty and could not be enforced against the lessee.",
                  "The appeal is therefore allowed with costs.",
                  "1 See the judgment of the Court of Appeal at paragraph twelve.",
                  "2 The point was not argued at first instance.", "3 Costs follow the event."}));
}

// A quotation set in and single-spaced inside a double-spaced body of the same size: its
// pitch must not make every step of the body a gap between paragraphs.
TEST(PdfParagraphs, SetInSingleSpacedQuotationLeavesTheDoubleSpacedBodyWhole) {
    fx::PdfPage page;
    const std::tuple<double, double, const char*> lines[] = {
        {108, 100, "The lessee argues that the clause was never"},
        {72, 124, "agreed and that the notice it received came too"},
        {72, 148, "late. The lease itself answers the point:"},
        {108, 172, "The lessor may end this lease by notice"},
        {108, 186, "given at any time after the rent is unpaid"},
        {108, 200, "for thirty days."},
        {72, 224, "Nothing in the record suggests that the rent"},
        {72, 248, "was paid within that time."},
    };
    for (const auto& [x, y, text] : lines) page.lines.push_back({x, y, text, 12});
    EXPECT_EQ(paragraph_texts(text_of(fx::cairo_pdf({page}))),
              (std::vector<std::string>{"The lessee argues that the clause was never agreed and that the notice it "
                                        "received came too late. The lease itself answers the point:",
                                        "The lessor may end this lease by notice given at any time after the rent "
                                        "is unpaid for thirty days.",
                                        "Nothing in the record suggests that the rent was paid within that time."}));
}

// A double-spaced body above footnotes set single-spaced in the same size, from the same left
// edge: the footnotes' pitch must not make the body's steps gaps, so each paragraph comes out
// whole, and its real breaks, an indented first line and a heading, still part.
TEST(PdfParagraphs, DoubleSpacedBodyOverFootnotesOfItsSizeStaysWhole) {
    const std::vector<PrintParagraph> paragraphs = {
        {"", "",
         "The dispute between the parties began on the evening of the fourth, when the tenant wrote to the "
         "landlord asking that the notices be withdrawn by noon on the following day. Having had no answer in "
         "that time, the tenant sued the landlord in the county court on the fifth."},
        {"", "",
         "Two days later the court held a hearing by telephone with both parties, of which there is no "
         "transcript, and the landlord agreed to answer the claim within the week."},
        {"", "", "Background", true},
        {"", "",
         "The lease was granted in 2015 for a term of ten years and reserves a rent payable quarterly in "
         "advance on the usual days, with a review of the rent every fifth year."},
    };
    const auto print =
        fx::print_pdf(paragraphs, PrintStyle{.size = 12,
                                             .pitch = 27,
                                             .paragraph_space = 0,
                                             .first_line_indent = 36,
                                             .column_notes =
                                                 {
                                                     "1 The hearing was not recorded.",
                                                     "2 The court offered to arrange it.",
                                                     "3 Neither party asked that it should be.",
                                                     "4 The lease requires both for any notice.",
                                                     "5 They were also sent to the registered office.",
                                                     "6 The notices were served by hand at the premises.",
                                                 },
                                             .note_size = 12,
                                             .note_pitch = 13.6});
    ASSERT_EQ(print.pages, 1U);
    EXPECT_EQ(paragraph_texts(text_of(print.pdf)), print.paragraphs);
}

// ---- a generated set of contracts ----

constexpr std::string_view sentences[] = {
    "The Supplier shall provide the Services with all reasonable skill, care and diligence.",
    "Each party shall comply with all applicable laws and regulations in performing its obligations.",
    "The Customer shall pay each invoice within thirty days of receipt to the account the Supplier names.",
    "Nothing in this clause limits any liability which cannot legally be limited.",
    "Either party may terminate this Agreement with immediate effect by written notice if the other commits "
    "an irremediable breach.",
    "Any notice shall be in writing and delivered by hand or by recorded delivery to the registered office.",
    "The receiving party shall keep the confidential information secret and use it only for the purpose.",
    "No variation of this Agreement shall be effective unless it is in writing and signed by both parties.",
    "A failure or delay in exercising any right or remedy shall not waive that or any other right.",
    "The Supplier warrants that the deliverables will conform in all material respects with their description.",
    "Title to the goods passes to the Customer on delivery, and risk passes at the same time.",
    "The Customer may withhold payment of any amount that it disputes in good faith until the dispute is "
    "resolved.",
    "This Agreement is governed by the law of England and the courts of London have exclusive jurisdiction.",
    "Neither party shall assign, transfer or subcontract any of its rights without the consent of the other.",
    "Notwithstanding the foregoing, the indemnification obligations survive termination or expiry.",
    "All representations, warranties and undertakings are given on the Commencement Date.",
    "The Supplier acknowledges that confidentiality undertakings are indispensable to the Customer.",
};

constexpr std::string_view headings[] = {"DEFINITIONS", "SERVICES",        "CHARGES AND PAYMENT", "WARRANTIES",
                                         "LIABILITY",   "CONFIDENTIALITY", "TERMINATION",         "GENERAL"};
constexpr std::string_view run_ins[] = {"Term",    "Fees",   "Audit",      "Records",   "Insurance",
                                        "Notices", "Waiver", "Assignment", "Severance", "Variation"};

// Clause headings, numbered subclauses (some with a run-in heading), lettered items and
// plain paragraphs of one to three sentences.
std::vector<PrintParagraph> contract(int clauses, std::uint32_t seed) {
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525U + 1013904223U;
        return (seed >> 8) % below;
    };
    auto sentences_of = [&](std::uint32_t count) {
        std::string text;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!text.empty()) text += ' ';
            text += sentences[next(std::size(sentences))];
        }
        return text;
    };
    std::vector<PrintParagraph> out;
    for (int clause = 1; clause <= clauses; ++clause) {
        out.push_back({fmt::format("{}.", clause), "", std::string(headings[next(std::size(headings))]), true});
        const auto subclauses = 2 + next(3);
        for (std::uint32_t sub = 1; sub <= subclauses; ++sub) {
            const bool run_in = next(2) == 0;
            out.push_back({fmt::format("{}.{}", clause, sub),
                           run_in ? std::string(run_ins[next(std::size(run_ins))]) : "", sentences_of(1 + next(3))});
            if (next(3) == 0) {
                for (char item = 'a'; item < 'a' + 2 + static_cast<char>(next(2)); ++item)
                    out.push_back({fmt::format("({})", item), "", sentences_of(1)});
            }
            if (next(3) == 0) out.push_back({"", "", sentences_of(1 + next(3))});
        }
    }
    return out;
}

struct Figures {
    std::size_t long_paragraphs = 0;  // printed paragraphs of 8 words or more
    std::size_t whole = 0;            // of those, found as one extracted paragraph
    std::size_t extracted = 0;
    std::size_t mid_sentence = 0;  // extracted paragraphs that begin no printed paragraph
};

std::string without_spaces(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

Figures figures_of(const std::vector<std::string>& printed, const std::vector<std::string>& extracted) {
    Figures out;
    for (const auto& paragraph : printed) {
        if (std::ranges::count(paragraph, ' ') + 1 < 8) continue;
        ++out.long_paragraphs;
        if (std::ranges::find(extracted, paragraph) != extracted.end()) ++out.whole;
    }
    for (const auto& paragraph : extracted) {
        ++out.extracted;
        const auto start = without_spaces(paragraph).substr(0, 20);
        const bool begins_one =
            std::ranges::any_of(printed, [&](const std::string& p) { return without_spaces(p).starts_with(start); });
        if (!begins_one) ++out.mid_sentence;
    }
    return out;
}

TEST(PdfParagraphs, GeneratedContractsComeOutWholeWithTheirRunningLines) {
    struct Case {
        const char* name;
        int clauses;
        PrintStyle style;
        std::string header;
        std::optional<std::string> footer;
    };
    const std::vector<Case> cases = {
        {"justified, run-in headings, header in two parts, page of pages", 14,
         PrintStyle{.justified = true,
                    .header = "MASTER SERVICES AGREEMENT",
                    .header_right = "Confidential",
                    .footer = fx::PrintFooter::PageOfPages},
         "MASTER SERVICES AGREEMENT Confidential", "Page 1 of {}"},
        {"one and a half line spacing, page numbers", 10,
         PrintStyle{.size = 11,
                    .pitch = 19,
                    .paragraph_space = 8,
                    .header = "Lease of Unit 4, Harbour Road",
                    .footer = fx::PrintFooter::PageNumber},
         "Lease of Unit 4, Harbour Road", "1"},
        {"two justified columns", 16,
         PrintStyle{.columns = 2,
                    .justified = true,
                    .size = 9,
                    .pitch = 11,
                    .paragraph_space = 5,
                    .header = "Terms and Conditions of Supply",
                    .footer = fx::PrintFooter::PageOfPages},
         "Terms and Conditions of Supply", "Page 1 of {}"},
        {"double spacing, no space between paragraphs, first lines set in", 8,
         PrintStyle{.size = 12,
                    .pitch = 24,
                    .paragraph_space = 0,
                    .header = "Settlement Agreement",
                    .footer = fx::PrintFooter::PageNumber,
                    .first_line_indent = 36},
         "Settlement Agreement", "1"},
        {"page number beside the running title, sides alternating", 10,
         PrintStyle{.footer = fx::PrintFooter::PageNumber,
                    .title_beside_number = "Official Gazette / Vol. 12, No. 4 / Notices"},
         "Official Gazette / Vol. 12, No. 4 / Notices 1", "1"},
        {"running header in four pieces", 10,
         PrintStyle{.justified = true,
                    .footer = fx::PrintFooter::PageNumber,
                    .header_parts = {"L 119/{}", "EN", "Official Journal of the Union", "4.5.2016"}},
         "L 119/1 EN Official Journal of the Union 4.5.2016", "1"},
    };
    Figures all;
    std::uint32_t seed = 7;
    for (const auto& [name, clauses, style, header, footer] : cases) {
        SCOPED_TRACE(name);
        const auto print = fx::print_pdf(contract(clauses, seed++), style);
        ASSERT_GE(print.pages, 3U);
        const auto text = text_of(print.pdf);
        EXPECT_EQ(text.running_header, header);
        EXPECT_EQ(text.running_footer,
                  footer ? std::optional(fmt::format(fmt::runtime(*footer), print.pages)) : std::nullopt);
        const auto got = figures_of(print.paragraphs, paragraph_texts(text));
        std::cout << fmt::format("{}: {} pages, {}/{} long paragraphs whole, {}/{} extracted start mid-sentence\n",
                                 name, print.pages, got.whole, got.long_paragraphs, got.mid_sentence, got.extracted);
        all.long_paragraphs += got.long_paragraphs;
        all.whole += got.whole;
        all.extracted += got.extracted;
        all.mid_sentence += got.mid_sentence;
    }
    ASSERT_GT(all.long_paragraphs, 100U);
    EXPECT_GE(all.whole * 100, all.long_paragraphs * 90);
    EXPECT_LE(all.mid_sentence * 100, all.extracted * 2);
}

}  // namespace
}  // namespace extraction
