// Appends whose statements fail one at a time with the database's own I/O, lock and disk-full
// errors: each must report the fault, leave the log as it was and tell no one, and the same
// append tried again must write what it would have written without the fault.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sqldb_testing/faults.h"
#include "sqldb_testing/rows.h"
#include "test_event.h"

namespace zoret::sql {
namespace {

using sqldb::testing::every_fault;
using sqldb::testing::Fault;
using sqldb::testing::FaultInjector;
using testing::Db;
using testing::TestEvent;

class AppendFaults : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped()) return;
        StoreOptions options;
        options.pool = faults_.install();
        auto store = SqlEventStore::connect(address_, store_name_, options);
        ASSERT_TRUE(store) << message(store.error());
        faulty_ = *store;
        reference_ = open_named(store_name_ + "_ref");
    }
    void TearDown() override {
        if (reference_ && postgres()) {
            for (const auto* table : {"events", "streams"}) {
                (void)reference_->pool()->execute(fmt::format("DROP TABLE IF EXISTS \"{}_ref_{}\"", store_name_, table),
                                                  {});
            }
        }
        reference_.reset();
        faulty_.reset();
        StoreTest::TearDown();
    }

    std::shared_ptr<SqlEventStore> open_named(const std::string& name) const {
        auto store = SqlEventStore::connect(address_, name);
        EXPECT_TRUE(store) << message(store.error());
        if (!store) return nullptr;
        auto schema = (*store)->ensure_event_schema();
        EXPECT_TRUE(schema) << message(schema.error());
        return *store;
    }

    // Both tables whole, ordered, with the times left out: they differ between two runs.
    std::vector<std::string> log(const std::string& name) const {
        std::vector<std::string> rows;
        for (const auto* sql : {"SELECT id, last_version FROM \"{}_streams\" ORDER BY id",
                                "SELECT id, stream_id, version, name, data FROM \"{}_events\" ORDER BY stream_id, "
                                "version"}) {
            auto result = store_->pool()->query(fmt::format(fmt::runtime(sql), name), {});
            EXPECT_TRUE(result) << message(result.error());
            if (!result) continue;
            for (const auto& row : *result) rows.push_back(sqldb::testing::row_as_text(row));
        }
        return rows;
    }

    std::string fault_message(Fault fault) const {
        return postgres() ? std::string(sqldb::testing::postgres_fault_state(fault).second)
                          : sqldb::testing::sqlite_fault_error(fault).message;
    }

    // What the kind of each fault lets a caller tell without reading the database's words.
    sqldb::ErrorKind fault_kind(Fault fault) const {
        switch (fault) {
            case Fault::IoError: return sqldb::ErrorKind::DiskFailing;
            case Fault::DiskFull: return sqldb::ErrorKind::DiskFull;
            case Fault::Locked: break;
        }
        return postgres() ? sqldb::ErrorKind::Statement : sqldb::ErrorKind::Busy;
    }

    FaultInjector faults_;
    std::shared_ptr<SqlEventStore> faulty_;
    std::shared_ptr<SqlEventStore> reference_;  // takes the same appends, never failed
};

TEST_P(AppendFaults, AFailedStatementLeavesNothingHalfWrittenAndTheRetryWritesTheWholeBatch) {
    const auto both = [&](std::string_view stream, ExpectedVersion expected,
                          const std::vector<NewEvent<TestEvent>>& batch) {
        ASSERT_TRUE(faulty_->append_to_stream(stream, expected, batch));
        ASSERT_TRUE(reference_->append_to_stream(stream, expected, batch));
    };
    both("s", ExpectedVersion::no_stream(), events(2));

    // The statements of one append of three events: the begin, the stream lock (PostgreSQL),
    // the head read, the head upsert, one insert per event and the commit.
    faults_.reset();
    both("s", ExpectedVersion::exact(2), events(3));
    const std::size_t statements = faults_.statements();
    EXPECT_EQ(statements, postgres() ? 8U : 7U) << fmt::format("{}", fmt::join(faults_.texts(), "\n"));
    std::uint32_t next = 5;

    std::size_t injected = 0;
    for (const bool sticky : {false, true}) {
        for (const Fault fault : every_fault) {
            for (std::size_t index = 0; index < statements; ++index) {
                SCOPED_TRACE(fmt::format("{} at statement {}{}", sqldb::testing::fault_name(fault), index,
                                         sticky ? " and after" : ""));
                // An existing stream and a new one take the same statements.
                const bool fresh = index % 2 == 1;
                const std::string stream =
                    fresh ? fmt::format("new-{}-{}-{}", sticky, static_cast<int>(fault), index) : std::string("s");
                const auto expected = fresh ? ExpectedVersion::no_stream() : ExpectedVersion::exact(next);
                const auto batch = events(3, fmt::format("f{}", index));
                const auto before = log(store_name_);
                auto notices = faulty_->notifications().subscribe();
                auto committed = faulty_->committed_rows().subscribe();

                faults_.reset();
                if (sticky) {
                    faults_.fail_from(index, fault);
                } else {
                    faults_.fail_at(index, fault);
                }
                auto failed = faulty_->append_to_stream(stream, expected, batch);
                injected += faults_.injected();
                faults_.reset();
                ASSERT_FALSE(failed) << "the fault was reported as success";
                EXPECT_EQ(message(failed.error()), fault_message(fault));
                const auto* cause = failed.error().cause<sqldb::Error>();
                ASSERT_NE(cause, nullptr);
                EXPECT_EQ(cause->kind, fault_kind(fault));
                EXPECT_EQ(log(store_name_), before);
                EXPECT_FALSE(notices.try_receive());
                EXPECT_FALSE(committed.try_receive());

                auto retried = faulty_->append_to_stream(stream, expected, batch);
                ASSERT_TRUE(retried) << message(retried.error());
                const std::uint32_t first = fresh ? 0 : next;
                for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ((*retried)[i].version, first + i);
                ASSERT_TRUE(notices.try_receive());
                ASSERT_TRUE(reference_->append_to_stream(stream, expected, batch));
                EXPECT_EQ(log(store_name_), log(store_name_ + "_ref"));
                if (!fresh) next += 3;
            }
        }
    }
    EXPECT_GE(injected, 2 * 3 * statements);

    // The log holds exactly what the appends that succeeded wrote: "s" numbered without a gap.
    auto versions = store_->read_stream<TestEvent>("s", VersionRange::all());
    ASSERT_TRUE(versions) << message(versions.error());
    ASSERT_EQ(versions->size(), next);
    for (std::uint32_t v = 0; v < next; ++v) EXPECT_EQ((*versions)[v].version, v);
}

INSTANTIATE_TEST_SUITE_P(Dialects, AppendFaults, ::testing::Values(Db::Sqlite, Db::Postgres), testing::db_name);

}  // namespace
}  // namespace zoret::sql
