#include "desktop/first_window.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "logging/logging.h"

namespace qlmr::desktop {

namespace {

constexpr std::string_view socket_name = "window.sock";

// Nullopt when the path does not fit a socket address.
std::optional<sockaddr_un> address_of(const std::filesystem::path& data_dir) {
    const std::string path = (data_dir / socket_name).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

void log_unanswered(std::string_view why) {
    logging::log(logging::Level::Warn, "qlmr_lib",
                 "a later launch on this data folder cannot bring this window forward", {{"error", std::string(why)}});
}

}  // namespace

void answer_later_launches(const std::filesystem::path& data_dir, const webshell::Shell& shell) {
    auto address = address_of(data_dir);
    if (!address) return log_unanswered("the data folder's path is too long for a socket");
    // A socket left by an earlier process: this one holds the folder's lock, so it is stale.
    (void)::unlink(address->sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return log_unanswered(std::system_category().message(errno));
    const mode_t before = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
    ::umask(before);
    if (!bound || ::listen(fd, 4) != 0) {
        log_unanswered(std::system_category().message(errno));
        ::close(fd);
        return;
    }
    // Lives as long as the process, as the window does.
    std::thread([fd, &shell] {
        while (true) {
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            ::close(peer);
            shell.present();
        }
    }).detach();
}

bool bring_first_window_forward(const std::filesystem::path& data_dir) {
    auto address = address_of(data_dir);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
    ::close(fd);
    return reached;
}

}  // namespace qlmr::desktop
