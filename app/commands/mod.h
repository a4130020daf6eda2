// The command dispatcher: the page reaches the backend only through the 78 named commands.
// A known name starts the command's body as a task of its own on the shell's runtime and
// returns at once; the task decodes the arguments by key (a missing or undecodable key ends it
// with the argument error naming the key and the command), runs the body and answers exactly
// once. Keys that no parameter names are ignored.
//
// Holds no state; any thread may dispatch.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "commands/context.h"
#include "jsonio/value.h"

namespace qlmr::commands {

// False when the name is none of the 78 (compared exactly); the responder is then dropped
// unused and the shell answers with `command_not_found`.
bool dispatch_command(const Context& context, std::string_view name, jsonio::Value args, Responder respond);

// The shell's own error for a name it does not know.
[[nodiscard]] std::string command_not_found(std::string_view name);

// The 78 names in the order of comparison.
[[nodiscard]] std::span<const std::string_view> command_names();

}  // namespace qlmr::commands
