// Runs against the server named by QUILLMERE_TEST_PG_URL (scripts/with-postgres.sh starts one);
// skipped without it. Table names carry the process id, as test processes run side by side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "sqldb/pool.h"
#include "test_support.h"

namespace sqldb {
namespace {

using namespace std::chrono_literals;
using sqldb_test::ok;

class Postgres : public ::testing::Test {
protected:
    void SetUp() override {
        const char* url = std::getenv("QUILLMERE_TEST_PG_URL");
        if (!url || !*url) GTEST_SKIP() << "QUILLMERE_TEST_PG_URL is not set";
        url_ = url;
        pool_ = ok(Pool::connect(url_));
        table_ = fmt::format("sqldb_{}_{}", getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (char& c : table_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    void TearDown() override {
        if (pool_) (void)pool_->execute(fmt::format("DROP TABLE IF EXISTS {}", table_), {});
    }

    std::int64_t count() {
        return ok(ok(pool_->query(fmt::format("SELECT count(*) AS n FROM {}", table_), {})).at(0).int64("n"));
    }

    std::string url_;
    std::string table_;
    std::shared_ptr<Pool> pool_;
};

TEST_F(Postgres, DecodesColumnsByType) {
    EXPECT_EQ(pool_->dialect(), Dialect::Postgres);
    struct Case {
        std::string_view expression;
        Value value;
    };
    for (const auto& [expression, value] : std::initializer_list<Case>{
             {"1::int2", std::int64_t{1}},
             {"-2::int4", std::int64_t{-2}},
             {"9223372036854775807::int8", std::numeric_limits<std::int64_t>::max()},
             {"26::oid", std::int64_t{26}},
             {"true", std::int64_t{1}},
             {"false", std::int64_t{0}},
             {"1.5::float4", 1.5},
             {"-2.25::float8", -2.25},
             {"'Infinity'::float8", std::numeric_limits<double>::infinity()},
             {"'-Infinity'::float4", -std::numeric_limits<double>::infinity()},
             {"1.10::numeric", std::string("1.10")},
             {"'x'::text", std::string("x")},
             {"'ab'::varchar(5)", std::string("ab")},
             {"'2024-01-02'::date", std::string("2024-01-02")},
             {"'{1,2}'::int4[]", std::string("{1,2}")},
             {"NULL::int4", Null{}},
             {"NULL::text", Null{}},
         }) {
        auto rows = ok(pool_->query(fmt::format("SELECT {} AS v", expression), {}));
        ASSERT_EQ(rows.size(), 1u) << expression;
        EXPECT_EQ(rows[0].value(0), value) << expression;
    }
    auto nan = ok(pool_->query("SELECT 'NaN'::float8 AS v", {})).at(0).value(0);
    ASSERT_TRUE(std::holds_alternative<double>(nan));
    EXPECT_TRUE(std::isnan(std::get<double>(nan)));
}

TEST_F(Postgres, RoundTripsEveryArgumentKind) {
    ok(pool_->execute(fmt::format("CREATE TABLE {}(n bigint PRIMARY KEY, i bigint, t text)", table_), {}));
    struct Case {
        Arg i;
        Arg t;
        Value i_value;
        Value t_value;
    };
    const std::initializer_list<Case> cases{
        {Null{}, Null{}, Null{}, Null{}},
        {std::numeric_limits<std::int64_t>::min(), std::string_view("Schriftsatz für Müller — §3"),
         std::numeric_limits<std::int64_t>::min(), std::string("Schriftsatz für Müller — §3")},
        {std::numeric_limits<std::int64_t>::max(), std::string_view(""), std::numeric_limits<std::int64_t>::max(),
         std::string()},
        {std::int64_t{0}, std::string_view(), std::int64_t{0}, std::string()},  // no pointer is still empty text
        {std::int64_t{-1}, std::string_view("it's \"quoted\"\n$1"), std::int64_t{-1},
         std::string("it's \"quoted\"\n$1")},
    };
    std::int64_t n = 0;
    for (const auto& c : cases) {
        ok(pool_->execute(fmt::format("INSERT INTO {}(n, i, t) VALUES ($1, $2, $3)", table_), {++n, c.i, c.t}));
    }
    auto rows = ok(pool_->query(fmt::format("SELECT i, t FROM {} ORDER BY n", table_), {}));
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].value(0), cases.begin()[i].i_value) << "row " << i;
        EXPECT_EQ(rows[i].value(1), cases.begin()[i].t_value) << "row " << i;
    }
    EXPECT_EQ(&rows[0].column_names(), &rows[1].column_names());

