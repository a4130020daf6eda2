/*
 * Feeds PDF bytes to read_pdf and checks both levels of its result. Bytes that cannot be opened as
 * a document give an error message and no value. An opened document gives a PdfText, which can
 * still lack text: a locked file sets needs_password and a broken page tree sets text_error, both
 * with the page count kept and the per-page lists empty. For a document read in full, the page
 * texts and the image flags run parallel, one entry a page. The fixtures build the input in
 * memory, and fx::written turns the pages into strings, with a blank line between blocks.
 */
#include "extraction/pdf.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "page_notation.h"
#include "support/pdf_fixtures.h"

namespace extraction {
namespace {

namespace fx = extraction::testing;

// Unwraps a read that should succeed. It uses EXPECT because an ASSERT cannot return from a
// function with a value, so after a failure the caller goes on with an empty PdfText. The streamed
// error is evaluated only when the check fails, so error() is not called on a good result.
PdfText read_ok(std::string_view bytes) {
    auto pdf = read_pdf(bytes);
    EXPECT_TRUE(pdf.has_value()) << pdf.error();
    return pdf ? *pdf : PdfText{};
}

TEST(ReadPdf, ContractPagesGiveLinesAndBlankLinesBetweenBlocks) {
    auto pdf = read_ok(fx::contract_pdf());
    EXPECT_EQ(pdf.page_count, 3u);
    EXPECT_FALSE(pdf.needs_password);
    EXPECT_FALSE(pdf.text_error.has_value());
    // ASSERT, since the checks below index the pages and must not run past a shorter list.
    ASSERT_EQ(fx::written(pdf.pages).size(), 3u);
    EXPECT_EQ(fx::written(pdf.pages)[0],
              "ACME LEASE — CONFIDENTIAL\n\n"
              "1. Definitions\n\n"
              "1.1 In this lease the Landlord means ACME Pty Ltd and the Tenant means\n"
              "the party named in the schedule, bound by its non-\n"
              "compete obligations.\n\n"
              "(a) the Premises;\n\n"
              "Page 1 of 3");
    // The line-end hyphen stays: joining "ad-" to "vance" is the paragraph splitter's work.
    EXPECT_EQ(fx::written(pdf.pages)[1],
              "ACME LEASE — CONFIDENTIAL\n\n"
              "2. Rent\n\n"
              "2.1 The Tenant shall pay the rent monthly in ad-\n"
              "vance, without deduction.\n\n"
              "Page 2 of 3");
    EXPECT_EQ(fx::written(pdf.pages)[2], "ACME LEASE — CONFIDENTIAL\n\n3. Termination\n\nPage 3 of 3");
    EXPECT_EQ(pdf.page_draws_image, (std::vector<bool>{false, false, false}));
}

TEST(ReadPdf, ImagePageIsFlaggedAndBlankPageIsNot) {
    auto pdf = read_ok(fx::image_and_blank_pdf());
    EXPECT_EQ(pdf.page_count, 2u);
    EXPECT_EQ(fx::written(pdf.pages), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(pdf.page_draws_image, (std::vector<bool>{true, false}));
}

// The depth limit is tested on both sides: an image under four forms is found, and one under five
// is not, without any error being raised. A form that draws itself has no image to find, so that
// case passes only if the search for one ends.
TEST(ReadPdf, ImagesAreFoundThroughFormsUpToFourLevelsDeep) {
    struct Case {
        const char* name;
        std::string bytes;
        bool image;
    };
    for (const auto& [name, bytes, image] : std::vector<Case>{
             {"image directly on the page", fx::nested_form_pdf(0), true},
             {"four forms deep", fx::nested_form_pdf(4), true},
             {"five forms deep", fx::nested_form_pdf(5), false},
             {"form drawing itself", fx::self_drawing_form_pdf(), false},
             {"resources inherited from the page tree", fx::inherited_image_pdf(), true},
         }) {
        // The cases share the same checks, so the trace is what tells which input failed.
        SCOPED_TRACE(name);
        auto pdf = read_ok(bytes);
        EXPECT_EQ(pdf.page_count, 1u);
        EXPECT_FALSE(pdf.text_error.has_value()) << *pdf.text_error;
        EXPECT_EQ(fx::written(pdf.pages), (std::vector<std::string>{""}));
        EXPECT_EQ(pdf.page_draws_image, (std::vector<bool>{image}));
    }
}

// The two files loop in opposite directions, one through a parent link and one through a child
// link. Either way the read itself succeeds and the loop is reported beside the count, so a caller
// has to look at text_error before it takes the empty pages for an empty document.
TEST(ReadPdf, CyclicPageTreesEndInATextErrorWithThePageCount) {
    for (const auto& bytes : {fx::cyclic_parent_pdf(), fx::cyclic_kids_pdf()}) {
        auto pdf = read_ok(bytes);
        EXPECT_EQ(pdf.page_count, 1u);
        ASSERT_TRUE(pdf.text_error.has_value());
        EXPECT_NE(pdf.text_error->find("cycle"), std::string::npos) << *pdf.text_error;
        EXPECT_TRUE(fx::written(pdf.pages).empty());
        EXPECT_TRUE(pdf.page_draws_image.empty());
    }
}

TEST(ReadPdf, OwnerPasswordOnlyFileIsRead) {
    auto bytes = fx::owner_password_pdf();
    // Stops here if the fixture gave no bytes, so that a failed setup is not reported as a failed
    // read.
    ASSERT_FALSE(bytes.empty());
    auto pdf = read_ok(bytes);
    EXPECT_FALSE(pdf.needs_password);
    EXPECT_EQ(pdf.page_count, 1u);
    EXPECT_EQ(fx::written(pdf.pages), (std::vector<std::string>{"Sealed lease terms"}));
}

// A locked file is a successful read, not an error: the count is known without the password, while
// the text and the image flags stay empty.
TEST(ReadPdf, UserPasswordFileNeedsPasswordAndKeepsItsPageCount) {
    auto bytes = fx::user_password_pdf();
    ASSERT_FALSE(bytes.empty());
    auto pdf = read_ok(bytes);
    EXPECT_TRUE(pdf.needs_password);
    EXPECT_EQ(pdf.page_count, 1u);
    EXPECT_TRUE(fx::written(pdf.pages).empty());
    EXPECT_TRUE(pdf.page_draws_image.empty());
}

TEST(ReadPdf, BytesThatAreNoPdfGiveTheReadersMessage) {
    for (std::string_view bytes : {std::string_view{}, std::string_view{"not a pdf at all, just words"},
                                   std::string_view{"%PDF-1.7\n\x01\x02\x03\xff\xfe garbage"}}) {
        auto pdf = read_pdf(bytes);
        // ASSERT, because error() below may be called only when there is no value.
        ASSERT_FALSE(pdf.has_value()) << bytes;
        EXPECT_FALSE(pdf.error().empty());
    }
}

// Where a cut falls decides whether the file can still be repaired, so the test fixes no outcome
// for a length. It holds the reader to rules true of either one: an error has a message, the count
// does not exceed the three pages of the whole file, and pages read without a text error match the
// count in both lists.
TEST(ReadPdf, TruncatedFileGivesAnErrorOrConsistentPages) {
    auto whole = fx::contract_pdf();
    for (std::size_t keep : {whole.size() / 4, whole.size() / 2, whole.size() - 40}) {
        SCOPED_TRACE(keep);
        auto pdf = read_pdf(std::string_view(whole).substr(0, keep));
        if (!pdf) {
            EXPECT_FALSE(pdf.error().empty());
            continue;
        }
        EXPECT_LE(pdf->page_count, 3u);
        if (!pdf->text_error) {
            EXPECT_EQ(fx::written(pdf->pages).size(), pdf->page_count);
            EXPECT_EQ(pdf->page_draws_image.size(), pdf->page_count);
        }
    }
}

// A damaged file that MuPDF rebuilt without finding a page read as text of 0 pages.
TEST(ReadPdf, ADamagedFileWithoutAPageIsAnError) {
    const std::string whole =
        fx::hand_built_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"});
    // Both cuts come before the page object, so no repair can find a page. The first ends ahead of
    // object 2. The second ends inside the catalog's dictionary, because the first "/Pages" in the
    // file is the catalog's own entry.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"cut before the page tree", whole.substr(0, whole.find("2 0 obj"))},
             {"cut in the catalog", whole.substr(0, whole.find("/Pages"))},
         }) {
        SCOPED_TRACE(name);
        auto pdf = read_pdf(bytes);
        ASSERT_FALSE(pdf.has_value()) << pdf->page_count;
        EXPECT_FALSE(pdf.error().empty());
    }
    // Rebuilt, but its page is there: it reads as before.
    std::string broken_xref = whole;
    // The 10 is the length of "startxref\n", so xref stands on the first digit of the offset. The
    // replacement runs up to the next newline and leaves the objects themselves whole.
    const std::size_t xref = broken_xref.find("startxref\n") + 10;
    broken_xref.replace(xref, broken_xref.find('\n', xref) - xref, "999999");
    auto repaired = read_ok(broken_xref);
    EXPECT_EQ(repaired.page_count, 1u);
    EXPECT_FALSE(repaired.text_error.has_value());
    // An intact file without pages is no damage.
    auto empty =
        read_ok(fx::hand_built_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
    EXPECT_EQ(empty.page_count, 0u);
}

// A /Count of 2,147,483,647 over two pages was taken as the page count.
TEST(ReadPdf, ThePageCountIsThePagesFoundNotTheClaimedCount) {
    // One claim is the largest 32-bit signed integer, which would be ruinous as an allocation size
    // or a loop bound. The other is a believable 5, so a mere cap on large counts would not pass.
    for (std::string_view count : {"2147483647", "5"}) {
        SCOPED_TRACE(count);
        auto pdf = read_ok(fx::hand_built_pdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count " + std::string(count) + " >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
        }));
        EXPECT_EQ(pdf.page_count, 2u);
        EXPECT_FALSE(pdf.text_error.has_value()) << *pdf.text_error;
        EXPECT_EQ(fx::written(pdf.pages), (std::vector<std::string>{"", ""}));
    }
}

