// The draft export: a draft's title and its numbered drafted sections as a DOCX package,
// either written to the path the user chose (through the safe export, `export_file.h`) or
// handed to the page as bytes. Reads the read model only; nothing is recorded or notified.
// Safe from any thread.
#pragma once

#include <expected>
#include <string>

#include "commands/context.h"
#include "ids/uuid.h"
#include "lib/app_state.h"

namespace qlmr::commands {

// The package: the title in one bold run, then for each numbered section one indented
// paragraph per block of its text that blank lines separate, the first block after the
// section's number ("1. "), a single line break inside a block a break in the paragraph; the
// sections numbered as the draft view numbers them.
[[nodiscard]] std::expected<std::string, std::string> render_draft_docx(const AppState& state,
                                                                        const ids::Uuid& draft_id);

[[nodiscard]] Answer export_draft(const AppState& state, const ids::Uuid& draft_id, const std::string& path);

// The package's bytes in the shell's form for bytes.
[[nodiscard]] Answer render_draft(const AppState& state, const ids::Uuid& draft_id);

}  // namespace qlmr::commands
