/*
 * Checks the log writer that keeps one file per UTC day: how files are named, when the writer
 * moves on to a new one, and which old ones it deletes. Time comes from a settable clock, so a
 * test changes the day by setting the clock and then writing; the write is what makes the writer
 * notice. The folder is then read back through the file system, which shows names, contents and
 * the number of files left. Failures are staged with plain files and folders put in the way.
 */
#include "logging/rolling_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log_test_support.h"

namespace qlmr::logging {
namespace {

using test_support::ScratchDir;
using test_support::SettableClock;
using testing::read_file;
using testing::read_stream;

datetime::Instant day(unsigned d, unsigned hour = 12) { return datetime::Instant::from_civil(2026, 3, d, hour, 0, 0); }

// Folders are listed along with files. The names are sorted because a directory iterator gives
// entries in no particular order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// write_some may report fewer bytes than it was given, so the count is checked as well as success.
// A failed ASSERT leaves only this helper, and the calling test goes on.
void write_all(LogFileWriter& writer, std::string_view text) {
    auto written = writer.write_some(text);
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(*written, text.size());
}

TEST(RollingFile, NamedByTheUtcDate) {
    EXPECT_EQ(log_file_name(datetime::Instant::from_civil(2026, 3, 7, 0, 0, 0)), "quillmere.2026-03-07.log");
    // The last nanosecond of the day still belongs to it, so the name comes from the date without
    // rounding up.
    EXPECT_EQ(log_file_name(datetime::Instant::from_civil(2026, 3, 7, 23, 59, 59, 999'999'999)),
              "quillmere.2026-03-07.log");
    EXPECT_EQ(log_file_name(datetime::Instant::from_civil(1999, 12, 31, 23, 0, 0)), "quillmere.1999-12-31.log");
}

TEST(RollingFile, CreatesTheFolderWithParentsAndAppendsToTodaysFile) {
    ScratchDir temp;
    const auto dir = temp.path() / "data" / "app" / "logs";
    SettableClock clock(day(7, 23));
    {
        auto writer = RollingFileWriter::open(dir, clock);
        ASSERT_TRUE(writer.has_value());
        // The first writer is closed at the end of this block, so the second one finds an existing
        // file and must add to it rather than empty it.
        write_all(**writer, "first\n");
    }
    auto again = RollingFileWriter::open(dir, clock);
    ASSERT_TRUE(again.has_value());
    write_all(**again, "second\n");
    EXPECT_EQ(read_file(dir / "quillmere.2026-03-07.log"), "first\nsecond\n");
}

TEST(RollingFile, OpenFailsWhenTheFolderCannotBeCreated) {
    ScratchDir temp;
    { std::ofstream(temp.path() / "plain-file") << "x"; }
    SettableClock clock(day(7));
    // The parent of the wanted folder is a regular file, so no folder can be made beneath it.
    EXPECT_FALSE(RollingFileWriter::open(temp.path() / "plain-file" / "logs", clock).has_value());
}

TEST(RollingFile, EighthDayDeletesTheOldestSoThatSevenRemain) {
    ScratchDir temp;
    const auto dir = temp.path() / "logs";
    std::filesystem::create_directories(dir);
    // Not ours: other names, and a folder that merely looks like a log file.
    { std::ofstream(dir / "notes.txt") << "keep"; }
    { std::ofstream(dir / "other.log") << "keep"; }
    std::filesystem::create_directory(dir / "quillmere.folder.log");

    SettableClock clock(day(1));
    auto writer = RollingFileWriter::open(dir, clock);
    ASSERT_TRUE(writer.has_value());
    for (unsigned d = 1; d <= 8; ++d) {
        // The clock moves before each write. Day 1 goes to the file opened above; each later day
        // starts a new one, and the eighth pushes out day 1.
        clock.set(day(d));
        write_all(**writer, "day " + std::to_string(d) + "\n");
    }
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{
                                 "notes.txt", "other.log", "quillmere.2026-03-02.log", "quillmere.2026-03-03.log",
                                 "quillmere.2026-03-04.log", "quillmere.2026-03-05.log", "quillmere.2026-03-06.log",
                                 "quillmere.2026-03-07.log", "quillmere.2026-03-08.log", "quillmere.folder.log"}));
    EXPECT_EQ(read_file(dir / "quillmere.2026-03-08.log"), "day 8\n");
    EXPECT_EQ((*writer)->current_path(), dir / "quillmere.2026-03-08.log");

    // At start-up too: seven files and a new writer leave six old ones plus today's.
    writer->reset();
    // Days 2 to 9 are now on disk, eight files. Opening on day 20 adds a ninth, so two must go to
    // leave seven. With the three entries that are not log files, ten names remain.
    clock.set(day(20));
    { std::ofstream(dir / "quillmere.2026-03-09.log") << "x"; }
    ASSERT_TRUE(RollingFileWriter::open(dir, clock).has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "quillmere.2026-03-02.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "quillmere.2026-03-20.log"));
    EXPECT_EQ(names_in(dir).size(), 3u + 7u);
}

TEST(RollingFile, NewDaysFileThatCannotBeCreatedIsReportedOnceAndTheOldFileKeepsGrowing) {
    ScratchDir temp;
    const auto dir = temp.path() / "logs";
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    SettableClock clock(day(7, 23));
    auto writer = RollingFileWriter::open(dir, clock, errors);
    ASSERT_TRUE(writer.has_value());
    // A folder in the way of tomorrow's file: it can be neither opened nor deleted.
    std::filesystem::create_directories(dir / "quillmere.2026-03-08.log" / "inside");

    clock.set(day(8, 1));
    write_all(**writer, "one\n");
    write_all(**writer, "two\n");
    EXPECT_EQ(read_file(dir / "quillmere.2026-03-07.log"), "one\ntwo\n");
    // Two writes met the blocked day but only one line was printed, so the failed attempt is
    // remembered for that day. Both texts went to the file of day 7.
    EXPECT_EQ(read_stream(errors), "Couldn't create writer for logs: Is a directory (os error 21)\n");

    clock.set(day(9, 1));  // the next day works again
    write_all(**writer, "three\n");
    EXPECT_EQ(read_file(dir / "quillmere.2026-03-09.log"), "three\n");
    std::fclose(errors);
}

TEST(RollingFile, ARemovedFolderIsCreatedAgainForTheNextDay) {
    ScratchDir temp;
    const auto dir = temp.path() / "logs";
    SettableClock clock(day(7));
    auto writer = RollingFileWriter::open(dir, clock);
    ASSERT_TRUE(writer.has_value());
    std::filesystem::remove_all(dir);
    // The folder is looked at again only when a new file is due, so the day has to change before
    // the write.
    clock.set(day(8));
    write_all(**writer, "back\n");
    EXPECT_EQ(read_file(dir / "quillmere.2026-03-08.log"), "back\n");
}

}  // namespace
}  // namespace qlmr::logging