    // Integers go as bigint and text as text, so neither needs a cast in the statement.
    auto types = ok(pool_->query("SELECT pg_typeof($1)::text AS a, pg_typeof($2)::text AS b, $3::int4 IS NULL AS c",
                                 {std::int64_t{1}, "x", Null{}}));
    EXPECT_EQ(ok(types.at(0).text("a")), "bigint");
    EXPECT_EQ(ok(types.at(0).text("b")), "text");
    EXPECT_EQ(ok(types.at(0).int64("c")), 1);

    auto nul = pool_->query("SELECT $1::text AS t", {std::string_view("a\0b", 3)});
    ASSERT_FALSE(nul);
    EXPECT_EQ(message(nul.error()), "a text argument contains a NUL character");
}

TEST_F(Postgres, ErrorsCarryStateAndConstraint) {
    ok(pool_->execute(fmt::format("CREATE TABLE {}(id bigint PRIMARY KEY, name text NOT NULL, "
                                  "n int CONSTRAINT n_positive CHECK (n > 0))",
                                  table_),
                      {}));
    const std::string insert = fmt::format("INSERT INTO {}(id, name, n) VALUES ($1, $2, $3)", table_);
    ok(pool_->execute(insert, {std::int64_t{1}, "a", std::int64_t{1}}));
    struct Case {
        std::initializer_list<Arg> args;
        std::string sqlstate;
        std::string constraint;
        std::string message;
    };
    for (const auto& [args, sqlstate, constraint, expected] : std::initializer_list<Case>{
             {{std::int64_t{1}, "b", std::int64_t{1}},
              "23505",
              table_ + "_pkey",
              fmt::format("duplicate key value violates unique constraint \"{}_pkey\"", table_)},
             {{std::int64_t{2}, Null{}, std::int64_t{1}},
              "23502",
              "",
              fmt::format("null value in column \"name\" of relation \"{}\" violates not-null constraint", table_)},
             {{std::int64_t{2}, "b", std::int64_t{0}},
              "23514",
              "n_positive",
              fmt::format("new row for relation \"{}\" violates check constraint \"n_positive\"", table_)},
         }) {
        auto r = pool_->execute(insert, args);
        ASSERT_FALSE(r) << sqlstate;
        EXPECT_EQ(r.error().kind, ErrorKind::Constraint) << sqlstate;
        EXPECT_EQ(r.error().sqlstate, sqlstate);
        EXPECT_EQ(r.error().constraint, constraint);
        EXPECT_EQ(message(r.error()), expected);
    }

    auto syntax = pool_->query("SELEC 1", {});
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind, ErrorKind::Statement);
    EXPECT_EQ(syntax.error().sqlstate, "42601");
    EXPECT_EQ(message(syntax.error()), "syntax error at or near \"SELEC\"");
    EXPECT_EQ(syntax.error().constraint, "");

