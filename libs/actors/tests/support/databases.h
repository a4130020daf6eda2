// The two databases of the backend in a fresh scratch folder, for the actors' tests: infra's
// read model with its schema and the event store, the command context over them at a clock the
// test sets, a log sink that keeps every line, and readers that give stored events
// and rows back as text. What differs between tests is in DatabaseOptions.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actors/command/context.h"
#include "datetime/instant.h"
#include "read_model.h"
#include "sqldb/pool.h"
#include "test_support/settable_clock.h"
#include "zoret-sql/event_store.h"
#include "zoret/event.h"

namespace actors::testing {

// The instant the clock reads until a test sets it.
[[nodiscard]] inline datetime::Instant default_now() { return datetime::Instant::from_civil(2026, 5, 6, 7, 8, 9); }

struct DatabaseOptions {
    datetime::Instant now = default_now();  // where the context's clock starts
};

class TempDatabases {
public:
    // The pools' options may carry a fault injector (sqldb_testing/faults.h).
    explicit TempDatabases(DatabaseOptions options = {}, sqldb::PoolOptions read_pool = {},
                           sqldb::PoolOptions store_pool = {})
        : db_(std::move(read_pool), std::move(store_pool)), clock(options.now) {
        db_.ensure_schema();
        context.read_pool = db_.shared_pool();
        context.store = db_.shared_store();
        context.clock = &clock;
    }
    TempDatabases(const TempDatabases&) = delete;
    TempDatabases& operator=(const TempDatabases&) = delete;

    [[nodiscard]] std::string read_model_address() const { return db_.address(); }
    [[nodiscard]] const std::shared_ptr<sqldb::Pool>& pool() const { return db_.shared_pool(); }
    [[nodiscard]] const std::shared_ptr<zoret::sql::SqlEventStore>& store() const { return db_.shared_store(); }

private:
    // First, so the databases outlive the context that holds them too.
    infra::testing::TempReadModel db_;

public:
    test_support::SettableClock clock;
    command::CommandContext context;
    std::vector<std::string> logged;
    std::function<void(std::string_view)> log = [this](std::string_view line) { logged.emplace_back(line); };

    void exec(std::string_view sql) const { db_.exec(sql); }
    void exec_events(std::string_view sql) const {
        auto r = db_.store().pool()->execute(sql, {});
        ASSERT_TRUE(r) << sql << ": " << message(r.error());
    }

    // Every row of a read-model query, each as "a|b|NULL|3".
    [[nodiscard]] std::vector<std::string> rows(std::string_view sql) const { return db_.rows(sql); }
    [[nodiscard]] std::vector<std::string> event_rows(std::string_view sql) const {
        return infra::testing::rows_as_text(*db_.store().pool(), sql);
    }
    // "version|name|data" of every event of the stream, in version order.
    [[nodiscard]] std::vector<std::string> events(std::string_view stream_id) const {
        return event_rows(fmt::format(
            "SELECT version, name, data FROM quillmere_events WHERE stream_id = '{}' ORDER BY version", stream_id));
    }
    // Every stream id with its event count, sorted, as "id|n".
    [[nodiscard]] std::vector<std::string> stream_counts() const {
        return event_rows("SELECT stream_id, COUNT(*) FROM quillmere_events GROUP BY stream_id ORDER BY stream_id");
    }
    [[nodiscard]] std::size_t event_count() const { return event_rows("SELECT id FROM quillmere_events").size(); }

    // Appends the events to the stream under any version, each with a fresh id.
    template <class E>
    void append(const std::string& stream_id, std::string_view name, std::vector<E> events) const {
        std::vector<zoret::NewEvent<E>> batch;
        for (auto& e : events) {
            batch.push_back(zoret::NewEvent<E>{ids::Uuid::new_v4(), std::string(name), std::move(e), std::nullopt,
                                               std::nullopt, std::nullopt});
        }
        auto stored = db_.store().append_to_stream(stream_id, zoret::ExpectedVersion::any(), std::move(batch));
        ASSERT_TRUE(stored) << message(stored.error());
    }

    // Makes the stream's head claim the largest version, as after four billion appends.
    void exhaust_stream(std::string_view stream_id) const {
        exec_events(
            fmt::format("INSERT INTO quillmere_streams (id, last_version, last_updated_utc) VALUES "
                        "('{}', 4294967295, '2026-01-01T00:00:00+00:00') ON CONFLICT(id) DO UPDATE SET "
                        "last_version = 4294967295",
                        stream_id));
    }
    // Moves the stream's only event to the last possible version, leaving no next one.
    void exhaust_versions(std::string_view stream_id) const {
        exec_events(fmt::format("UPDATE quillmere_events SET version = 4294967295 WHERE stream_id = '{}'", stream_id));
        exec_events(fmt::format("UPDATE quillmere_streams SET last_version = 4294967295 WHERE id = '{}'", stream_id));
    }
};

}  // namespace actors::testing
