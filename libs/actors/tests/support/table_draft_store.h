// A fresh read model and event log in a temporary folder for the table and draft change
// tests: the command context over them at a fixed clock, a log sink that keeps every line,
// and readers that give stored events and read-model rows back as text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "actors/command/context.h"
#include "datetime/instant.h"
#include "infra/db/schema.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace actors::testing {

class TableDraftStore {
public:
    TableDraftStore() {
        static std::atomic<unsigned> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               fmt::format("actors-table-draft-{}-{}-{}", getpid(), std::random_device{}(), counter++);
        std::filesystem::create_directories(dir_);
        auto pool = sqldb::Pool::connect("sqlite://" + (dir_ / "quillmere.sqlite3").string() + "?mode=rwc");
        EXPECT_TRUE(pool) << pool.error().message;
        if (pool) {
            auto schema = infra::db::ensure_read_model_schema(**pool);
            EXPECT_TRUE(schema) << schema.error().message;
            ctx.read_pool = *pool;
        }
        auto store =
            zoret::sql::open_event_store("sqlite://" + (dir_ / "quillmere-events.sqlite3").string() + "?mode=rwc");
        EXPECT_TRUE(store) << store.error().message();
        if (store) ctx.store = *store;
        ctx.clock = &clock_;
    }
    TableDraftStore(const TableDraftStore&) = delete;
    TableDraftStore& operator=(const TableDraftStore&) = delete;
    ~TableDraftStore() {
        ctx.store.reset();
        ctx.read_pool.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static datetime::Instant now() { return datetime::Instant::from_civil(2026, 5, 6, 7, 8, 9); }

    command::CommandContext ctx;
    std::vector<std::string> logged;
    std::function<void(std::string_view)> log = [this](std::string_view line) { logged.emplace_back(line); };

    void exec_read_model(std::string_view sql) const { exec(*ctx.read_pool, sql); }
    void exec_events(std::string_view sql) const { exec(*ctx.store->pool(), sql); }

    std::vector<std::string> rows(std::string_view sql) const { return rows_of(*ctx.read_pool, sql); }
    std::vector<std::string> event_rows(std::string_view sql) const { return rows_of(*ctx.store->pool(), sql); }

    // "version|name|data" of every event of the stream, in version order.
    std::vector<std::string> events(std::string_view stream_id) const {
        return rows_of(*ctx.store->pool(),
                       fmt::format("SELECT version, name, data FROM quillmere_events WHERE stream_id = '{}' "
                                   "ORDER BY version",
                                   stream_id));
    }
    std::size_t event_count() const { return rows_of(*ctx.store->pool(), "SELECT id FROM quillmere_events").size(); }

    // Moves the stream's only event to the last possible version, leaving no next one.
    void exhaust_versions(std::string_view stream_id) const {
        exec_events(fmt::format("UPDATE quillmere_events SET version = 4294967295 WHERE stream_id = '{}'", stream_id));
        exec_events(fmt::format("UPDATE quillmere_streams SET last_version = 4294967295 WHERE id = '{}'", stream_id));
    }

private:
    class Fixed : public datetime::Clock {
    public:
        [[nodiscard]] datetime::Instant now() const override { return TableDraftStore::now(); }
    };

    static void exec(sqldb::Pool& pool, std::string_view sql) {
        auto r = pool.execute(sql, {});
        ASSERT_TRUE(r) << sql << ": " << r.error().message;
    }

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

    Fixed clock_;
    std::filesystem::path dir_;
};

}  // namespace actors::testing
