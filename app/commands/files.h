// The trusted-folder commands: setting a matter's folder once it is proven to open, and
// listing the files in it. Every read of the folder goes through infra/files/trusted_folder.h.
#pragma once

#include <string>

#include "commands/context.h"
#include "ids/uuid.h"

namespace qlmr::commands {

// The path is checked, then stored exactly as given (not trimmed, not resolved).
[[nodiscard]] Answer trust_matter_directory(const AppState& state, const ids::Uuid& matter_id, std::string path);
// An array of {"name","sizeBytes","modifiedAt","kind"} in the directory's order; [] for a
// matter without a trusted folder.
[[nodiscard]] Answer list_matter_files(const AppState& state, const ids::Uuid& matter_id);

}  // namespace qlmr::commands
