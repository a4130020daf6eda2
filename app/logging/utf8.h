// UTF-8 checks for log text: validation and lossy repair. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlmr::logging {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Nullopt when `bytes` is already valid (the caller keeps using it, uncopied); otherwise a copy
// in which every maximal subpart of an ill-formed sequence became one U+FFFD.
[[nodiscard]] std::optional<std::string> repair_utf8(std::string_view bytes);

}  // namespace qlmr::logging
