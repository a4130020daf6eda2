// Running lines through the whole extraction: every line that recurs at the ends of the pages
// leaves the body, and the outcome holds every line that left, each once, as first met.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "../src/running_lines.h"
#include "extraction/extract.h"
#include "page_notation.h"
#include "support/pdf_fixtures.h"

namespace extraction {
namespace {

namespace fx = extraction::testing;

// Page n's three paragraphs; no page repeats another's.
constexpr const char* trees[] = {"Alder", "Birch", "Cedar", "Dogwood", "Elm", "Fir"};
// Text of one body paragraph, with page from 1 to 6 and paragraph from 0 to 2. The pages differ by
// a tree's name and not by a number, because numbers are masked when lines are compared and the
// bodies would then look like recurring lines. The template is picked at run time, hence
// fmt::runtime.
std::string body(int page, int paragraph) {
    constexpr const char* texts[] = {
        "The {} Supplier shall deliver the goods to the address named in the order.",
        "Risk in the {} goods passes to the Customer on delivery.",
        "The Customer shall pay each {} invoice within thirty days of receipt.",
    };
    return fmt::format(fmt::runtime(texts[paragraph]), trees[page - 1]);
}

// What a case adds around the body of one page: top is drawn before the three paragraphs and
// bottom after them. Either may be empty.
struct Ends {
    std::vector<fx::PdfLine> top;
    std::vector<fx::PdfLine> bottom;
};

// Six pages of three short paragraphs, with what `ends` gives page `number` (from 1).
template <typename EndsOf>
std::string pages_with(EndsOf ends) {
    std::vector<fx::PdfPage> pages;
    for (int number = 1; number <= 6; ++number) {
        fx::PdfPage page;
        // The bindings name parts of a fresh copy, so the lines can be moved out of it below.
        auto [top, bottom] = ends(number);
        for (auto& line : top) page.lines.push_back(std::move(line));
        // The y coordinate grows down the page, so the body stands at 120, 150 and 180, between
        // headers near 50 and footers near 800. The gap of 30 makes each line a paragraph of its
        // own.
        for (int i = 0; i < 3; ++i) page.lines.push_back({72, 120.0 + 30 * i, body(number, i)});
        for (auto& line : bottom) page.lines.push_back(std::move(line));
        pages.push_back(std::move(page));
    }
    return fx::cairo_pdf(pages);
}

// Each case checks three things together: what is recorded as header, what is recorded as footer,
// and which paragraphs page 1 still has. A line that vanished without being recorded, or was
// recorded without leaving, would fail one of them. An empty optional means that nothing was taken
// at that end.
TEST(RunningLines, EveryLineRecurringAtThePageEndsLeavesTheBody) {
    struct Case {
        const char* name;
        std::string pdf;
        std::optional<std::string> header;
        std::optional<std::string> footer;
        std::vector<std::string> first_page;  // its paragraphs, the body's three among them
    };
    const std::string a = body(1, 0);
    const std::string b = body(1, 1);
    const std::string c = body(1, 2);
    const std::vector<Case> cases = {
        {"a header in pieces, mirrored on facing pages, and a stepping page number",
         pages_with([](int n) {
             // Only the last number steps with the page, while 119 is fixed. The header is
             // recorded once, in the wording of page 1. The footer likewise starts at 41, since it
             // is the page number plus 40.
             const auto number = fmt::format("L 119/{}", n);
             const bool odd = n % 2 == 1;
             return Ends{{{odd ? 72.0 : 460.0, 50, odd ? number : "4.5.2016", 9},
                          {230, 50, "Official Journal", 9},
                          {odd ? 460.0 : 72.0, 50, odd ? "4.5.2016" : number, 9}},
                         {{290, 800, fmt::format("{}", n + 40), 9}}};
         }),
         "L 119/1 Official Journal 4.5.2016",
         "41",
         {a, b, c}},
        {"a title on the left pages and a citation on the right ones, both with the page number",
         pages_with([](int n) {
             // Page 1 carries only a title that no other page has, so it stays in the body. The
             // even pages and the odd pages from 3 on have different headers, and the outcome
             // lists both, each as first met: page 2's, then page 3's, with a newline between
             // them.
             if (n == 1) return Ends{{{72, 50, "SUPREME COURT", 9}}, {}};
             if (n % 2 == 0) return Ends{{{72, 50, fmt::format("{} ACME v. BETA", n), 9}}, {}};
             return Ends{{{72, 50, "Cite as: 569 U. S. 614", 9}, {470, 50, fmt::format("{}", n), 9}}, {}};
         }),
         "2 ACME v. BETA\nCite as: 569 U. S. 614 3",
         std::nullopt,
         {"SUPREME COURT", a, b, c}},
        {"a filing stamp over three lines above the body, and a footer with no letter",
         pages_with([](int n) {
             // The three lines stand 12 apart, close enough to belong together, yet they are
             // recorded as three lines and not joined into one. Only the first holds a page
             // number; the other two are the same on each page.
             return Ends{{{72, 40, fmt::format("Case: 20-1507 Page: {}", n), 9},
                          {250, 52, "GIFT SURPLUS, LLC V. STATE", 9},
                          {250, 64, "Opinion of the Court", 9}},
                         {{290, 800, fmt::format("- {} -", n), 9}}};
         }),
         "Case: 20-1507 Page: 1\nGIFT SURPLUS, LLC V. STATE\nOpinion of the Court",
         "- 1 -",
         {a, b, c}},
        {"a footer whose page number changes sides and shape, alone on some pages",
         pages_with([](int n) {
             // The number is written "-1-" on pages 1 and 4 and "- 2 -" in style elsewhere. Page 2
             // has the number alone, and on later even pages the sentence comes before it. The
             // expected footer still has two entries: the sentence with a number beside it, as met
             // on page 1, and the bare number from page 2. Neither the side nor the spacing makes
             // a new entry.
             const auto number = n == 1 || n == 4 ? fmt::format("-{}-", n) : fmt::format("- {} -", n);
             if (n == 2) return Ends{{}, {{297, 800, number, 10}}};
             // The number stays in the middle; the line beside it goes to the outer edge.
             return Ends{{},
                         {{297, 800, number, 10},
                          {n % 2 == 0 ? 42.0 : 371.0, 800, "Need more information? Visit ACME.example.", 10}}};
         }),
         std::nullopt,
         "-1- Need more information? Visit ACME.example.\n- 2 -",
         {a, b, c}},
        {"notes repeated under every page's table are body text",
         pages_with([](int n) {
             // Three of the four lines are identical on each page, but the last line names a
             // different tree each time. The repeated lines therefore have the page's own text
             // beneath them, and the whole block is expected to stay.
             return Ends{
                 {},
                 {{72, 760, "Abbreviations: CI = confidence interval.", 9},
                  {72, 770, "* Households with a member aged 18 or over.", 9},
                  {72, 780, "+ Moderate or severe lack of heating.", 9},
                  {72, 790,
                   fmt::format("Figures are for the {} region and its neighbouring districts only.", trees[n - 1]),
                   9}}};
         }),
         std::nullopt,
         std::nullopt,
         {a, b, c, "Abbreviations: CI = confidence interval.", "* Households with a member aged 18 or over.",
          "+ Moderate or severe lack of heating.",
          "Figures are for the Alder region and its neighbouring districts only."}},
        {"a clause number alone at the top of every page is body text",
         pages_with([](int) {
             // Identical lines at the top are not enough here: the line is a bare number that does
             // not step with the page, so it cannot be a page number.
             return Ends{{{72, 60, "1.1", 11}}, {}};
         }),
         std::nullopt,
         std::nullopt,
         {"1.1", a, b, c}},
        {"schedules opening every page over their own titles stay, and the page number goes",
         pages_with([](int n) {
             // "SCHEDULE 1", "SCHEDULE 2" and so on step exactly as a page number would. What
             // keeps them is the title 14 below, which differs by page and reads as one paragraph
             // with its schedule line. The plain number at the foot steps too and does leave.
             return Ends{{{72, 50, fmt::format("SCHEDULE {}", n), 11},
                          {72, 64, fmt::format("The {} Premises", trees[n - 1]), 11}},
                         {{290, 800, fmt::format("{}", n), 9}}};
         }),
         std::nullopt,
         "1",
         {"SCHEDULE 1 The Alder Premises", a, b, c}},
        {"a numbered heading on every page stays",
         pages_with([](int) {
             // Both lines recur unchanged on six pages, and both are numbered headings whose
             // number stays put, so neither end may lose its line.
             return Ends{{{72, 50, "1. Definitions", 11}}, {{72, 800, "Part 2: Rent", 9}}};
         }),
         std::nullopt,
         std::nullopt,
         {"1. Definitions", a, b, c, "Part 2: Rent"}},
    };
    for (const auto& [name, pdf, header, footer, first_page] : cases) {
        SCOPED_TRACE(name);
        const auto extracted = extract_document_text(pdf, domain::DocumentKind::Pdf);
        // get_if gives null when the outcome is of another kind, so the ASSERT below guards the
        // uses of text that follow it.
        const auto* text = std::get_if<domain::ExtractionOutcome::Text>(&extracted.outcome.value);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->running_header, header);
        EXPECT_EQ(text->running_footer, footer);
        std::vector<std::string> got;
        for (const auto& paragraph : text->paragraphs) {
            // Only page 1 is compared, which is why the expected lists are built from a, b and c
            // alone.
            if (paragraph.page == 1) got.push_back(paragraph.text);
        }
        EXPECT_EQ(got, first_page);
    }
}

// Lines set a gap apart, each a paragraph of its own, from the top of a page.
std::vector<fx::PdfLine> spaced(const std::vector<std::string>& texts, double from = 60) {
    // Places each text 30 below the one before, using the number of lines already added: from 60,
    // the first three stand at 60, 90 and 120. A smaller `from` leaves more room for long pages.
    std::vector<fx::PdfLine> lines;
    for (const auto& text : texts) lines.push_back({72, from + 30 * static_cast<double>(lines.size()), text, 11});
    return lines;
}

// A page keeps every line that holds its own figures: only a line the same on the pages it
// leaves, digits and all, or differing only by the page number, is a running line; a page is
// never emptied; and everything that leaves is in the outcome.
TEST(RunningLines, APageKeepsEveryLineWithItsOwnFigures) {
    // Unlike the test above, the expected paragraphs are a function of the page number, so a
    // figure lost on any page is noticed, not just one lost on the first.
    struct Case {
        const char* name;
        int pages;
        std::function<std::vector<fx::PdfLine>(int)> page;  // from 1
        std::optional<std::string> header;
        std::optional<std::string> footer;
        std::function<std::vector<std::string>(int)> kept;  // page n's paragraphs
    };
    // Each line holds numbers that step with the page, so after masking, the lines of all the
    // pages look alike. On page 1 the rent line has 1201 and 1, on page 2 it has 1202 and 2.
    // Comparing masked text alone would strip the whole notice.
    const auto notice = [](int n) {
        return std::vector<std::string>{fmt::format("Flat {}, 12 Harbour Road", n),
                                        fmt::format("Date: {} March 2027", n),
                                        fmt::format("Your rent of GBP {} is due on {} April 2027.", 1200 + n, n),
                                        fmt::format("The landlord may enter Flat {} on notice.", n)};
    };
    // The count of work lines sets how full the page is: 0 gives number, date and total only, and
    // 12 gives fifteen texts. On page 1 the number is 4003, the first work line has 2 hours at GBP
    // 101, and the total is 991.00.
    const auto invoice = [](int n, int lines) {
        std::vector<std::string> texts{fmt::format("Invoice No. {}", 4002 + n), fmt::format("Date: {} March 2027", n)};
        for (int i = 1; i <= lines; ++i) {
            texts.push_back(fmt::format("Line {}: {} hours of work at GBP {} an hour.", i, n + i, 100 + n));
        }
        texts.push_back(fmt::format("Total due: GBP {}.00", 990 + n));
        return texts;
    };
    // Adds the one line that is the same on each invoice, after the number and the date, so the
    // list must hold at least two texts. With no work lines it is the third of four and is taken
    // as a footer; with twelve it is the third of sixteen and is taken as a header.
    const auto with_addressee = [](std::vector<std::string> texts) {
        texts.insert(texts.begin() + 2, "To: Harbour Foods Ltd");
        return texts;
    };
    // The middle line is the same on each page, but it stands between two lines with the page's
    // own number. Taking it out would break the sentence of the signature block.
    const auto signatures = [](int n) {
        return std::vector<std::string>{fmt::format("SIGNED by Director {}", n), "for and on behalf of",
                                        fmt::format("Party {} Limited", n)};
    };
    // Both pages of the form are made of these same four lines. Each of them recurs, so taking
    // what recurs would leave nothing; the expected result is that no line goes.
    const std::vector<std::string> form = {"APPLICATION FOR A PARKING PERMIT", "Name of the applicant:",
                                           "Address of the premises:", "Signature of the applicant:"};
    const std::string warning = "Toute fausse d\u00e9claration est passible de sanctions p\u00e9nales.";
    const std::vector<Case> cases = {
        {"notices to tenants keep their flats, dates and sums", 6,
         [&](int n) {
             // The two fixed lines are put at the very top and bottom of the notice, and only they
             // should leave. What is kept is then the plain notice of that page.
             auto texts = notice(n);
             texts.insert(texts.begin(), "NOTICE TO TENANT");
             texts.push_back("Harbour Estates Ltd");
             return spaced(texts);
         },
         "NOTICE TO TENANT", "Harbour Estates Ltd", notice},
        {"one invoice a page keeps its number, date and total", 8,
         [&](int n) { return spaced(with_addressee(invoice(n, 0))); }, std::nullopt, "To: Harbour Foods Ltd",
         [&](int n) { return invoice(n, 0); }},
        {"invoices of sixteen lines a page keep every line of work", 5,
         [&](int n) { return spaced(with_addressee(invoice(n, 12)), 40); }, "To: Harbour Foods Ltd", std::nullopt,
         [&](int n) { return invoice(n, 12); }},
        {"signature pages keep every block whole", 5,
         [&](int n) {
             // The lines are 14 apart and not 30, so they read as one paragraph; the expected text
             // below joins them with spaces.
             std::vector<fx::PdfLine> lines;
             for (const auto& text : signatures(n))
                 lines.push_back({72, 300 + 14.0 * static_cast<double>(lines.size()), text, 11});
             return lines;
         },
         std::nullopt, std::nullopt,
         [&](int n) {
             const auto texts = signatures(n);
             return std::vector<std::string>{texts[0] + " " + texts[1] + " " + texts[2]};
         }},
        {"schedules of items keep their titles and items, and the page number leaves", 5,
         [&](int n) {
             // Four lines hold the page's own figures and stay. The last differs between pages
             // only by the page number, in a form that says so, and is the one that leaves.
             return spaced({fmt::format("SCHEDULE {}", n), fmt::format("The Premises of Lot {}", 10 * n),
                            fmt::format("(a) the land at {} Harbour Road;", n),
                            fmt::format("(b) the rights over Lot {}.", n), fmt::format("Page {} of 5", n)});
         },
         std::nullopt, "Page 1 of 5",
         [&](int n) {
             return std::vector<std::string>{
                 fmt::format("SCHEDULE {}", n), fmt::format("The Premises of Lot {}", 10 * n),
                 fmt::format("(a) the land at {} Harbour Road;", n), fmt::format("(b) the rights over Lot {}.", n)};
         }},
        {"identical forms are never emptied", 2, [&](int) { return spaced(form); }, std::nullopt, std::nullopt,
         [&](int) { return form; }},
        {"a running header and a page-of footer still leave", 4,
         [&](int n) {
             // The 3 in "Unit 3" is the same on each page, so a digit in a header does not by
             // itself keep it in the body. The footer is set far below the body, at 800.
             auto lines = spaced({"ACME LLP \u2014 Lease of Unit 3", body(n, 0), body(n, 1), body(n, 2)});
             lines.push_back({260, 800, fmt::format("Page {} of 4", n), 9});
             return lines;
         },
         "ACME LLP \u2014 Lease of Unit 3", "Page 1 of 4",
         [&](int n) {
             return std::vector<std::string>{body(n, 0), body(n, 1), body(n, 2)};
         }},
        {"a warning printed at the foot of both pages of a form leaves, recorded", 2,
         [&](int n) {
             // Two pages are enough for the warning to count as recurring, since it stands at the
             // foot of both. The headings above it differ in their words as well as in their
             // number, so they stay.
             return spaced({fmt::format("Cadre {} \u2014 {}", n, n == 1 ? "Identit\u00e9 du demandeur" : "Engagement"),
                            body(n, 0), warning});
         },
         std::nullopt, warning,
         [&](int n) {
             return std::vector<std::string>{
                 fmt::format("Cadre {} \u2014 {}", n, n == 1 ? "Identit\u00e9 du demandeur" : "Engagement"),
                 body(n, 0)};
         }},
    };
    for (const auto& [name, page_count, page, header, footer, kept] : cases) {
        SCOPED_TRACE(name);
        std::vector<fx::PdfPage> pages;
        for (int n = 1; n <= page_count; ++n) pages.push_back({page(n)});
        const auto extracted = extract_document_text(fx::cairo_pdf(pages), domain::DocumentKind::Pdf);
        const auto* text = std::get_if<domain::ExtractionOutcome::Text>(&extracted.outcome.value);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->running_header, header);
        EXPECT_EQ(text->running_footer, footer);
        // Each page is checked against its own expected list, and the message names the page
        // because the trace names only the case.
        for (int n = 1; n <= page_count; ++n) {
            std::vector<std::string> got;
            for (const auto& paragraph : text->paragraphs) {
                if (paragraph.page == static_cast<std::uint32_t>(n)) got.push_back(paragraph.text);
            }
            EXPECT_EQ(got, kept(n)) << "page " << n;
        }
    }
}

