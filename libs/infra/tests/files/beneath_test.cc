#include "infra/files/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace infra::files {
namespace {

namespace fs = std::filesystem;

// root/outside/secret.txt beside root/folder, the directory names are opened beneath.
class Confinement : public ::testing::Test {
protected:
    Confinement() {
        std::string pattern = (fs::temp_directory_path() / "infra-beneath-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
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
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    [[nodiscard]] fs::path folder() const { return root_ / "folder"; }

    static void write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

    fs::path root_;
    int dir_ = -1;
};

[[nodiscard]] std::string read_all(int fd) {
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

using Opener = std::expected<UniqueFd, FsError> (*)(int, std::string_view, int);

TEST_F(Confinement, BothResolversKeepNamesInsideTheFolder) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> content;  // none: refused with `code`
        int code = 0;
    };
    const std::string with_nul("inside.txt\0/../../outside/secret.txt", 36);
    const std::initializer_list<Case> cases = {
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
    for (auto [label, open] : {std::pair<const char*, Opener>{"openat2", &open_beneath},
                               std::pair<const char*, Opener>{"walk", &open_beneath_walk}}) {
        for (const auto& c : cases) {
            for (int flags : {O_RDONLY, O_PATH}) {
                SCOPED_TRACE(testing::Message() << label << " name=" << c.name << " flags=" << flags);
                auto opened = open(dir_, c.name, flags);
                if (!c.content) {
                    ASSERT_FALSE(opened);
                    EXPECT_EQ(opened.error().code, c.code) << opened.error().message;
                    if (c.code == EXDEV) {
                        EXPECT_EQ(opened.error().message, outside_message);
                    }
                    continue;
                }
                ASSERT_TRUE(opened) << opened.error().message;
                if (flags == O_RDONLY) {
                    EXPECT_EQ(read_all(opened->get()), *c.content);
                }
            }
        }
    }
}

TEST_F(Confinement, TheFolderItselfOpensForReading) {
    for (Opener open : {Opener{&open_beneath}, Opener{&open_beneath_walk}}) {
        for (std::string_view name : {".", "sub/..", "a/"}) {
            auto opened = open(dir_, name, O_RDONLY | O_DIRECTORY);
            EXPECT_TRUE(opened) << name << ": " << opened.error().message;
        }
        auto file_as_dir = open(dir_, "inside.txt/", O_RDONLY);
        ASSERT_FALSE(file_as_dir);
        EXPECT_EQ(file_as_dir.error().code, ENOTDIR);
    }
}

TEST(OsError, ShowsTheSystemTextAndTheNumber) {
    EXPECT_EQ(os_error(ENOENT).message, "No such file or directory (os error 2)");
    EXPECT_EQ(os_error(EACCES).message, "Permission denied (os error 13)");
}

}  // namespace
}  // namespace infra::files
