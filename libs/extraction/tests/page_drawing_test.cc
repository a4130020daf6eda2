#include "extraction/page_drawing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pdf_fixtures.h"
#include "pdf_hostile.h"

namespace extraction {
namespace {

// The width and height a PNG's header gives.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << png.substr(0, 8);
    const auto word = [&](std::size_t at) {
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < 4; ++i) n = (n << 8U) | static_cast<unsigned char>(png.at(at + i));
        return n;
    };
    return {word(16), word(20)};
}

TEST(PdfPages, GivesEachPagesSizeAndDrawsAPageAtTheWidthAskedFor) {
    auto pages = PdfPages::open(testing::cairo_pdf({{{{72, 72, "1. Parties", 12}}}, {{{72, 72, "2. Rent", 12}}}}));
    ASSERT_TRUE(pages.has_value()) << pages.error();
    // A4 in points.
    ASSERT_EQ((*pages)->sizes().size(), 2U);
    for (const auto& size : (*pages)->sizes()) {
        EXPECT_NEAR(size.width, 595.3, 0.5);
        EXPECT_NEAR(size.height, 841.9, 0.5);
    }
    auto first = (*pages)->draw_png(0, 600);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(png_size(*first).first, 600U);
    EXPECT_NEAR(png_size(*first).second, 849, 1);  // the page's shape, to the pixel
    // Too wide a request is drawn at the widest that holds no more than the pixels allowed.
    auto second = (*pages)->draw_png(1, 100'000);
    ASSERT_TRUE(second.has_value()) << second.error();
    const auto [wide, tall] = png_size(*second);
    EXPECT_LE(wide, max_drawn_width);
    EXPECT_GT(wide, max_drawn_width * 9 / 10);
    EXPECT_LE(std::uint64_t{wide} * tall, max_drawn_pixels + tall);
    // The pages differ, and so do their pictures; the same page at the same width is the same.
    auto again = (*pages)->draw_png(0, 600);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);
    EXPECT_NE(*(*pages)->draw_png(1, 600), *first);

    EXPECT_EQ((*pages)->draw_png(2, 600), std::unexpected(std::string("the PDF has no such page")));
}

