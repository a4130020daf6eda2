// The data directory's safety through the headless driver as a separate process: the event
// log's file alone holds the log after every kind of end, a lost log never starts as a new
// one, one process per directory, a damaged read model is set aside and rebuilt, the files
// are private, and an endless request line costs no memory.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "headless_process.h"
#include "jsonio/value.h"
#include "sqldb/pool.h"
#include "test_support/read_file.h"
#include "test_support/scratch_dir.h"

namespace {

using qlmr::testing::hang_guard;
using qlmr::testing::HeadlessProcess;
using qlmr::testing::Reply;
using test_support::ScratchDir;

namespace fs = std::filesystem;
using test_support::read_file;

constexpr std::string_view events_file = "quillmere-events.sqlite3";
constexpr std::string_view read_model_file = "quillmere.sqlite3";

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string new_matter(int n) {
    return fmt::format(
        R"({{"new":{{"title":"Matter {}","client":"Client {}","governingLaw":"GB-EW","jurisdictions":["GB-EW"]}}}})", n,
        n);
}

// Creates `count` matters and answers whether all were acknowledged.
void create_matters(HeadlessProcess& app, int count) {
    for (int i = 0; i < count; ++i) {
        const Reply reply = app.call("create_matter", new_matter(i));
        ASSERT_TRUE(reply.ok) << reply.error;
    }
}

std::size_t matter_count(HeadlessProcess& app) {
    const Reply listed = app.call("list_matters");
    EXPECT_TRUE(listed.ok) << listed.error;
    auto value = jsonio::parse(listed.json);
    return value ? value->items().size() : 0;
}

// A data directory whose log holds `count` matters, ended by a kill so that the events are
// still in the write-ahead file.
void killed_with_matters(const fs::path& dir, int count) {
    HeadlessProcess app(dir);
    create_matters(app, count);
    app.signal(SIGKILL);
    EXPECT_EQ(app.wait_exit(), -1);
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// A backup of the event-log file once lost every event: they lived only in its "-wal".
TEST(DataDir, AfterEveryEndTheEventLogFileAloneHoldsTheLog) {
    struct Case {
        std::string_view how;
        int signal_number;  // 0: the input ends
        int status;
    };
    for (const auto& c :
         {Case{"input ended", 0, 0}, Case{"SIGTERM", SIGTERM, 128 + SIGTERM}, Case{"SIGINT", SIGINT, 128 + SIGINT}}) {
        SCOPED_TRACE(c.how);
        ScratchDir dir;
        {
            HeadlessProcess app(dir.path());
            create_matters(app, 5);
            if (c.signal_number != 0) app.signal(c.signal_number);
            // The input stays open on a signal, so only the signal can end the driver.
            EXPECT_EQ(app.wait_exit(hang_guard, c.signal_number == 0), c.status) << app.stderr_text();
        }
        const fs::path wal = dir.path() / (std::string(events_file) + "-wal");
        EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);

        ScratchDir backup;
        fs::copy_file(dir.path() / events_file, backup.path() / events_file);
        HeadlessProcess restored(backup.path());
        EXPECT_EQ(matter_count(restored), 5u);
        EXPECT_EQ(restored.wait_exit(), 0) << restored.stderr_text();
    }
}

TEST(DataDir, AKilledProcessLosesNoAcknowledgedMatter) {
    ScratchDir dir;
    for (int round = 1; round <= 3; ++round) {
        killed_with_matters(dir.path(), 4);
        HeadlessProcess app(dir.path());
        EXPECT_EQ(matter_count(app), static_cast<std::size_t>(4 * round));
        EXPECT_EQ(app.wait_exit(), 0);
    }
}

// A deleted, emptied or WAL-less log once started as a new one and its rebuild wiped the
// read model, the only other copy.
TEST(DataDir, ALostEventLogStopsStartUpAndChangesNeitherFile) {
    struct Case {
        std::string_view what;
        void (*lose)(const fs::path& dir);
        std::string_view text;
    };
    const auto events = [](const fs::path& dir) { return dir / events_file; };
    for (const auto& c : std::initializer_list<Case>{
             {"deleted", [](const fs::path& d) { fs::remove(d / events_file); },
              "the event log file quillmere-events.sqlite3 is missing, but the local index quillmere.sqlite3 still "
              "holds"},
             {"cut to 0 bytes", [](const fs::path& d) { fs::resize_file(d / events_file, 0); },
              "the event log file quillmere-events.sqlite3 is empty (0 bytes), but the local index"},
             {"its -wal lost", [](const fs::path& d) { fs::remove(d / (std::string(events_file) + "-wal")); },
              "the event log file quillmere-events.sqlite3 holds no events and its quillmere-events.sqlite3-wal file "
              "is "
              "missing, but the local index"},
         }) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        killed_with_matters(dir.path(), 3);
        ASSERT_TRUE(fs::exists(dir.path() / (std::string(events_file) + "-wal")));
        c.lose(dir.path());
        const bool had_log = fs::exists(events(dir.path()));
        const std::string log_before = had_log ? read_file(events(dir.path())) : "";
        const std::string index_before = read_file(dir.path() / read_model_file);

        HeadlessProcess app(dir.path());
        EXPECT_EQ(app.wait_exit(), 1);
        const std::string err = app.stderr_text();
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_NE(err.find("Restore quillmere-events.sqlite3"), std::string::npos) << err;
        EXPECT_EQ(err.find("Check available disk space"), std::string::npos) << err;
        EXPECT_EQ(fs::exists(events(dir.path())), had_log);
        if (had_log) {
            EXPECT_EQ(read_file(events(dir.path())), log_before);
        }
        EXPECT_EQ(read_file(dir.path() / read_model_file), index_before);
    }
}

