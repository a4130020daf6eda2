// A read-model database in a fresh temporary folder, with the current schema, for the
// repository tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "infra/db/schema.h"
#include "sqldb/pool.h"
#include "test_support/scratch_dir.h"

namespace infra::repository::testing {

class ReadModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.emplace("qlmr-repo");
        auto pool = sqldb::Pool::connect(dir_->sqlite_address("quillmere.sqlite3"));
        ASSERT_TRUE(pool.has_value()) << message(pool.error());
        pool_ = std::move(*pool);
        auto schema = infra::db::ensure_read_model_schema(*pool_);
        ASSERT_TRUE(schema.has_value()) << message(schema.error());
    }

    void TearDown() override {
        if (pool_) pool_->close();
        pool_.reset();
        dir_.reset();
    }

    // One statement with positional arguments; the test fails when the database refuses it.
    void exec(std::string_view sql, std::initializer_list<sqldb::Arg> args) {
        auto r = pool_->execute(sql, args);
        ASSERT_TRUE(r.has_value()) << message(r.error()) << " in " << sql;
    }

    sqldb::Pool& pool() { return *pool_; }

private:
    std::optional<test_support::ScratchDir> dir_;
    std::shared_ptr<sqldb::Pool> pool_;
};

}  // namespace infra::repository::testing
