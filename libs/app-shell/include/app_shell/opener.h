// The desktop opener: opens a path with the desktop's default handler, starting the first
// launcher that can be started, detached from the program (a new session, standard streams on
// /dev/null, no shell). Whether the launched program then shows anything is not observed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app_shell {

// Fails with the check's or the last launcher's error text (for a system error, the system's
// description followed by "(os error N)").
[[nodiscard]] std::expected<void, std::string> open_path_detached(const std::filesystem::path& path);

// The same for an address ("https://…", "mailto:…"): started the same way, without the check
// that a file exists. The caller decides which addresses may be opened.
[[nodiscard]] std::expected<void, std::string> open_url_detached(std::string_view url);

}  // namespace app_shell
