// The desktop program: the window shell over GTK and WebKit, the backend's setup and the
// command dispatcher. Called once, by main, on the main thread.
#pragma once

namespace qlmr::desktop {

// Returns only when the window has closed (the process then ends with status 0); a failed
// start ends the process with status 1.
int run(int argc, char** argv);

}  // namespace qlmr::desktop
