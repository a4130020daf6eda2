/*
 * Checks which pictures read_page_images returns from a PDF, in what order, and under which page
 * numbers. Small PDFs are assembled object by object, so a test controls the filter, stream
 * length, nesting and inheritance that decide whether a page yields a picture. The helpers write
 * object references as plain numbers, so an object's place in the list has to match the number
 * others use for it. Results are reduced to page numbers and bytes before comparison, and a page
 * without a suitable JPEG is expected to be missing from them, not to cause an error.
 */
#include "extraction/page_images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "extraction/extract.h"

#include "pdf_fixtures.h"
#include "pdf_scans.h"

namespace extraction {
namespace {

using extraction::testing::hand_built_pdf;
using extraction::testing::stream_object;

// The page numbers read, and each page's bytes.
struct Found {
    // Runs parallel to data: entry i of both comes from the same returned image. Numbers count
    // from 1.
    std::vector<std::uint32_t> pages;
    std::vector<std::string> data;
};

// Reads up to max_pages pages and checks every returned media type on the way. A failed read is
// recorded as a test failure and gives an empty result, so a case that expects no pictures cannot
// pass on an error.
[[nodiscard]] Found found(const std::string& pdf, std::uint32_t max_pages = max_picture_pages) {
    auto images = read_page_images(pdf, max_pages);
    EXPECT_TRUE(images.has_value()) << (images ? "" : images.error());
    Found out;
    // EXPECT_TRUE lets the function run on, so this return keeps the loop from dereferencing an
    // error.
    if (!images) return out;
    for (const auto& image : *images) {
        EXPECT_EQ(image.media_type, "image/jpeg");
        out.pages.push_back(image.page_number);
        out.data.push_back(image.data);
    }
    return out;
}

// A picture object holding data exactly as given, which need not be decodable. Every picture
// declares 1 by 1 pixels, so two of them with the same filter differ only in their streams.
[[nodiscard]] std::string image(std::string_view filter, std::string_view data) {
    return stream_object(
        fmt::format("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                    "/Filter {}",
                    filter),
        data);
}

// One page (object 3) whose resources are `resources`; its content is object 4 and the
// extra objects follow from 5.
[[nodiscard]] std::string one_page(std::string_view resources, const std::vector<std::string>& extra) {
    // Object numbers follow list position, starting at 1. The content "q Q" invokes no XObject, so
    // the pictures in these cases can be found only through the page's resources.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources {} /Contents 4 0 R >>", resources),
        stream_object("", "q Q"),
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    return hand_built_pdf(objects);
}

// A page drawing a form that draws a form … `levels` forms deep, the innermost drawing a JPEG.
[[nodiscard]] std::string nested_jpeg_pdf(int levels) {
    std::vector<std::string> forms;
    // Form number level is object 4 + level and points at the next object. With levels = 4 the
    // forms are objects 5 to 8, and the last one's target, 9, is the JPEG appended after the loop.
    for (int level = 1; level <= levels; ++level) {
        const int target = 5 + level;  // the next form, or the picture after the last one
        forms.push_back(stream_object(
            fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X {} 0 R >> >>",
                        target),
            "/X Do"));
    }
    forms.push_back(image("/DCTDecode", "deep jpeg"));
    return one_page("<< /XObject << /F 5 0 R >> >>", forms);
}

TEST(ReadPageImages, AScanGivesEachPagesJpegAsStored) {
    const std::vector<std::string> jpegs = {
        extraction::testing::text_jpeg({"LEASE AGREEMENT", "1. The landlord lets the premises."}),
        extraction::testing::text_jpeg({"2. The rent is payable monthly."}),
    };
    const std::string scan = extraction::testing::jpeg_pages_pdf(jpegs);
    const auto got = found(scan);
    EXPECT_EQ(got.pages, (std::vector<std::uint32_t>{1, 2}));
    // Equality with the input bytes shows that the JPEGs are passed through, not decoded and
    // encoded again.
    EXPECT_EQ(got.data, jpegs);
    // What the text extraction makes of it: a scan.
    const auto extracted = extract_document_text(scan, domain::DocumentKind::Pdf);
    EXPECT_TRUE(std::holds_alternative<domain::ExtractionOutcome::NoTextLayer>(extracted.outcome.value));
    EXPECT_EQ(extracted.page_count, 2U);
}

TEST(ReadPageImages, OnlyTheFirstPagesAreRead) {
    // All 45 pictures are alike, so only the page numbers can show which pages were kept.
    const std::vector<std::string> jpegs(45, extraction::testing::text_jpeg({"page"}));
    const auto got = found(extraction::testing::jpeg_pages_pdf(jpegs));
    ASSERT_EQ(got.pages.size(), 40U);
    EXPECT_EQ(got.pages.front(), 1U);
    EXPECT_EQ(got.pages.back(), 40U);
    EXPECT_EQ(found(extraction::testing::jpeg_pages_pdf(jpegs), 3).pages, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(ReadPageImages, OnlyThePagesNamedAreReadInTheirOrder) {
    std::vector<std::string> jpegs;
    for (int page = 1; page <= 5; ++page)
        jpegs.push_back(extraction::testing::text_jpeg({"page " + std::to_string(page)}));
    // Out of order on purpose, with 0 and 9 outside the five pages. Those two are skipped without
    // failing the read.
    const std::vector<std::uint32_t> wanted = {5, 2, 0, 9, 3};
    auto images = read_page_images(extraction::testing::jpeg_pages_pdf(jpegs), std::span<const std::uint32_t>(wanted));
    ASSERT_TRUE(images) << images.error();
    std::vector<std::uint32_t> pages;
    for (const auto& image : *images) {
        pages.push_back(image.page_number);
        // Each page's JPEG shows its own number, so matching bytes prove that the picture belongs
        // to the page reported.
        EXPECT_EQ(image.data, jpegs[image.page_number - 1]);
    }
    EXPECT_EQ(pages, (std::vector<std::uint32_t>{5, 2, 3}));  // none before the first, none past the last
}

TEST(ReadPageImages, EachPageOffersItsLargestPictureOnlyWhenItIsAJpeg) {
    // The space after \xd8 ends the hex escape; without it the letter a would be taken as another
    // hex digit.
    const std::string jpeg = "\xff\xd8 a small jpeg \xff\xd9";
    struct Case {
        const char* name;
        std::string pdf;
        std::vector<std::string> data;  // empty: the page is left out
    };
    // Size here means stream length: 28 bytes against 5 in the two "larger" cases, with the JPEG
    // listed first in one and second in the other. When the larger picture is no JPEG the page is
    // dropped, with no fallback to the smaller one. In a filter array the last entry decides,
    // since filters are undone in order and DCTDecode must be what remains. The last two cases fix
    // the nesting limit: four forms deep is found, five is not.
    const std::vector<Case> cases = {
        {"a lone jpeg", one_page("<< /XObject << /Im 5 0 R >> >>", {image("/DCTDecode", jpeg)}), {jpeg}},
        {"a larger flate picture beside a small jpeg",
         one_page("<< /XObject << /A 5 0 R /B 6 0 R >> >>",
                  {image("/DCTDecode", "small"), image("/FlateDecode", "a much larger picture stream")}),
         {}},
        {"a larger jbig2 picture",
         one_page("<< /XObject << /A 5 0 R /B 6 0 R >> >>",
                  {image("/JBIG2Decode", "a much larger picture stream"), image("/DCTDecode", "small")}),
         {}},
        {"a tie goes to the later picture",
         one_page("<< /XObject << /A 5 0 R /B 6 0 R >> >>",
                  {image("/DCTDecode", "first"), image("/DCTDecode", "later")}),
         {"later"}},
        {"a deflated jpeg is given inflated",
         one_page("<< /XObject << /Im 5 0 R >> >>",
                  {image("[/FlateDecode /DCTDecode]", extraction::testing::deflate_bytes(jpeg))}),
         {jpeg}},
        {"a filter array ending in another filter",
         one_page("<< /XObject << /Im 5 0 R >> >>", {image("[/DCTDecode /FlateDecode]", "x")}),
         {}},
        {"an empty filter array", one_page("<< /XObject << /Im 5 0 R >> >>", {image("[]", "x")}), {}},
        {"a picture without a filter",
         one_page("<< /XObject << /Im 5 0 R >> >>",
                  {stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 8",
                                 "\x80")}),
         {}},
        {"no pictures at all", one_page("<< >>", {}), {}},
        {"a jpeg inside four forms", nested_jpeg_pdf(4), {"deep jpeg"}},
        {"a jpeg inside five forms", nested_jpeg_pdf(5), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found(c.pdf).data, c.data);
    }
}

// Page 3 is object 9, under the inner node 8, whose resources are object 7. Page 2 names picture 6
// twice but yields it once. Page 1 yields nothing yet still counts, so the results are numbered 2
// and 3, not 1 and 2.
TEST(ReadPageImages, PagesAreNumberedByPositionAndShareAPicture) {
    // Page 1 draws nothing; pages 2 and 3 draw the same picture, page 3 through the resources
    // it inherits from the page tree.
    const std::string pdf = hand_built_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 8 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im 6 0 R /Again 6 0 R >> >> "
        "/Contents 5 0 R >>",
        stream_object("", "q Q"),
        image("/DCTDecode", "shared"),
        "<< /XObject << /Im 6 0 R >> >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [9 0 R] /Count 1 /Resources 7 0 R >>",
        "<< /Type /Page /Parent 8 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
    });
    const auto got = found(pdf);
    EXPECT_EQ(got.pages, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(got.data, (std::vector<std::string>{"shared", "shared"}));
}

TEST(ReadPageImages, AFileThatIsNoPdfFailsWithTheReadersMessage) {
    auto images = read_page_images("this is not a PDF at all");
    ASSERT_FALSE(images.has_value());
    EXPECT_FALSE(images.error().empty());
}

// Opened the one way every reader opens a PDF: a user password stops it as it stops the text.
TEST(ReadPageImages, AFileLockedByAUserPasswordFailsAndAnOwnerPasswordDoesNot) {
    const auto locked = read_page_images(testing::user_password_pdf());
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error(), "the file is password-protected");
    // An owner password alone restricts permissions and does not stop the file from being opened,
    // so this read succeeds with an empty list.
    const auto open = read_page_images(testing::owner_password_pdf());
    ASSERT_TRUE(open.has_value()) << open.error();
    EXPECT_TRUE(open->empty());  // its one page draws no picture
}

}  // namespace
}  // namespace extraction
