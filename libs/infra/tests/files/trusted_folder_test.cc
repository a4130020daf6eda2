/*
 * Exercises opening a trusted folder, listing its files and sub-folders, and reading single files,
 * against real directories, links and pipes on disk. The Folder fixture gives its tests a scratch
 * root with one empty directory in it, which is opened as the trusted folder; whatever a test
 * places beside that directory counts as outside. A test lays out its entries, opens the folder,
 * and passes the result to the listing or reading call. Several checks compare the exact message
 * text, so a change of wording fails here too.
 */
#include "infra/files/trusted_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/scratch_dir.h"
#include "test_support/settable_clock.h"

namespace infra::files {
namespace {

namespace fs = std::filesystem;

// The directory under test sits one level below the scratch root, so that a test can put files
// outside it which are still removed from view of other tests.
class Folder : public ::testing::Test {
protected:
    Folder() { fs::create_directories(dir()); }

    [[nodiscard]] fs::path dir() const { return root_ / "folder"; }

    // The stream is a temporary, so it is flushed and closed when the statement ends; later steps
    // such as setting times or listing sizes see the finished file.
    static void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    // Uses EXPECT because the ASSERT macros need a function that returns void. On failure the test
    // is marked failed and goes on with a default TrustedFolder, so callers never dereference an
    // error.
    [[nodiscard]] TrustedFolder open() const {
        auto folder = check_trusted_folder(dir().string());
        EXPECT_TRUE(folder) << (folder ? "" : message(folder.error()));
        return folder ? std::move(*folder) : TrustedFolder{};
    }

    // Opens the folder anew on each call, so it can be used before and after a test adds files. A
    // failed listing marks the test failed and comes back as an empty vector.
    [[nodiscard]] std::vector<FileEntry> list() const {
        auto entries = list_folder_files(open());
        EXPECT_TRUE(entries) << (entries ? "" : message(entries.error()));
        return entries ? *entries : std::vector<FileEntry>{};
    }

    [[nodiscard]] static std::vector<std::string> names(const std::vector<FileEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.name);
        return out;
    }

    test_support::ScratchDir scratch_{"infra-folder"};
    // Must stay declared after scratch_: members are initialized in declaration order, and this
    // one takes its value from scratch_.path().
    fs::path root_ = scratch_.path();
};

TEST(FileKind, ComesFromTheLastExtensionIgnoringAsciiCase) {
    struct Case {
        std::string_view name;
        FileKind kind;
    };
    // The edge cases are the dots: ".pdf" is a name with no extension, "a." has an empty one, and
    // "scan.pdf.docx" counts by its last part only. "x.pdfx" shows that the extension must match
    // whole, not by its beginning.
    for (auto [name, kind] : std::initializer_list<Case>{
             {"Brief.PDF", FileKind::Pdf},
             {"notes.Docx", FileKind::Docx},
             {"book.XLSX", FileKind::Xlsx},
             {"readme", FileKind::Other},
             {".hidden.pdf", FileKind::Pdf},
             {".pdf", FileKind::Other},
             {"a.", FileKind::Other},
             {"scan.pdf.docx", FileKind::Docx},
             {"x.pdfx", FileKind::Other},
             {"Ärger.pdf", FileKind::Pdf},
         }) {
        EXPECT_EQ(file_kind_of(name), kind) << name;
    }
    EXPECT_EQ(file_kind_text(FileKind::Pdf), "pdf");
    EXPECT_EQ(file_kind_text(FileKind::Other), "other");
}

TEST_F(Folder, CheckOpensADirectoryAndRefusesEverythingElse) {
    write(root_ / "plain.txt", "x");
    fs::create_directory_symlink(dir(), root_ / "link");
    // The path of this link looks harmless, yet it leads to "/". It is refused below with the
    // system folder message, which shows that the check judges where a path leads and not how it
    // is spelled.
    fs::create_directory_symlink("/", root_ / "to-root");
    // Has to outlive the loop below, whose cases hold only a string_view of it.
    const std::string system_folder = "the trusted folder could not be opened: " + std::string(system_folder_message);

    auto linked = check_trusted_folder((root_ / "link").string());
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->path, (root_ / "link").string());  // the path as given, not resolved
    // Only the system's own folders themselves are refused, not what lies below them.
    EXPECT_TRUE(check_trusted_folder("/usr/share"));

