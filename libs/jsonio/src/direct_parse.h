// A direct reader for the JSON texts the program writes itself, which is nearly every text it
// reads back: it builds the same tree as the general parser, without that parser's
// per-character buffering and event calls, and gives up on anything it does not take (a
// fraction or exponent, a long integer, a syntax error, ill-formed UTF-8, deep nesting), for
// the general parser to read or to refuse with its own message.
#pragma once

#include <optional>
#include <string_view>

#include "jsonio/value.h"

namespace jsonio::detail {

// The tree of `text`, or nothing when the general parser must read it. Whatever it returns
// is exactly what the general parser would have returned.
[[nodiscard]] std::optional<Value> parse_direct(std::string_view text);

}  // namespace jsonio::detail
