/*
 * Checks that an export is written whole to the path given or not at all, and that paths leading
 * into the data folder are refused. The fixture lays out a data folder, a link to it and a
 * separate export folder under one scratch directory. Tests call write_export_file with the data
 * folder, the target and the bytes, then compare the error text, the file's content and the folder
 * listing, where a leftover temporary file would show up.
 */
#include "commands/export_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/read_file.h"
#include "test_support/scratch_dir.h"

namespace qlmr::commands {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// Binary mode keeps line endings as given. The stream is a temporary, so the file is closed before
// the function returns and can be read or replaced at once.
void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Directory iteration has no fixed order, so the names are sorted to allow exact comparison.
// Subfolders are listed by name but not entered.
[[nodiscard]] std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ExportFile : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data_ / "logs");
        fs::create_directories(out_);
        put(data_ / "quillmere.sqlite3", "read model");
        fs::create_directory_symlink(data_, root_.path() / "link-to-data");
    }

    test_support::ScratchDir root_;
    // Both paths are built from root_, which must stay declared before them because members are
    // initialised in declaration order.
    fs::path data_ = root_.path() / "data";
    fs::path out_ = root_.path() / "exports";
};

TEST_F(ExportFile, RefusesAnEmptyARelativeANulOrADataFolderPathAndWritesNothing) {
    struct Case {
        std::string path;
        std::string_view message;
    };
    // The data folder is reached directly, through a subfolder that does not exist yet, by its own
    // name with and without a slash, through ".." and through the link. "~" counts as relative
    // because no shell expands it. The NUL is added as a one-character string, since appending the
    // literal "\0" would add nothing.
    const std::vector<Case> cases = {
        {"", export_path_empty_message},
        {"table.csv", export_path_relative_message},
        {"./exports/table.csv", export_path_relative_message},
        {"~/table.csv", export_path_relative_message},
        {(data_ / "table.csv").string(), export_path_in_data_message},
        {(data_ / "quillmere.sqlite3").string(), export_path_in_data_message},
        {(data_ / "logs" / "new" / "x.csv").string(), export_path_in_data_message},
        {data_.string(), export_path_in_data_message},
        {data_.string() + "/", export_path_in_data_message},
        {(out_ / ".." / "data" / "table.csv").string(), export_path_in_data_message},
        {(root_.path() / "link-to-data" / "table.csv").string(), export_path_in_data_message},
        // Checked as a whole, it lies outside the data folder; the system would stop at the NUL.
        {(data_ / "quillmere.sqlite3").string() + std::string(1, '\0') + "/../../../exports/x.csv",
         export_path_nul_message},
    };
    for (const auto& [path, message] : cases) {
        auto written = write_export_file(data_, path, "bytes");
        ASSERT_FALSE(written) << path;
        EXPECT_EQ(written.error(), message) << path;
    }
    EXPECT_EQ(names_in(data_), (std::vector<std::string>{"logs", "quillmere.sqlite3"}));
    EXPECT_EQ(read_file(data_ / "quillmere.sqlite3"), "read model");
    EXPECT_TRUE(names_in(data_ / "logs").empty());
}

TEST_F(ExportFile, AFolderBesideTheDataFolderWithAMatchingNamePrefixIsAccepted) {
    // "data-exports" begins with "data", so a check comparing plain text prefixes would wrongly
    // refuse it; whole path components have to be compared.
    fs::create_directory(root_.path() / "data-exports");
    const fs::path target = root_.path() / "data-exports" / "t.csv";
    ASSERT_TRUE(write_export_file(data_, target.string(), "a,b\r\n"));
    EXPECT_EQ(read_file(target), "a,b\r\n");
    // Without a known data folder only the path's own form is checked.
    ASSERT_TRUE(write_export_file({}, (data_ / "t.csv").string(), "x"));
}

TEST_F(ExportFile, WritesANewFileAndReplacesAnOldOneWholeLeavingNoTemporaryFile) {
    const fs::path target = out_ / "Leases (final).csv";
    ASSERT_TRUE(write_export_file(data_, target.string(), "first"));
    EXPECT_EQ(read_file(target), "first");
    // The old content is far longer than the new, so any of it left behind would show. The mode
    // set next must also survive the replacement.
    put(target, std::string(10000, 'o'));
    ::chmod(target.c_str(), 0600);
    ASSERT_TRUE(write_export_file(data_, target.string(), "short"));
    EXPECT_EQ(read_file(target), "short");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_export_file(data_, target.string(), ""));
    EXPECT_EQ(fs::file_size(target), 0u);
    // 251 characters plus the 4 of ".csv" make 255. A temporary name made by lengthening the
    // target's name would be too long for the file system here.
    const std::string longest(251, 'n');  // with ".csv", the longest name a file may have
    ASSERT_TRUE(write_export_file(data_, (out_ / (longest + ".csv")).string(), "x"));
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"Leases (final).csv", longest + ".csv"}));
}

TEST_F(ExportFile, AMissingFolderOrAFolderAtThePathFailsWithThePathAndTheSystemsText) {
    const std::string missing = (out_ / "no such folder" / "t.csv").string();
    auto written = write_export_file(data_, missing, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "could not write " + missing + ": No such file or directory");
    EXPECT_FALSE(fs::exists(out_ / "no such folder"));

    fs::create_directory(out_ / "a folder");
    put(out_ / "a folder" / "inside.txt", "kept");
    // The error repeats the path as it was given, with or without the final slash. Only the start
    // is compared, which leaves the system's reason open for both forms.
    for (const std::string& path : {(out_ / "a folder").string(), (out_ / "a folder").string() + "/"}) {
        written = write_export_file(data_, path, "x");
        ASSERT_FALSE(written) << path;
        EXPECT_TRUE(written.error().starts_with("could not write " + path + ": ")) << written.error();
    }
    EXPECT_EQ(read_file(out_ / "a folder" / "inside.txt"), "kept");
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"a folder"}));
}

TEST_F(ExportFile, AFileTheUserMayNotWriteIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
    const fs::path target = out_ / "locked.csv";
    // The folder itself stays writable, and on POSIX a rename over a read-only file needs only
    // that. The refusal therefore has to come from the file's own permissions.
    put(target, "kept");
    ::chmod(target.c_str(), 0444);
    auto written = write_export_file(data_, target.string(), "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "could not write " + target.string() + ": Permission denied");
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"locked.csv"}));
}

// Writing in place truncated the old file first, so an export that failed part-way (a full
// disk, a file-size limit) destroyed the file it was meant to replace.
TEST_F(ExportFile, AFailedWriteLeavesTheOldFileIntact) {
    const fs::path target = out_ / "table.xlsx";
    put(target, "the old export");
    std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of ending the process
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Copying the old limits and lowering only the soft one lets the process raise it again
    // without privileges. With 4096 bytes allowed, the 100000-byte export cannot be completed.
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = write_export_file(data_, target.string(), std::string(100000, 'n'));
    // The limit and the signal setting apply to the whole process, so both are put back before the
    // checks below, which may leave the test early.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, SIG_DFL);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "could not write " + target.string() + ": File too large");
    EXPECT_EQ(read_file(target), "the old export");
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"table.xlsx"}));
}

}  // namespace
}  // namespace qlmr::commands