    struct Case {
        std::string path;
        std::string_view text;
    };
    // The system folders are spelled in several ways on purpose: doubled and trailing slashes, and
    // "/usr/../proc", which comes down to "/proc". A comparison of the raw text would let these
    // through. The empty path and "." fail earlier, for not being absolute.
    for (const auto& [path, text] : std::initializer_list<Case>{
             {(root_ / "missing").string(),
              "the trusted folder could not be opened: No such file or directory (os error 2)"},
             {(root_ / "plain.txt").string(), "the trusted folder could not be opened: Not a directory (os error 20)"},
             {"", "the trusted folder could not be opened: a trusted folder must be an absolute path"},
             {".", "the trusted folder could not be opened: a trusted folder must be an absolute path"},
             {"/", system_folder},
             {"//", system_folder},
             {"/etc/", system_folder},
             {"/usr/../proc", system_folder},
             {"/sys", system_folder},
             {"/dev", system_folder},
             {"/bin", system_folder},
             {(root_ / "to-root").string(), system_folder},
         }) {
        auto opened = check_trusted_folder(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error().kind, FolderError::Kind::Open);
        EXPECT_EQ(message(opened.error()), text);
    }
}

TEST_F(Folder, ListsRegularFilesWithTheirKindsInDirectoryOrder) {
    for (std::string_view name : {"Brief.PDF", "notes.Docx", "book.XLSX", "readme", ".hidden.pdf", ".pdf", "a."}) {
        // Each file holds its own name as content, so the expected size is the length of the name:
        // "a." has 2 bytes and "Brief.PDF" has 9.
        write(dir() / name, name);
    }
    auto entries = list();

    std::vector<std::string> directory_order;
    // The order of a directory iteration is unspecified, so the expected order is read from the
    // same unchanged directory instead of being written out here.
    for (const auto& item : fs::directory_iterator(dir())) directory_order.push_back(item.path().filename().string());
    EXPECT_EQ(names(entries), directory_order);

    const std::map<std::string, FileKind> kinds = {
        {"Brief.PDF", FileKind::Pdf}, {"notes.Docx", FileKind::Docx}, {"book.XLSX", FileKind::Xlsx},
        {"readme", FileKind::Other},  {".hidden.pdf", FileKind::Pdf}, {".pdf", FileKind::Other},
        {"a.", FileKind::Other},
    };
    // Equal counts, together with at() throwing for a name that is not in the map, rule out both
    // missing and unexpected entries.
    ASSERT_EQ(entries.size(), kinds.size());
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.kind, kinds.at(entry.name)) << entry.name;
        EXPECT_EQ(entry.size_bytes, entry.name.size()) << entry.name;
    }
}

