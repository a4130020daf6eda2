// What the update check answers for one manifest, apart from the fetching so that it stands alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "jsonio/value.h"

namespace qlmr::commands {

// The answer for one manifest: a newer release for this platform as JSON, or "null"; a
// manifest whose every download address is unsafe (not https, or naming a user) is refused.
// `signed_build` says whether this build carries the key that verifies update packages, so
// that the window knows whether it could install one itself or offers the download alone.
[[nodiscard]] std::expected<std::string, std::string> decide_update(const jsonio::Value& manifest,
                                                                    std::string_view running_version,
                                                                    bool signed_build);

}  // namespace qlmr::commands
