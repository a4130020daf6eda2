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
#include "databases.h"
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
    // First, so the databases outlive every handle the fixture hands out.
    testing::TempDatabases dbs_{"cycle-db"};

public:
    CycleDb() {
        context.read_pool = dbs_.read_pool;
        context.store = dbs_.store;
        context.clock = &clock;
    }
    CycleDb(const CycleDb&) = delete;
    CycleDb& operator=(const CycleDb&) = delete;

    [[nodiscard]] std::string read_model_address() const { return dbs_.read_model_address(); }

    SettableClock clock;
    command::CommandContext context;
    std::vector<std::string> logged;
    std::function<void(std::string_view)> log = [this](std::string_view line) { logged.emplace_back(line); };

    void exec(std::string_view sql) const {
        auto r = context.read_pool->execute(sql, {});
        ASSERT_TRUE(r) << sql << ": " << message(r.error());
    }
    void exec_events(std::string_view sql) const {
        auto r = context.store->pool()->execute(sql, {});
        ASSERT_TRUE(r) << sql << ": " << message(r.error());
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
        return testing::rows_as_text(pool, sql);
    }
};

}  // namespace actors::cycle_testing
