// Matter creations whose read-model statements fail one at a time with the database's I/O,
// lock and disk-full errors, first with nothing to repair, then with a matter left out of the
// read model by the fault before. Numbers come from the read model, so a matter missing there
// could have its number handed out twice.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "actors/command/matters.h"
#include "infra/projection/rebuild.h"
#include "sqldb_testing/faults.h"
#include "support/databases.h"

namespace actors::command {
namespace {

using sqldb::testing::every_fault;
using sqldb::testing::FaultInjector;
using testing::TempDatabases;

domain::matters::NewMatter matter(std::string title) {
    return {std::move(title), "Harbour Holdings", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}};
}

// The matter numbers of the creations in the event log.
std::vector<std::string> logged_numbers(const TempDatabases& db) {
    std::vector<std::string> numbers;
    constexpr std::string_view key = "\"matter_number\":\"";
    for (const auto& data : db.event_rows("SELECT data FROM quillmere_events WHERE data LIKE '%matterCreated%'")) {
        const auto start = data.find(key) + key.size();
        numbers.push_back(data.substr(start, data.find('"', start) - start));
    }
    return numbers;
}

TEST(CommandFaults, AReadModelFaultDuringACreationNeverGivesTwoMattersOneNumber) {
    std::size_t injected = 0;
    for (const auto fault : every_fault) {
        // `first`: the fault's place in the second creation; `second`: in the third.
        for (std::size_t first = 0;; ++first) {
            bool first_hit = false;
            for (std::size_t second = 0;; ++second) {
                SCOPED_TRACE(
                    fmt::format("{} at statement {}, then at {}", sqldb::testing::fault_name(fault), first, second));
                FaultInjector faults;
                TempDatabases db({}, faults.install());
                std::size_t created = 0;
                const auto create = [&](std::string title) {
                    auto id = create_matter(db.context, matter(std::move(title)), db.log);
                    if (id) {
                        ++created;
                        EXPECT_EQ(db.events("matter-" + id->to_string()).size(), 1U);
                    }
                    EXPECT_EQ(db.event_count(), created) << "a refused creation was stored";
                    return id.has_value();
                };
                ASSERT_TRUE(create("One"));
                faults.reset();
                faults.fail_at(first, fault);
                (void)create("Two");
                first_hit = faults.injected() > 0;
                faults.reset();
                faults.fail_at(second, fault);
                (void)create("Three");
                const bool second_hit = faults.injected() > 0;
                injected += static_cast<std::size_t>(first_hit) + static_cast<std::size_t>(second_hit);
                faults.reset();
                ASSERT_TRUE(create("Four"));
                ASSERT_TRUE(create("Five"));

                const auto numbers = logged_numbers(db);
                EXPECT_EQ(numbers.size(), created);
                EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size())
                    << fmt::format("{}", fmt::join(numbers, ", "));
                // Nothing was left to repair after the creations without faults.
                const auto live = db.rows("SELECT id, matter_number, title FROM matters ORDER BY id");
                EXPECT_EQ(live.size(), created);
                auto rebuilt = infra::projection::rebuild_read_model(*db.context.store, *db.context.read_pool);
                ASSERT_TRUE(rebuilt) << zoret::message(rebuilt.error());
                EXPECT_EQ(db.rows("SELECT id, matter_number, title FROM matters ORDER BY id"), live);
                if (!second_hit) break;
            }
            if (!first_hit) break;
        }
    }
    EXPECT_GT(injected, 0U);
}

// The event log's statements of a creation and of a change (the stream read, then the append)
// failed in turn: the change is refused, nothing is stored, the read model is untouched, and the
// same change then succeeds.
TEST(CommandFaults, AnEventLogFaultDuringAChangeIsRefusedAndStoresNothing) {
    std::size_t injected = 0;
    for (const auto fault : every_fault) {
        for (const bool creation : {true, false}) {
            for (std::size_t index = 0;; ++index) {
                SCOPED_TRACE(fmt::format("{} {} at statement {}", creation ? "creation" : "close",
                                         sqldb::testing::fault_name(fault), index));
                FaultInjector faults;
                TempDatabases db({}, {}, faults.install());
                auto one = create_matter(db.context, matter("One"), db.log);
                ASSERT_TRUE(one) << one.error();
                const auto events = db.stream_counts();
                const auto rows = db.rows("SELECT * FROM matters ORDER BY id");

                const auto change = [&]() -> std::expected<void, actors::CommandError> {
                    if (!creation) return close_matter(db.context, *one, db.log);
                    auto two = create_matter(db.context, matter("Two"), db.log);
                    if (!two) return std::unexpected(two.error());
                    return {};
                };
                faults.reset();
                faults.fail_at(index, fault);
                auto done = change();
                const bool hit = faults.injected() > 0;
                faults.reset();
                if (!hit) {
                    ASSERT_TRUE(done) << done.error();
                    break;
                }
                ++injected;
                ASSERT_FALSE(done) << "the fault was reported as success";
                EXPECT_EQ(done.error().message, sqldb::testing::sqlite_fault_error(fault).message);
                EXPECT_EQ(done.error().kind,
                          fault == sqldb::testing::Fault::DiskFull  ? actors::CommandErrorKind::StorageFull
                          : fault == sqldb::testing::Fault::IoError ? actors::CommandErrorKind::StorageFailing
                                                                    : actors::CommandErrorKind::Other);
                EXPECT_EQ(db.stream_counts(), events);
                EXPECT_EQ(db.rows("SELECT * FROM matters ORDER BY id"), rows);
                EXPECT_TRUE(db.logged.empty());

                auto again = change();
                ASSERT_TRUE(again) << again.error();
                const std::vector<std::string> numbers = creation
                                                             ? std::vector<std::string>{"MAT-2026-001", "MAT-2026-002"}
                                                             : std::vector<std::string>{"MAT-2026-001"};
                EXPECT_EQ(db.rows("SELECT matter_number FROM matters ORDER BY matter_number"), numbers);
            }
        }
    }
    EXPECT_GT(injected, 0U);
}

}  // namespace
}  // namespace actors::command
