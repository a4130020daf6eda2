// A fresh event log and read-model database in a temporary folder, shared-owned as the
// actors hold them, for the projection actor and chat memory tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "infra/db/schema.h"
#include "databases.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace actors::testing {

class ProjectionMemoryStores {
public:
    ProjectionMemoryStores() = default;
    ProjectionMemoryStores(const ProjectionMemoryStores&) = delete;
    ProjectionMemoryStores& operator=(const ProjectionMemoryStores&) = delete;

    [[nodiscard]] std::string read_model_address() const { return dbs_.read_model_address(); }
    [[nodiscard]] const std::shared_ptr<sqldb::Pool>& pool() const { return dbs_.read_pool; }
    [[nodiscard]] const std::shared_ptr<zoret::sql::SqlEventStore>& store() const { return dbs_.store; }

    template <class E>
    void append(const std::string& stream_id, std::string_view name, std::vector<E> events) const {
        std::vector<zoret::NewEvent<E>> batch;
        for (auto& e : events) {
            batch.push_back(zoret::NewEvent<E>{ids::Uuid::new_v4(), std::string(name), std::move(e), std::nullopt,
                                               std::nullopt, std::nullopt});
        }
        auto stored = dbs_.store->append_to_stream(stream_id, zoret::ExpectedVersion::any(), std::move(batch));
        ASSERT_TRUE(stored) << message(stored.error());
    }

    // Every row of the query, each as "a|b|NULL|3".
    [[nodiscard]] std::vector<std::string> rows(std::string_view sql) const {
        return rows_as_text(*dbs_.read_pool, sql);
    }

private:
    TempDatabases dbs_{"projection-memory"};
};

}  // namespace actors::testing
