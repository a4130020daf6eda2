// The trusted-folder commands: setting a matter's folder once it is proven to open, and
// listing the files in it. Every read of the folder goes through infra/files/trusted_folder.h.
#pragma once

#include <string>
#include <string_view>

#include "commands/context.h"
#include "ids/uuid.h"

namespace qlmr::commands {

inline constexpr std::string_view data_folder_text =
    "the program's own data folder cannot be a matter's trusted folder";

// The path is checked, then stored exactly as given (not trimmed, not resolved). The
// application data folder, and any folder inside it, is refused.
[[nodiscard]] Answer trust_matter_directory(const AppState& state, const ids::Uuid& matter_id, std::string path);
// An array of {"name","sizeBytes","modifiedAt","kind"} in the directory's order; [] for a
// matter without a trusted folder.
[[nodiscard]] Answer list_matter_files(const AppState& state, const ids::Uuid& matter_id);
// The sub-folders the listing leaves out, so the window can say what it does not show: an
// array of {"name","fileCount"} by name; [] for a matter without a trusted folder.
[[nodiscard]] Answer list_matter_subfolders(const AppState& state, const ids::Uuid& matter_id);

}  // namespace qlmr::commands