// A ligature a simple font's encoding names "f_i" came out as its first letter alone, so
// "benefits" read "benefts" and a search for the word failed.
TEST(ReadPdf, LigaturesNamedWithUnderscoresReadAsTheirLetters) {
    // A number in /Differences sets the code of the name after it, and the following names count
    // up from there: 1, 2 and 3 are f_i, f_l and f_f_i, while 30 and 31 are f_f and f_f_l.
    const std::string encoding =
        "/Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding "
        "/Differences [1 /f_i /f_l /f_f_i 30 /f_f /f_f_l] >>";
    // The escapes are octal, so \036 is code 30 and \037 is code 31. For example "o\003ce" is o,
    // f_f_i, ce and must read "office". The closing "fix" uses plain letters, to show that
    // ordinary codes still read as before.
    const std::string text = "BT /F1 12 Tf 72 700 Td (bene\\001ts \\002ow o\\003ce o\\036er ba\\037e fix) Tj ET";
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // The dictionary is left open on purpose: each case adds its own /Resources and the closing
    // brackets. Objects are numbered by their place in the list, so the content stream must stay
    // fourth and the font fifth.
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R ";
    struct Case {
        std::string name;
        std::vector<std::string> objects;
    };
    const std::vector<Case> cases{
        {"a Type 1 font of the page",
         {catalog, pages, page + "/Resources << /Font << /F1 5 0 R >> >> >>", fx::stream_object("", text),
          "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman " + encoding + " >>"}},
        {"a TrueType font of the page",
         {catalog, pages, page + "/Resources << /Font << /F1 5 0 R >> >> >>", fx::stream_object("", text),
          "<< /Type /Font /Subtype /TrueType /BaseFont /Georgia " + encoding + " >>"}},
        {"a font of a form the page draws",
         {catalog, pages, page + "/Resources << /XObject << /X1 6 0 R >> >> >>", fx::stream_object("", "/X1 Do"),
          "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman " + encoding + " >>",
          fx::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >>",
                            text)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pdf = read_ok(fx::hand_built_pdf(c.objects));
        ASSERT_EQ(fx::written(pdf.pages).size(), 1u);
        EXPECT_EQ(fx::written(pdf.pages)[0], "benefits flow office offer baffle fix");
    }
}

TEST(ReadPdf, ConcurrentReadsAgree) {
    auto bytes = fx::contract_pdf();
    auto expected = fx::written(read_ok(bytes).pages);
    // Sized before the threads start, so the references they hold stay valid. Each thread writes
    // only its own element and needs no lock. A failed read leaves its element empty, which the
    // comparison after the joins then reports.
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&bytes, &result] {
            if (auto pdf = read_pdf(bytes)) result = fx::written(pdf->pages);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace extraction
