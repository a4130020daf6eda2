// Text helpers of the scheme handler: percent-decoding. Private to the library.
#pragma once

#include <string>
#include <string_view>

namespace webshell::detail {

// "%" and two hex digits become that byte; any other "%" stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace webshell::detail
