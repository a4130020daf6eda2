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
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace actors::testing {

class ProjectionMemoryStores {
public:
    ProjectionMemoryStores() {
        static std::atomic<unsigned> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               fmt::format("actors-projection-memory-{}-{}-{}", getpid(), std::random_device{}(), counter++);
        std::filesystem::create_directories(dir_);
        auto pool = sqldb::Pool::connect(read_model_address());
        EXPECT_TRUE(pool) << pool.error().message;
        if (pool) {
            pool_ = *pool;
            auto schema = infra::db::ensure_read_model_schema(*pool_);
            EXPECT_TRUE(schema) << schema.error().message;
        }
        auto store = zoret::sql::open_event_store(fmt::format("sqlite://{}?mode=rwc",
                                                              (dir_ / "quillmere-events.sqlite3").string()));
        EXPECT_TRUE(store) << store.error().message();
        if (store) store_ = *store;
    }
    ProjectionMemoryStores(const ProjectionMemoryStores&) = delete;
    ProjectionMemoryStores& operator=(const ProjectionMemoryStores&) = delete;
    ~ProjectionMemoryStores() {
        store_.reset();
        pool_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    [[nodiscard]] std::string read_model_address() const {
        return fmt::format("sqlite://{}?mode=rwc", (dir_ / "quillmere.sqlite3").string());
    }
    [[nodiscard]] const std::shared_ptr<sqldb::Pool>& pool() const { return pool_; }
    [[nodiscard]] const std::shared_ptr<zoret::sql::SqlEventStore>& store() const { return store_; }

    template <class E>
    void append(const std::string& stream_id, std::string_view name, std::vector<E> events) const {
        std::vector<zoret::NewEvent<E>> batch;
        for (auto& e : events) {
            batch.push_back(zoret::NewEvent<E>{ids::Uuid::new_v4(), std::string(name), std::move(e), std::nullopt,
                                               std::nullopt, std::nullopt});
        }
        auto stored = store_->append_to_stream(stream_id, zoret::ExpectedVersion::any(), std::move(batch));
        ASSERT_TRUE(stored) << stored.error().message();
    }

    // Every row of the query, each as "a|b|NULL|3".
    [[nodiscard]] std::vector<std::string> rows(std::string_view sql) const {
        std::vector<std::string> out;
        auto result = pool_->query(sql, {});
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

private:
    std::filesystem::path dir_;
    std::shared_ptr<sqldb::Pool> pool_;
    std::shared_ptr<zoret::sql::SqlEventStore> store_;
};

}  // namespace actors::testing
