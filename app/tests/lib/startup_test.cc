// The backend's start on real files: what a first launch creates, the failures that stop it
// with their texts, and the derivation of the event-log address.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/data_files.h"
#include "lib/setup.h"
#include "lib/startup.h"
#include "lib/storage_fault.h"
#include "support/backend.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using qlmr::testing::FakeApp;
using test_support::ScratchDir;

TEST(EventsDatabaseUrl, DerivesTheEventLogBesideTheReadModel) {
    struct Case {
        std::string_view read_model;
        std::string_view events;
    };
    for (auto [read_model, events] : std::initializer_list<Case>{
             {"sqlite:///home/u/data/quillmere.sqlite3?mode=rwc",
              "sqlite:///home/u/data/quillmere-events.sqlite3?mode=rwc"},
             {"sqlite:///home/u/data/quillmere.sqlite3?mode=ro",
              "sqlite:///home/u/data/quillmere-events.sqlite3?mode=rwc"},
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

// The error goes in whole, its second line included, with a blank line on each side.
TEST(StartupFailureDialog, WrapsTheErrorBetweenTheHeadingAndTheAdvice) {
    EXPECT_EQ(qlmr::startup_failure_dialog_text("failed to resolve database path: no home\nsecond line"),
              "Quillmere could not start:\n\nfailed to resolve database path: no home\nsecond line\n\nCheck available "
              "disk space and file permissions, then restart the app. If the problem persists, contact support.");
}

// The advice is picked by the words of the error, so rewording a failure elsewhere can change what
// the user is told to do. Just the start of each advice is compared.
TEST(StartupFailureDialog, TheAdviceFitsTheFailure) {
    struct Case {
        std::string_view error;
        std::string_view advice_start;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"failed to open read pool: database or disk is full", "Check available disk space"},
             {"Quillmere is already running on this data folder (…)", "Use the Quillmere window that is already open"},
             {"the event log file quillmere-events.sqlite3 is missing, but …", "Restore quillmere-events.sqlite3"},
             {"could not rebuild the local index from the event log: cannot read event 3 of stream matter-x: …",
              "Your event log was not changed"},
         }) {
        EXPECT_TRUE(qlmr::startup_failure_advice(c.error).starts_with(c.advice_start)) << c.error;
        // The dialog has to end with this same advice, so the two functions cannot drift apart.
        EXPECT_TRUE(qlmr::startup_failure_dialog_text(c.error).ends_with(qlmr::startup_failure_advice(c.error)));
    }
}

// A relaunch on a full disk once told the user the local index could not be rebuilt and to
// contact support, never to free some space.
TEST(StartupFailureDialog, AFullOrReadOnlyDiskIsSaidPlainlyWithTheDiskAdvice) {
    struct Case {
        std::string_view error;
        std::string_view shown;
    };
    // A rebuild failure that also names the full disk: the disk has to win, since freeing space is
    // what helps.
    const std::string rebuild_full = std::string(qlmr::rebuild_failure_prefix) +
                                     "database or disk is full\n\nYour matters and conversations are still safe";
    // SQLite's words and the operating system's lead to the same message: "database or disk is
    // full" and "No space left on device" both become disk_full_startup_message, whether the
    // rebuild, the read pool or the path is named before them.
    for (const auto& c : std::initializer_list<Case>{
             {rebuild_full, qlmr::disk_full_startup_message},
             {"failed to open read pool: database or disk is full", qlmr::disk_full_startup_message},
             {"failed to resolve database path: No space left on device", qlmr::disk_full_startup_message},
             {"failed to open event store: attempt to write a readonly database", qlmr::read_only_startup_message},
             {"failed to resolve database path: Read-only file system", qlmr::read_only_startup_message},
             // The disk failing, or a file that cannot be opened, keep their own words.
             {"failed to open read pool: disk I/O error", "failed to open read pool: disk I/O error"},
             {"failed to open event store: unable to open database file",
              "failed to open event store: unable to open database file"},
         }) {
        EXPECT_EQ(qlmr::plain_startup_failure(c.error), c.shown) << c.error;
        // The dialog is given the raw error and does the replacing itself. The two errors that
        // keep their words get the disk advice as well, so one expected ending serves the whole
        // table.
        EXPECT_EQ(qlmr::startup_failure_dialog_text(c.error),
                  "Quillmere could not start:\n\n" + std::string(c.shown) +
                      "\n\nCheck available disk space and file "
                      "permissions, then restart the app. If the problem persists, contact support.")
            << c.error;
    }
}

// The dialog and standard error once showed keys, bearer tokens and the home folder verbatim.
TEST(StartupFailureDeathTest, TheShownTextIsRedactedAndMaskedLikeTheLog) {
    // report_startup_failure ends the process, so each call runs in the child that EXPECT_EXIT
    // starts, and the parent judges it by exit status and standard error.
    ScratchDir dir;
    FakeApp app(dir.path());
    // Takes the dialog's place by writing its text to standard error, the output a death test
    // matches.
    const qlmr::ShowFailureDialog shown = [](const auto&, const std::string& text, auto) {
        std::fputs(text.c_str(), stderr);
    };
    ::setenv("OPENAI_API_KEY", "sk-test-0123456789abcdef", 1);
    // One secret of each kind: a bearer token, the key also set in the environment just above, and
    // a path through a home folder.
    const std::string error =
        "failed: Authorization: Bearer tok-9f8e7d6c5b4a\nkey sk-test-0123456789abcdef at /home/lawyer/.local/share/x/"
        "quillmere.sqlite3";
    // The Authorization value goes with its scheme word, not just the token, and of the path the
    // file name alone stays.
    EXPECT_EXIT(qlmr::report_startup_failure(app, error, shown), ::testing::ExitedWithCode(1),
                "Quillmere could not start:\n\nfailed: Authorization: <redacted>\nkey <redacted> at "
                "<path>/quillmere.sqlite3\n\nCheck available disk space");
    // A pattern says well what is there but not what is missing, so the callback does the search
    // and prints one of two words for the parent to match.
    for (std::string_view secret : {"tok-9f8e7d6c5b4a", "sk-test-0123456789abcdef", "/home/lawyer"}) {
        EXPECT_EXIT(
            {
                qlmr::report_startup_failure(app, error, [secret](const auto&, const std::string& text, auto) {
                    std::fputs(text.find(secret) == std::string::npos ? "clean" : "leaked", stderr);
                });
            },
            ::testing::ExitedWithCode(1), "clean");
    }
    ::unsetenv("OPENAI_API_KEY");
}

TEST(StartupFailureDeathTest, ExitsWithStatusOneWhateverTheDialogDoes) {
    ScratchDir dir;
    FakeApp app(dir.path());
    const qlmr::ShowFailureDialog shown = [](const auto&, const std::string& text, auto) {
        std::fputs(text.c_str(), stderr);
    };
    // The exception has to be caught inside report_startup_failure; if it got out, the exit with
    // status 1 would not be reached.
    const qlmr::ShowFailureDialog throwing = [](const auto&, const std::string&, auto) {
        throw std::runtime_error("the dialog could not be built");
    };
    EXPECT_EXIT(qlmr::report_startup_failure(app, "disk full", shown), ::testing::ExitedWithCode(1),
                "Quillmere could not start:\n\ndisk full\n\nCheck available disk space");
    // An empty pattern matches whatever was printed, so this check and the next, which passes no
    // dialog at all, look at the exit status alone.
    EXPECT_EXIT(qlmr::report_startup_failure(app, "disk full", throwing), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(qlmr::report_startup_failure(app, "disk full", nullptr), ::testing::ExitedWithCode(1), "");
}

// The window open on a data folder came forward when a failure's text happened to hold the
// refusal's words; what comes forward now is said by the failure itself, and only that refusal
// keeps its folder unmasked.
TEST(StartupFailureDeathTest, AFolderHeldByAnotherProcessIsReportedAsAlreadyRunning) {
    struct Case {
        std::string_view name;
        bool held;  // else the lock file cannot be opened
        std::string_view shown;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"another process holds the folder", true,
              "already running: Quillmere could not start:\n\nQuillmere is already running on this data folder"},
             {"the lock file cannot be opened", false,
              "other: Quillmere could not start:\n\nthe data folder could not be locked: "},
         }) {
        ScratchDir dir;
        auto app = std::make_shared<FakeApp>(dir.path());
        // Declared outside the branch so that the lock is still held when setup_app runs below; a
        // lock local to the branch would be released before that.
        std::optional<qlmr::DataDirLock> holder;
        if (c.held) {
            auto lock = qlmr::lock_data_dir(dir.path(), std::chrono::milliseconds(0));
            ASSERT_TRUE(lock) << lock.error().text;
            holder.emplace(std::move(*lock));
        } else {
            // A folder under the lock file's name cannot be opened for writing, even by root, whom
            // permission bits would not stop.
            fs::create_directory(dir.path() / qlmr::lock_file_name);
        }
        // The kind is printed ahead of the text, so a single pattern checks both: the right words
        // with the wrong kind would begin with "other: " and fail.
        const qlmr::ShowFailureDialog shown = [](const auto&, const std::string& text, qlmr::StartupFailureKind kind) {
            std::fputs(kind == qlmr::StartupFailureKind::AlreadyRunning ? "already running: " : "other: ", stderr);
            std::fputs(text.c_str(), stderr);
        };
        // setup_app has to end the child itself, which is why its result is discarded; if it
        // returned, the test would fail.
        EXPECT_EXIT((void)qlmr::setup_app(app, qlmr::SetupOptions{.console = stderr, .show_failure = shown}),
                    ::testing::ExitedWithCode(1), std::string(c.shown))
            << c.name;
    }
}

