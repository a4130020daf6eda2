// The modal error dialog of a failed start. Call it from a thread other than the main thread
// while the GTK main loop runs: the dialog is shown on the main thread and the call returns
// once the user has closed it, by its button or by the window's close control.
#pragma once

#include <string_view>

namespace webshell {

void show_error_dialog_and_wait(std::string_view title, std::string_view text);

}  // namespace webshell