// A line heading three pages or more one after the other leaves them only where it is a
// paragraph of its own: a line introducing what follows, a table's header row where the
// table begins, and a sentence wrapped at a page's top are the body's.
TEST(RunningLines, OnlyAParagraphOfItsOwnIsASectionsTitle) {
    constexpr int page_count = 8;
    // Each page's body its own: digits would be masked alike.
    constexpr const char* names[] = {"Alder", "Birch", "Cedar", "Dogwood", "Elm", "Fir", "Gum", "Hazel"};
    // What heads page `number` (from 1) above its own three paragraphs.
    const auto document = [&](auto heads) {
        std::vector<fx::PdfPage> pages;
        for (int number = 1; number <= page_count; ++number) {
            fx::PdfPage page;
            page.lines = heads(number);
            const double below = page.lines.empty() ? 120 : page.lines.back().y + 40;
            for (int i = 0; i < 3; ++i) {
                page.lines.push_back(
                    {72, below + 30 * i, fmt::format("The {} Supplier shall deliver lot {}.", names[number - 1], i)});
            }
            pages.push_back(std::move(page));
        }
        return fx::cairo_pdf(pages);
    };
    // A table's header row over two rows of three cells, the first at `first_row`.
    const auto table = [&](int n, double first_row) {
        std::vector<fx::PdfLine> lines{{72, 60, "Item", 11}, {260, 60, "Quantity", 11}, {420, 60, "Price", 11}};
        for (const double y : {first_row, first_row + 16}) {
            lines.push_back({72, y, fmt::format("{} widgets", names[n - 1]), 11});
            lines.push_back({260, y, fmt::format("{}", y / 4), 11});
            lines.push_back({420, y, fmt::format("${}.00", y), 11});
        }
        return lines;
    };
    struct Case {
        const char* name;
        std::string pdf;
        // An empty list means that the line left each page that had it. A line may also stay on
        // just the first of its pages, as a table's header row does when it is set apart from the
        // rows.
        std::vector<int> kept_on;  // the pages whose paragraphs still hold `line`
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a section's title over its pages leaves them",
         document([](int n) {
             // The title heads pages 4 to 8, five in a row, and should leave all of them, the
             // first included.
             return n < 4 ? std::vector<fx::PdfLine>{} : std::vector<fx::PdfLine>{{72, 60, "STANDARD TERMS", 11}};
         }),
         {},
         "STANDARD TERMS"},
        {"a line introducing the signatures on three execution pages stays",
         document([](int n) {
             // Pages 6 to 8 make a run of three, as long as a section's title needs. The line
             // still stays, because it ends in a colon and introduces what follows.
             if (n < 6) return std::vector<fx::PdfLine>{};
             return std::vector<fx::PdfLine>{{72, 60, "Executed as a deed by:", 11}};
         }),
         {6, 7, 8},
         "Executed as a deed by:"},
        {"a table's header row set apart from its rows stays where the table begins",
         document([&](int n) { return n < 3 || n > 5 ? std::vector<fx::PdfLine>{} : table(n, 100); }),
         {3},
         "Item Quantity Price"},
        {"a table's header row over its rows stays on every page",
         document([&](int n) { return n < 3 || n > 5 ? std::vector<fx::PdfLine>{} : table(n, 76); }),
         {3, 4, 5},
         "Item Quantity Price"},
    };
    for (const auto& [name, pdf, kept_on, line] : cases) {
        SCOPED_TRACE(name);
        const auto extracted = extract_document_text(pdf, domain::DocumentKind::Pdf);
        const auto* text = std::get_if<domain::ExtractionOutcome::Text>(&extracted.outcome.value);
        ASSERT_NE(text, nullptr);
        std::vector<int> got;
        std::size_t bodies = 0;
        for (const auto& paragraph : text->paragraphs) {
            // A prefix is compared and not the whole paragraph, because a header row close above
            // its rows may be read as one paragraph with them.
            if (paragraph.text.starts_with(line)) got.push_back(static_cast<int>(paragraph.page));
            // Counts the body paragraphs to show that taking the heads removed nothing else. No
            // head or table row starts with "The ", so the total must be 3 times 8, that is 24.
            if (paragraph.text.starts_with("The ")) ++bodies;
        }
        EXPECT_EQ(got, kept_on);
        EXPECT_EQ(bodies, 3 * page_count);
    }
}