// Two backends on one directory once wrote one log and gave two live matters one number.
TEST(DataDir, ASecondProcessOnTheSameDirectoryStopsBeforeOpeningAnything) {
    ScratchDir dir;
    HeadlessProcess first(dir.path());
    create_matters(first, 2);

    // It gives up after its few seconds' patience; one that waited for the lock would wait
    // for ever, since the first runs on.
    HeadlessProcess second(dir.path());
    EXPECT_EQ(second.wait_exit(), 1);
    const std::string err = second.stderr_text();
    EXPECT_NE(err.find("Quillmere is already running on this data folder"), std::string::npos) << err;
    // The folder as it is, not as the log masks it.
    EXPECT_NE(err.find(dir.path().string()), std::string::npos) << err;
    EXPECT_EQ(err.find("read model rebuilt"), std::string::npos) << err;

    // The first one goes on undisturbed, and a start after it has ended works.
    create_matters(first, 1);
    EXPECT_EQ(matter_count(first), 3u);
    EXPECT_EQ(first.wait_exit(), 0);
    HeadlessProcess third(dir.path());
    EXPECT_EQ(matter_count(third), 3u);
    EXPECT_EQ(third.wait_exit(), 0);
}

// A read model that was no database stopped every launch with advice about disk space.
TEST(DataDir, ADamagedReadModelIsSetAsideAndRebuilt) {
    struct Case {
        std::string_view what;
        void (*damage)(const fs::path& index);
    };
    for (const auto& c : std::initializer_list<Case>{
             {"garbage bytes", [](const fs::path& p) { write_file(p, std::string(8192, '\x5a')); }},
             {"cut in half", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
             {"a directory in its place",
              [](const fs::path& p) {
                  fs::remove(p);
                  fs::create_directory(p);
              }},
             {"a view instead of a table",
              [](const fs::path& p) {
                  auto pool = sqldb::Pool::connect(
                      sqldb::Address(sqldb::SqliteAddress{p.string(), sqldb::SqliteMode::ReadWrite}));
                  ASSERT_TRUE(pool);
                  ASSERT_TRUE((*pool)->execute("ALTER TABLE matters RENAME TO old_matters", {}));
                  ASSERT_TRUE((*pool)->execute("CREATE VIEW matters AS SELECT * FROM old_matters", {}));
                  ASSERT_TRUE((*pool)->execute("PRAGMA wal_checkpoint(TRUNCATE)", {}));
              }},
         }) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        {
            HeadlessProcess app(dir.path());
            create_matters(app, 40);
            EXPECT_EQ(app.wait_exit(), 0);
        }
        c.damage(dir.path() / read_model_file);

        HeadlessProcess app(dir.path());
        EXPECT_EQ(matter_count(app), 40u) << app.stderr_text();
        EXPECT_EQ(app.wait_exit(), 0);
        std::vector<std::string> aside;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("quillmere.sqlite3.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
                aside.push_back(name);
            }
        }
        EXPECT_EQ(aside.size(), 1u);
    }
}

TEST(DataDir, TheDataDirectoryAndItsFilesAreTheUsersAlone) {
    ScratchDir root;
    const fs::path dir = root.path() / "data";
    {
        HeadlessProcess app(dir);
        create_matters(app, 1);
        EXPECT_EQ(app.wait_exit(), 0);
    }
    // A directory made by an older version, with files others can read, is tightened too.
    fs::permissions(dir, fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    }
    HeadlessProcess app(dir);
    create_matters(app, 1);
    // Checked while it runs, so that the -wal and -shm files are there too.
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "logs"), 0700u);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    }
    EXPECT_GE(files, 6u);  // both databases with their -wal and -shm, the lock, the day's log
    EXPECT_EQ(app.wait_exit(), 0);
}

long peak_resident_kib(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// A 512 MiB line without a line feed once took the driver to 976 MB.
TEST(DataDir, AnEndlessRequestLineIsRefusedWithoutBeingKept) {
    ScratchDir dir;
    HeadlessProcess app(dir.path());
    ASSERT_EQ(matter_count(app), 0u);
    [[maybe_unused]] const long before = peak_resident_kib(app.pid());
    const std::string chunk(1 << 20, 'x');
    app.send_raw(R"({"id":7,"command":"list_matters","args":{"pad":")");
    for (int i = 0; i < 400; ++i) app.send_raw(chunk);  // 400 MiB, far over the 128 MiB cap
    app.send_raw("\"}}\n");
    EXPECT_EQ(matter_count(app), 0u);  // answered after the refusal
    // What is kept is bounded by the cap (and its string's growth), not by the line.
    [[maybe_unused]] const long peak = peak_resident_kib(app.pid());
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow memory multiplies every allocation; the bound is for the program.
    EXPECT_LT(peak - before, 320L * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
#endif
    EXPECT_EQ(app.wait_exit(), 0);
    ASSERT_EQ(app.stray_lines().size(), 1u);
    EXPECT_EQ(app.stray_lines()[0], R"({"id":null,"error":"the request line is longer than 128 MiB"})");
}

}  // namespace
