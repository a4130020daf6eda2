/*
 * Checks how stored workflow rows turn into Workflow values, one at a time through load_workflow
 * and together through list_all_workflows. Each test starts on a fresh database with the current
 * schema, seeds rows with plain SQL and reads them back over the same pool. Seeding by hand lets a
 * test store JSON that decoding has to refuse as well as JSON it accepts.
 */
#include "infra/repository/workflows.h"

#include <gtest/gtest.h>

#include "../support/read_model.h"

namespace infra::repository {
namespace {

constexpr std::string_view w1 = "e1000000-0000-4000-8000-000000000000";
constexpr std::string_view w2 = "e2000000-0000-4000-8000-000000000000";
constexpr std::string_view w3 = "e3000000-0000-4000-8000-000000000000";
constexpr std::string_view col = "c0100000-0000-4000-8000-000000000000";

// Dereferences the parse result unchecked, so pass only well-formed UUID text.
ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse(text); }

class WorkflowQueries : public testing::ReadModelTest {
protected:
    // The column defaults fill in what is not given.
    void insert_bare(std::string_view id, std::string_view updated_at) {
        exec("INSERT INTO workflows (id, name, body, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
             {id, "Lease review", "Check every lease", "2025-03-01T10:00:00+00:00", updated_at});
    }
    // `columns` and `origin` are JSON texts stored as given, so a malformed one only shows up when
    // the row is read.
    void insert_full(std::string_view id, std::string_view updated_at, std::string_view columns,
                     std::string_view origin) {
        exec(
            "INSERT INTO workflows (id, name, body, columns_json, origin_json, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {id, "Shipped review", "Body", columns, origin, "2025-03-01T10:00:00+00:00", updated_at});
    }
};

TEST_F(WorkflowQueries, ColumnDefaultsDecodeToNoColumnsAndAnAuthoredOrigin) {
    insert_bare(w1, "2025-03-01T10:00:00+00:00");
    auto loaded = load_workflow(pool(), uuid(w1));
    ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, (Workflow{uuid(w1),
                                  "Lease review",
                                  "Check every lease",
                                  {},
                                  domain::PlaybookOrigin{domain::PlaybookOrigin::Authored{}},
                                  datetime::Instant::from_civil(2025, 3, 1, 10, 0, 0),
                                  datetime::Instant::from_civil(2025, 3, 1, 10, 0, 0)}));

    // An id without a row is a success holding an empty optional, not an error, which is why the
    // tests check two layers before using `**loaded`.
    auto missing = load_workflow(pool(), uuid(w2));
    ASSERT_TRUE(missing.has_value()) << message(missing.error());
    EXPECT_FALSE(missing->has_value());
}

TEST_F(WorkflowQueries, StoredColumnsAndShippedOriginAreRead) {
    // `col` is spliced into the JSON so that the stored column id and the expected one below
    // cannot drift apart.
    insert_full(w1, "2025-03-01T10:00:00+00:00",
                R"([{"id":")" + std::string(col) + R"(","name":"Term","prompt":"How long?","format":"date"}])",
                R"({"kind":"shipped","catalogVersion":"2025.1","contentHash":"ab12"})");
    auto loaded = load_workflow(pool(), uuid(w1));
    ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->columns,
              (std::vector<domain::TabularColumn>{{uuid(col), "Term", "How long?", domain::ColumnFormat::Date}}));
    EXPECT_EQ((*loaded)->origin, (domain::PlaybookOrigin{domain::PlaybookOrigin::Shipped{"2025.1", "ab12"}}));
}

TEST_F(WorkflowQueries, ListIsMostRecentlyUpdatedFirstAndFailsOnOneBadRow) {
    auto empty = list_all_workflows(pool());
    ASSERT_TRUE(empty.has_value()) << message(empty.error());
    EXPECT_TRUE(empty->empty());

    // Updated on days 1, 3 and 2, so the expected order w2, w3, w1 matches neither insertion order
    // nor its reverse.
    insert_bare(w1, "2025-03-01T10:00:00+00:00");
    insert_bare(w2, "2025-03-03T10:00:00+00:00");
    insert_bare(w3, "2025-03-02T10:00:00+00:00");
    auto all = list_all_workflows(pool());
    ASSERT_TRUE(all.has_value()) << message(all.error());
    std::vector<ids::Uuid> order;
    for (const auto& w : *all) order.push_back(w.id);
    EXPECT_EQ(order, (std::vector{uuid(w2), uuid(w3), uuid(w1)}));

    // The origin is the JSON text null, not an SQL NULL, and the columns are valid, so only the
    // origin can fail. One such row fails the whole list, although the other three still decode.
    insert_full("e4000000-0000-4000-8000-000000000000", "2025-01-01T10:00:00+00:00", "[]", "null");
    auto bad = list_all_workflows(pool());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(message(bad.error()), "invalid type: null, expected internally tagged enum PlaybookOrigin");
}

}  // namespace
}  // namespace infra::repository