// The bytes in a file of their own that no path names, open for reading and writing.
[[nodiscard]] int file_holding(const std::string& bytes) {
    const int fd = ::memfd_create("pdf", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
}

TEST(PdfPages, AnOpenFileIsReadAsThePagesNeedItAndDrawsAsItsBytesWould) {
    const std::string bytes = testing::cairo_pdf({{{{72, 72, "1. Parties", 12}}}, {{{72, 72, "2. Rent", 12}}}});
    auto held = PdfPages::open(bytes);
    ASSERT_TRUE(held.has_value()) << held.error();
    auto read = PdfPages::open_file(file_holding(bytes), bytes.size());
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ((*read)->held_bytes(), 0U);
    EXPECT_EQ((*read)->sizes(), (*held)->sizes());
    for (std::uint32_t page : {1U, 0U}) {
        auto drawn = (*read)->draw_png(page, 600);
        ASSERT_TRUE(drawn.has_value()) << drawn.error();
        EXPECT_EQ(*drawn, *(*held)->draw_png(page, 600)) << "page " << page;
        EXPECT_TRUE((*read)->words(page).has_value());
    }

    // Cut short once open, the file gives no more than what is left of it: the page's text is
    // gone (MuPDF draws a stream cut short as far as it goes), and nothing reads past its end.
    const int fd = file_holding(bytes);
    const int kept = ::dup(fd);
    auto cut = PdfPages::open_file(fd, bytes.size());
    ASSERT_TRUE(cut.has_value()) << cut.error();
    ASSERT_EQ(::ftruncate(kept, 0), 0);
    const auto words = (*cut)->words(1);
    EXPECT_TRUE(!words.has_value() || words->empty());
    EXPECT_NE((*cut)->draw_png(1, 600), (*held)->draw_png(1, 600));
    cut->reset();
    ::close(kept);

    // What is no PDF is refused, and its descriptor closed all the same.
    const int other = file_holding("not a pdf at all");
    EXPECT_FALSE(PdfPages::open_file(other, 16).has_value());
    EXPECT_EQ(::fcntl(other, F_GETFD), -1);
}

TEST(PdfPages, GivesAPagesWordsWithTheirPlacesOnThePage) {
    // A4: 595.3 x 841.9 points. Words split at spaces and line ends, a line-end hyphen kept.
    auto pages = PdfPages::open(testing::cairo_pdf({
        {{{72, 100, "1. The Tenant pays", 12},
          {300, 100, "rent", 12},
          {72, 400, "monthly, by stand-", 12},
          {72, 415, "ing order.", 12}}},
        {{{72, 72, "Second page", 12}}},
    }));
    ASSERT_TRUE(pages.has_value()) << pages.error();
    auto words = (*pages)->words(0);
    ASSERT_TRUE(words.has_value()) << words.error();
    std::vector<std::string> texts;
    for (const auto& w : *words) texts.push_back(w.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"1.", "The", "Tenant", "pays", "rent", "monthly,", "by", "stand-", "ing",
                                               "order."}));
    const auto at = [&](std::size_t i) { return (*words)[i]; };
    // "1." starts at 72 pt of 595.3, its baseline at 100 of 841.9: the box holds the glyphs above it.
    EXPECT_NEAR(at(0).left, 10000 * 72 / 595.3, 15);
    EXPECT_LT(at(0).top, 10000 * 100 / 841.9);
    EXPECT_GT(at(0).bottom, 10000 * 97 / 841.9);
    EXPECT_LT(at(0).bottom, 10000 * 104 / 841.9);
    EXPECT_NEAR(at(4).left, 10000 * 300 / 595.3, 15);
    for (std::size_t i = 0; i < words->size(); ++i) {
        EXPECT_LT(at(i).left, at(i).right) << at(i).text;
        EXPECT_LT(at(i).top, at(i).bottom) << at(i).text;
        if (i > 0 && at(i).top == at(i - 1).top) {
            EXPECT_GT(at(i).left, at(i - 1).right) << at(i).text;
        }
    }
    EXPECT_GT(at(8).top, at(7).bottom);
    auto second = (*pages)->words(1);
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_EQ(second->size(), 2U);
    EXPECT_EQ((*second)[1].text, "page");
    EXPECT_EQ((*pages)->words(2), std::unexpected(std::string("the PDF has no such page")));
}

TEST(PdfPages, RefusesWhatIsNoPdfAndStopsADrawingThatSpendsTooMuch) {
    EXPECT_FALSE(PdfPages::open("not a pdf at all").has_value());

    // A page of 8^6 letters through nested forms takes far longer than a second to draw.
    auto slow =
        PdfPages::open(testing::nested_forms_pdf(6, 8, true), ExtractionLimits{.time = std::chrono::seconds(1)});
    ASSERT_TRUE(slow.has_value()) << slow.error();
    const auto drawn = (*slow)->draw_png(0, 400);
    EXPECT_EQ(drawn, std::unexpected(stop_reason(Stop::Time, ExtractionLimits{.time = std::chrono::seconds(1)})));

    // The widest picture needs more memory than 16 MB.
    const ExtractionLimits small{.memory_bytes = std::size_t{16} << 20U};
    auto tight = PdfPages::open(testing::cairo_pdf({{{{72, 72, "1. Parties", 12}}}}), small);
    ASSERT_TRUE(tight.has_value()) << tight.error();
    EXPECT_EQ((*tight)->draw_png(0, max_drawn_width), std::unexpected(stop_reason(Stop::Memory, small)));

    // A drawing that spent its budget fails only itself: the next one gets the whole budget.
    auto narrow = (*tight)->draw_png(0, 400);
    ASSERT_TRUE(narrow.has_value()) << narrow.error();
    EXPECT_EQ(png_size(*narrow).first, 400U);
    EXPECT_TRUE((*tight)->words(0).has_value());

    // Reading a page's words is held to the time limit too.
    auto slow_words =
        PdfPages::open(testing::nested_forms_pdf(6, 8, true), ExtractionLimits{.time = std::chrono::seconds(1)});
    ASSERT_TRUE(slow_words.has_value()) << slow_words.error();
    EXPECT_EQ((*slow_words)->words(0),
              std::unexpected(stop_reason(Stop::Time, ExtractionLimits{.time = std::chrono::seconds(1)})));
}

}  // namespace
}  // namespace extraction
