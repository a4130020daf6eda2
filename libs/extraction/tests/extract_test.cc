/*
 * Checks extract_document_text, the entry point for both document kinds, by the outcome it
 * returns: text, no text layer, or a failure with a reason. Size is tested first, since that rule
 * applies before the kind matters, then unreadable input, then the outcomes for generated PDFs.
 * The page count is checked along with most outcomes, as it is reported separately from them.
 */
#include "extraction/extract.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "support/pdf_fixtures.h"

namespace extraction {
namespace {

using domain::DocumentKind;
using domain::ExtractionOutcome;

// Gives a placeholder instead of failing when the outcome is something else, so it can be used in
// comparisons and in the message of any assertion.
[[nodiscard]] std::string reason_of(const ExtractedText& extracted) {
    const auto* failed = std::get_if<ExtractionOutcome::Failed>(&extracted.outcome.value);
    return failed != nullptr ? failed->reason : std::string("<not failed>");
}

TEST(TooLargeMessage, RoundsUpToWholeMebibytes) {
    struct Case {
        std::size_t bytes;
        std::string_view message;
    };
    // One byte over 64 MiB already reads as 65, so the message never claims that a file of 64 MB
    // exceeds a limit of 64 MB. Exactly 65 MiB stays 65, and a further byte makes it 66.
    for (auto [bytes, message] : std::initializer_list<Case>{
             {67108865, "too large to process (65 MB); the limit is 64 MB"},
             {67108864 + 1048576, "too large to process (65 MB); the limit is 64 MB"},
             {67108864 + 1048577, "too large to process (66 MB); the limit is 64 MB"},
         }) {
        EXPECT_EQ(too_large_to_process_message(bytes), message) << bytes;
    }
}

// The size rule comes before any reading, for both kinds; a file of exactly the limit is read.
TEST(ExtractDocumentText, SizeLimitIsInclusive) {
    // Neither text is a real PDF or .docx, so both sizes fail. Only the reason tells whether the
    // size rule or the reader turned the file down.
    const std::string at_limit(max_extract_bytes, 'x');
    const std::string over_limit(max_extract_bytes + 1, 'x');
    for (DocumentKind kind : {DocumentKind::Pdf, DocumentKind::Docx}) {
        const auto over = extract_document_text(over_limit, kind);
        EXPECT_EQ(reason_of(over), "too large to process (65 MB); the limit is 64 MB");
        EXPECT_EQ(over.page_count, 0U);
        const auto at = extract_document_text(at_limit, kind);
        EXPECT_NE(reason_of(at), "too large to process (64 MB); the limit is 64 MB");
        EXPECT_FALSE(reason_of(at).starts_with("too large")) << reason_of(at);
    }
}

TEST(ExtractDocumentText, UnreadableFilesFailWithPageCountZero) {
    const auto pdf = extract_document_text("not a pdf at all", DocumentKind::Pdf);
    EXPECT_TRUE(reason_of(pdf).starts_with("this PDF could not be read: ")) << reason_of(pdf);
    EXPECT_EQ(pdf.page_count, 0U);

    const auto docx = extract_document_text("not a zip package", DocumentKind::Docx);
    EXPECT_NE(reason_of(docx), "<not failed>");
    EXPECT_EQ(docx.page_count, 0U);
}

TEST(ExtractDocumentText, PdfOutcomes) {
    const auto contract = extract_document_text(testing::contract_pdf(), DocumentKind::Pdf);
    EXPECT_EQ(contract.page_count, 3U);
    const auto* text = std::get_if<ExtractionOutcome::Text>(&contract.outcome.value);
    ASSERT_NE(text, nullptr) << reason_of(contract);
    EXPECT_EQ(text->running_header, std::string(testing::contract_header));
    EXPECT_EQ(text->running_footer, "Page 1 of 3");
    ASSERT_FALSE(text->paragraphs.empty());
    // The running header must be lifted out of the paragraphs, not just copied, and the indexes
    // must have no gaps.
    for (std::size_t i = 0; i < text->paragraphs.size(); ++i) {
        EXPECT_EQ(text->paragraphs[i].index, i);
        EXPECT_NE(text->paragraphs[i].text, testing::contract_header);
    }

    // A page that only paints a picture makes the file a scan; blank pages alone do not.
    const auto scan = extract_document_text(testing::image_and_blank_pdf(), DocumentKind::Pdf);
    EXPECT_TRUE(std::holds_alternative<ExtractionOutcome::NoTextLayer>(scan.outcome.value)) << reason_of(scan);
    EXPECT_EQ(scan.page_count, 2U);
    const auto blank = extract_document_text(testing::cairo_pdf({{}, {}}), DocumentKind::Pdf);
    // Equal to a default Text: no paragraphs, no header and no footer, yet both pages are counted.
    EXPECT_EQ(blank.outcome, (ExtractionOutcome{ExtractionOutcome::Text{}}));
    EXPECT_EQ(blank.page_count, 2U);
    // Text on any page makes it a text layer, also beside a page that only paints a picture.
    testing::PdfPage picture;
    picture.image = true;
    const auto mixed =
        extract_document_text(testing::cairo_pdf({picture, {{{72, 100, "1. Definitions"}}}}), DocumentKind::Pdf);
    const auto* mixed_text = std::get_if<ExtractionOutcome::Text>(&mixed.outcome.value);
    ASSERT_NE(mixed_text, nullptr) << reason_of(mixed);
    ASSERT_EQ(mixed_text->paragraphs.size(), 1U);
    // Pages count from 1 here, and the page with only a picture still takes up a number.
    EXPECT_EQ(mixed_text->paragraphs[0].page, 2U);

    const auto sealed = extract_document_text(testing::user_password_pdf(), DocumentKind::Pdf);
    EXPECT_EQ(reason_of(sealed), "this PDF is password-protected; Quillmere cannot read its text");
    // An owner password restricts what may be done with a file but is not needed to open it, so
    // the text is read.
    const auto owner_only = extract_document_text(testing::owner_password_pdf(), DocumentKind::Pdf);
    EXPECT_TRUE(std::holds_alternative<ExtractionOutcome::Text>(owner_only.outcome.value)) << reason_of(owner_only);
}

}  // namespace
}  // namespace extraction
