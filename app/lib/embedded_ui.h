// The UI's built files, compressed into the program, with their script digests. The table is
// generated at build time (tools/embed-ui) and lives in the `qlmr_embedded_ui` library; the
// shell serves the window's pages from it.
//
// Immutable data; safe from any thread.
#pragma once

#include "webshell/assets.h"

namespace qlmr {

[[nodiscard]] const webshell::EmbeddedTable& embedded_ui_table();

}  // namespace qlmr
