// The desktop opener: opens a path with the desktop's default handler, starting the first
// launcher that can be started, detached from the program (a new session, standard streams on
// /dev/null, no shell). Whether the launched program then shows anything is not observed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace app_shell {

// Fails with the check's or the last launcher's error text (for a system error, the system's
// description followed by "(os error N)").
[[nodiscard]] std::expected<void, std::string> open_path_detached(const std::filesystem::path& path);

}  // namespace app_shell
