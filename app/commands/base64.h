// Bytes as base64 text (standard alphabet, padded), as model requests carry files and
// pictures. A pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qlmr::commands {

[[nodiscard]] std::string to_base64(std::string_view bytes);

}  // namespace qlmr::commands
