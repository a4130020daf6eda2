/*
 * Formats one failure message, naming the key first although `command` is the first parameter.
 */
#include "jsonio/arguments.h"

#include <fmt/format.h>

namespace jsonio {

std::string argument_error(std::string_view command, std::string_view key, std::string_view why) {
    return fmt::format("invalid argument `{}` of command `{}`: {}", key, command, why);
}

}  // namespace jsonio