    auto read_only = ok(pool_->begin());
    ok(read_only.execute("SET TRANSACTION READ ONLY", {}));
    auto refused = read_only.execute(insert, {std::int64_t{3}, "c", std::int64_t{1}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
    EXPECT_EQ(refused.error().sqlstate, "25006");
}

TEST_F(Postgres, NoticesStayOffStderr) {
    const std::string create = fmt::format("CREATE TABLE IF NOT EXISTS {}(x int)", table_);
    ok(pool_->execute(create, {}));
    ::testing::internal::CaptureStderr();
    auto again = pool_->execute(create, {});  // "relation ... already exists, skipping"
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(again);
}

TEST_F(Postgres, ExecuteCountsChangedRows) {
    EXPECT_EQ(ok(pool_->execute(fmt::format("CREATE TABLE {}(x int)", table_), {})), 0u);
    EXPECT_EQ(ok(pool_->execute(fmt::format("INSERT INTO {} VALUES (1), (2), (3)", table_), {})), 3u);
    EXPECT_EQ(ok(pool_->execute(fmt::format("UPDATE {} SET x = x + 1", table_), {})), 3u);
    EXPECT_EQ(ok(pool_->execute(fmt::format("DELETE FROM {} WHERE x > 100", table_), {})), 0u);
}

TEST_F(Postgres, TransactionEnds) {
    ok(pool_->execute(fmt::format("CREATE TABLE {}(x int)", table_), {}));
    const std::string insert = fmt::format("INSERT INTO {} VALUES (1)", table_);
    enum class End { Commit, Rollback, Drop };
    struct Case {
        End end;
        std::int64_t rows_after;
    };
    for (const auto& [end, rows_after] :
         std::initializer_list<Case>{{End::Commit, 1}, {End::Rollback, 0}, {End::Drop, 0}}) {
        ok(pool_->execute(fmt::format("DELETE FROM {}", table_), {}));
        {
            auto tx = ok(pool_->begin(TxMode::Immediate));
            EXPECT_TRUE(tx.connection().in_transaction());
            ok(tx.execute(insert, {}));
            if (end == End::Commit) ok(tx.commit());
            if (end == End::Rollback) ok(tx.rollback());
            if (end != End::Drop) {
                EXPECT_FALSE(tx.connection().in_transaction());
            }
        }
        EXPECT_EQ(count(), rows_after) << static_cast<int>(end);
    }
}

TEST_F(Postgres, CommitAfterAFailedStatementReportsTheRollback) {
    ok(pool_->execute(fmt::format("CREATE TABLE {}(x int PRIMARY KEY)", table_), {}));
    const std::string insert = fmt::format("INSERT INTO {} VALUES ($1)", table_);
    auto tx = ok(pool_->begin());
    ok(tx.execute(insert, {std::int64_t{1}}));
    EXPECT_FALSE(tx.execute(insert, {std::int64_t{1}}));
    auto committed = tx.commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(message(committed.error()), "the transaction was rolled back because a statement in it failed");
    EXPECT_EQ(count(), 0);
}

TEST_F(Postgres, ConnectionReturnedInAFailedTransactionIsRolledBack) {
    PoolOptions options;
    options.max_connections = 1;  // so the next acquire gets the same connection back
    auto pool = ok(Pool::connect(url_, options));
    {
        auto conn = ok(pool->acquire());
        ok(conn->execute("BEGIN", {}));
        EXPECT_FALSE(conn->query("SELECT 1/0", {}));
        EXPECT_TRUE(conn->in_transaction());
    }
    auto conn = ok(pool->acquire());
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(ok(ok(conn->query("SELECT 1 AS one", {})).at(0).int64("one")), 1);
}

TEST_F(Postgres, ConnectionThatFailsItsPingIsReplaced) {
    PoolOptions options;
    options.max_connections = 1;
    auto pool = ok(Pool::connect(url_, options));
    const auto backend = [&] {
        return ok(ok(pool->query("SELECT pg_backend_pid()::int8 AS pid", {})).at(0).int64("pid"));
    };
    const std::int64_t first = backend();

    ok(pool_->query("SELECT pg_terminate_backend($1::int4)", {first}));
    // The server ends the backend after answering; wait until it is gone (a minute at most).
    for (int i = 0; i < 6000; ++i) {
        auto rows = ok(pool_->query("SELECT count(*) AS n FROM pg_stat_activity WHERE pid = $1", {first}));
        if (ok(rows.at(0).int64("n")) == 0) break;
        std::this_thread::sleep_for(10ms);
    }
    const std::int64_t second = backend();
    EXPECT_NE(second, first);
    EXPECT_EQ(pool->open_connections(), 1u);
}

TEST(PostgresConnect, RefusedServerFailsWithTheDatabaseMessage) {
    auto pool = Pool::connect("postgresql://quill:hunter2@127.0.0.1:1/x?connect_timeout=5");
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().kind, ErrorKind::Connect);
    EXPECT_NE(message(pool.error()).find("127.0.0.1"), std::string::npos) << message(pool.error());
    EXPECT_EQ(message(pool.error()).find("hunter2"), std::string::npos);
    EXPECT_FALSE(message(pool.error()).ends_with('\n'));
}

}  // namespace
}  // namespace sqldb
