/*
 * Lets a later launch on the same data folder raise the window that is already open. The first
 * process listens on a socket in that folder and a later one connects to it. The connection itself
 * is the whole message: no byte is sent or read.
 */
#include "desktop/first_window.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "lib/private_socket.h"
#include "logging/logging.h"

namespace qlmr::desktop {

namespace {

constexpr std::string_view socket_name = "window.sock";

void log_unanswered(std::string_view why) {
    logging::log(logging::Level::Warn, "qlmr_lib",
                 "a later launch on this data folder cannot bring this window forward", {{"error", std::string(why)}});
}

}  // namespace

void answer_later_launches(const std::filesystem::path& data_dir, const webshell::Shell& shell) {
    // In place of a socket left by an earlier process: this one holds the folder's lock.
    auto listening = listen_privately(data_dir / socket_name, 4);
    if (!listening) return log_unanswered(listening.error());
    const int fd = *listening;
    // Lives as long as the process, as the window does.
    std::thread([fd, &shell] {
        // The thread is detached and holds the shell by reference, so the shell must outlive it.
        while (true) {
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                // These two errors concern a single attempt; any other ends the thread, and later
                // launches are no longer answered.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            ::close(peer);
            shell.present();
        }
    }).detach();
}

bool bring_first_window_forward(const std::filesystem::path& data_dir) {
    auto address = unix_socket_address(data_dir / socket_name);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Success means the connection was taken up by a listening socket, not that the window has
    // already been raised.
    const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
    ::close(fd);
    return reached;
}

}  // namespace qlmr::desktop
