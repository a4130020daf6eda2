// A fresh SQLite event store in a temporary folder, for aggregate tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "zoret-sql/aggregate.h"
#include "zoret-sql/event_store.h"

namespace domain::testing {

class TempStore {
public:
    TempStore() {
        static std::atomic<unsigned> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("domain-store-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()) + "-" +
                std::to_string(counter++));
        std::filesystem::create_directories(dir_);
        auto store = zoret::sql::open_event_store("sqlite://" + (dir_ / "events.sqlite3").string() + "?mode=rwc");
        EXPECT_TRUE(store) << message(store.error());
        if (store) store_ = *store;
    }
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;
    ~TempStore() {
        store_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    zoret::sql::SqlEventStore& operator*() const { return *store_; }
    zoret::sql::SqlEventStore* operator->() const { return store_.get(); }

private:
    std::filesystem::path dir_;
    std::shared_ptr<zoret::sql::SqlEventStore> store_;
};

}  // namespace domain::testing
