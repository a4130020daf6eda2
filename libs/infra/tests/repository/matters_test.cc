/*
 * Checks the matter queries on a real database and the JSON of a matter summary. Rows go in
 * through the fixture and come back one by one or as a list, most recently opened first. A row
 * that cannot be decoded fails the whole list, and errors from the database reach the caller with
 * their own message. The summary test reads its matters back from the database before it writes
 * them, so it covers the way from stored text to output.
 */
#include "infra/repository/matters.h"

#include <gtest/gtest.h>

#include "../support/read_model.h"

namespace infra::repository {
namespace {

constexpr std::string_view m1 = "10000000-0000-4000-8000-000000000001";
constexpr std::string_view m2 = "20000000-0000-4000-8000-000000000002";
constexpr std::string_view m3 = "30000000-0000-4000-8000-000000000003";

// Unchecked dereference, so only for valid literals.
ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse(text); }

using MatterQueries = testing::ReadModelTest;

TEST_F(MatterQueries, FindMatterReturnsTheRowOrNothing) {
    // Fields not named here take the helper's defaults, which is where the title, client and
    // activity time checked below come from.
    insert_matter({.id = m1, .trusted_root = "/home/l/acme"});
    auto found = find_matter(pool(), uuid(m1));
    ASSERT_TRUE(found.has_value()) << message(found.error());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->id, uuid(m1));
    EXPECT_EQ((*found)->title, "Share purchase");
    EXPECT_EQ((*found)->client, "Acme Ltd");
    EXPECT_EQ((*found)->trusted_root, "/home/l/acme");
    // The last argument is in nanoseconds, so 500,000,000 stands for the half second.
    EXPECT_EQ((*found)->last_activity, datetime::Instant::from_civil(2025, 3, 4, 8, 0, 0, 500'000'000));

    // A deleted matter has no row left.
    exec("DELETE FROM matters WHERE id = ?", {m1});
    auto gone = find_matter(pool(), uuid(m1));
    ASSERT_TRUE(gone.has_value()) << message(gone.error());
    EXPECT_FALSE(gone->has_value());
}

TEST_F(MatterQueries, ListAllMattersPutsTheLastOpenedFirst) {
    // m1 keeps the default opening date of 1 March and goes in first. With m2 opened in May and m3
    // in April, the result can match neither insertion order nor id order.
    insert_matter({.id = m1});
    insert_matter({.id = m2, .opened_on = "2025-05-01T09:30:00+00:00"});
    insert_matter({.id = m3, .opened_on = "2025-04-01T09:30:00.250+00:00"});
    auto matters = list_all_matters(pool());
    ASSERT_TRUE(matters.has_value()) << message(matters.error());
    std::vector<ids::Uuid> order;
    for (const auto& m : *matters) order.push_back(m.id);
    EXPECT_EQ(order, (std::vector{uuid(m2), uuid(m3), uuid(m1)}));
}

TEST_F(MatterQueries, OneBadRowFailsTheWholeList) {
    insert_matter({.id = m1});
    // The column expects JSON, and the bare word without quotes is not a JSON value. This row was
    // opened in February and so comes after the good one, yet the matter before it is not returned
    // either.
    insert_matter({.id = m2, .opened_on = "2025-02-01T09:30:00+00:00", .status = "active"});
    auto matters = list_all_matters(pool());
    ASSERT_FALSE(matters.has_value());
    EXPECT_EQ(message(matters.error()),
              "parse error at line 1, column 1: syntax error while parsing value - invalid literal");
    // A query on a missing table passes the database's message on.
    exec("DROP TABLE matters", {});
    EXPECT_EQ(message(find_matter(pool(), uuid(m1)).error()), "no such table: matters");
}

TEST_F(MatterQueries, SummaryJsonLeavesAMissingTrustedRootOut) {
    insert_matter({.id = m1});
    // The stored path contains backslashes and quotes, which the writer has to escape. The opening
    // time has six decimals to show how fractions are written.
    insert_matter({.id = m2, .opened_on = "2025-03-01T09:30:00.123456+00:00", .trusted_root = "C:\\matters\\\"acme\""});
    // The activity time is the same in both rows. A fraction of a half second comes out as three
    // digits, .500, while the opening times show none for a whole second and six for .123456.
    const std::string tail = R"("lastActivity":"2025-03-04T08:00:00.500Z")";
    struct Case {
        std::string_view id;
        std::uint32_t documents;
        std::string json;
    };
    // The first matter has no trusted root, so its object ends after the activity time with no
    // such key, not even a null. The second count, 4294967295, is the largest 32-bit unsigned
    // value and would come out as -1 if it passed through a signed type of that width.
    const std::vector<Case> cases = {
        {m1, 3,
         R"({"matter":{"id":")" + std::string(m1) +
             R"(","matterNumber":"M-1","title":"Share purchase","client":"Acme Ltd","governingLaw":"GB-EW",)"
             R"("jurisdictions":["GB-EW","SG"],"status":"active","openedOn":"2025-03-01T09:30:00Z",)" +
             tail + R"(},"documentCount":3,"flaggedCitationCount":0})"},
        {m2, 4294967295U,
         R"({"matter":{"id":")" + std::string(m2) +
             R"(","matterNumber":"M-1","title":"Share purchase","client":"Acme Ltd","governingLaw":"GB-EW",)"
             R"("jurisdictions":["GB-EW","SG"],"status":"active","openedOn":"2025-03-01T09:30:00.123456Z",)" +
             tail + R"(,"trustedRoot":"C:\\matters\\\"acme\""},"documentCount":4294967295,"flaggedCitationCount":0})"},
    };
    for (const auto& c : cases) {
        auto matter = find_matter(pool(), uuid(c.id));
        ASSERT_TRUE(matter.has_value() && matter->has_value());
        jsonio::Writer w;
        // The counts are not part of the matter row; whoever builds the summary supplies them.
        serialize_matter_summary(w, MatterSummary{**matter, c.documents, 0});
        EXPECT_EQ(w.text(), c.json);
    }
}

}  // namespace
}  // namespace infra::repository
