/*
 * Checks the cache that keeps opened documents and drawn page pictures for the page view. Pictures
 * are held under a byte limit, with those used longest ago let go first, and are found by document
 * version, page and size. Documents are opened through a callback the caller passes, which lets
 * the tests count openings: requests at the same time share one, a failure is tried again, and a
 * changed version opens anew and takes the old version's pictures with it.
 */
#include "desktop/page_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf_fixtures.h"

namespace qlmr::desktop {
namespace {

// Two versions of one document made here differ only in their size, which is how a test stands for
// a changed file.
Version version_of(std::string_view id, std::uint64_t size = 100) {
    return Version{*ids::Uuid::parse_hyphenated(id), size, 7, 1};
}

constexpr std::string_view lease = "3f1c2b9a-0d4e-4c5b-9a8f-1e2d3c4b5a69";
constexpr std::string_view deed = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";

PageCache::Opened opened_pdf() {
    auto pages = extraction::PdfPages::open(extraction::testing::cairo_pdf({{{{72, 72, "1. Parties", 12}}}}));
    if (!pages) return std::unexpected(webshell::FileRefusal{422, pages.error()});
    auto pdf = std::make_shared<OpenPdf>();
    pdf->pages = std::move(*pages);
    return pdf;
}

TEST(PageCache, KeepsThePicturesDrawnLastWithinItsBytes) {
    PageCache cache;
    const std::size_t mib = std::size_t{1} << 20U;
    const Version v = version_of(lease);
    for (std::uint32_t page = 1; page <= 100; ++page) {
        // Each picture is one MiB filled with its own page number, so a mixed-up entry would show
        // in the comparison below.
        cache.keep_picture(v, page, 640, std::string(mib, static_cast<char>(page)));
        // The first page is looked at again and again, so it stays among the newest.
        if (page % 10 == 0) {
            ASSERT_TRUE(cache.picture(v, 1, 640).has_value()) << page;
        }
    }
    EXPECT_LE(cache.picture_bytes(), PageCache::max_picture_bytes);
    // Letting go stops as soon as the new picture fits. With pictures of one MiB the cache
    // therefore ends less than or exactly one picture below its limit, not half empty.
    EXPECT_GE(cache.picture_bytes(), PageCache::max_picture_bytes - mib);
    EXPECT_EQ(cache.picture(v, 100, 640), std::string(mib, static_cast<char>(100)));
    EXPECT_TRUE(cache.picture(v, 1, 640).has_value());
    EXPECT_FALSE(cache.picture(v, 2, 640).has_value());
    // The size asked for is part of the key: page 100 was kept at 640, so 1280 finds nothing.
    EXPECT_FALSE(cache.picture(v, 100, 1280).has_value());
    // A picture larger than the whole bound is not kept, and pushes nothing out.
    const std::size_t before = cache.picture_bytes();
    cache.keep_picture(v, 101, 640, std::string(PageCache::max_picture_bytes + 1, 'x'));
    EXPECT_FALSE(cache.picture(v, 101, 640).has_value());
    EXPECT_EQ(cache.picture_bytes(), before);
}

TEST(PageCache, OpensADocumentOnceForTheRequestsThatAskAtTheSameTime) {
    PageCache cache;
    constexpr int requests = 8;
    std::atomic<int> opens = 0;
    std::latch all_asking(requests);
    std::vector<std::shared_ptr<OpenPdf>> got(requests);
    std::vector<std::thread> threads;
    for (int i = 0; i < requests; ++i) {
        threads.emplace_back([&, i] {
            // Counted down before asking, not inside the callback. Only one thread runs the
            // callback, so a count there would never reach zero and the opening would wait for
            // ever.
            all_asking.count_down();
            auto pdf = cache.document(version_of(lease), [&] {
                ++opens;
                // Every request has asked before the one opening ends.
                all_asking.wait();
                return opened_pdf();
            });
            // Each thread writes its own element, so no lock is needed, and the joins below make
            // the results visible. A failed request leaves null, which the check after the joins
            // catches.
            if (pdf) got[static_cast<std::size_t>(i)] = *pdf;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(opens.load(), 1);
    for (const auto& pdf : got) {
        ASSERT_NE(pdf, nullptr);
        EXPECT_EQ(pdf, got.front());
    }
}

TEST(PageCache, TriesAFailedOpeningAgainAndLetsAChangedFilesPicturesGo) {
    PageCache cache;
    int opens = 0;
    const auto refused = [&]() -> PageCache::Opened {
        ++opens;
        return std::unexpected(webshell::FileRefusal{404, "the file is no longer in the folder"});
    };
    EXPECT_EQ(cache.document(version_of(lease), refused).error().status, 404);
    EXPECT_EQ(cache.document(version_of(lease), refused).error().status, 404);
    // Both calls ran the callback, so a refusal is handed to the caller but not kept.
    EXPECT_EQ(opens, 2);

    const auto open = [&] {
        ++opens;
        return opened_pdf();
    };
    ASSERT_TRUE(cache.document(version_of(lease), open).has_value());
    ASSERT_TRUE(cache.document(version_of(deed), open).has_value());
    ASSERT_TRUE(cache.document(version_of(lease), open).has_value());
    // Two refusals, one opening of the lease and one of the deed make four; the third successful
    // call found the lease already open.
    EXPECT_EQ(opens, 4);
    cache.keep_picture(version_of(lease), 1, 640, "lease page");
    cache.keep_picture(version_of(deed), 1, 640, "deed page");
    // The lease's file changed: its new bytes are opened, its old pictures go, the deed's stay.
    ASSERT_TRUE(cache.document(version_of(lease, 200), open).has_value());
    EXPECT_EQ(opens, 5);
    EXPECT_FALSE(cache.picture(version_of(lease), 1, 640).has_value());
    EXPECT_EQ(cache.picture(version_of(deed), 1, 640), "deed page");
}

}  // namespace
}  // namespace qlmr::desktop
