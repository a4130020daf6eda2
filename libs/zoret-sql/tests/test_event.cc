/*
 * Gives each store test a database to itself and turns its events into JSON and back. SetUp picks
 * the store name and address, then calls open(), which a test can call again for a second handle
 * on the same store. exec() goes through store_, so it needs a completed SetUp.
 */
#include "test_event.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>

namespace zoret::sql::testing {

std::string unique_suffix() {
    // The process id separates parallel runs and the counter separates calls within one process,
    // giving for example "4711_9f3a_0".
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return fmt::format("{}_{:x}_{}", getpid(), rd(), counter++);
}

std::string db_name(const ::testing::TestParamInfo<Db>& info) {
    return info.param == Db::Sqlite ? "Sqlite" : "Postgres";
}

void StoreTest::SetUp() {
    // The suffix starts with a digit, which a store name may not, hence the letter prefix.
    store_name_ = "t_" + unique_suffix();
    if (postgres()) {
        const char* url = std::getenv("QUILLMERE_TEST_PG_URL");
        if (!url || !*url) GTEST_SKIP() << "QUILLMERE_TEST_PG_URL is not set";
        address_ = url;
    } else {
        dir_.emplace("zoret");
        address_ = dir_->sqlite_address("events.sqlite3");
    }
    store_ = open();
    ASSERT_TRUE(store_);
}

void StoreTest::TearDown() {
    // Also runs after a skipped or failed SetUp, when store_ is still null.
    if (store_ && postgres()) {
        (void)store_->pool()->execute(fmt::format("DROP TABLE IF EXISTS \"{}_events\"", store_name_), {});
        (void)store_->pool()->execute(fmt::format("DROP TABLE IF EXISTS \"{}_streams\"", store_name_), {});
    }
    // The store lets go of its database file before the folder around it goes.
    store_.reset();
    dir_.reset();
}

std::shared_ptr<SqlEventStore> StoreTest::open(const datetime::Clock* clock) const {
    StoreOptions options;
    options.clock = clock;
    auto store = SqlEventStore::connect(address_, store_name_, options);
    // gtest evaluates the streamed text only on failure, so error() is not called on a success.
    EXPECT_TRUE(store) << message(store.error());
    if (!store) return nullptr;
    auto schema = (*store)->ensure_event_schema();
    EXPECT_TRUE(schema) << message(schema.error());
    return *store;
}

void StoreTest::exec(const std::string& sql_with_name) const {
    // There is one argument, so a second "{}" would throw; repeat the name with "{0}".
    const auto sql = fmt::format(fmt::runtime(sql_with_name), store_name_);
    auto r = store_->pool()->execute(sql, {});
    ASSERT_TRUE(r) << message(r.error()) << " in " << sql;
}

std::vector<NewEvent<TestEvent>> StoreTest::events(std::size_t count, std::string_view kind) const {
    std::vector<NewEvent<TestEvent>> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(NewEvent<TestEvent>{ids::Uuid::new_v4(), "test",
                                          TestEvent{std::string(kind), static_cast<std::int64_t>(i)}, std::nullopt,
                                          std::nullopt, std::nullopt});
    }
    return out;
}

}  // namespace zoret::sql::testing

using zoret::sql::testing::TestEvent;

std::expected<std::string, std::string> zoret::JsonCodec<TestEvent>::write(const TestEvent& e) {
    return nlohmann::ordered_json{{"type", e.kind}, {"n", e.n}}.dump();
}

std::expected<TestEvent, std::string> zoret::JsonCodec<TestEvent>::read(std::string_view text) {
    try {
        // Throws on text after the value, which ends as an error below.
        const auto j = nlohmann::json::parse(text);
        if (!j.is_object() || !j.contains("type") || !j.contains("n")) return std::unexpected("missing field `type`");
        return TestEvent{j.at("type").get<std::string>(), j.at("n").get<std::int64_t>()};
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}
