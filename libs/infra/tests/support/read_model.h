// A fresh read-model database and event log in a temporary folder, and a way to read tables
// back as text, for the schema, projection and rebuild tests; over it, a fixture with the current
// schema for the tests that seed rows and read them back (the repositories, the chat's context,
// the projections, the actors).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "infra/db/schema.h"
#include "sqldb/pool.h"
#include "sqldb_testing/rows.h"
#include "test_support/scratch_dir.h"
#include "zoret-sql/event_store.h"

namespace infra::testing {

inline constexpr const char* all_tables[] = {
    "matters",       "chat_messages", "documents", "workflows",      "tabular_tables",        "tabular_columns",
    "tabular_cells", "tabular_rows",  "drafts",    "draft_sections", "draft_section_content",
};

// Every row of the query, each as "a|b|NULL|3", in the query's order.
inline std::vector<std::string> rows_as_text(sqldb::Pool& pool, std::string_view sql) {
    std::vector<std::string> out;
    auto result = pool.query(sql, {});
    EXPECT_TRUE(result) << sql << ": " << message(result.error());
    if (!result) return out;
    for (const auto& row : *result) {
        out.push_back(sqldb::testing::row_as_text(row));
    }
    return out;
}

class TempReadModel {
public:
    // The options let a test put a fault injector (sqldb_testing/faults.h) under either pool.
    explicit TempReadModel(sqldb::PoolOptions read_pool = {}, sqldb::PoolOptions store_pool = {}) {
        auto pool = sqldb::Pool::connect(address(), std::move(read_pool));
        EXPECT_TRUE(pool) << message(pool.error());
        if (pool) pool_ = *pool;
        zoret::sql::StoreOptions store_options;
        store_options.pool = std::move(store_pool);
        auto store =
            zoret::sql::open_event_store(dir_.sqlite_address("quillmere-events.sqlite3"), std::move(store_options));
        EXPECT_TRUE(store) << message(store.error());
        if (store) store_ = *store;
    }
    TempReadModel(const TempReadModel&) = delete;
    TempReadModel& operator=(const TempReadModel&) = delete;
    ~TempReadModel() {
        store_.reset();
        pool_.reset();
    }

    sqldb::Pool& pool() const { return *pool_; }
    zoret::sql::SqlEventStore& store() const { return *store_; }
    // For what keeps the database open itself (a command context, an actor).
    const std::shared_ptr<sqldb::Pool>& shared_pool() const { return pool_; }
    const std::shared_ptr<zoret::sql::SqlEventStore>& shared_store() const { return store_; }
    // The read model's address, for a second pool on the same file.
    std::string address() const { return dir_.sqlite_address("quillmere.sqlite3"); }

    // The tables in their current layout; the test fails when they cannot be made.
    void ensure_schema() const {
        ASSERT_TRUE(pool_);
        auto r = db::ensure_read_model_schema(*pool_);
        ASSERT_TRUE(r) << message(r.error());
    }

    // One statement with positional arguments; the test fails when the database refuses it.
    void exec(std::string_view sql, std::initializer_list<sqldb::Arg> args = {}) const {
        auto r = pool_->execute(sql, args);
        ASSERT_TRUE(r) << sql << ": " << message(r.error());
    }

    // Every row of the query, each as "a|b|NULL|3", in the query's order.
    std::vector<std::string> rows(std::string_view sql) const { return rows_as_text(*pool_, sql); }

    // A whole table, rows sorted, so two read models can be compared.
    std::vector<std::string> table(std::string_view name) const {
        auto out = rows(fmt::format("SELECT * FROM {}", name));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::size_t count(std::string_view name) const { return rows(fmt::format("SELECT * FROM {}", name)).size(); }

    // The column names of a table in declared order.
    std::vector<std::string> columns(std::string_view name) const {
        std::vector<std::string> out;
        auto result = pool_->query(fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", name), {});
        EXPECT_TRUE(result) << message(result.error());
        if (!result) return out;
        for (const auto& row : *result) out.push_back(*row.text("name"));
        return out;
    }

private:
    test_support::ScratchDir dir_{"infra-read-model"};
    std::shared_ptr<sqldb::Pool> pool_;
    std::shared_ptr<zoret::sql::SqlEventStore> store_;
};

// A matters row; what a test leaves out is a valid value.
struct MatterRow {
    std::string_view id;
    std::string_view opened_on = "2025-03-01T09:30:00+00:00";
    std::string_view governing_law = R"("GB-EW")";
    std::string_view jurisdictions = R"(["GB-EW","SG"])";
    std::string_view status = R"("active")";
    sqldb::Arg trusted_root = sqldb::Null{};
};

// A read model with the current schema for each test, which seeds its rows by hand.
class ReadModelTest : public ::testing::Test {
protected:
    void SetUp() override { db_.ensure_schema(); }

    sqldb::Pool& pool() const { return db_.pool(); }
    void exec(std::string_view sql, std::initializer_list<sqldb::Arg> args = {}) const { db_.exec(sql, args); }

    void insert_matter(const MatterRow& row) const {
        exec(
            "INSERT INTO matters (id, matter_number, title, client, governing_law, jurisdictions, status, "
            "opened_on, last_activity, trusted_root) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {row.id, "M-1", "Share purchase", "Acme Ltd", row.governing_law, row.jurisdictions, row.status,
             row.opened_on, "2025-03-04T08:00:00.500+00:00", row.trusted_root});
    }

    TempReadModel db_;
};

}  // namespace infra::testing
