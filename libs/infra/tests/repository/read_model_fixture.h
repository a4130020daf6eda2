// A read-model database in a fresh temporary folder, with the current schema, for the
// repository tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "infra/db/schema.h"
#include "sqldb/pool.h"

namespace infra::repository::testing {

class ReadModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qlmr-repo-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        auto pool = sqldb::Pool::connect("sqlite://" + (dir_ / "quillmere.sqlite3").string() + "?mode=rwc");
        ASSERT_TRUE(pool.has_value()) << message(pool.error());
        pool_ = std::move(*pool);
        auto schema = infra::db::ensure_read_model_schema(*pool_);
        ASSERT_TRUE(schema.has_value()) << message(schema.error());
    }

    void TearDown() override {
        if (pool_) pool_->close();
        pool_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // One statement with positional arguments; the test fails when the database refuses it.
    void exec(std::string_view sql, std::initializer_list<sqldb::Arg> args) {
        auto r = pool_->execute(sql, args);
        ASSERT_TRUE(r.has_value()) << message(r.error()) << " in " << sql;
    }

    sqldb::Pool& pool() { return *pool_; }

private:
    std::filesystem::path dir_;
    std::shared_ptr<sqldb::Pool> pool_;
};

}  // namespace infra::repository::testing
