#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "sqldb/pool.h"
#include "test_support.h"
#include "test_support/blocked.h"
#include "test_support/scratch_dir.h"

namespace sqldb {
namespace {

using namespace std::chrono_literals;
using sqldb_test::ok;
using test_support::ScratchDir;

class Sqlite : public ::testing::Test {
protected:
    void SetUp() override { pool_ = ok(Pool::connect(dir_.sqlite_address("test.db"))); }

    std::int64_t count(std::string_view table) {
        return ok(ok(pool_->query(fmt::format("SELECT count(*) AS n FROM {}", table), {})).at(0).int64("n"));
    }

    ScratchDir dir_;
    std::shared_ptr<Pool> pool_;
};

TEST_F(Sqlite, RoundTripsEveryArgumentKind) {
    // No declared type, so SQLite keeps each value in the storage class it was bound with.
    ok(pool_->execute("CREATE TABLE v(n INTEGER PRIMARY KEY, x)", {}));
    constexpr std::string_view with_nul("a\0b", 3);
    struct Case {
        Arg arg;
        Value value;
    };
    const std::initializer_list<Case> cases{
        {Null{}, Null{}},
        {std::int64_t{0}, std::int64_t{0}},
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {std::string_view("Schriftsatz für Müller — §3"), std::string("Schriftsatz für Müller — §3")},
        {std::string_view(""), std::string()},
        {std::string_view(), std::string()},  // no pointer at all is still empty text, not NULL
        {with_nul, std::string(with_nul)},
        {std::string_view("42"), std::string("42")},
    };
    std::int64_t n = 0;
    for (const auto& c : cases) ok(pool_->execute("INSERT INTO v(n, x) VALUES (?, ?)", {++n, c.arg}));

    auto rows = ok(pool_->query("SELECT x FROM v ORDER BY n", {}));
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].value(0), cases.begin()[i].value) << "row " << i;
    // One list of names for the whole result.
    EXPECT_EQ(&rows[0].column_names(), &rows[1].column_names());
}

TEST_F(Sqlite, ReadsEveryStorageClass) {
    auto rows = ok(pool_->query("SELECT 7 AS i, 1.5 AS r, 'x' AS t, X'00FF10' AS b, NULL AS z", {}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].column_names(), (std::vector<std::string>{"i", "r", "t", "b", "z"}));
    EXPECT_EQ(rows[0].value(0), Value(std::int64_t{7}));
    EXPECT_EQ(rows[0].value(1), Value(1.5));
    EXPECT_EQ(rows[0].value(2), Value(std::string("x")));
    EXPECT_EQ(rows[0].value(3), Value(std::string("\x00\xff\x10", 3)));
    EXPECT_EQ(rows[0].value(4), Value(Null{}));
    EXPECT_EQ(ok(pool_->query("SELECT X'' AS b", {})).at(0).value(0), Value(std::string()));
}

TEST_F(Sqlite, BindsIntegersAsIntegers) {
    struct Case {
        Arg arg;
        std::string_view type;
    };
    for (const auto& [arg, type] :
         std::initializer_list<Case>{{std::int64_t{5}, "integer"}, {std::string_view("5"), "text"}, {Null{}, "null"}}) {
        EXPECT_EQ(ok(ok(pool_->query("SELECT typeof(?) AS t", {arg})).at(0).text("t")), type);
    }
    EXPECT_EQ(ok(ok(pool_->query("SELECT ? + 1 AS n", {std::int64_t{41}})).at(0).int64("n")), 42);
}

TEST(SqliteOpen, MissingFileIsCreatedOnlyWithRwc) {
    ScratchDir dir;
    for (std::string_view mode : {"", "?mode=rw", "?mode=ro"}) {
        auto pool = Pool::connect(dir.sqlite_address("missing.db", mode));
        ASSERT_FALSE(pool) << mode;
        EXPECT_EQ(pool.error().kind, ErrorKind::Connect) << mode;
        EXPECT_EQ(message(pool.error()), "unable to open database file") << mode;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db")) << mode;
    }
    ok(Pool::connect(dir.sqlite_address("missing.db", "?mode=rwc")));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "missing.db"));
    // Now that it exists, the plain address opens it.
    ok(Pool::connect(dir.sqlite_address("missing.db", "")));
}

