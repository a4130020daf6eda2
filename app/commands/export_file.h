// The one way an export reaches the disk: the file the user chose is replaced whole or not at
// all. The bytes go to a temporary file beside the target, are flushed to the disk, and the
// temporary file is then renamed over the target, so a failed or interrupted export leaves
// the old file as it was. A path that is empty, not absolute, holds a NUL, or lies inside the
// application data directory (the event log, the read model, the logs) is refused before
// anything is written.
//
// Callers: the table and draft exports. Safe from any thread; two exports to one path race
// at the file system, and the last rename wins.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qlmr::commands {

inline constexpr std::string_view export_path_empty_message = "choose where to save the export — the path is empty";
inline constexpr std::string_view export_path_relative_message =
    "the export path must be a full path from the root folder";
inline constexpr std::string_view export_path_nul_message =
    "the export path holds a NUL character, which no file name can hold";
inline constexpr std::string_view export_path_in_data_message =
    "an export cannot be saved in the application's data folder — choose another folder";

// The refusals above, in that order; `data_dir` empty when it is not known (nothing is then
// refused for lying inside it).
[[nodiscard]] std::expected<void, std::string> check_export_path(const std::filesystem::path& data_dir,
                                                                 std::string_view path);

// Checks the path, then writes. A failure of the file system reads "could not write {path}:
// {the system's text}", the path as received; the temporary file is then removed.
[[nodiscard]] std::expected<void, std::string> write_export_file(const std::filesystem::path& data_dir,
                                                                 std::string_view path, std::string_view bytes);

}  // namespace qlmr::commands
