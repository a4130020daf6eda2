/*
 * Tests the way from a raw answer to checked citations. split_citations cuts the answer into the
 * shown text and a block of tab-separated lines, which become CitationRef values by the rules
 * tested on parse_citation_line. check_citation_span then looks for a citation's quote in an
 * Extraction's paragraphs and reports details, while verify_citation_span gives the verdict alone.
 * The helpers cite, line and text_extraction build the expected citations, the input lines and the
 * documents. After splitting and parsing come the quote rules: matching, length, elisions,
 * sentence ends, figures, limits and cost. The last test runs the steps in sequence.
 */
#include "domain/citations/protocol.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/cpu_time.h"

namespace domain::citations {
namespace {

// Kept as text as well as parsed, since input lines need the string and expected citations the
// Uuid; the dereference below relies on it being well formed.
constexpr std::string_view lease_id = "6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b";
const ids::Uuid lease = *ids::Uuid::parse_hyphenated(lease_id);
const ids::Uuid other = *ids::Uuid::parse_hyphenated("0a0b0c0d-1111-4222-8333-444455556666");

// Also builds the bracketed label from the number, so cite(3) expects "[3]". Where a number cannot
// be read and the ordinal stands in, the label is expected to follow the ordinal, not the
// unreadable text.
CitationRef cite(std::uint32_t number, std::optional<ids::Uuid> document = {}, std::optional<std::string> span = {}) {
    return CitationRef{number, "[" + std::to_string(number) + "]", document, std::move(span)};
}

// Joins the fields with tabs and escapes nothing, so a quote that holds tabs reaches the parser
// with more than two of them.
std::string line(std::string_view number, std::string_view id, std::string_view quote) {
    return std::string(number) + "\t" + std::string(id) + "\t" + std::string(quote);
}

TEST(CitationSplit, CutsTheBlockAndReadsItsLines) {
    const std::string block_line = line("1", lease_id, "the Rent");
    struct Case {
        std::string_view name;
        std::string answer;
        std::string_view shown;
        std::vector<CitationRef> citations;
    };
    const std::vector<Case> cases = {
        {"no marker: whole answer less trailing white space",
         "  The lease runs ten years.  \r\n\t\u00a0\n",
         "  The lease runs ten years.",
         {}},
        {"only white space", " \n\t ", "", {}},
        {"marker at the very end", "See clause 4.\n<<<CITATIONS>>>", "See clause 4.", {}},
        {"block with only blank lines", "A.\n<<<CITATIONS>>>\n \n\t\r\n<<<END CITATIONS>>>", "A.", {}},
        {"nothing but white space before the marker",
         " \n<<<CITATIONS>>>\n" + block_line,
         "",
         {cite(1, lease, "the Rent")}},
        {"closed block",
         "The tenant pays rent. [1]\n\n<<<CITATIONS>>>\n" + block_line + "\n" +
             line("2", other.to_string(), "each month") + "\n<<<END CITATIONS>>>",
         "The tenant pays rent. [1]",
         {cite(1, lease, "the Rent"), cite(2, other, "each month")}},
        {"unclosed block reads to the end",
         "A.<<<CITATIONS>>>\n" + block_line + "\n" + line("2", lease_id, "tail"),
         "A.",
         {cite(1, lease, "the Rent"), cite(2, lease, "tail")}},
        {"a line on the marker's own line", "A.<<<CITATIONS>>>" + block_line, "A.", {cite(1, lease, "the Rent")}},
        {"text after the closing marker is dropped, a second block too",
         "A.\n<<<CITATIONS>>>\n" + block_line + "\n<<<END CITATIONS>>>\nTrailing prose\n" + "<<<CITATIONS>>>\n" +
             line("9", lease_id, "late") + "\n<<<END CITATIONS>>>",
         "A.",
         {cite(1, lease, "the Rent")}},
        {"a second opening marker inside the block is an ordinary line",
         "A.\n<<<CITATIONS>>>\n" + block_line + "\n<<<CITATIONS>>>\n" + line("7", lease_id, "q") +
             "\n<<<END CITATIONS>>>",
         "A.",
         {cite(1, lease, "the Rent"), cite(2), cite(7, lease, "q")}},
        {"a closing marker before the opening one does not end the block",
         "A <<<END CITATIONS>>> B\n<<<CITATIONS>>>\n" + block_line,
         "A <<<END CITATIONS>>> B",
         {cite(1, lease, "the Rent")}},
        {"blank lines do not advance the ordinal; CRLF and padding are trimmed",
         "A.\n<<<CITATIONS>>>\n\n   \n\u00a0\u3000\r\nprose\r\n\n  x\tnot an id\tq  \r\n" +
             line("+4", lease_id, "four") + "\r\n<<<END CITATIONS>>>",
         "A.",
         {cite(1), cite(2, std::nullopt, "q"), cite(4, lease, "four")}},
        {"an unreadable number takes the ordinal, whatever the other lines' numbers",
         "A.\n<<<CITATIONS>>>\n" + line("7", lease_id, "seven") + "\n" + line("3", lease_id, "three") + "\n" +
             line("first", lease_id, "third line") + "\n" + line("-9", lease_id, "fourth line"),
         "A.",
         {cite(7, lease, "seven"), cite(3, lease, "three"), cite(3, lease, "third line"),
          cite(4, lease, "fourth line")}},
        {"lines are split at line feeds only",
         "A.\n<<<CITATIONS>>>\nfirst\rsecond\n<<<END CITATIONS>>>",
         "A.",
         {cite(1)}},
    };
    for (const Case& c : cases) {
        const SplitAnswer split = split_citations(c.answer);
        EXPECT_EQ(split.text, c.shown) << c.name;
        EXPECT_EQ(split.citations, c.citations) << c.name;
    }
}

TEST(CitationSplit, MarkersMatchExactly) {
    // Neither a different case nor a partial marker opens a block.
    for (std::string_view answer :
         {"A.\n<<<citations>>>\n1\tx\ty", "A.\n<<CITATIONS>>\n1\tx\ty", "A.\n<<< CITATIONS >>>\n1\tx\ty"}) {
        // With no marker the text must equal the whole answer, including lines that look like
        // citations. The inputs end in no white space, which would be trimmed and break the
        // comparison.
        const SplitAnswer split = split_citations(answer);
        EXPECT_EQ(split.text, answer) << answer;
        EXPECT_TRUE(split.citations.empty()) << answer;
    }
}

TEST(CitationParseLine, ReadsNumberDocumentAndQuote) {
    const std::string upper = "6F1C2A9E-3B4D-4E5F-8A7B-0C1D2E3F4A5B";
    struct Case {
        std::string text;
        std::uint32_t ordinal;
        CitationRef expected;
    };
    // Ordinals are chosen to tell a fallback from a number that was read: "-7" with ordinal 2 must
    // give 2, while "0" with ordinal 1 must give 0, zero being a valid number. 4294967295 is the
    // largest u32; one more, or ten times as much (42949672950), must fall back to 5 and not wrap
    // around. A bad number or id spoils only its own field. A quote of white space alone becomes
    // no quote, the same as a line with no second tab.
    const std::vector<Case> cases = {
        {line("2", lease_id, "The Tenant shall pay"), 1, cite(2, lease, "The Tenant shall pay")},
        // The number: decimal within u32, one optional "+"; else the ordinal.
        {line("x", lease_id, "q"), 3, cite(3, lease, "q")},
        {line("+7", lease_id, "q"), 1, cite(7, lease, "q")},
        {line("-7", lease_id, "q"), 2, cite(2, lease, "q")},
        {line("+", lease_id, "q"), 2, cite(2, lease, "q")},
        {line("++7", lease_id, "q"), 2, cite(2, lease, "q")},
        {line("+-7", lease_id, "q"), 2, cite(2, lease, "q")},
        {line("1.5", lease_id, "q"), 2, cite(2, lease, "q")},
        {line("1e3", lease_id, "q"), 2, cite(2, lease, "q")},
        {line("[1]", lease_id, "q"), 2, cite(2, lease, "q")},
        {line("1 2", lease_id, "q"), 2, cite(2, lease, "q")},
        {line("\u0663", lease_id, "q"), 2, cite(2, lease, "q")},  // a non-ASCII digit
        {line("007", lease_id, "q"), 1, cite(7, lease, "q")},
        {line("0", lease_id, "q"), 1, cite(0, lease, "q")},
        {line("4294967295", lease_id, "q"), 1, cite(4294967295u, lease, "q")},
        {line("4294967296", lease_id, "q"), 5, cite(5, lease, "q")},
        {line("42949672950", lease_id, "q"), 5, cite(5, lease, "q")},
        {line("99999999999999999999", lease_id, "q"), 5, cite(5, lease, "q")},
        {line(" 12 \u00a0", lease_id, "q"), 1, cite(12, lease, "q")},
        {line("", lease_id, "q"), 6, cite(6, lease, "q")},
        // The document id: any form the UUID parser knows, padded or not; else none.
        {line("1", upper, "q"), 1, cite(1, lease, "q")},
        {line("1", "6f1c2a9e3b4d4e5f8a7b0c1d2e3f4a5b", "q"), 1, cite(1, lease, "q")},
        {line("1", "{" + std::string(lease_id) + "}", "q"), 1, cite(1, lease, "q")},
        {line("1", "urn:uuid:" + std::string(lease_id), "q"), 1, cite(1, lease, "q")},
        {line("1", "  " + std::string(lease_id) + " ", "q"), 1, cite(1, lease, "q")},
        {line("1", "{" + std::string(lease_id), "q"), 1, cite(1, std::nullopt, "q")},
        {line("1", std::string(lease_id).substr(1), "q"), 1, cite(1, std::nullopt, "q")},
        {line("1", "lease.pdf", "q"), 1, cite(1, std::nullopt, "q")},
        {line("1", "", "q"), 1, cite(1, std::nullopt, "q")},
        // The quote: everything after the second tab, trimmed, inner tabs kept.
        {line("1", lease_id, " a\tb \t c\u00a0"), 1, cite(1, lease, "a\tb \t c")},
        {line("1", lease_id, " \t "), 1, cite(1, lease)},
        {"1\t" + std::string(lease_id), 1, cite(1, lease)},
        {"3", 1, cite(3)},
        {"See also the lease.", 4, cite(4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_citation_line(c.text, c.ordinal), c.expected) << c.text;
    }
}

// Turns each string into one paragraph, indexed from 0 in the order given, inside a Text outcome.
// An empty list gives a Text outcome without paragraphs, which OutcomeDecidesWhatCanBeFound relies
// on.
Extraction text_extraction(std::vector<std::string> texts) {
    ExtractionOutcome::Text outcome;
    std::uint32_t index = 0;
    for (std::string& text : texts) {
        outcome.paragraphs.push_back(Paragraph{1, index++, std::nullopt, std::move(text)});
    }
    return Extraction{1, ExtractionOutcome{std::move(outcome)}, datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 0)};
}

// Several tests quote these paragraphs word for word, so an edit here can change their verdicts.
const std::vector<std::string> lease_paragraphs = {
    "1.1 The Tenant shall pay the Rent on the first day of each month.",
    "1.2 The Landlord shall keep the structure in repair.",
};

// Pieces around an elision must come in the document's order and share no text. After "The Tenant
// shall pay" only "the Rent on ..." is left, so a second piece "shall pay the Rent" has no place,
// though each piece occurs by itself.
TEST(CitationVerify, MatchesQuotesAgainstTheParagraphs) {
    const Extraction extraction = text_extraction(lease_paragraphs);
    struct Case {
        std::optional<std::string> span;
        CitationVerification expected;
    };
    using enum CitationVerification;
    // Case, the amount of white space, and commas or dashes between words do not count. The lower
    // bound is twelve characters without white space: "1.1 The Tenant" is 3 + 3 + 6 = 12, one
    // letter less is 11. Three or more stops, spaced or not, are an elision like the ellipsis
    // character; two stops are punctuation, so "pay.. each month" is sought as one unbroken piece
    // and is missing. An unbroken quote may run on into the next paragraph, an elided one may not.
    for (const auto& [span, expected] : std::initializer_list<Case>{
             {"The Tenant shall pay the Rent", Verified},
             {"the  tenant, SHALL pay—the\u00a0rent!", Verified},
             {"The Ｔenant shall pay", Verified},  // compatibility forms
             {"The Tenant shall pay the Fee", NotFound},
             {"The Tenant must pay the Rent", NotFound},
             {"The Tenant shall pay \u2026 on the first day of each month", Verified},
             {"The Tenant shall pay ... on the first day of each month", Verified},
             {"The Tenant shall pay....... on the first day of each month", Verified},
             {"keep the structure \u2026 The Tenant shall pay", NotFound},              // reverse order
             {"each month. 1.2 The Landlord", Verified},                                // across paragraphs
             {"the first day of each month \u2026 the structure in repair", NotFound},  // two paragraphs
             {"The Tenant shall pay \u2026 shall pay the Rent", NotFound},              // overlapping pieces
             {"The Tenant shall pay . . . on the first day of each month", Verified},
             {"The Tenant shall pay the Rent on the first day of each month. 1.3", NotFound},
             {"1.1 The Tenant", Verified},  // 12 characters: long enough to mean something
             {"1.1 The Tenan", NotFound},   // 11
             {"the", NotFound},
             {"a", NotFound},
             {"1", NotFound},
             {"each \u2026 month", NotFound},                    // short pieces do not add up to enough
             {"The Tenant shall pay.. each month", NotFound},    // two stops do not cut
             {"The Tenant shall pay \u2026 the Fee", NotFound},  // one piece missing
             {"the Fee \u2026 The Tenant shall pay", NotFound},
             {"... \u2014 ! \u2026", NotFound},  // punctuation only: no fragment
             {"   ", NotFound},
             {std::nullopt, NotFound},
         }) {
        CitationRef citation = cite(1, lease, span);
        EXPECT_EQ(verify_citation_span(citation, extraction), expected) << span.value_or("<none>");
    }
}

// Find in the document view reads "5000" as "5,000"; a citation's quote is held to the amount
// as the document writes it.
TEST(CitationVerify, AmountsVerifyOnlyAsWritten) {
    const Extraction extraction =
        text_extraction({"2.3 The Buyer shall pay a deposit of EUR 5,000 and a fee of 1.000.000 lire."});
    struct Case {
        std::string span;
        CitationVerification expected;
    };
    using enum CitationVerification;
    // Separators inside a figure do count, unlike commas between words. Were they ignored, "5.000"
    // would match "5,000", though in some notations it means five.
    for (const auto& [span, expected] : std::initializer_list<Case>{
             {"a deposit of EUR 5,000", Verified},
             {"a deposit of EUR 5000", NotFound},
             {"a deposit of EUR 5.000", NotFound},
             {"a fee of 1.000.000 lire", Verified},
             {"a fee of 1000000 lire", NotFound},
             {"a fee of 1,000,000 lire", NotFound},
         }) {
        EXPECT_EQ(verify_citation_span(cite(1, lease, span), extraction), expected) << span;
    }
}

// An elided quote's first piece must mean something and its pieces stand together: words
// gathered from other sentences and joined by elisions make a sentence the document never says.
TEST(CitationVerify, SplicedPiecesDoNotVerify) {
    // One unbroken word of 600 letters: it puts much text between two pieces while adding a single
    // word to what an elision leaves out.
    const std::string filler(600, 'x');
    const Extraction extraction = text_extraction({
        "The Tenant may assign this lease with consent.",
        "The Landlord shall not be liable for any loss suffered by the Tenant.",
        "The Tenant shall insure the premises. " + filler + " " + filler + " The Tenant shall repaint the walls.",
        "Far away " + filler + " in a clause of its own.",
        filler + " the walls every five years.",
    });
    struct Case {
        std::string span;
        CitationVerification expected;
    };
    using enum CitationVerification;
    // The opening piece needs twelve characters by itself: "The Landlord" has 11 and fails, "The
    // Landlord shall" has 16 and passes. "The Tenant shall insure" reaches "The Tenant shall
    // repaint" because only "the premises." and two fillers, four words, are left out, and the
    // stop before a small x ends no sentence. The distance is thus measured in words, not
    // characters. The last two quotes have both pieces in the document, but in different
    // paragraphs.
    for (const auto& [span, expected] : std::initializer_list<Case>{
             {"The Tenant \u2026 shall not be liable for any loss", NotFound},          // two words
             {"Tenant ... not ... liable ... for any loss", NotFound},                  // one word a piece
             {"the \u2026 the \u2026 the \u2026 the \u2026 the \u2026 the", NotFound},  // nothing on its own
             {"The Landlord \u2026 not be liable for any loss", NotFound},              // 11 characters first
             {"The Landlord shall \u2026 not be liable for", Verified},                 // a later piece may be short
             {"The Landlord shall not \u2026 liable for any loss", Verified},
             {"The Tenant may assign \u2026 shall not be liable for any loss", NotFound},  // next paragraph
             // One paragraph holds both pieces, a few long words apart; other paragraphs never do.
             {"The Tenant shall insure \u2026 The Tenant shall repaint", Verified},
             {"The Tenant shall insure \u2026 in a clause of its own", NotFound},
             {"The Tenant shall repaint \u2026 the walls every five years", NotFound},
         }) {
        EXPECT_EQ(verify_citation_span(cite(1, lease, span), extraction), expected) << span;
    }
}

// An elision may leave out words within one sentence of one paragraph, and the check says
// which: one word left out ("not") can turn a clause around.
TEST(CitationVerify, ElisionsStayInOneSentenceOfOneParagraph) {
    // The paragraphs are laid out so that a wrong elision would reverse their meaning. Joining
    // "The Supplier shall" to "pay all invoices" would pass over the sentence's end after
    // "delivery" and make the supplier pay what the customer owes.
    const Extraction extraction = text_extraction({
        "The Supplier shall not be liable for any delay in delivery. The Customer shall pay all invoices within 30 "
        "days of receipt.",
        "Either party may terminate this Agreement on ninety days' written notice.",
        "Neither party may serve such notice during the first year.",
        "The Landlord shall not be liable for any loss suffered by the Tenant.",
        "The Tenant shall pay the rent on the usual quarter days.",
        "Is the Tenant liable? The Landlord decides whether repairs are needed!  The Tenant shall then repair.",
        "The managing Agent appointed (e.g. the Manager) may act for the Tenant under clause 4. 2 The Agent shall "
        "account monthly.",
    });
    struct Case {
        std::string_view name;
        std::string span;
        CitationVerification expected;
        std::vector<PassagePiece> passage;
        bool too_short;
    };
    using enum CitationVerification;
    // The passage is the document's own text in order, each piece marked true if the quote left it
    // out. Put together, "The Landlord shall", " not " and "be liable ..." read as the paragraph
    // does, the spaces going to the left-out part. It is expected empty when the quote is not
    // found, and also when no word is missing between the pieces. too_short marks one reason for
    // NotFound: "pay the rent" does stand in the document but has only 10 characters. In "clause
    // 4. 2 The Agent" the stop ends a sentence, since the 2 opens the next.
    const std::vector<Case> cases = {
        {"an omission across a sentence's end swaps the payer",
         "The Supplier shall \u2026 pay all invoices within 30 days",
         NotFound,
         {},
         false},
        {"pieces joined across two paragraphs that say the opposite",
         "Either party may terminate this Agreement \u2026 during the first year",
         NotFound,
         {},
         false},
        {"one word left out, shown",
         "The Landlord shall \u2026 be liable for any loss suffered by the Tenant",
         Verified,
         {{"The Landlord shall", false}, {" not ", true}, {"be liable for any loss suffered by the Tenant", false}},
         false},
        {"a faithful omission inside one sentence, its last piece two words",
         "The Supplier shall not be liable \u2026 in delivery",
         Verified,
         {{"The Supplier shall not be liable", false}, {" for any delay ", true}, {"in delivery", false}},
         false},
        {"an exact quote too short to prove anything", "pay the rent", NotFound, {}, true},
        {"too short across an elision as well", "pay \u2026 the rent", NotFound, {}, true},
        {"an elision that leaves out no word has no passage to show",
         "The Landlord shall not \u2026 be liable for any loss",
         Verified,
         {},
         false},
        {"two elisions, each shown",
         "The Supplier shall \u2026 be liable \u2026 in delivery",
         Verified,
         {{"The Supplier shall", false},
          {" not ", true},
          {"be liable", false},
          {" for any delay ", true},
          {"in delivery", false}},
         false},
        {"a question mark ends a sentence", "Is the Tenant liable \u2026 decides whether", NotFound, {}, false},
        {"an exclamation mark ends a sentence, before wide white space",
         "The Landlord decides whether \u2026 then repair",
         NotFound,
         {},
         false},
        {"a stop before a small letter ends no sentence",
         "The managing Agent appointed \u2026 the Manager) may act",
         Verified,
         {{"The managing Agent appointed", false}, {" (e.g. ", true}, {"the Manager) may act", false}},
         false},
        {"a stop before a number that opens the next sentence ends it",
         "may act for the Tenant \u2026 The Agent shall account",
         NotFound,
         {},
         false},
    };
    for (const Case& c : cases) {
        const VerifiedCitation checked = check_citation_span(cite(1, lease, c.span), extraction);
        EXPECT_EQ(checked.verification, c.expected) << c.name;
        EXPECT_EQ(checked.passage, c.passage) << c.name;
        EXPECT_EQ(checked.too_short, c.too_short) << c.name;
        EXPECT_EQ(checked.citation, cite(1, lease, c.span)) << c.name;
        // The plain verdict must agree with the detailed check, so the two functions cannot drift
        // apart.
        EXPECT_EQ(verify_citation_span(cite(1, lease, c.span), extraction), c.expected) << c.name;
    }
}

// A quote checked against a document of one paragraph.
struct ParagraphCase {
    std::string_view name;
    std::string paragraph;
    std::string span;
    CitationVerification expected;
};

// Where a sentence or a listed item ends, as a lawyer reads it: a stop closed by a quotation
// mark or bracket, or followed by a clause number, ends one; the abbreviations of a citation
// ("v.", "Co.", "U. S.", "ex rel.", "No.") and initials do not. A figure is one unit: an
// omission cutting into it changes the amount.
TEST(CitationVerify, SentenceEndsAndFiguresBoundWhatAnElisionLeavesOut) {
    using enum CitationVerification;
    // Applied to maturity(), this leaves out "not repay the Loan before the ... Lender may", so a
    // false match would turn a prohibition into a right. The first piece has 16 characters and few
    // words are left out, so what decides is whether a sentence or item ends in between.
    const std::string repay = "The Borrower shall \u2026 demand repayment at any time";
    // Only the text between "before the" and "Lender" varies, and it must end in the article:
    // "Maturity Date; the" gives "... before the Maturity Date; the Lender may demand repayment at
    // any time".
    const auto maturity = [](std::string_view end) {
        return "The Borrower shall not repay the Loan before the " + std::string(end) +
               " Lender may demand repayment at any time";
    };
    const std::string amount = "The Borrower shall pay USD 1,500,000 within 30 days of demand.";
    // Plain spaces group this figure: "20 000 000" is one unit because each group after the first
    // has three digits.
    const std::string fines =
        "Infringements shall be subject to administrative fines up to 20 000 000 EUR, or up to 4 % of the total "
        "worldwide annual turnover.";
    // The escapes spell 1,500,000 in fullwidth digits and commas, so the rule on figures must not
    // depend on ASCII.
    const std::string yen =
        "The Buyer shall pay \uff11\uff0c\uff15\uff10\uff10\uff0c\uff10\uff10\uff10 yen on completion.";
    // A stop inside a closing quotation mark or bracket ends a sentence even before a small
    // letter, while a semicolon ends an item only before a clause number such as (b). An omission
    // may not begin or end inside a figure: leaving out ",500,000" after "USD 1" would change the
    // amount, leaving out all of "1,500,000" does not. "USD 1" as an opening piece is also under
    // twelve characters. Spaces join digits only in groups of three, so "2023 1250" is two figures
    // and a quote may stop after 2023.
    const std::vector<ParagraphCase> cases = {
        {"a stop inside double quotes", maturity("\"Maturity Date.\" The"), repay, NotFound},
        {"a stop inside brackets", maturity("maturity (the Maturity Date.) The"), repay, NotFound},
        {"a stop inside curly quotes", maturity("\u201cMaturity Date.\u201d The"), repay, NotFound},
        {"a stop inside single quotes, a small letter after", maturity("\u2018Maturity Date.\u2019 the"), repay,
         NotFound},
        {"a stop inside square brackets, a small letter after", maturity("[Maturity Date.] the"), repay, NotFound},
        {"a clause number after a stop", maturity("Maturity Date. (b) The"), repay, NotFound},
        {"a clause number after a stop, a small letter after it", maturity("Maturity Date. (b) the"), repay, NotFound},
        {"a semicolon before a clause number ends an item", maturity("Maturity Date; (b) the"), repay, NotFound},
        {"a quotation mark with no stop ends nothing", maturity("\"Maturity Date\" and the"), repay, Verified},
        {"a semicolon before words ends nothing", maturity("Maturity Date; the"), repay, Verified},
        {"inside one item of a list",
         "(a) the Borrower shall not repay the Loan early; (b) the Lender may demand repayment at any time",
         "the Borrower shall \u2026 repay the Loan early", Verified},
        {"a party's name after \"v.\"", "See United States v. Detroit Timber & Lumber Co., 200 U. S. 321, 337 (1906).",
         "See United States \u2026 Lumber Co., 200 U. S. 321, 337", Verified},
        {"the words after \"ex rel.\"", "STATE OF NORTH CAROLINA, ex rel. ROY COOPER, GOVERNOR, Plaintiff",
         "STATE OF NORTH CAROLINA, \u2026 ROY COOPER, GOVERNOR", Verified},
        {"a number after \"No.\"", "The premises known as Lot No. B7 Harbour Road are let to the Tenant.",
         "The premises known as Lot \u2026 Harbour Road are let", Verified},
        {"a name after \"Co.\"", "The Guarantor is Harbour Foods Co. Limited of London.",
         "The Guarantor is Harbour \u2026 Limited of London", Verified},
        {"initials", "The lease was signed by J. R. Smith for the Landlord.",
         "The lease was signed by \u2026 Smith for the Landlord", Verified},
        {"ICU's own abbreviations", "The notice was served on Mr. Jones at the premises.",
         "The notice was served on \u2026 Jones at the premises", Verified},
        {"a line break inside a paragraph ends nothing", "STATE OF NORTH CAROLINA,\nex rel. ROY COOPER, GOVERNOR",
         "STATE OF NORTH CAROLINA, \u2026 ROY COOPER, GOVERNOR", Verified},
        {"a capital after a full stop still ends a sentence",
         "The Agent may act for the Tenant. The Agent shall account.",
         "The Agent may act \u2026 The Agent shall account", NotFound},
        {"the figure's start alone", amount, "The Borrower shall pay USD 1 \u2026 within 30 days", NotFound},
        {"as the lawyer's quote had it", amount, "USD 1 \u2026 within 30 days", NotFound},
        {"the figure's end alone", amount, "The Borrower shall pay USD \u2026 500,000 within 30 days", NotFound},
        {"the whole figure left out", amount, "The Borrower shall pay USD \u2026 within 30 days", Verified},
        {"after the whole figure", "The Borrower shall pay USD 1,500,000 in cash within 30 days.",
         "The Borrower shall pay USD 1,500,000 \u2026 within 30 days", Verified},
        {"a decimal", "The Loan bears interest at 4.25 per cent a year.",
         "The Loan bears interest at 4 \u2026 per cent a year", NotFound},
        {"digits grouped by narrow spaces", "The Buyer shall pay EUR 1\u202f500\u202f000 on completion.",
         "The Buyer shall pay EUR 1 \u2026 on completion", NotFound},
        {"digits grouped by figure spaces", "The Buyer shall pay EUR 1\u2007500\u2007000 on completion.",
         "The Buyer shall pay EUR 1 \u2026 on completion", NotFound},
        {"plain spaces before groups of three, the figure's start alone", fines,
         "subject to administrative fines up to 20 \u2026 EUR", NotFound},
        {"plain spaces before groups of three, the figure's end alone", fines,
         "subject to administrative fines up to \u2026 000 000 EUR", NotFound},
        {"plain spaces before groups of three, the last group alone", fines,
         "subject to administrative fines up to 20 000 \u2026 EUR", NotFound},
        {"the grouped figure left out whole", fines, "subject to administrative fines up to \u2026 EUR, or up to 4 %",
         Verified},
        {"the grouped figure quoted whole", fines, "subject to administrative fines up to 20 000 000 EUR", Verified},
        {"the grouped figure quoted whole before an elision", fines,
         "subject to administrative fines up to 20 000 000 EUR \u2026 annual turnover", Verified},
        {"a plain space before four digits joins no figure", "Sales figures show that in 2023 1250 units were sold.",
         "Sales figures show that in 2023 \u2026 units were sold", Verified},
        {"fullwidth digits and commas", yen, "The Buyer shall pay \uff11 \u2026 yen on completion", NotFound},
        {"fullwidth digits, the figure left out whole", yen, "The Buyer shall pay \u2026 yen on completion", Verified},
        {"a fullwidth decimal point", "The Loan bears interest at \uff14\uff0e\uff12\uff15 per cent a year.",
         "The Loan bears interest at \uff14 \u2026 per cent a year", NotFound},
        {"Arabic thousands separators", "The Buyer shall pay \u0661\u066c\u0665\u0660\u0660 dirhams on completion.",
         "The Buyer shall pay \u0661 \u2026 dirhams on completion", NotFound},
        {"an Arabic decimal separator", "The Loan bears interest at \u0664\u066b\u0662\u0665 per cent a year.",
         "The Loan bears interest at \u0664 \u2026 per cent a year", NotFound},
    };
    for (const ParagraphCase& c : cases) {
        // Each case gets a document of its own, so a paragraph from another case cannot supply the
        // match.
        const Extraction extraction = text_extraction({c.paragraph});
        EXPECT_EQ(verify_citation_span(cite(1, lease, c.span), extraction), c.expected) << c.name;
    }
}

// A quote may keep the full stop that ends a sentence, then leave out the first words of the
// next: the sentence's end is quoted, not left out, and the rest of the rule still holds.
TEST(CitationVerify, AStopKeptBeforeAnElisionIsQuoted) {
    using enum CitationVerification;
    // Three sentences give two inner ends: a quote may keep the first stop, but leaving out the
    // second one as well must still fail.
    const std::string rent =
        "The Tenant shall pay the Rent on the usual quarter days. The Landlord shall keep the structure in good "
        "repair. The Landlord may enter to inspect.";
    // The stop lies inside the closing quotation mark, so the quote keeps both and the omission
    // begins after the mark.
    const std::string maturity =
        "The Borrower shall not repay the Loan before the \"Maturity Date.\" The Lender may demand repayment at any time.";
    // In "days.... keep" the first stop is quoted and the other three are the elision, so only
    // "The Landlord shall" is left out. In "days... keep" all three are the elision, the
    // sentence's own stop falls into the left-out part, and the quote fails. A kept stop covers
    // only the end it stands at: from "days." to "may enter to inspect" the omission also runs
    // over the stop after "repair".
    const std::vector<ParagraphCase> cases = {
        {"the stop, then words left out of the next sentence", rent,
         "The Tenant shall pay the Rent on the usual quarter days. \u2026 keep the structure in good repair", Verified},
        {"the stop before three stops", rent, "on the usual quarter days. ... keep the structure in good repair",
         Verified},
        {"four stops, the first the sentence's", rent, "on the usual quarter days.... keep the structure", Verified},
        {"four spaced stops, the first the sentence's", rent, "on the usual quarter days. . . . keep the structure",
         Verified},
        {"a question mark kept", "Is the Tenant liable? The Landlord decides whether repairs are needed.",
         "Is the Tenant liable? \u2026 decides whether repairs are needed", Verified},
        {"a stop kept inside quotation marks", maturity,
         "the Loan before the \"Maturity Date.\" \u2026 may demand repayment at any time", Verified},
        {"without the stop the sentence's end is left out", rent,
         "on the usual quarter days \u2026 keep the structure in good repair", NotFound},
        {"three stops alone are an elision, not a stop", rent, "on the usual quarter days... keep the structure",
         NotFound},
        {"the kept stop covers one sentence's end, not two", rent,
         "on the usual quarter days. \u2026 may enter to inspect", NotFound},
    };
    for (const ParagraphCase& c : cases) {
        const Extraction extraction = text_extraction({c.paragraph});
        EXPECT_EQ(verify_citation_span(cite(1, lease, c.span), extraction), c.expected) << c.name;
    }
    // The passage shows the stop as quoted and the next sentence's first words as left out.
    const VerifiedCitation checked = check_citation_span(
        cite(1, lease, "on the usual quarter days. \u2026 keep the structure"), text_extraction({rent}));
    EXPECT_EQ(checked.passage, (std::vector<PassagePiece>{{"on the usual quarter days.", false},
                                                          {" The Landlord shall ", true},
                                                          {"keep the structure", false}}));
}

// A quote cut into more than twenty pieces is not checked piece by piece, however true: it reads
// not found, marked as leaving out too much to check.
TEST(CitationVerify, AQuoteOfMoreThanTwentyPiecesIsNotChecked) {
    // No stop follows anywhere in this paragraph, so no piece can be refused for a sentence's end.
    std::string paragraph = "The Schedule lists the following items:";
    for (int i = 0; i < 9000; ++i) paragraph += " item" + std::to_string(i);
    const Extraction extraction = text_extraction({paragraph});
    // Takes the even items, so each elision leaves out one odd item: quote(3) ends in item0,
    // item2, item4 with two elisions between them.
    const auto quote = [](int pieces) {
        std::string text = "The Schedule lists the following items: item0";
        for (int i = 1; i < pieces; ++i) text += " \u2026 item" + std::to_string(i * 2);
        return text;
    };
    struct Case {
        int pieces;
        CitationVerification expected;
        bool too_elided;
    };
    using enum CitationVerification;
    // Twenty pieces end at item38 and twenty-one at item40, both in the document, so the count
    // alone turns the verdict.
    for (const auto& [pieces, expected, too_elided] : std::initializer_list<Case>{
             {2, Verified, false},
             {20, Verified, false},
             {21, NotFound, true},
             {8000, NotFound, true},
         }) {
        const VerifiedCitation checked = check_citation_span(cite(1, lease, quote(pieces)), extraction);
        EXPECT_EQ(checked.verification, expected) << pieces;
        EXPECT_EQ(checked.too_elided, too_elided) << pieces;
        // The opening piece is long enough, so too_short stays false; the two flags stand for
        // different reasons for NotFound.
        EXPECT_FALSE(checked.too_short) << pieces;
    }
}

// Forty words may be left out, not forty-one; a word the omission begins inside counts.
TEST(CitationVerify, AnOmissionHoldsAtMostFortyWords) {
    // Gives "word0, word1, " and so on. Commas end no sentence, so only the number of words can
    // refuse the omission, and the trailing space lets the closing words follow directly.
    const auto words = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "word" + std::to_string(i) + ", ";
        return text;
    };
    using enum CitationVerification;
    const std::string opening = "The Tenant shall also";
    const std::string quote = opening + " \u2026 pay the Rent";
    // Pieces may match inside a word, and the rest of that word then counts as left out. In "repay
    // the Rent" the piece "pay the Rent" starts after "re", which makes forty-one with the forty
    // words before it. In "alsox" the opening piece stops before the x, which counts in the same
    // way. The dash and semicolon add nothing, so that omission still holds forty.
    const std::vector<ParagraphCase> cases = {
        {"forty", opening + " " + words(40) + "pay the Rent.", quote, Verified},
        {"forty-one", opening + " " + words(41) + "pay the Rent.", quote, NotFound},
        {"forty and the start of a word", opening + " " + words(40) + "repay the Rent.", quote, NotFound},
        {"forty and the rest of the opening piece's last word", opening + "x " + words(40) + "pay the Rent.", quote,
         NotFound},
        {"punctuation alone is no word", opening + " " + words(40) + "\u2014 ; pay the Rent.", quote, Verified},
    };
    for (const ParagraphCase& c : cases) {
        const Extraction extraction = text_extraction({c.paragraph});
        EXPECT_EQ(verify_citation_span(cite(1, lease, c.span), extraction), c.expected) << c.name;
    }
}

// The first place of the opening piece need not be the one that keeps to the rule, and a
// later paragraph may hold the quote when an earlier one holds only some of it.
TEST(CitationVerify, EveryPlaceOfAnElidedQuoteIsTried) {
    // The first paragraph has the opening piece but no "Service Charge". In the second, the
    // opening piece of the first sentence would have to leave out that sentence's end, while the
    // one in the next sentence leaves out only "the Rent and". A search that stopped at the first
    // paragraph or the first place would answer NotFound.
    const Extraction extraction = text_extraction({
        "The Tenant shall pay the Rent. The Landlord may enter.",
        "The Tenant shall pay the Rent. The Tenant shall pay the Rent and the Service Charge.",
    });
    const VerifiedCitation checked =
        check_citation_span(cite(1, lease, "The Tenant shall pay \u2026 the Service Charge"), extraction);
    EXPECT_EQ(checked.verification, CitationVerification::Verified);
    // The passage tells which place was used: from the earlier sentence the left-out part would
    // have been " the Rent. The Tenant shall pay the Rent and ".
    EXPECT_EQ(checked.passage,
              (std::vector<PassagePiece>{
                  {"The Tenant shall pay", false}, {" the Rent and ", true}, {"the Service Charge", false}}));
}

TEST(CitationVerify, ElidedQuotesStayLinear) {
    // The opening piece occurs at about 300,000 places, and from each the last piece lies past
    // a sentence's end a few long words on: walking that stretch again for each try would take
    // about 10^10 steps.
    std::string paragraph;
    // Thirty runs of ten thousand letters make the 300,000 starting places, since the spaces in
    // "aaaaa aaaaa aaaaa" need not appear in the text. Each run is one word, so the whole stretch
    // stays within forty words and the word limit cannot cut the walk short.
    for (int i = 0; i < 30; ++i) paragraph += std::string(10'000, 'a') + " ";
    // The stop before a capital ends the sentence, so no opening place can reach "but" across an
    // elision.
    paragraph += ". But";
    const Extraction extraction = text_extraction({paragraph});
    // CPU time, not wall-clock time, so waiting on a busy machine does not count against the
    // limit.
    const auto started = test_support::cpu_time();
    EXPECT_EQ(verify_citation_span(cite(1, lease, "aaaaa aaaaa aaaaa \u2026 but"), extraction),
              CitationVerification::NotFound);
    // The same opening with a last piece inside the sentence must still be found, so speed cannot
    // come from giving up on such a text.
    EXPECT_EQ(verify_citation_span(cite(1, lease, "aaaaa aaaaa aaaaa \u2026 aaaaa"), extraction),
              CitationVerification::Verified);
    EXPECT_LT(test_support::cpu_time() - started, std::chrono::seconds(30));  // quadratic takes hours
}

TEST(CitationVerify, OutcomeDecidesWhatCanBeFound) {
    const std::string quote = "shall keep the structure";
    const Extraction text = text_extraction(lease_paragraphs);
    // Copies the text extraction and swaps only its outcome, so a different verdict can come from
    // nothing else.
    const auto with = [&](ExtractionOutcome outcome) {
        Extraction extraction = text;
        extraction.outcome = std::move(outcome);
        return extraction;
    };
    // Refers into text, which outlives the cases. The Ocr case copies these same paragraphs and so
    // differs from the first case only in the kind of outcome.
    const auto& paragraphs = std::get<ExtractionOutcome::Text>(text.outcome.value).paragraphs;
    struct Case {
        std::string_view name;
        Extraction extraction;
        CitationVerification expected;
    };
    using enum CitationVerification;
    // A match in an Ocr outcome is kept apart as VerifiedFromOcr, since recognised text may differ
    // from the page. Outcomes without paragraphs give NotFound, so a caller may pass them in like
    // the others.
    const std::vector<Case> cases = {
        {"text", text, Verified},
        {"ocr", with({ExtractionOutcome::Ocr{paragraphs, "anthropic/model", std::nullopt}}), VerifiedFromOcr},
        {"ocr without the quote", with({ExtractionOutcome::Ocr{{}, "anthropic/model", std::nullopt}}), NotFound},
        {"no text layer", with({ExtractionOutcome::NoTextLayer{}}), NotFound},
        // A failure's reason is not document text, even when it holds the quote.
        {"failed", with({ExtractionOutcome::Failed{"cannot read: " + quote}}), NotFound},
        {"text without paragraphs", text_extraction({}), NotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify_citation_span(cite(1, lease, quote), c.extraction), c.expected) << c.name;
    }
}

TEST(CitationVerify, ChecksEveryCitationOfAnAnswer) {
    const std::string answer =
        "The Tenant pays monthly [1] and the Landlord repairs [2].\n"
        "<<<CITATIONS>>>\n" +
        line("1", lease_id, "shall pay the Rent on the first day") + "\n" +
        line("2", lease_id, "Landlord shall keep \u2026 the structure in repair") + "\n" +
        line("3", lease_id, "The Landlord shall pay the Rent") + "\n" + "4\t" + std::string(lease_id) +
        "\n<<<END CITATIONS>>>\n";
    const SplitAnswer split = split_citations(answer);
    EXPECT_EQ(split.text, "The Tenant pays monthly [1] and the Landlord repairs [2].");
    const Extraction extraction = text_extraction(lease_paragraphs);
    std::vector<CitationVerification> results;
    for (const CitationRef& citation : split.citations) {
        results.push_back(verify_citation_span(citation, extraction));
    }
    using enum CitationVerification;
    // Verdicts follow the order of the lines, and comparing the whole vector also shows that none
    // of the four was dropped.
    EXPECT_EQ(results, (std::vector{Verified, Verified, NotFound, NotFound}));
}

}  // namespace
}  // namespace domain::citations