// A table whose header row heads every page, read a column at a time, keeps its first
// column's head where the table begins; the pages it goes on to lose it as a running line.
TEST(RunningLines, TableReadByColumnKeepsItsFirstHeadWhereItBegins) {
    // Four pages, each with two columns of twelve rows, 13 apart, under one header row. When the
    // left column is read to its end first, "Obligation" opens the page but "Remedy" comes in the
    // middle, after the twelve left cells. That is why only the first of the two can be taken as a
    // running line.
    std::vector<fx::PdfPage> pages;
    for (int n = 0; n < 4; ++n) {
        fx::PdfPage page;
        page.lines.push_back({72, 60, "Obligation", 11});
        page.lines.push_back({320, 60, "Remedy", 11});
        for (int r = 0; r < 12; ++r) {
            page.lines.push_back(
                {72, 80.0 + 13 * r, fmt::format("The {} Supplier shall deliver lot {}", trees[n], r), 11});
            page.lines.push_back(
                {320, 80.0 + 13 * r, fmt::format("the {} Customer may claim credit {}", trees[n], r), 11});
        }
        pages.push_back(std::move(page));
    }
    const auto extracted = extract_document_text(fx::cairo_pdf(pages), domain::DocumentKind::Pdf);
    const auto* text = std::get_if<domain::ExtractionOutcome::Text>(&extracted.outcome.value);
    ASSERT_NE(text, nullptr);
    std::vector<std::uint32_t> obligation;
    std::vector<std::uint32_t> remedy;
    for (const auto& paragraph : text->paragraphs) {
        // The whole paragraph must match: a head that ran together with the cell below it would be
        // missing from the list and fail the test.
        if (paragraph.text == "Obligation") obligation.push_back(paragraph.page);
        if (paragraph.text == "Remedy") remedy.push_back(paragraph.page);
    }
    EXPECT_EQ(obligation, std::vector<std::uint32_t>{1});
    // The second column's head is away from the ends of the page in reading order, so it stays on
    // all four pages.
    EXPECT_EQ(remedy, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(text->running_header, "Obligation");
}

// The normal form is what lines are compared by. A run of digits becomes a single #, so "Page 9"
// and "Page 10" are alike, but two numbers with a space between them stay two. Letters next to
// digits are kept, white space is trimmed and narrowed to one space, no-break spaces included, and
// capitals are left as they are. Text without numbers or spare spaces comes back unchanged, and
// empty text stays empty.
TEST(RunningLines, NormalFormMasksNumbersPerWordAndKeepsCase) {
    struct Case {
        std::string_view text;
        std::string_view normal;
    };
    for (const auto& [text, normal] : std::initializer_list<Case>{
             {"Page 3 of 10", "Page # of #"},
             {"2024/25", "#/#"},
             {"1st", "#st"},
             {"1 2", "# #"},
             {"x3y45z", "x#y#z"},
             {"\u2163. \u00bd \u00b2", "#. # #"},  // letter and other numbers
             {"\u0661\u0662\u0663", "#"},          // Arabic-Indic digits
             {"  ACME \t\u00a0\u202f LLP  ", "ACME LLP"},
             {"CONFIDENTIAL", "CONFIDENTIAL"},
             {"", ""},
         }) {
        EXPECT_EQ(normalize_running_line(text), normal) << text;
    }
}

// Pages as lines: a header and a footer apart from a body of one paragraph.
std::vector<PageLines> pages_of(const std::vector<std::string>& texts) {
    // Lets the cases below be written as plain strings, in the same notation that fx::written
    // gives back, so input and remainder can be compared by eye.
    std::vector<PageLines> pages;
    for (const auto& text : texts) pages.push_back(fx::lines_of(text));
    return pages;
}

// Calls the step that takes running lines directly, without building a PDF, so each case controls
// exactly how lines are grouped into blocks. The remaining text is checked as well as the two
// results, because the call edits the pages it is given.
TEST(RunningLines, TakenFromTheLinesOfEveryPage) {
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        std::optional<std::string> header;
        std::optional<std::string> footer;
        // The pages after the call, in order. Where nothing is taken, this repeats the input
        // exactly.
        std::vector<std::string> left;
    };
    // The first cases mark out how often a line must recur. Two pages of three are enough and two
    // of five are not. "STANDARD TERMS" is on only four of nine, but one after the other, and
    // leaves; "NOTES" is on three of seven with a gap after the second, and stays. Numbers count
    // only when they step: "Page 1 of 3" to "Page 3 of 3" leaves, while "-7-" on two pages stays.
    // Distinct lines taken at one end are joined by a newline, in the order met.
    const std::vector<Case> cases = {
        {"a header on 2 of 3 pages",
         {"ACME LLP\n\nThe term is five years.", "ACME LLP\n\nRent is due monthly.", "Recitals\n\nWhereas."},
         "ACME LLP",
         std::nullopt,
         {"The term is five years.", "Rent is due monthly.", "Recitals\n\nWhereas."}},
        {"on 2 of 5 pages no line recurs enough",
         {"ACME\n\none", "ACME\n\ntwo", "three", "four", "five"},
         std::nullopt,
         std::nullopt,
         {"ACME\n\none", "ACME\n\ntwo", "three", "four", "five"}},
        {"each section's title over its pages, the document named by the one that runs through it",
         {"COVER PAGE\n\none", "COVER PAGE\n\ntwo", "COVER PAGE\n\nthree", "COVER PAGE\n\nfour", "COVER PAGE\n\nfive",
          "STANDARD TERMS\n\nsix", "STANDARD TERMS\n\nseven", "STANDARD TERMS\n\neight", "STANDARD TERMS\n\nnine"},
         "COVER PAGE\nSTANDARD TERMS",
         std::nullopt,
         {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"}},
        {"a title on three of seven pages, two of them one after the other, is body text",
         {"NOTES\n\none", "NOTES\n\ntwo", "three", "NOTES\n\nfour", "five", "six", "seven"},
         std::nullopt,
         std::nullopt,
         {"NOTES\n\none", "NOTES\n\ntwo", "three", "NOTES\n\nfour", "five", "six", "seven"}},
        {"a section's title right below the running header leaves with it",
         {"ACME LLP\n\none", "ACME LLP\n\ntwo", "ACME LLP\n\nthree", "ACME LLP\nSTANDARD TERMS\n\nfour",
          "ACME LLP\nSTANDARD TERMS\n\nfive", "ACME LLP\nSTANDARD TERMS\n\nsix", "ACME LLP\n\nseven",
          "ACME LLP\n\neight"},
         "ACME LLP\nSTANDARD TERMS",
         std::nullopt,
         {"one", "two", "three", "four", "five", "six", "seven", "eight"}},
        {"case tells lines apart",
         {"Confidential\n\none", "CONFIDENTIAL\n\ntwo", "three"},
         std::nullopt,
         std::nullopt,
         {"Confidential\n\none", "CONFIDENTIAL\n\ntwo", "three"}},
        {"page numbers in words, every page's own",
         {"one\n\nPage 1 of 3", "two\n\nPage 2 of 3", "three\n\nPage 3 of 3"},
         std::nullopt,
         "Page 1 of 3",
         {"one", "two", "three"}},
        {"a page number alone on some pages and beside a line on the others",
         {"one\n\n-1-", "two\n\n-2- Visit us.", "three\n\nVisit us. - 3 -", "four\n\n4 Visit us.",
          "five\n\nVisit us. (5)"},
         std::nullopt,
         "-1-\n-2- Visit us.",
         {"one", "two", "three", "four", "five"}},
        {"numbers ending the last lines that do not step with the page",
         {"one\n\n-7-", "two\n\n-7-", "three\n\nRent is due within 30", "four\n\nThe deposit is 30",
          "five\n\nThe term is 30"},
         std::nullopt,
         std::nullopt,
         {"one\n\n-7-", "two\n\n-7-", "three\n\nRent is due within 30", "four\n\nThe deposit is 30",
          "five\n\nThe term is 30"}},
        {"a notice of four lines at the foot of every page leaves as a whole",
         {"Rent is due.\n\nMade available under a licence\nthat lets anyone use it.\nWe give no advice\non these "
          "terms.",
          "Rent is late.\n\nMade available under a licence\nthat lets anyone use it.\nWe give no advice\non these "
          "terms."},
         std::nullopt,
         "Made available under a licence that lets anyone use it. We give no advice on these terms.",
         {"Rent is due.", "Rent is late."}},
        {"a page's only paragraph is never its footer",
         {"Notice one\nNotice two\nNotice three\nNotice four", "x\n\nNotice one\nNotice two\nNotice three\nNotice four",
          "y\n\nNotice one\nNotice two\nNotice three\nNotice four"},
         std::nullopt,
         "Notice one Notice two Notice three Notice four",
         {"Notice one\nNotice two\nNotice three\nNotice four", "x", "y"}},
        {"a manual's running title and page number run into the body below it",
         {"Chapter 1: Packages 10\n \nThe first\nline goes\non here\nand ends.",
          "Chapter 1: Packages 11\n \nThe second\nline goes\non here\nand ends.",
          "Chapter 1: Packages 12\n \nThe third\nline goes\non here\nand ends."},
         "Chapter 1: Packages 10",
         std::nullopt,
         {"The first\nline goes\non here\nand ends.", "The second\nline goes\non here\nand ends.",
          "The third\nline goes\non here\nand ends."}},
        {"a line after a running line is parted from the line before it",
         {"The Supplier shall\n\nACME LLP\ndeliver.", "Rent\n\nACME LLP\nis due."},
         "ACME LLP",
         std::nullopt,
         {"The Supplier shall\n\ndeliver.", "Rent\n\nis due."}},
    };
    for (const auto& [name, texts, header, footer, left] : cases) {
        SCOPED_TRACE(name);
        // A copy that can be changed: the call takes lines out of it in place, and the last check
        // reads what is left.
        auto pages = pages_of(texts);
        const RunningLines taken = take_running_lines(pages, pages.size());
        EXPECT_EQ(taken.header, header);
        EXPECT_EQ(taken.footer, footer);
        EXPECT_EQ(fx::written(pages), left);
    }
    // With a single page nothing can recur, so even a line that looks like a header or a page
    // number stays, and the page is unchanged.
    auto one = pages_of({"ACME\n\nbody\n\nPage 1"});
    EXPECT_EQ(take_running_lines(one, 1).header, std::nullopt);
    EXPECT_EQ(fx::written(one), std::vector<std::string>{"ACME\n\nbody\n\nPage 1"});
}

// The test sets no time limit; its size is the check, since work that grew with the square of
// 20,000 pages would be plain from the running time.
TEST(RunningLines, ThousandsOfPagesAreTakenInOnePass) {
    std::vector<PageLines> pages;
    for (int i = 0; i < 20000; ++i) {
        // Each page's own body, its number spelt in letters: digits would be masked alike.
        std::string body = "clause ";
        // Turns each digit into a letter, 0 to a and 9 to j, so each page has a word of its own
        // that masking cannot touch. For example 205 becomes "caf".
        for (const char digit : std::to_string(i)) body.push_back(static_cast<char>('a' + (digit - '0')));
        // The body counts from 0 and the page number from 1, so the last page holds the letters
        // for 19999 and the footer "Page 20000 of 20000".
        pages.push_back(fx::lines_of(fmt::format("ACME LLP\n\n{}\n\nPage {} of 20000", body, i + 1)));
    }
    const RunningLines taken = take_running_lines(pages, pages.size());
    EXPECT_EQ(taken.header, "ACME LLP");
    EXPECT_EQ(taken.footer, "Page 1 of 20000");
    // Looks at the last page, to show that lines are still taken at the far end and not only where
    // they were first met.
    EXPECT_EQ(fx::written(pages.back()), "clause bjjjj");  // 19999
}

}  // namespace
}  // namespace extraction
