// Store-name rules: the name prefixes both table names, so it must be a plain identifier.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "zoret/error.h"

namespace zoret::sql {

// Empty, a first character other than "_" or an ASCII letter, or a later character other
// than "_", an ASCII letter or digit: the matching fixed message, naming the character.
[[nodiscard]] std::expected<void, Error> validate_store_name(std::string_view name);

// A character as a quoted literal for messages: 'a', '\t', '\'', '\u{301}'.
[[nodiscard]] std::string quote_char(char32_t c);

}  // namespace zoret::sql
