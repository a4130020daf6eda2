// Every statement of a rebuild failed in turn, on the read model's side and on the event
// log's, once or from then on (a disk that stays full): the rebuild must report the fault and
// never a count, and the next launch's rebuild must give the read model a rebuild without
// faults gives.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/read_model.h"
#include "infra/db/schema.h"
#include "infra/projection/rebuild.h"
#include "sample_log.h"
#include "sqldb_testing/faults.h"

namespace infra::projection {
namespace {

using namespace sample;  // NOLINT(google-build-using-namespace)
using sqldb::testing::every_fault;
using sqldb::testing::FaultInjector;

struct Side {
    bool event_log;  // the event log's statements, else the read model's
    bool sticky;     // every statement from the failed one on fails too
};

class RebuildFaults : public ::testing::TestWithParam<Side> {};

TEST_P(RebuildFaults, AFailedStatementFailsTheRebuildAndTheNextOneRestoresTheReadModel) {
    FaultInjector read_model;
    FaultInjector event_log;
    testing::TempReadModel db(db::read_model_pool_options(read_model.install()), event_log.install());
    ASSERT_TRUE(db::ensure_read_model_schema(db.pool()));
    Log log(db, true);
    write_small_log(log);
    const auto live = snapshot(db);
    const auto [on_event_log, sticky] = GetParam();
    FaultInjector& faults = on_event_log ? event_log : read_model;

    std::size_t statements = 0;
    std::size_t injected = 0;
    std::size_t absorbed = 0;
    for (const auto fault : every_fault) {
        for (std::size_t index = 0;; ++index) {
            SCOPED_TRACE(fmt::format("{} at statement {}{}", sqldb::testing::fault_name(fault), index,
                                     sticky ? " and after" : ""));
            faults.reset();
            if (sticky) {
                faults.fail_from(index, fault);
            } else {
                faults.fail_at(index, fault);
            }
            auto rebuilt = rebuild_read_model(db.store(), db.pool());
            const std::size_t hits = faults.injected();
            const auto failed = faults.texts().at(std::min(index, faults.texts().size() - 1));
            faults.reset();
            if (hits == 0) {
                ASSERT_TRUE(rebuilt) << message(rebuilt.error());
                EXPECT_EQ(*rebuilt, log.appended());
                statements = index;
                break;
            }
            injected += hits;
            if (rebuilt) {
                // A failed drift probe reads as an older layout: the group is made anew and
                // filled, so the success is true.
                EXPECT_TRUE(failed.starts_with("SELECT") && failed.ends_with("LIMIT 1")) << failed;
                EXPECT_EQ(*rebuilt, log.appended());
                EXPECT_EQ(snapshot(db), live);
                ++absorbed;
                continue;
            }
            EXPECT_TRUE(message(rebuilt.error()).ends_with(sqldb::testing::sqlite_fault_error(fault).message))
                << message(rebuilt.error());
            EXPECT_EQ(shared_numbers(db), Rows{});

            auto again = rebuild_read_model(db.store(), db.pool());
            ASSERT_TRUE(again) << message(again.error());
            EXPECT_EQ(*again, log.appended());
            ASSERT_EQ(snapshot(db), live);
        }
    }
    EXPECT_GE(injected, 3 * statements);
    // Eleven drift probes, each failing alone with each fault.
    EXPECT_EQ(absorbed, on_event_log || sticky ? 0U : 3U * 11U);
}

INSTANTIATE_TEST_SUITE_P(Sides, RebuildFaults,
                         ::testing::Values(Side{false, false}, Side{false, true}, Side{true, false}, Side{true, true}),
                         [](const ::testing::TestParamInfo<Side>& side) {
                             return std::string(side.param.event_log ? "EventLog" : "ReadModel") +
                                    (side.param.sticky ? "FromThenOn" : "Once");
                         });

}  // namespace
}  // namespace infra::projection
