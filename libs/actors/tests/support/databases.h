// The two databases of the backend in a fresh temporary folder, for the actors' tests: a
// read-model pool with its schema and the event store, removed again with the folder.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "infra/db/schema.h"
#include "sqldb/pool.h"
#include "sqldb_testing/rows.h"
#include "zoret-sql/event_store.h"

namespace actors::testing {

class TempDatabases {
public:
    explicit TempDatabases(std::string_view tag) {
        static std::atomic<unsigned> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               fmt::format("actors-{}-{}-{}-{}", tag, getpid(), std::random_device{}(), counter++);
        std::filesystem::create_directories(dir_);
        auto pool = sqldb::Pool::connect(read_model_address());
        EXPECT_TRUE(pool) << message(pool.error());
        if (pool) {
            read_pool = *pool;
            auto schema = infra::db::ensure_read_model_schema(*read_pool);
            EXPECT_TRUE(schema) << message(schema.error());
        }
        auto opened =
            zoret::sql::open_event_store("sqlite://" + (dir_ / "quillmere-events.sqlite3").string() + "?mode=rwc");
        EXPECT_TRUE(opened) << message(opened.error());
        if (opened) store = *opened;
    }
    TempDatabases(const TempDatabases&) = delete;
    TempDatabases& operator=(const TempDatabases&) = delete;
    ~TempDatabases() {
        store.reset();
        read_pool.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    [[nodiscard]] std::string read_model_address() const {
        return "sqlite://" + (dir_ / "quillmere.sqlite3").string() + "?mode=rwc";
    }

    std::shared_ptr<sqldb::Pool> read_pool;
    std::shared_ptr<zoret::sql::SqlEventStore> store;

private:
    std::filesystem::path dir_;
};

// Every row of a query, each as "a|b|NULL|3".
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

}  // namespace actors::testing
