#include "lib/private_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace qlmr {

namespace {

[[nodiscard]] std::string system_words(int error) { return std::system_category().message(error); }

constexpr std::string_view too_long_text = "the path is too long for a socket";

}  // namespace

std::optional<sockaddr_un> unix_socket_address(const std::filesystem::path& path) {
    const std::string text = path.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::expected<int, std::string> listen_privately(const std::filesystem::path& path, int backlog) {
    // Built by appending: GCC 12's optimiser warns falsely of overlap on "." + a temporary.
    std::string name = ".";
    name += path.filename().string();
    name += "-XXXXXX";
    std::string folder = (path.parent_path() / name).string();
    // The name inside the folder is as long before mkdtemp fills in the X's as after.
    if (!unix_socket_address(path) || !unix_socket_address(std::filesystem::path(folder) / path.filename())) {
        return std::unexpected(std::string(too_long_text));
    }
    // 0700 whatever the umask: no one else can reach what is bound inside.
    if (::mkdtemp(folder.data()) == nullptr) return std::unexpected(system_words(errno));
    const std::filesystem::path inside = std::filesystem::path(folder) / path.filename();
    const sockaddr_un address = *unix_socket_address(inside);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = fd < 0 ? errno : 0;
    if (error == 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) error = errno;
    if (error == 0 && ::chmod(inside.c_str(), 0600) != 0) error = errno;
    if (error == 0 && ::listen(fd, backlog) != 0) error = errno;
    // The rename replaces a stale socket in one step: a later launch finds the old or the new.
    if (error == 0 && ::rename(inside.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        if (fd >= 0) ::close(fd);
        (void)::unlink(inside.c_str());
    }
    (void)::rmdir(folder.c_str());
    if (error != 0) return std::unexpected(system_words(error));
    return fd;
}

}  // namespace qlmr
