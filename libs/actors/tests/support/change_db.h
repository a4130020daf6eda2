// A fresh read model and event log in a temporary folder, the command context over them, a
// log sink that keeps every line, and readers that give stored events and rows back as text.
#pragma once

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

#include <fmt/format.h>

#include "actors/command/context.h"
#include "databases.h"
#include "datetime/instant.h"
#include "infra/db/schema.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace actors::testing {

class FixedClock : public datetime::Clock {
public:
    explicit FixedClock(datetime::Instant at) : at_(at) {}
    [[nodiscard]] datetime::Instant now() const override { return at_; }

private:
    datetime::Instant at_;
};

class ChangeDb {
    // First, so the databases outlive every handle the fixture hands out.
    TempDatabases dbs_{"change-db"};

public:
    ChangeDb() {
        context.read_pool = dbs_.read_pool;
        context.store = dbs_.store;
        context.clock = &clock;
    }
    ChangeDb(const ChangeDb&) = delete;
    ChangeDb& operator=(const ChangeDb&) = delete;

    FixedClock clock{datetime::Instant::from_civil(2026, 3, 4, 5, 6, 7)};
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

    std::vector<std::string> event_rows(std::string_view sql) const { return rows_of(*context.store->pool(), sql); }

    // "version|name|data" of every event of the stream, in version order.
    std::vector<std::string> events(std::string_view stream_id) const {
        return rows_of(*context.store->pool(),
                       fmt::format("SELECT version, name, data FROM quillmere_events WHERE stream_id = '{}' "
                                   "ORDER BY version",
                                   stream_id));
    }
    std::size_t event_count() const {
        return rows_of(*context.store->pool(), "SELECT id FROM quillmere_events").size();
    }

private:
    static std::vector<std::string> rows_of(sqldb::Pool& pool, std::string_view sql) { return rows_as_text(pool, sql); }
};

}  // namespace actors::testing
