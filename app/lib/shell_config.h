// The built-in shell configuration: identity, version and the updater's endpoints and key.
#pragma once

#include "app_shell/app_handle.h"

namespace qlmr {

[[nodiscard]] const app_shell::ShellConfig& builtin_shell_config();

}  // namespace qlmr
