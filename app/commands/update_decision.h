// What the update check answers for one manifest, apart from the fetching so that it stands alone.
#pragma once

#include <string>
#include <string_view>

#include "jsonio/value.h"

namespace qlmr::commands {

// The answer for one manifest: a newer release for this platform as JSON, or "null".
[[nodiscard]] std::string decide_update(const jsonio::Value& manifest, std::string_view running_version);

}  // namespace qlmr::commands
