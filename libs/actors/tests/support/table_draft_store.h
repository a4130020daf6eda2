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
#include "databases.h"
#include "datetime/instant.h"
#include "infra/db/schema.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace actors::testing {

class TableDraftStore {
    // First, so the databases outlive every handle the fixture hands out.
    TempDatabases dbs_{"table-draft"};

public:
    TableDraftStore() {
        ctx.read_pool = dbs_.read_pool;
        ctx.store = dbs_.store;
        ctx.clock = &clock_;
    }
    TableDraftStore(const TableDraftStore&) = delete;
    TableDraftStore& operator=(const TableDraftStore&) = delete;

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
        ASSERT_TRUE(r) << sql << ": " << message(r.error());
    }

    static std::vector<std::string> rows_of(sqldb::Pool& pool, std::string_view sql) { return rows_as_text(pool, sql); }

    Fixed clock_;
};

}  // namespace actors::testing
