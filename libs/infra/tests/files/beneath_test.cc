/*
 * Checks that names opened beneath a directory descriptor cannot lead out of that directory,
 * whether openat2 or the user-space walk resolves them. A fixture builds a small tree with links
 * that stay inside, escape or loop, and one shared table of names gives the expected content or
 * error code for each. The table runs against both resolvers directly, then again in a forked
 * child where a seccomp filter refuses openat2, which forces the fallback. The child also lists
 * and reads the folder through the trusted-folder calls and reports back over a pipe.
 */
#include "infra/files/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "infra/files/trusted_folder.h"
#include "test_support/scratch_dir.h"

namespace infra::files {
namespace {

namespace fs = std::filesystem;

// root/outside/secret.txt beside root/folder, the directory names are opened beneath.
class Confinement : public ::testing::Test {
protected:
    // Link targets are stored as text and resolved only on use, so loop1 can point at loop2 before
    // that exists. A relative target starts from the link's own directory: a/up holds
    // ../inside.txt and reaches folder/inside.txt, while a/escape climbs two levels and lands in
    // root/outside. O_PATH is enough for dir_, which serves only as a starting point for lookups.
    Confinement() {
        fs::create_directories(root_ / "outside");
        fs::create_directories(folder() / "a");
        fs::create_directories(folder() / "sub");
        write(root_ / "outside" / "secret.txt", "secret");
        write(folder() / "inside.txt", "inside");
        write(folder() / "sub" / "deep.txt", "deep");
        fs::create_symlink("/etc/hostname", folder() / "to_etc");
        fs::create_symlink("../outside/secret.txt", folder() / "to_outside");
        fs::create_symlink("inside.txt", folder() / "to_inside");
        fs::create_symlink("sub/../sub/deep.txt", folder() / "to_deep");
        fs::create_symlink("sub", folder() / "dir_link");
        fs::create_symlink("loop2", folder() / "loop1");
        fs::create_symlink("loop1", folder() / "loop2");
        fs::create_symlink("../inside.txt", folder() / "a" / "up");
        fs::create_symlink("../../outside/secret.txt", folder() / "a" / "escape");
        fs::create_symlink("../../folder/inside.txt", folder() / "a" / "out_and_back");
        dir_ = ::open(folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~Confinement() override {
        if (dir_ >= 0) ::close(dir_);
    }

    [[nodiscard]] fs::path folder() const { return root_ / "folder"; }

    static void write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

    // Must stay declared before root_, which is initialised from it. The destructor body closes
    // dir_ before either member is destroyed.
    test_support::ScratchDir scratch_{"infra-beneath"};
    fs::path root_ = scratch_.path();
    int dir_ = -1;
};

[[nodiscard]] std::string read_all(int fd) {
    std::string out;
    char buffer[256];
    // Ends at end of file and also on a read error, in which case the caller gets the bytes read
    // so far.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

using Opener = std::expected<UniqueFd, FsError> (*)(int, std::string_view, int);

struct NameCase {
    std::string_view name;
    std::optional<std::string_view> content;  // none: refused with `code`
    int code = 0;
};

// Names beneath the Confinement folder and what opening each must give.
const std::vector<NameCase>& name_cases() {
    // The explicit length, 10 + 1 + 25 = 36, keeps the bytes after the NUL; without it the string
    // would stop at "inside.txt", a valid name. The name must be refused whole, not cut at the
    // NUL. The string is static because the table below holds only a view of it.
    static const std::string with_nul("inside.txt\0/../../outside/secret.txt", 36);
    // Escapes give EXDEV even where the target exists. In "a/../../outside/secret.txt" the first
    // .. returns to the folder and the second would climb above it, so it is refused there.
    // "dir_link/../inside.txt" goes into sub and back up to the folder, never above it, so it
    // opens.
    static const std::vector<NameCase> cases = {
        {"/etc/hostname", {}, EXDEV},
        {"../outside/secret.txt", {}, EXDEV},
        {"a/../../outside/secret.txt", {}, EXDEV},
        {"to_etc", {}, EXDEV},
        {"to_outside", {}, EXDEV},
        {"a/escape", {}, EXDEV},
        // Leaving and coming back is still leaving.
        {"a/out_and_back", {}, EXDEV},
        {"loop1", {}, ELOOP},
        {"missing", {}, ENOENT},
        {"", {}, ENOENT},
        {"inside.txt/x", {}, ENOTDIR},
        {with_nul, {}, EINVAL},
        {"inside.txt", "inside"},
        {"./inside.txt", "inside"},
        {"to_inside", "inside"},
        {"to_deep", "deep"},
        {"a/up", "inside"},
        {"a/../inside.txt", "inside"},
        {"dir_link/deep.txt", "deep"},
        {"dir_link/../inside.txt", "inside"},
    };
    return cases;
}

TEST_F(Confinement, BothResolversKeepNamesInsideTheFolder) {
    const auto& cases = name_cases();
    for (auto [label, open] : {std::pair<const char*, Opener>{"openat2", &open_beneath},
                               std::pair<const char*, Opener>{"walk", &open_beneath_walk}}) {
        for (const auto& c : cases) {
            // Refusals must hold for O_PATH as well, although such a descriptor cannot be read.
            // That is why content is compared only under O_RDONLY.
            for (int flags : {O_RDONLY, O_PATH}) {
                SCOPED_TRACE(testing::Message() << label << " name=" << c.name << " flags=" << flags);
                auto opened = open(dir_, c.name, flags);
                if (!c.content) {
                    ASSERT_FALSE(opened);
                    EXPECT_EQ(opened.error().code, c.code) << message(opened.error());
                    // An escape carries its own message in place of the system's text for EXDEV.
                    if (c.code == EXDEV) {
                        EXPECT_EQ(message(opened.error()), outside_message);
                    }
                    continue;
                }
                ASSERT_TRUE(opened) << message(opened.error());
                if (flags == O_RDONLY) {
                    EXPECT_EQ(read_all(opened->get()), *c.content);
                }
            }
        }
    }
}

TEST_F(Confinement, TheFolderItselfOpensForReading) {
    for (Opener open : {Opener{&open_beneath}, Opener{&open_beneath_walk}}) {
        // "sub/.." climbs back exactly to the starting folder, which is still inside. The trailing
        // slash in "a/" is fine on a directory.
        for (std::string_view name : {".", "sub/..", "a/"}) {
            auto opened = open(dir_, name, O_RDONLY | O_DIRECTORY);
            EXPECT_TRUE(opened) << name << ": " << message(opened.error());
        }
        // O_DIRECTORY is left out on purpose: the trailing slash alone must demand a directory, so
        // a regular file gives ENOTDIR.
        auto file_as_dir = open(dir_, "inside.txt/", O_RDONLY);
        ASSERT_FALSE(file_as_dir);
        EXPECT_EQ(file_as_dir.error().code, ENOTDIR);
    }
}

// Makes the kernel answer every openat2 of this process with `error`, as a seccomp sandbox
// does. False when filters cannot be installed here.
[[nodiscard]] bool refuse_openat2(int error) {
    // Loads the system call number and compares it with openat2. A match falls through to the
    // errno answer; anything else skips one instruction and is allowed. The mask keeps the error
    // within the 16 bits seccomp reserves for it.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // The no-new-privileges flag has to come first, since the kernel otherwise refuses a filter
    // from an unprivileged process. An installed filter stays for the life of the process, so this
    // belongs in a throwaway child.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// What opening, listing and reading got wrong in a process where openat2 is refused; empty
// when nothing. Runs in the child, so it reports in text rather than through assertions.
[[nodiscard]] std::string faults_without_openat2(int dir, const fs::path& folder) {
    std::string faults;
    for (const auto& c : name_cases()) {
        for (int flags : {O_RDONLY, O_PATH}) {
            auto opened = open_beneath(dir, c.name, flags);
            // Outcomes are reduced to text so that one comparison covers them all: the content,
            // "<opened>" for a descriptor that cannot be read, or "error 2" for ENOENT.
            const std::string got = opened ? (flags == O_RDONLY ? read_all(opened->get()) : "<opened>")
                                           : "error " + std::to_string(opened.error().code);
            const std::string want = c.content ? (flags == O_RDONLY ? std::string(*c.content) : "<opened>")
                                               : "error " + std::to_string(c.code);
            if (got != want) {
                faults += fmt::format("{} flags={}: {} instead of {}\n", c.name, flags, got, want);
            }
        }
    }
    auto trusted = check_trusted_folder(folder.string());
    // Listing and reading both need the trusted folder, so a failure here ends the run but still
    // returns the faults gathered so far.
    if (!trusted) return faults + message(trusted.error()) + "\n";
    auto entries = list_folder_files(*trusted);
    if (!entries) return faults + message(entries.error()) + "\n";
    std::vector<std::string> names;
    for (const auto& entry : *entries) names.push_back(entry.name);
    std::ranges::sort(names);
    // Sorted to match the sorted names. Directories, the link to one, the loops and the links
    // leading outside must all be absent, and nothing from within sub or a appears.
    const std::vector<std::string> expected = {"inside.txt", "to_deep", "to_inside"};
    if (names != expected) faults += "listing: " + std::to_string(names.size()) + " names, not the 3 inside\n";
    auto read = read_folder_file(*trusted, "to_deep", 100);
    if (!read || *read != "deep") faults += "reading to_deep failed\n";
    if (read_folder_file(*trusted, "to_outside", 100)) faults += "to_outside was read\n";
    return faults;
}

// Some sandboxes refuse openat2 with EPERM rather than the missing kernel's ENOSYS; either
// way the walk takes over, and the folder still lists and reads, confined.
TEST_F(Confinement, ARefusedOpenat2FallsBackToTheWalk) {
    // Each error gets its own child, because the filter cannot be taken off again.
    for (int error : {EPERM, ENOSYS}) {
        SCOPED_TRACE(error);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            // Exit code 77 tells the parent to skip instead of fail.
            if (!refuse_openat2(error)) ::_exit(77);
            std::string faults;
            // Proves the filter is active before anything is concluded from the fallback. With a
            // null argument and size 0, a kernel that did run openat2 would answer EINVAL, not the
            // chosen error.
            if (::syscall(SYS_openat2, dir_, ".", nullptr, 0) != -1 || errno != error) {
                faults = "the filter let openat2 through\n";
            }
            faults += faults_without_openat2(dir_, folder());
            // Leaves through _exit so that the child runs neither the test framework's shutdown
            // nor the fixture's destructor, which belong to the parent.
            if (::write(report[1], faults.data(), faults.size()) < 0) ::_exit(2);
            ::_exit(faults.empty() ? 0 : 1);
        }
        ::close(report[1]);
        std::string faults;
        char buffer[512];
        // Reads until the child's end closes, which works only because the parent has closed its
        // own write end. Reading comes before waitpid, since a child blocked on a full pipe would
        // never exit.
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
            faults.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal fails here, before its exit code is looked at.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "seccomp filters cannot be installed here";
        EXPECT_EQ(faults, "");
        // Catches what the text cannot: a child that failed to write its report exits with 2 and
        // leaves faults empty.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(OsError, ShowsTheSystemTextAndTheNumber) {
    EXPECT_EQ(message(os_error(ENOENT)), "No such file or directory (os error 2)");
    EXPECT_EQ(message(os_error(EACCES)), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace infra::files
