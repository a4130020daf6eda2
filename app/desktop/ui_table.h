// The embedded pages the window serves: the UI build's table, or a one-page stand-in in builds
// made without the UI.
#pragma once

#include "webshell/assets.h"

namespace qlmr::desktop {

[[nodiscard]] const webshell::EmbeddedTable& ui_table();

}  // namespace qlmr::desktop