// The folder starts empty, so both files come from start_backend, and with nothing saved the
// settings actor has to answer with a default-constructed DeploymentSettings.
TEST(StartBackend, FirstLaunchCreatesBothFilesAndStartsWithDefaultSettings) {
    ScratchDir dir;
    FakeApp app(dir.path());
    auto started = qlmr::start_backend(qlmr::database_files(dir.path()), app);
    // What follows << is evaluated only when the check fails, so error() is not asked of a
    // successful result.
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

// The read model is rebuilt from the log at every launch, so its commits need not wait for
// the disk; the log's must.
TEST(StartBackend, OnlyTheEventLogSyncsEveryCommit) {
    ScratchDir dir;
    FakeApp app(dir.path());
    auto started = qlmr::start_backend(qlmr::database_files(dir.path()), app);
    ASSERT_TRUE(started) << started.error();
    // The synchronous setting belongs to a connection and is not stored in the file, so it is
    // asked through the backend's own pools; a connection opened by the test would show its own
    // value. A failed or empty query gives -1, which matches neither expected number.
    const auto synchronous = [](sqldb::Pool& pool) {
        auto rows = pool.query("PRAGMA synchronous", {});
        EXPECT_TRUE(rows) << message(rows.error());
        return rows && !rows->empty() ? *rows->front().int64("synchronous") : -1;
    };
    EXPECT_EQ(synchronous(*started->state->read_pool), 1);          // NORMAL
    EXPECT_EQ(synchronous(*started->state->event_log->pool()), 2);  // FULL
}

// A folder where the read model should be once stopped every launch; it is kept, renamed.
TEST(StartBackend, AFolderInPlaceOfTheReadModelIsSetAsideAfterTheEventLogWasOpened) {
    ScratchDir dir;
    fs::create_directory(dir.path() / "quillmere.sqlite3");
    // With a file inside, a folder that was emptied or replaced would be noticed.
    std::ofstream(dir.path() / "quillmere.sqlite3" / "kept.txt") << "kept";
    FakeApp app(dir.path());
    auto started = qlmr::start_backend(qlmr::database_files(dir.path()), app);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "quillmere-events.sqlite3"));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "quillmere.sqlite3"));
    // The end of the new name is not predicted, so the folder is found by its prefix; the count
    // shows that it was set aside exactly once.
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (!entry.path().filename().string().starts_with("quillmere.sqlite3.damaged-")) continue;
        ++aside;
        EXPECT_TRUE(fs::is_regular_file(entry.path() / "kept.txt"));
    }
    EXPECT_EQ(aside, 1u);
}