// Places one entry of each unwanted sort beside a single regular file. Only that file and a link
// to it inside the folder may be listed; links that lead out, dangle, loop or point at a directory
// are dropped, as are the pipe and the name that is not valid UTF-8.
TEST_F(Folder, LeavesOutWhatIsNotARegularFileInside) {
    fs::create_directories(root_ / "outside");
    write(root_ / "outside" / "secret.pdf", "secret");
    write(dir() / "kept.pdf", "12345");
    fs::create_directories(dir() / "sub");
    write(dir() / "sub" / "nested.pdf", "nested");
    fs::create_directory_symlink("sub", dir() / "sub_link");
    fs::create_symlink("gone.pdf", dir() / "dangling.pdf");
    // The relative target is resolved from the link's own directory, so this reaches the existing
    // file in "outside". The file has to exist, or the link would be dropped merely for dangling.
    fs::create_symlink("../outside/secret.pdf", dir() / "escape.pdf");
    fs::create_symlink((root_ / "outside" / "secret.pdf").string(), dir() / "absolute.pdf");
    fs::create_symlink("/etc/hostname", dir() / "hostname");
    fs::create_symlink("loop_b", dir() / "loop_a");
    fs::create_symlink("loop_a", dir() / "loop_b");
    fs::create_symlink("kept.pdf", dir() / "alias.pdf");
    ASSERT_EQ(::mkfifo((dir() / "pipe.pdf").c_str(), 0600), 0);
    write(dir() / std::string("bad\xff.pdf"), "x");

    // A fixed time on the target shows that a link reports its target's metadata.
    const timespec times[2] = {{1'714'557'600, 120'000'000}, {1'714'557'600, 120'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir() / "kept.pdf").c_str(), times, 0), 0);

    auto entries = list();
    auto listed = names(entries);
    // Sorted because the listing follows directory order, which may put either name first.
    std::ranges::sort(listed);
    EXPECT_EQ(listed, (std::vector<std::string>{"alias.pdf", "kept.pdf"}));
    for (const auto& entry : entries) {
        // Five bytes is the content "12345" of kept.pdf. The link itself would report 8, the
        // length of its target text "kept.pdf".
        EXPECT_EQ(entry.size_bytes, 5U);
        EXPECT_EQ(entry.modified_at, datetime::Instant(1'714'557'600, 120'000'000));
    }

    jsonio::Writer w;
    // Either entry may come first, so the expected text takes its name from the entry; the other
    // values are the same for both. 1'714'557'600 seconds is 2024-05-01T10:00:00Z, and 120'000'000
    // nanoseconds become ".120".
    write_file_entry(w, entries.front());
    EXPECT_EQ(w.text(), "{\"name\":\"" + entries.front().name +
                            "\",\"sizeBytes\":5,\"modifiedAt\":\"2024-05-01T10:00:00.120Z\",\"kind\":\"pdf\"}");
}

TEST_F(Folder, KeepsTimesBefore1970AndListsAnEmptyFolderAsEmpty) {
    EXPECT_TRUE(list().empty());

    write(dir() / "old.pdf", "x");
    // 1969-12-31T23:59:58.5Z: a negative second count with a positive fraction.
    const timespec times[2] = {{-2, 500'000'000}, {-2, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir() / "old.pdf").c_str(), times, 0), 0);
    // The clock passed in stands at 1'700'000'000, in 2023, so the 1969 time checked below can
    // only come from the file.
    auto entries = list_folder_files(open(), test_support::SettableClock(datetime::Instant(1'700'000'000, 0)));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1U);
    jsonio::Writer w;
    w.instant(entries->front().modified_at);
    // -2 seconds plus 0.5 is 1.5 seconds before the epoch. Dropping the sign or rounding towards
    // zero would give another second.
    EXPECT_EQ(w.text(), "\"1969-12-31T23:59:58.500Z\"");
}

// The sub-folders the listing leaves out, with the files they hold at any depth: links,
// whether to folders inside or outside, neither count nor loop, and hidden folders are left out.
TEST_F(Folder, NamesItsSubFoldersWithTheFilesBeneathThem) {
    EXPECT_TRUE(list_sub_folders(open())->empty());
    fs::create_directories(root_ / "outside");
    write(root_ / "outside" / "secret.pdf", "secret");
    write(dir() / "kept.pdf", "x");
    fs::create_directories(dir() / "Litigation" / "2024" / "Appeal");
    for (const char* name : {"claim.pdf", "2024/defence.pdf", "2024/Appeal/notice.docx", "2024/Appeal/order.pdf"}) {
        write(dir() / "Litigation" / name, "x");
    }
    // Resolved from "2024", this link leads back to "Litigation", so a walk that followed links
    // would go round in a circle.
    fs::create_directory_symlink("..", dir() / "Litigation" / "2024" / "up");
    fs::create_directory_symlink(root_ / "outside", dir() / "Litigation" / "out");
    fs::create_symlink("claim.pdf", dir() / "Litigation" / "alias.pdf");
    fs::create_directories(dir() / "Customer contracts");
    fs::create_directories(dir() / "Empty");
    fs::create_directories(dir() / ".git" / "objects");
    write(dir() / ".git" / "objects" / "a", "x");
    fs::create_directory_symlink("Litigation", dir() / "Litigation link");
    for (int i = 0; i < 7; ++i) write(dir() / "Customer contracts" / ("c" + std::to_string(i) + ".pdf"), "x");
    // A file 81 folders down was left out of the count.
    fs::path deep = dir() / "Archive";
    // Adds y2000 to y2079, 80 folders below "Archive", which makes 81 folders above the file
    // counting "Archive" itself.
    for (int i = 0; i < 80; ++i) deep /= "y" + std::to_string(2000 + i);
    fs::create_directories(deep);
    write(deep / "deed.pdf", "x");
    write(dir() / "Archive" / "index.pdf", "x");

    auto found = list_sub_folders(open());
    ASSERT_TRUE(found) << message(found.error());
    // "Litigation" counts claim, defence, notice and order; alias.pdf is a link and adds nothing.
    // "Archive" counts deed.pdf at the bottom and index.pdf at the top. The names come in
    // alphabetical order, although "Litigation" was created first, and kept.pdf belongs to no
    // sub-folder.
    EXPECT_EQ(*found,
              (std::vector<SubFolder>{{"Archive", 2}, {"Customer contracts", 7}, {"Empty", 0}, {"Litigation", 4}}));
}

TEST_F(Folder, AnUnreadableFolderOpensButFailsToList) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    // Search permission without read permission: the directory can be entered, but its entries
    // cannot be read. That separates a failure to list from a failure to open.
    fs::permissions(dir(), fs::perms::owner_exec);
    auto folder = check_trusted_folder(dir().string());
    ASSERT_TRUE(folder);
    // Calls the function directly because list() would record the expected error as a test
    // failure.
    auto entries = list_folder_files(*folder);
    ASSERT_FALSE(entries);
    EXPECT_EQ(message(entries.error()), "reading the trusted folder failed: Permission denied (os error 13)");
}

TEST_F(Folder, ReadingRefusesNamesThatLeaveTheFolder) {
    fs::create_directories(root_ / "outside");
    write(root_ / "outside" / "secret.pdf", "secret");
    write(dir() / "inside.pdf", "inside");
    // Needed for "a/../../outside/secret.pdf": with "a" present the path leads to a real file, so
    // the refusal is about leaving the folder and not about a missing part. The same directory is
    // read as a file at the end.
    fs::create_directories(dir() / "a");
    fs::create_symlink("/etc/hostname", dir() / "hostname");
    fs::create_symlink("../outside/secret.pdf", dir() / "escape.pdf");
    fs::create_symlink("inside.pdf", dir() / "alias.pdf");
    auto folder = open();

    for (std::string_view name :
         {"/etc/hostname", "../outside/secret.pdf", "a/../../outside/secret.pdf", "hostname", "escape.pdf"}) {
        auto read = read_folder_file(folder, name, 1024);
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error().kind, ReadError::Kind::System) << name;
        EXPECT_EQ(message(read.error().cause), outside_message) << name;
    }
    // A link is not refused for being a link: this one stays inside the folder, so the bytes of
    // its target come back.
    auto alias = read_folder_file(folder, "alias.pdf", 1024);
    ASSERT_TRUE(alias);
    EXPECT_EQ(*alias, "inside");

    auto missing = read_folder_file(folder, "missing.pdf", 1024);
    ASSERT_FALSE(missing);
    EXPECT_EQ(message(missing.error().cause), "No such file or directory (os error 2)");

    ASSERT_EQ(::mkfifo((dir() / "pipe.pdf").c_str(), 0600), 0);  // would block a plain open
    auto pipe = read_folder_file(folder, "pipe.pdf", 1024);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().kind, ReadError::Kind::NotRegular);
    // Being inside the folder is not enough; a directory has no bytes to hand out and is refused
    // as well.
    EXPECT_FALSE(read_folder_file(folder, "a", 1024));
}

TEST_F(Folder, ReadingHoldsToTheCap) {
    write(dir() / "ten.pdf", "0123456789");
    write(dir() / "empty.pdf", "");
    auto folder = open();

    // The cap is inclusive: 10 bytes pass a cap of 10, and an empty file passes a cap of 0.
    auto exact = read_folder_file(folder, "ten.pdf", 10);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, "0123456789");
    auto empty = read_folder_file(folder, "empty.pdf", 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");

    auto over = read_folder_file(folder, "ten.pdf", 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, ReadError::Kind::TooLarge);
    // The error carries the size of the file, 10, and not the cap of 9.
    EXPECT_EQ(over.error().size, 10U);
}

// Files of /proc report a size of 0 and then yield their text: the same as a file that grew
// after its size was checked.
TEST(ReadingACapped, FileThatYieldsMoreThanItsSizeIsRefused) {
    auto proc = check_trusted_folder("/proc/self");
    if (!proc) GTEST_SKIP() << "no /proc here";
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    // The test rests on this: with a reported size of 0, a check of the size alone would accept
    // the file under either cap, so a refusal has to come from counting the bytes as they are
    // read.
    ASSERT_EQ(st.st_size, 0);

    auto whole = read_folder_file(*proc, "status", 1 << 20);
    ASSERT_TRUE(whole);
    // Makes sure that there is more text than the cap of 16 used next.
    ASSERT_GT(whole->size(), 20U);

    auto capped = read_folder_file(*proc, "status", 16);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, ReadError::Kind::TooLarge);
    EXPECT_EQ(capped.error().size, 17U);  // read stopped one byte past the cap
}

}  // namespace
}  // namespace infra::files
