// The fault injector of sqldb_testing/faults.h: its faults must look like the database's own,
// or the fault tests above this layer would prove nothing.
#include "sqldb_testing/faults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "sqldb/pool.h"
#include "test_support.h"
#include "test_support/scratch_dir.h"

namespace sqldb {
namespace {

using namespace std::chrono_literals;
using sqldb_test::ok;
using testing::every_fault;
using testing::Fault;
using testing::FaultInjector;

// Compares every field separately, so that a mismatch shows which of them the injector got wrong.
void expect_same(const Error& injected, const Error& real) {
    EXPECT_EQ(injected.kind, real.kind);
    EXPECT_EQ(injected.message, real.message);
    EXPECT_EQ(injected.sqlstate, real.sqlstate);
}

// Provokes a real lock conflict and a real full database, then holds the injector's errors against
// them. No injector is installed here, so both errors come from SQLite itself.
TEST(SqliteFaults, ALockedOrFullDatabaseGivesTheErrorTheInjectorGives) {
    test_support::ScratchDir dir;
    const auto address = dir.sqlite_address("real.db");
    auto pool = ok(Pool::connect(address));
    ok(pool->execute("CREATE TABLE t(x)", {}));

    PoolOptions impatient;
    // With no busy timeout the blocked insert fails at once instead of waiting for the holder.
    impatient.sqlite_busy_timeout = 0ms;
    auto other = ok(Pool::connect(address, impatient));
    {
        // Immediate takes the write lock at BEGIN, before any write. The scope ends the
        // transaction and frees the lock for the inserts further down.
        auto holder = ok(pool->begin(TxMode::Immediate));
        auto locked = other->execute("INSERT INTO t VALUES (1)", {});
        ASSERT_FALSE(locked);
        expect_same(testing::sqlite_fault_error(Fault::Locked), locked.error());
    }

    const auto pages = ok(ok(pool->query("PRAGMA page_count", {})).at(0).int64("page_count"));
    // Leaves room for two more pages. SQLite keeps this limit per connection, so the inserts below
    // must run on the connection that set it.
    ok(pool->query(fmt::format("PRAGMA max_page_count = {}", pages + 2), {}));
    // A default-constructed expected holds a value, here 0, so the loop is entered. It ends at the
    // first failing insert, and 16 blobs of 4096 bytes are far more than two pages can take.
    std::expected<std::uint64_t, Error> full;
    for (int i = 0; i < 16 && full; ++i) full = pool->execute("INSERT INTO t VALUES (zeroblob(4096))", {});
    ASSERT_FALSE(full);
    expect_same(testing::sqlite_fault_error(Fault::DiskFull), full.error());
}

// Runs each fault inside a transaction on a real SQLite file and checks both the counters and the
// rows that survive. The later part tries the other two ways to plan a fault.
TEST(SqliteFaults, CountsEveryStatementAndFailsOnlyThePlannedOnes) {
    test_support::ScratchDir dir;
    FaultInjector faults;
    auto pool = ok(Pool::connect(dir.sqlite_address("t.db"), faults.install()));
    ok(pool->execute("CREATE TABLE t(x)", {}));
    const auto count = [&] { return ok(ok(pool->query("SELECT count(*) AS n FROM t", {})).at(0).int64("n")); };

    struct Case {
        Fault fault;
        bool rolled_back;  // SQLite may roll back the whole transaction after an I/O error
    };
    for (const auto [fault, rolled_back] :
         {Case{Fault::IoError, true}, Case{Fault::Locked, false}, Case{Fault::DiskFull, false}}) {
        SCOPED_TRACE(testing::fault_name(fault));
        ok(pool->execute("DELETE FROM t", {}));
        faults.reset();
        // Statements count from 0 after a reset: BEGIN is 0, the first insert 1, and the second
        // insert, which is to fail, is 2.
        faults.fail_at(2, fault);
        auto tx = ok(pool->begin());
        ok(tx.execute("INSERT INTO t VALUES (1)", {}));
        auto failed = tx.execute("INSERT INTO t VALUES (2)", {});
        ASSERT_FALSE(failed);
        expect_same(failed.error(), testing::sqlite_fault_error(fault));
        EXPECT_EQ(tx.connection().in_transaction(), !rolled_back);
        ok(tx.execute("INSERT INTO t VALUES (3)", {}));  // the fault was for one statement only
        (void)tx.commit();
        // BEGIN, three inserts and COMMIT make five, the failed insert included. This has to be
        // checked before count(), which sends a statement of its own.
        EXPECT_EQ(faults.statements(), 5U);
        EXPECT_EQ(faults.injected(), 1U);
        EXPECT_EQ(faults.texts().at(2), "INSERT INTO t VALUES (2)");
        EXPECT_EQ(count(), rolled_back ? 1 : 2);  // after a rollback the third ran on its own
    }

    // Rows 1 and 3 are left from the DiskFull round. With fail_from(1) statement 0 stores 4, while
    // 5 and 6 fail. The text match then lets 7 through and fails 8 both times, which leaves
    // 1,3,4,7.
    faults.reset();
    faults.fail_from(1, Fault::DiskFull);
    ok(pool->execute("INSERT INTO t VALUES (4)", {}));
    EXPECT_FALSE(pool->execute("INSERT INTO t VALUES (5)", {}));
    EXPECT_FALSE(pool->execute("INSERT INTO t VALUES (6)", {}));
    faults.reset();
    faults.fail_matching("VALUES (8)", Fault::Locked);
    ok(pool->execute("INSERT INTO t VALUES (7)", {}));
    EXPECT_FALSE(pool->execute("INSERT INTO t VALUES (8)", {}));
    EXPECT_FALSE(pool->execute("INSERT INTO t VALUES (8)", {}));
    EXPECT_EQ(faults.injected(), 2U);
    faults.reset();
    EXPECT_EQ(
        ok(ok(pool->query("SELECT group_concat(x) AS xs FROM (SELECT x FROM t ORDER BY x)", {})).at(0).text("xs")),
        "1,3,4,7");
}

// Gives each test a table of its own, reached through a pool that has the injector installed. The
// process id in the table name keeps test processes running at the same time on one machine apart.
class PostgresFaults : public ::testing::Test {
protected:
    void SetUp() override {
        const char* url = std::getenv("QUILLMERE_TEST_PG_URL");
        // A skip here still runs TearDown, with pool_ empty, hence the null check there.
        if (!url || !*url) GTEST_SKIP() << "QUILLMERE_TEST_PG_URL is not set";
        url_ = url;
        pool_ = ok(Pool::connect(url_, faults_.install()));
        table_ = fmt::format("sqldb_faults_{}", getpid());
        ok(pool_->execute(fmt::format("CREATE TABLE {} (x int8)", table_), {}));
    }
    void TearDown() override {
        // Clears planned faults first, or one of them could hit the DROP and leave the table
        // behind.
        faults_.reset();
        if (pool_) (void)pool_->execute(fmt::format("DROP TABLE IF EXISTS {}", table_), {});
    }

