// Text helpers of the scheme handler: percent-decoding and lossy UTF-8. Private to the library.
#pragma once

#include <string>
#include <string_view>

namespace webshell::detail {

// "%" and two hex digits become that byte; any other "%" stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Replaces every maximal invalid UTF-8 subsequence with U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// True when the bytes are valid UTF-8.
[[nodiscard]] bool is_utf8(std::string_view bytes);

}  // namespace webshell::detail
