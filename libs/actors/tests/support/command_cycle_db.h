// A fresh read model and event log in a temporary folder for the command actor's matter,
// document and chat tests: the command context over them (with a clock the test sets), a log
// sink that keeps every line, and readers that give stored events and rows back as text.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "actors/command/context.h"
#include "datetime/instant.h"
#include "infra/db/schema.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace actors::cycle_testing {

class SettableClock : public datetime::Clock {
public:
    [[nodiscard]] datetime::Instant now() const override { return at; }
    datetime::Instant at = datetime::Instant::from_civil(2026, 5, 6, 7, 8, 9);
};

class CycleDb {
public:
    CycleDb() {
        static std::atomic<unsigned> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               fmt::format("actors-cycle-db-{}-{}-{}", getpid(), std::random_device{}(), counter++);
        std::filesystem::create_directories(dir_);
        auto pool = sqldb::Pool::connect(read_model_address());
        EXPECT_TRUE(pool) << pool.error().message;
        if (pool) {
            auto schema = infra::db::ensure_read_model_schema(**pool);
            EXPECT_TRUE(schema) << schema.error().message;
            context.read_pool = *pool;
        }
        auto store =
            zoret::sql::open_event_store("sqlite://" + (dir_ / "quillmere-events.sqlite3").string() + "?mode=rwc");
        EXPECT_TRUE(store) << store.error().message();
        if (store) context.store = *store;
        context.clock = &clock;
    }
    CycleDb(const CycleDb&) = delete;
    CycleDb& operator=(const CycleDb&) = delete;
    ~CycleDb() {
        context.store.reset();
        context.read_pool.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    [[nodiscard]] std::string read_model_address() const {
        return "sqlite://" + (dir_ / "quillmere.sqlite3").string() + "?mode=rwc";
    }

    SettableClock clock;
    command::CommandContext context;
    std::vector<std::string> logged;
    std::function<void(std::string_view)> log = [this](std::string_view line) { logged.emplace_back(line); };

    void exec(std::string_view sql) const {
        auto r = context.read_pool->execute(sql, {});
        ASSERT_TRUE(r) << sql << ": " << r.error().message;
    }
    void exec_events(std::string_view sql) const {
        auto r = context.store->pool()->execute(sql, {});
        ASSERT_TRUE(r) << sql << ": " << r.error().message;
    }
    // Every row of a read-model query, each as "a|b|NULL|3".
    std::vector<std::string> rows(std::string_view sql) const { return rows_of(*context.read_pool, sql); }
    // "version|name|data" of every event of the stream, in version order.
    std::vector<std::string> events(std::string_view stream_id) const {
        return rows_of(*context.store->pool(),
                       fmt::format("SELECT version, name, data FROM quillmere_events WHERE stream_id = '{}' "
                                   "ORDER BY version",
                                   stream_id));
    }
    // Every stream id with its event count, sorted, as "id|n".
    std::vector<std::string> stream_counts() const {
        return rows_of(*context.store->pool(),
                       "SELECT stream_id, COUNT(*) FROM quillmere_events GROUP BY stream_id ORDER BY stream_id");
    }
    std::size_t event_count() const {
        return rows_of(*context.store->pool(), "SELECT id FROM quillmere_events").size();
    }
    // Makes the stream's head claim the largest version, as after four billion appends.
    void exhaust_stream(std::string_view stream_id) const {
        exec_events(
            fmt::format("INSERT INTO quillmere_streams (id, last_version, last_updated_utc) VALUES "
                        "('{}', 4294967295, '2026-01-01T00:00:00+00:00') ON CONFLICT(id) DO UPDATE SET "
                        "last_version = 4294967295",
                        stream_id));
    }

private:
    static std::vector<std::string> rows_of(sqldb::Pool& pool, std::string_view sql) {
        std::vector<std::string> out;
        auto result = pool.query(sql, {});
        EXPECT_TRUE(result) << sql << ": " << result.error().message;
        if (!result) return out;
        for (const auto& row : *result) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i > 0) line += '|';
                line += std::visit(
                    [](const auto& v) -> std::string {
                        using V = std::decay_t<decltype(v)>;
                        if constexpr (std::is_same_v<V, sqldb::Null>) {
                            return "NULL";
                        } else if constexpr (std::is_same_v<V, std::string>) {
                            return v;
                        } else {
                            return fmt::format("{}", v);
                        }
                    },
                    row.value(i));
            }
            out.push_back(std::move(line));
        }
        return out;
    }

    std::filesystem::path dir_;
};

}  // namespace actors::cycle_testing