    std::string url_;
    std::string table_;
    FaultInjector faults_;
    std::shared_ptr<Pool> pool_;
};

// The fault hits statement 2, the second insert, after BEGIN and a first insert that works.
// PostgreSQL then refuses to commit, so that first insert must be lost as well. A Locked fault has
// kind Statement here, unlike the Busy of a locked SQLite file.
TEST_F(PostgresFaults, TheServerRaisesTheFaultAndTheTransactionIsAborted) {
    const auto insert = fmt::format("INSERT INTO {} VALUES (1)", table_);
    for (const Fault fault : every_fault) {
        SCOPED_TRACE(testing::fault_name(fault));
        faults_.reset();
        faults_.fail_at(2, fault);
        auto tx = ok(pool_->begin());
        ok(tx.execute(insert, {}));
        auto failed = tx.execute(insert, {});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, fault == Fault::Locked     ? ErrorKind::Statement
                                       : fault == Fault::DiskFull ? ErrorKind::DiskFull
                                                                  : ErrorKind::DiskFailing);
        EXPECT_EQ(failed.error().sqlstate, testing::postgres_fault_state(fault).first);
        EXPECT_EQ(failed.error().message, testing::postgres_fault_state(fault).second);
        EXPECT_FALSE(tx.commit());  // the server answers the commit with a rollback
    }
    faults_.reset();
    EXPECT_EQ(ok(ok(pool_->query(fmt::format("SELECT count(*) AS n FROM {}", table_), {})).at(0).int64("n")), 0);

    // A real lock time-out gives what the injected one gives.
    auto holder = ok(pool_->begin());
    // Only this lock mode conflicts with a plain SELECT; under a weaker one the waiter would read
    // the table and no error would arise.
    ok(holder.execute(fmt::format("LOCK TABLE {} IN ACCESS EXCLUSIVE MODE", table_), {}));
    // A second pool without the injector, so the error compared below is the server's own.
    auto other = ok(Pool::connect(url_));
    auto waiter = ok(other->begin());
    // SET LOCAL lasts until the transaction ends, so it has to run in the same transaction as the
    // query it limits.
    ok(waiter.execute("SET LOCAL lock_timeout = '10ms'", {}));
    auto locked = waiter.query(fmt::format("SELECT x FROM {}", table_), {});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().sqlstate, testing::postgres_fault_state(Fault::Locked).first);
    EXPECT_EQ(locked.error().message, testing::postgres_fault_state(Fault::Locked).second);
}

}  // namespace
}  // namespace sqldb