TEST(SqliteOpen, FileThatIsNoDatabaseFailsConnect) {
    ScratchDir dir;
    std::ofstream(dir.path() / "notes.txt") << "not a database, just some text long enough to fill a header\n";
    auto pool = Pool::connect(dir.sqlite_address("notes.txt", ""));
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().kind, ErrorKind::Connect);
    EXPECT_EQ(message(pool.error()), "file is not a database");
}

TEST(SqliteOpen, ReadOnlyRefusesWrites) {
    ScratchDir dir;
    auto writer = ok(Pool::connect(dir.sqlite_address("ro.db")));
    ok(writer->execute("CREATE TABLE t(x)", {}));
    ok(writer->execute("INSERT INTO t VALUES (1)", {}));

    auto reader = ok(Pool::connect(dir.sqlite_address("ro.db", "?mode=ro")));
    EXPECT_EQ(ok(reader->query("SELECT x FROM t", {})).size(), 1u);
    auto write = reader->execute("INSERT INTO t VALUES (2)", {});
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind, ErrorKind::ReadOnly);
    EXPECT_EQ(message(write.error()), "attempt to write a readonly database");

    // A writable file whose connection refuses writes gives the same kind from its own code.
    auto query_only = ok(writer->begin(TxMode::Deferred));
    ok(query_only.execute("PRAGMA query_only = 1", {}));
    auto refused = query_only.execute("INSERT INTO t VALUES (3)", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
    ok(query_only.execute("PRAGMA query_only = 0", {}));
}

// Text after the scheme never picks another file or VFS: each address below opens (and
// creates) the file literally named so.
TEST(SqliteOpen, PathIsNeverReadAsUri) {
    ScratchDir dir;
    for (std::string_view name : {"x?vfs=memdb", "x?mode=memory", "y?vfs=unix-none&immutable=1"}) {
        auto pool = ok(Pool::connect(dir.sqlite_address(name)));
        ok(pool->execute("CREATE TABLE t(x)", {}));
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    }

    // "file:" in front of an existing database's path is a relative name, not a URI for it.
    ok(Pool::connect(dir.sqlite_address("real.db")));
    auto uri = Pool::connect("sqlite:file:" + (dir.path() / "real.db").string());
    ASSERT_FALSE(uri);
    EXPECT_EQ(message(uri.error()), "unable to open database file");

    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto relative = Pool::connect("sqlite:file:rel.db?mode=rwc");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(relative) << message(relative.error());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:rel.db"));
}

TEST(SqliteOpen, EveryConnectionGetsWalSynchronousAndBusyTimeout) {
    ScratchDir dir;
    struct Case {
        std::function<void(PoolOptions&)> set;
        std::int64_t synchronous;
        std::int64_t busy_timeout_ms;
    };
    for (const auto& [set, synchronous, busy_timeout_ms] : std::initializer_list<Case>{
             {[](PoolOptions&) {}, 2, 5000},
             {[](PoolOptions& o) { o.sqlite_synchronous = SqliteSynchronous::Normal; }, 1, 5000},
             {[](PoolOptions& o) { o.sqlite_synchronous = SqliteSynchronous::Off; }, 0, 5000},
             {[](PoolOptions& o) { o.sqlite_busy_timeout = 1234ms; }, 2, 1234},
         }) {
        PoolOptions options;
        set(options);
        auto pool = ok(Pool::connect(dir.sqlite_address("pragma.db"), options));
        // Hold one connection so the second read comes from a connection opened later.
        auto first = ok(pool->acquire());
        auto second = ok(pool->acquire());
        for (Connection* conn : {&*first, &*second}) {
            EXPECT_EQ(ok(ok(conn->query("PRAGMA journal_mode", {})).at(0).text("journal_mode")), "wal");
            EXPECT_EQ(ok(ok(conn->query("PRAGMA synchronous", {})).at(0).int64("synchronous")), synchronous);
            EXPECT_EQ(ok(ok(conn->query("PRAGMA busy_timeout", {})).at(0).int64("timeout")), busy_timeout_ms);
        }
    }
}

