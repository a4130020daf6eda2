// A fresh read-model database and event log in a temporary folder, and a way to read tables
// back as text, for the schema, projection and rebuild tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "sqldb/pool.h"
#include "sqldb_testing/rows.h"
#include "test_support/scratch_dir.h"
#include "zoret-sql/event_store.h"

namespace infra::testing {

inline constexpr const char* all_tables[] = {
    "matters",       "chat_messages", "documents", "workflows",      "tabular_tables",        "tabular_columns",
    "tabular_cells", "tabular_rows",  "drafts",    "draft_sections", "draft_section_content",
};

class TempReadModel {
public:
    // The options let a test put a fault injector (sqldb_testing/faults.h) under either pool.
    explicit TempReadModel(sqldb::PoolOptions read_pool = {}, sqldb::PoolOptions store_pool = {}) {
        auto pool = sqldb::Pool::connect(dir_.sqlite_address("quillmere.sqlite3"), std::move(read_pool));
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

    void exec(std::string_view sql) const {
        auto r = pool_->execute(sql, {});
        ASSERT_TRUE(r) << sql << ": " << message(r.error());
    }

    // Every row of the query, each as "a|b|NULL|3", in the query's order.
    std::vector<std::string> rows(std::string_view sql) const {
        std::vector<std::string> out;
        auto result = pool_->query(sql, {});
        EXPECT_TRUE(result) << sql << ": " << message(result.error());
        if (!result) return out;
        for (const auto& row : *result) {
            out.push_back(sqldb::testing::row_as_text(row));
        }
        return out;
    }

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

}  // namespace infra::testing
