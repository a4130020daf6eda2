/*
 * Hands out the UI build's embedded table unless QLMR_STAND_IN_UI is defined.
 */
#include "desktop/ui_table.h"

#ifndef QLMR_STAND_IN_UI
#include "lib/embedded_ui.h"

namespace qlmr::desktop {

const webshell::EmbeddedTable& ui_table() { return embedded_ui_table(); }

}  // namespace qlmr::desktop
#endif
