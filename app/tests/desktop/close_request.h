// Asks a top-level window to close as a window manager does when the user closes it (the
// display under test runs none). Apart from the tests, since Xlib's macros clash with theirs.
#pragma once

#include <string>

namespace qlmr::testing::window {

// False when the display cannot be opened.
bool send_close_request(const std::string& display, unsigned long window);

}  // namespace qlmr::testing::window
