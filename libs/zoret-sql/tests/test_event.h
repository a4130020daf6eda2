// A small event type for the store's tests, and a fixture that runs a test on both dialects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "test_support/scratch_dir.h"
#include "zoret-sql/event_store.h"

namespace zoret::sql::testing {

struct TestEvent {
    std::string kind;
    std::int64_t n = 0;
    friend bool operator==(const TestEvent&, const TestEvent&) = default;
};

enum class Db { Sqlite, Postgres };

std::string db_name(const ::testing::TestParamInfo<Db>& info);

// Gives each test a fresh database (SQLite: a temporary file; PostgreSQL: tables under a
// store name of its own on the server in QUILLMERE_TEST_PG_URL, skipped when unset).
class StoreTest : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<SqlEventStore> open(const datetime::Clock* clock = nullptr) const;
    // Runs a statement straight on the store's database ("{}" stands for the store name).
    void exec(const std::string& sql_with_name) const;
    std::vector<NewEvent<TestEvent>> events(std::size_t count, std::string_view kind = "e") const;

    bool postgres() const { return GetParam() == Db::Postgres; }

    std::string address_;
    std::string store_name_;
    std::optional<test_support::ScratchDir> dir_;
    std::shared_ptr<SqlEventStore> store_;
};

std::string unique_suffix();

}  // namespace zoret::sql::testing

template <>
struct zoret::JsonCodec<zoret::sql::testing::TestEvent> {
    static std::expected<std::string, std::string> write(const zoret::sql::testing::TestEvent& e);
    static std::expected<zoret::sql::testing::TestEvent, std::string> read(std::string_view text);
};
