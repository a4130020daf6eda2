// The backend's start on real files: what a first launch creates, the failures that stop it
// with their texts, and the derivation of the event-log address.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "lib/setup.h"
#include "lib/startup.h"
#include "support/backend.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using qlmr::testing::FakeApp;
using qlmr::testing::TempDir;

TEST(EventsDatabaseUrl, DerivesTheEventLogBesideTheReadModel) {
    struct Case {
        std::string_view read_model;
        std::string_view events;
    };
    for (auto [read_model, events] : std::initializer_list<Case>{
             {"sqlite:///home/u/data/quillmere.sqlite3?mode=rwc", "sqlite:///home/u/data/quillmere-events.sqlite3?mode=rwc"},
             {"sqlite:///home/u/data/quillmere.sqlite3?mode=ro", "sqlite:///home/u/data/quillmere-events.sqlite3?mode=rwc"},
             {"sqlite://file:///srv/x.db", "sqlite:///srv/x-events.db?mode=rwc"},
             {"sqlite://sqlite://a.db", "sqlite://a-events.db?mode=rwc"},
             {"sqlite://data", "sqlite://data-events?mode=rwc"},
             {"sqlite://", "sqlite://app-events?mode=rwc"},
             {"sqlite:///tmp/..", "sqlite:///tmp/app-events?mode=rwc"},
             {"sqlite:///var/db/", "sqlite:///var/db-events?mode=rwc"},
             {"sqlite:///srv/.hidden", "sqlite:///srv/.hidden-events?mode=rwc"},
             {"sqlite:///srv/a.", "sqlite:///srv/a-events.?mode=rwc"},
             {"sqlite:/srv/x.db", "sqlite://sqlite:/srv/x-events.db?mode=rwc"},
         }) {
        EXPECT_EQ(qlmr::events_database_url(read_model), events) << read_model;
    }
}

TEST(StartupFailureDialog, WrapsTheErrorBetweenTheHeadingAndTheAdvice) {
    EXPECT_EQ(qlmr::startup_failure_dialog_text("failed to resolve database path: no home\nsecond line"),
              "Quillmere could not start:\n\nfailed to resolve database path: no home\nsecond line\n\nCheck available "
              "disk space and file permissions, then restart the app. If the problem persists, contact support.");
}

TEST(StartupFailureDeathTest, ExitsWithStatusOneWhateverTheDialogDoes) {
    TempDir dir;
    FakeApp app(dir.path());
    const qlmr::ShowFailureDialog shown = [](const auto&, const std::string& text) { std::fputs(text.c_str(), stderr); };
    const qlmr::ShowFailureDialog throwing = [](const auto&, const std::string&) {
        throw std::runtime_error("the dialog could not be built");
    };
    EXPECT_EXIT(qlmr::report_startup_failure(app, "disk full", shown), ::testing::ExitedWithCode(1),
                "Quillmere could not start:\n\ndisk full\n\nCheck available disk space");
    EXPECT_EXIT(qlmr::report_startup_failure(app, "disk full", throwing), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(qlmr::report_startup_failure(app, "disk full", nullptr), ::testing::ExitedWithCode(1), "");
}

TEST(StartBackend, FirstLaunchCreatesBothFilesAndStartsWithDefaultSettings) {
    TempDir dir;
    FakeApp app(dir.path());
    auto started = qlmr::start_backend(qlmr::database_files(dir.path()), app);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "quillmere.sqlite3"));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "quillmere-events.sqlite3"));
    const auto& state = *started->state;
    EXPECT_EQ(state.connectors_dir, dir.path());
    auto settings = state.settings_actor->get();
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, domain::settings::DeploymentSettings{});
    // The channel's one receiver was handed out.
    EXPECT_EQ(state.notifications.receiver_count(), 1u);
}

TEST(StartBackend, AnUnwritableReadModelFailsAfterTheEventLogWasOpened) {
    TempDir dir;
    fs::create_directory(dir.path() / "quillmere.sqlite3");  // a folder where the file should be
    FakeApp app(dir.path());
    auto started = qlmr::start_backend(qlmr::database_files(dir.path()), app);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("failed to open read pool: ")) << started.error();
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "quillmere-events.sqlite3"));
}

TEST(StartBackend, AnUnopenableEventLogFailsFirst) {
    TempDir dir;
    fs::create_directory(dir.path() / "quillmere-events.sqlite3");
    FakeApp app(dir.path());
    auto started = qlmr::start_backend(qlmr::database_files(dir.path()), app);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("failed to open event store: ")) << started.error();
    EXPECT_FALSE(fs::exists(dir.path() / "quillmere.sqlite3"));
}

// The connector registry would otherwise be read and written in the working directory.
TEST(StartBackend, AnUnresolvableDataDirectoryStopsStartUp) {
    TempDir dir;
    FakeApp app(std::nullopt);
    auto started = qlmr::start_backend(qlmr::database_files(dir.path()), app);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              "failed to resolve the application data directory: no home directory could be determined");
}

TEST(StartBackend, ADataDirectoryPathIsNeverReadAsAnAddress) {
    TempDir dir;
    const fs::path odd = dir.path() / "x?mode=ro#frag%3F";
    fs::create_directory(odd);
    FakeApp app(odd);
    auto started = qlmr::start_backend(qlmr::database_files(odd), app);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(fs::is_regular_file(odd / "quillmere.sqlite3"));
    EXPECT_TRUE(fs::is_regular_file(odd / "quillmere-events.sqlite3"));
}

}  // namespace
