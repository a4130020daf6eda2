// A Unix socket that only this user can reach, made without touching the process's umask:
// other threads create files meanwhile, and a umask changed for one bind would give theirs the
// wrong mode. Any thread; nothing is kept between calls.
#pragma once

#include <sys/un.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qlmr {

// The socket address of `path`; none when the path does not fit one.
[[nodiscard]] std::optional<sockaddr_un> unix_socket_address(const std::filesystem::path& path);

// A listening socket at `path`, mode 0600, in place of whatever file was there. It is bound in
// a fresh folder of mode 0700 beside `path`, made 0600 there, then renamed into place, so that
// no other user can connect to it at any moment. The error is the system's words.
[[nodiscard]] std::expected<int, std::string> listen_privately(const std::filesystem::path& path, int backlog);

}  // namespace qlmr