// The lock keeps out a second holder even within one process, so no helper process is needed here.
TEST(DataDirLock, OneHolderAtATime) {
    ScratchDir dir;
    auto first = qlmr::lock_data_dir(dir.path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(first) << first.error().text;
    // The first holder lives on throughout, so waiting cannot help, and the refusal has to come as
    // Held rather than as a failure to open the lock file.
    auto second = qlmr::lock_data_dir(dir.path(), std::chrono::milliseconds(200));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, qlmr::DataDirLockFailure::Kind::Held);
    EXPECT_TRUE(second.error().text.starts_with(qlmr::already_running_prefix)) << second.error().text;
    *first = qlmr::DataDirLock();  // released
    // Assigning an empty lock over the held one gave it up; with no time to wait, success here
    // shows that the release took effect at once.
    EXPECT_TRUE(qlmr::lock_data_dir(dir.path(), std::chrono::milliseconds(0)));
}

TEST(StartBackend, AnUnopenableEventLogFailsFirst) {
    ScratchDir dir;
    // A folder cannot be opened as a database. Unlike one in place of the read model, it is not
    // set aside: start-up stops.
    fs::create_directory(dir.path() / "quillmere-events.sqlite3");
    FakeApp app(dir.path());
    auto started = qlmr::start_backend(qlmr::database_files(dir.path()), app);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("failed to open event store: ")) << started.error();
    // The missing file shows the order of the steps: the event log is opened before the read model
    // is created, so this failure leaves no read model behind.
    EXPECT_FALSE(fs::exists(dir.path() / "quillmere.sqlite3"));
}

// The connector registry would otherwise be read and written in the working directory.
TEST(StartBackend, AnUnresolvableDataDirectoryStopsStartUp) {
    ScratchDir dir;
    // The database files still point into a usable folder, so the failure comes from the app's
    // missing data directory.
    FakeApp app(std::nullopt);
    auto started = qlmr::start_backend(qlmr::database_files(dir.path()), app);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              "failed to resolve the application data directory: no home directory could be determined");
}

TEST(StartBackend, ADataDirectoryPathIsNeverReadAsAnAddress) {
    ScratchDir dir;
    // Read as an address, this name would be a path ending in x, a query asking for read-only mode
    // and a fragment with an escaped question mark, so the files could not be created or would
    // land elsewhere.
    const fs::path odd = dir.path() / "x?mode=ro#frag%3F";
    fs::create_directory(odd);
    FakeApp app(odd);
    auto started = qlmr::start_backend(qlmr::database_files(odd), app);
    ASSERT_TRUE(started) << started.error();
    // Both files have to lie in the folder of exactly this name.
    EXPECT_TRUE(fs::is_regular_file(odd / "quillmere.sqlite3"));
    EXPECT_TRUE(fs::is_regular_file(odd / "quillmere-events.sqlite3"));
}

}  // namespace
