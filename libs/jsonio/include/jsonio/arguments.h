// A command's arguments are a JSON object: the failure that names the key and the command, one
// text for the program's commands and the web view's facilities alike. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace jsonio {

// "invalid argument `<key>` of command `<command>`: <why>"
[[nodiscard]] std::string argument_error(std::string_view command, std::string_view key, std::string_view why);

}  // namespace jsonio
