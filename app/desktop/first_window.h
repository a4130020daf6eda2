// One window per data folder: the process holding the folder listens on a socket beside its
// lock, and a later launch on that folder asks it to bring its window forward before it says
// that the folder is in use.
#pragma once

#include <filesystem>

#include "webshell/shell.h"

namespace qlmr::desktop {

// Listens on "window.sock" in the data folder for the rest of the process; each connection
// brings `shell`'s window to the front. Only the process holding the folder's lock calls it.
void answer_later_launches(const std::filesystem::path& data_dir, const webshell::Shell& shell);

// Asks the process holding the data folder to bring its window forward; false when none answers.
bool bring_first_window_forward(const std::filesystem::path& data_dir);

}  // namespace qlmr::desktop
