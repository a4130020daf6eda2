// The soak at a small size, so that its harness keeps working: a hundred changes (draft runs
// and chat messages among them) and two table runs against random faults, with the reader
// beside them.
#include <gtest/gtest.h>

#include "soak/soak.h"

namespace {

TEST(Soak, AHundredChangesAndTwoFaultyRunsLoseNothingAndLeaveNoCellUnfinished) {
    qlmr::soak::Options options;
    options.changes = 100;
    options.runs = 2;
    options.seed = 19;
    // Raised so that two runs of a few rows meet faults.
    options.too_many_requests = options.server_error = options.cut = 0.2;
    const qlmr::soak::Report report = qlmr::soak::run(options);
    const std::string figures = qlmr::soak::format(report);
    EXPECT_TRUE(report.problems.empty()) << figures;
    EXPECT_TRUE(report.lost.empty()) << figures;
    // A run may be refused when a column it was marking went meanwhile; it still ends its cells.
    EXPECT_EQ(report.runs + report.runs_refused, 2U) << figures;
    EXPECT_EQ(report.cells_unfinished, 0U) << figures;
    EXPECT_EQ(report.sections_unfinished, 0U) << figures;
    EXPECT_EQ(report.turns_unfinished, 0U) << figures;
    EXPECT_GT(report.cells_done + report.cells_failed, 0U) << figures;
    EXPECT_GE(report.changes_acknowledged, 90U) << figures;
    EXPECT_GT(report.reader_snapshots, 0U) << figures;
    EXPECT_EQ(report.reader_violations, 0U) << figures;
    EXPECT_GE(report.events_in_log, report.changes_acknowledged) << figures;
}

}  // namespace
