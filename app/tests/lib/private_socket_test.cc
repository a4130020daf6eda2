#include "lib/private_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/scratch_dir.h"

namespace qlmr {
namespace {

namespace fs = std::filesystem;

[[nodiscard]] bool connects(const fs::path& path) {
    auto address = unix_socket_address(path);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
    ::close(fd);
    return reached;
}

[[nodiscard]] std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// The socket is its owner's alone even under a umask that would let anyone connect, and the
// process's umask is never changed for it: other threads' files keep the mode they ask for.
TEST(PrivateSocket, IsTheOwnersAloneWhateverTheUmaskAndReplacesAStaleOne) {
    test_support::ScratchDir scratch("private-socket");
    const fs::path path = scratch.path() / "window.sock";
    std::ofstream(path) << "left by an earlier process";

    const mode_t before = ::umask(0);
    auto fd = listen_privately(path, 4);
    EXPECT_EQ(::umask(before), 0U);
    ASSERT_TRUE(fd) << fd.error();

    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(connects(path));
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"window.sock"});  // no folder left behind
    ::close(*fd);

    // A path no socket address holds fails with a word and leaves nothing.
    const fs::path deep = scratch.path() / std::string(120, 'd');
    fs::create_directories(deep);
    auto refused = listen_privately(deep / "window.sock", 4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the path is too long for a socket");
    EXPECT_TRUE(names_in(deep).empty());
}

}  // namespace
}  // namespace qlmr