TEST_F(Sqlite, ConstraintViolationsKeepTheDatabaseMessage) {
    ok(pool_->execute(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL, n INTEGER CHECK (n > 0), u TEXT UNIQUE)", {}));
    constexpr std::string_view insert = "INSERT INTO t(id, name, n, u) VALUES (?, ?, ?, ?)";
    ok(pool_->execute(insert, {std::int64_t{1}, "a", std::int64_t{1}, "x"}));
    struct Case {
        std::initializer_list<Arg> args;
        std::string_view message;
    };
    for (const auto& [args, expected] : std::initializer_list<Case>{
             {{std::int64_t{1}, "b", std::int64_t{1}, "y"}, "UNIQUE constraint failed: t.id"},
             {{std::int64_t{2}, Null{}, std::int64_t{1}, "y"}, "NOT NULL constraint failed: t.name"},
             {{std::int64_t{2}, "b", std::int64_t{0}, "y"}, "CHECK constraint failed: n > 0"},
             {{std::int64_t{2}, "b", std::int64_t{1}, "x"}, "UNIQUE constraint failed: t.u"},
         }) {
        auto r = pool_->execute(insert, args);
        ASSERT_FALSE(r) << expected;
        EXPECT_EQ(r.error().kind, ErrorKind::Constraint);
        EXPECT_EQ(message(r.error()), expected);
        EXPECT_EQ(r.error().sqlstate, "");
    }
    // The statement that failed (now cached) still works.
    EXPECT_EQ(ok(pool_->execute(insert, {std::int64_t{2}, "b", std::int64_t{1}, "y"})), 1u);
}

TEST_F(Sqlite, StatementErrors) {
    ok(pool_->execute("CREATE TABLE t(a, b)", {}));
    struct Case {
        std::string_view sql;
        std::initializer_list<Arg> args;
        std::string_view message;
    };
    for (const auto& [sql, args, expected] : std::initializer_list<Case>{
             {"SELEC 1", {}, "near \"SELEC\": syntax error"},
             {"SELECT * FROM nope", {}, "no such table: nope"},
             {"INSERT INTO t VALUES (?, ?)", {std::int64_t{1}}, "the statement takes 2 arguments but 1 were given"},
             {"INSERT INTO t VALUES (?, ?)",
              {std::int64_t{1}, Null{}, Null{}},
              "the statement takes 2 arguments but 3 were given"},
             {"-- nothing", {std::int64_t{1}}, "the statement takes 0 arguments but 1 were given"},
             {"CREATE TABLE u(x); DROP TABLE t", {}, "only one statement may be run at a time"},
         }) {
        auto r = pool_->execute(sql, args);
        ASSERT_FALSE(r) << sql;
        EXPECT_EQ(r.error().kind, ErrorKind::Statement) << sql;
        EXPECT_EQ(message(r.error()), expected) << sql;
    }
    // Neither half of the two-statement text ran.
    EXPECT_EQ(count("t"), 0);
    EXPECT_FALSE(pool_->query("SELECT * FROM u", {}));
    // Blank text and trailing semicolons are fine.
    EXPECT_EQ(ok(pool_->execute("  ", {})), 0u);
    EXPECT_EQ(ok(pool_->query("SELECT 1 AS one;  ;", {})).size(), 1u);
}

TEST_F(Sqlite, RowReadsCheckNameNullAndKind) {
    const Row row = ok(pool_->query("SELECT 1 AS i, 'x' AS t, NULL AS z, 2.5 AS r", {})).at(0);
    EXPECT_EQ(ok(row.int64("i")), 1);
    EXPECT_EQ(ok(row.text("t")), "x");
    EXPECT_EQ(ok(row.optional_text("z")), std::nullopt);
    EXPECT_EQ(ok(row.optional_int64("z")), std::nullopt);
    EXPECT_EQ(ok(row.optional_int64("i")), 1);
    EXPECT_EQ(ok(row.real("r")), 2.5);
    EXPECT_EQ(ok(row.real("i")), 1.0);
    EXPECT_EQ(ok(row.index_of("z")), 2u);
    EXPECT_EQ(ok(row.text_at(1)), "x");
    EXPECT_EQ(ok(row.optional_text_at(2)), std::nullopt);
    EXPECT_EQ(ok(row.int64_at(0)), 1);

    struct Case {
        std::function<std::expected<void, Error>()> read;
        std::string_view message;
    };
    const auto drop = [](auto r) -> std::expected<void, Error> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    for (const auto& [read, expected] : std::initializer_list<Case>{
             {[&] { return drop(row.text("z")); }, "column \"z\" is null"},
             {[&] { return drop(row.text("i")); }, "column \"i\" is not text"},
             {[&] { return drop(row.optional_text("r")); }, "column \"r\" is not text"},
             {[&] { return drop(row.int64("z")); }, "column \"z\" is null"},
             {[&] { return drop(row.int64("t")); }, "column \"t\" is not an integer"},
             {[&] { return drop(row.optional_int64("r")); }, "column \"r\" is not an integer"},
             {[&] { return drop(row.real("z")); }, "column \"z\" is null"},
             {[&] { return drop(row.real("t")); }, "column \"t\" is not a number"},
             {[&] { return drop(row.text("nope")); }, "no column named \"nope\""},
             {[&] { return drop(row.optional_int64("I")); }, "no column named \"I\""},
             {[&] { return drop(row.text_at(2)); }, "column \"z\" is null"},
             {[&] { return drop(row.text_at(0)); }, "column \"i\" is not text"},
             {[&] { return drop(row.optional_text_at(3)); }, "column \"r\" is not text"},
             {[&] { return drop(row.int64_at(2)); }, "column \"z\" is null"},
             {[&] { return drop(row.int64_at(1)); }, "column \"t\" is not an integer"},
         }) {
        auto r = read();
        ASSERT_FALSE(r) << expected;
        EXPECT_EQ(r.error().kind, ErrorKind::Decode);
        EXPECT_EQ(message(r.error()), expected);
    }
}

// The rows of one statement are filled into one row again and again: each must come whole,
// with none of the row before it, whether the sink copied the values, moved texts out of them
// or moved the whole row away.
TEST_F(Sqlite, EveryRowComesWholeWhateverTheSinkDidWithTheOneBefore) {
    ok(pool_->execute("CREATE TABLE v(n INTEGER PRIMARY KEY, x, y)", {}));
    const std::string long_text(500, 'L');
    const std::vector<std::vector<Value>> expected = {
        {std::int64_t{1}, std::string(long_text), Null{}}, {std::int64_t{2}, std::string("s"), std::string(long_text)},
        {std::int64_t{3}, Null{}, std::int64_t{7}},        {std::int64_t{4}, std::string(), std::string("\x00\x01", 2)},
        {std::int64_t{5}, 2.5, std::string("tail")},
    };
    ok(pool_->execute(
        "INSERT INTO v VALUES (1, ?, NULL), (2, 's', ?), (3, NULL, 7), (4, '', X'0001'), (5, 2.5, 'tail')",
        {std::string_view(long_text), std::string_view(long_text)}));
    enum class Sink { Copies, TakesTexts, MovesTheRow };
    for (const Sink sink : {Sink::Copies, Sink::TakesTexts, Sink::MovesTheRow}) {
        auto conn = ok(pool_->acquire());
        std::vector<std::vector<Value>> seen;
        std::vector<Row> kept;
        ok(conn->for_each_row("SELECT n, x, y FROM v ORDER BY n", {}, [&](Row& row) -> std::expected<void, Error> {
            seen.push_back({row.value(0), row.value(1), row.value(2)});
            if (sink == Sink::TakesTexts) {
                (void)row.take_optional_text("x");
                (void)row.take_optional_text("y");
            } else if (sink == Sink::MovesTheRow) {
                kept.push_back(std::move(row));
            }
            return {};
        }));
        EXPECT_EQ(seen, expected) << static_cast<int>(sink);
        if (sink == Sink::MovesTheRow) {
            ASSERT_EQ(kept.size(), expected.size());
            for (std::size_t i = 0; i < kept.size(); ++i) {
                EXPECT_EQ(kept[i].column_names(), (std::vector<std::string>{"n", "x", "y"}));
                EXPECT_EQ(kept[i].value(1), expected[i][1]) << i;
            }
        }
    }
}

TEST_F(Sqlite, ExecuteCountsOnlyTheRowsThisStatementChanged) {
    ok(pool_->execute("CREATE TABLE t(x)", {}));
    EXPECT_EQ(ok(pool_->execute("INSERT INTO t VALUES (1), (2), (3)", {})), 3u);
    EXPECT_EQ(ok(pool_->execute("UPDATE t SET x = x + 1", {})), 3u);
    // sqlite3_changes() would still say 3 here.
    EXPECT_EQ(ok(pool_->execute("CREATE TABLE u(y)", {})), 0u);
    EXPECT_EQ(ok(pool_->execute("UPDATE t SET x = 0 WHERE x > 100", {})), 0u);
    EXPECT_EQ(ok(pool_->execute("DELETE FROM t WHERE x = ?", {std::int64_t{2}})), 1u);
}

TEST_F(Sqlite, CachedStatementsStayCorrect) {
    ok(pool_->execute("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)", {}));
    auto conn = ok(pool_->acquire());
    for (std::int64_t i = 0; i < 500; ++i) {
        const std::string v = fmt::format("v{}", i);
        ASSERT_EQ(ok(conn->execute("INSERT INTO t(k, v) VALUES (?, ?)", {i, std::string_view(v)})), 1u);
    }
    // More distinct statements than the cache holds, twice over: evicted ones prepare again.
    for (int round = 0; round < 2; ++round) {
        for (std::int64_t i = 0; i < 100; ++i) {
            auto rows = ok(conn->query(fmt::format("SELECT v FROM t WHERE k = {}", i), {}));
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(ok(rows[0].text("v")), fmt::format("v{}", i));
        }
    }
    // A cached statement follows a change of schema.
    EXPECT_EQ(ok(conn->query("SELECT * FROM t LIMIT 1", {})).at(0).size(), 2u);
    ok(conn->execute("ALTER TABLE t ADD COLUMN w INTEGER", {}));
    auto rows = ok(conn->query("SELECT * FROM t LIMIT 1", {}));
    EXPECT_EQ(rows.at(0).column_names(), (std::vector<std::string>{"k", "v", "w"}));
}

TEST_F(Sqlite, TransactionEnds) {
    ok(pool_->execute("CREATE TABLE t(x)", {}));
    enum class End { Commit, Rollback, Drop };
    struct Case {
        End end;
        std::int64_t rows_after;
    };
    for (const auto& [end, rows_after] :
         std::initializer_list<Case>{{End::Commit, 1}, {End::Rollback, 0}, {End::Drop, 0}}) {
        ok(pool_->execute("DELETE FROM t", {}));
        {
            auto tx = ok(pool_->begin());
            EXPECT_TRUE(tx.connection().in_transaction());
            ok(tx.execute("INSERT INTO t VALUES (1)", {}));
            if (end == End::Commit) ok(tx.commit());
            if (end == End::Rollback) ok(tx.rollback());
            if (end != End::Drop) {
                EXPECT_FALSE(tx.connection().in_transaction());
            }
        }
        EXPECT_EQ(count("t"), rows_after) << static_cast<int>(end);
    }
}

TEST_F(Sqlite, BeginImmediateMakesASecondWriterWait) {
    ok(pool_->execute("CREATE TABLE t(x)", {}));
    auto first = ok(pool_->begin(TxMode::Immediate));

    std::atomic<pid_t> second_id = 0;
    std::atomic<bool> committing = false;
    bool in_after_commit = false;
    std::string second_error;
    std::thread second([&] {
        second_id = gettid();
        auto tx = pool_->begin(TxMode::Immediate);
        in_after_commit = committing;
        if (!tx) {
            second_error = message(tx.error());
            return;
        }
        if (auto inserted = tx->execute("INSERT INTO t VALUES (2)", {}); !inserted) {
            second_error = message(inserted.error());
        } else if (auto committed = tx->commit(); !committed) {
            second_error = message(committed.error());
        }
    });
    EXPECT_TRUE(test_support::wait_until_blocked(second_id));  // waiting out the busy database
    ok(first.execute("INSERT INTO t VALUES (1)", {}));
    committing = true;
    ok(first.commit());
    second.join();

    EXPECT_EQ(second_error, "");
    EXPECT_TRUE(in_after_commit);
    EXPECT_EQ(count("t"), 2);
}

TEST(SqliteLocking, WriterGivesUpAfterTheBusyTimeout) {
    ScratchDir dir;
    PoolOptions options;
    options.sqlite_busy_timeout = 100ms;
    auto pool = ok(Pool::connect(dir.sqlite_address("busy.db"), options));

    auto reader = ok(pool->begin(TxMode::Deferred));
    // A deferred transaction takes no write lock, so a writer gets in at once.
    auto writer = ok(pool->begin(TxMode::Immediate));

    const auto start = std::chrono::steady_clock::now();
    auto blocked = pool->begin(TxMode::Immediate);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ErrorKind::Busy);
    EXPECT_EQ(message(blocked.error()), "database is locked");
    EXPECT_GE(waited, 90ms);
    EXPECT_LT(waited, 60s);  // a guard against waiting for ever
}

}  // namespace
}  // namespace sqldb
