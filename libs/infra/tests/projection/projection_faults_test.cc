// Every statement of every event's projection failed in turn with the database's I/O, lock and
// disk-full errors, as the command actor projects right after an append: the writer must
// report the fault, a transaction must leave nothing, the changes after it must not make two
// rows share a number, and the next launch's rebuild must give the read model a projection
// without faults gives.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/read_model.h"
#include "infra/db/schema.h"
#include "infra/projection/projections.h"
#include "infra/projection/rebuild.h"
#include "sample_log.h"
#include "sqldb_testing/faults.h"

namespace infra::projection {
namespace {

using namespace sample;  // NOLINT(google-build-using-namespace)
using sqldb::testing::every_fault;
using sqldb::testing::Fault;
using sqldb::testing::FaultInjector;

class ProjectionFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(ProjectionFaults, AFailedStatementIsReportedAndTheRebuildRepairsWithoutSharedNumbers) {
    const Fault fault = GetParam();
    FaultInjector faults;
    testing::TempReadModel db(db::read_model_pool_options(faults.install()));
    ASSERT_TRUE(db::ensure_read_model_schema(db.pool()));
    std::vector<Log::Apply> projections;
    Log log(db, [&](const Log::Apply& apply) {
        projections.push_back(apply);
        auto r = apply(db.pool());
        EXPECT_TRUE(r) << message(r.error());
    });
    write_sample_log(log);
    const auto clean = snapshot(db);

    // The read model as the projections of the first `upto` events leave it.
    const auto restore = [&](std::size_t upto) {
        auto tx = db.pool().begin(sqldb::TxMode::Immediate);
        ASSERT_TRUE(tx) << message(tx.error());
        ASSERT_TRUE(db::clear_read_model(*tx));
        for (std::size_t i = 0; i < upto; ++i) ASSERT_TRUE(projections[i](*tx));
        ASSERT_TRUE(tx->commit());
    };

    std::size_t injected = 0;
    std::size_t statements = 0;
    for (std::size_t k = 0; k < projections.size(); ++k) {
        for (std::size_t index = 0;; ++index) {
            SCOPED_TRACE(fmt::format("event {}: {} at statement {}", k, sqldb::testing::fault_name(fault), index));
            restore(k);
            const auto before = snapshot(db);
            faults.reset();
            faults.fail_at(index, fault);
            auto applied = projections[k](db.pool());
            const bool hit = faults.injected() > 0;
            const auto texts = faults.texts();
            faults.reset();
            if (!hit) {
                ASSERT_TRUE(applied) << message(applied.error());
                statements += index;
                break;
            }
            ++injected;
            ASSERT_FALSE(applied) << "the fault was reported as success";
            EXPECT_EQ(message(applied.error()), sqldb::testing::sqlite_fault_error(fault).message);
            if (texts.front().starts_with("BEGIN")) {
                EXPECT_EQ(snapshot(db), before) << "half-written";
            }

            // The actor goes on with the next changes; the read model stays behind until launch.
            for (std::size_t next = k + 1; next < projections.size(); ++next) {
                auto r = projections[next](db.pool());
                ASSERT_TRUE(r) << message(r.error());
            }
            EXPECT_EQ(shared_numbers(db), Rows{});
            auto rebuilt = rebuild_read_model(db.store(), db.pool());
            ASSERT_TRUE(rebuilt) << message(rebuilt.error());
            EXPECT_EQ(*rebuilt, projections.size());
            ASSERT_EQ(snapshot(db), clean);
        }
    }
    EXPECT_EQ(injected, statements);
    EXPECT_GT(statements, projections.size());
}

std::string fault_id(const ::testing::TestParamInfo<Fault>& info) {
    switch (info.param) {
        case Fault::IoError: return "IoError";
        case Fault::Locked: return "Locked";
        case Fault::DiskFull: break;
    }
    return "DiskFull";
}

INSTANTIATE_TEST_SUITE_P(Faults, ProjectionFaults, ::testing::ValuesIn(every_fault), fault_id);

}  // namespace
}  // namespace infra::projection
