#include "domain/citations/protocol.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace domain::citations {
namespace {

constexpr std::string_view lease_id = "6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b";
const ids::Uuid lease = *ids::Uuid::parse_hyphenated(lease_id);
const ids::Uuid other = *ids::Uuid::parse_hyphenated("0a0b0c0d-1111-4222-8333-444455556666");

CitationRef cite(std::uint32_t number, std::optional<ids::Uuid> document = {}, std::optional<std::string> span = {}) {
    return CitationRef{number, "[" + std::to_string(number) + "]", document, std::move(span)};
}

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

Extraction text_extraction(std::vector<std::string> texts) {
    ExtractionOutcome::Text outcome;
    std::uint32_t index = 0;
    for (std::string& text : texts) {
        outcome.paragraphs.push_back(Paragraph{1, index++, std::nullopt, std::move(text)});
    }
    return Extraction{1, ExtractionOutcome{std::move(outcome)}, datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 0)};
}

const std::vector<std::string> lease_paragraphs = {
    "1.1 The Tenant shall pay the Rent on the first day of each month.",
    "1.2 The Landlord shall keep the structure in repair.",
};

TEST(CitationVerify, MatchesQuotesAgainstTheParagraphs) {
    const Extraction extraction = text_extraction(lease_paragraphs);
    struct Case {
        std::optional<std::string> span;
        CitationVerification expected;
    };
    using enum CitationVerification;
    for (const auto& [span, expected] : std::initializer_list<Case>{
             {"The Tenant shall pay the Rent", Verified},
             {"the  tenant, SHALL pay—the\u00a0rent!", Verified},
             {"The Ｔenant shall pay", Verified},  // compatibility forms
             {"The Tenant shall pay the Fee", NotFound},
             {"The Tenant must pay the Rent", NotFound},
             {"The Tenant shall pay \u2026 on the first day of each month", Verified},
             {"The Tenant shall pay ... on the first day of each month", Verified},
             {"The Tenant shall pay....... on the first day of each month", Verified},
             {"keep the structure \u2026 The Tenant shall pay", NotFound},  // reverse order
             {"each month. 1.2 The Landlord", Verified},                    // across paragraphs
             {"the first day of each month \u2026 the structure in repair", Verified},  // two paragraphs
             {"The Tenant shall pay \u2026 shall pay the Rent", NotFound},  // overlapping pieces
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

// Pieces of an elided quote must each mean something and stand together: words gathered from
// other sentences and joined by elisions make a sentence the document never says.
TEST(CitationVerify, SplicedPiecesDoNotVerify) {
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
    for (const auto& [span, expected] : std::initializer_list<Case>{
             {"The Tenant \u2026 shall not be liable for any loss", NotFound},      // two words
             {"Tenant ... not ... liable ... for any loss", NotFound},              // one word a piece
             {"the \u2026 the \u2026 the \u2026 the \u2026 the \u2026 the", NotFound},  // nothing on its own
             {"The Landlord shall \u2026 not be liable for", NotFound},            // 14 characters
             {"The Landlord shall not \u2026 liable for any loss", Verified},
             {"The Tenant may assign \u2026 shall not be liable for any loss", Verified},  // next paragraph
             // One paragraph holds both pieces however far apart; across paragraphs only a short gap.
             {"The Tenant shall insure \u2026 The Tenant shall repaint", Verified},
             {"The Tenant shall insure \u2026 in a clause of its own", NotFound},
             {"The Tenant shall repaint \u2026 the walls every five years", NotFound},
         }) {
        EXPECT_EQ(verify_citation_span(cite(1, lease, span), extraction), expected) << span;
    }
}

TEST(CitationVerify, OutcomeDecidesWhatCanBeFound) {
    const std::string quote = "shall keep the structure";
    const Extraction text = text_extraction(lease_paragraphs);
    const auto with = [&](ExtractionOutcome outcome) {
        Extraction extraction = text;
        extraction.outcome = std::move(outcome);
        return extraction;
    };
    const auto& paragraphs = std::get<ExtractionOutcome::Text>(text.outcome.value).paragraphs;
    struct Case {
        std::string_view name;
        Extraction extraction;
        CitationVerification expected;
    };
    using enum CitationVerification;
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
    EXPECT_EQ(results, (std::vector{Verified, Verified, NotFound, NotFound}));
}

}  // namespace
}  // namespace domain::citations
