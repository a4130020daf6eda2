// The one thread on which GTK and WebKit may be called: the process's first thread, which runs
// the GTK main loop. Their objects are not thread-safe, and a call from another thread
// corrupts their state or WebKit's heap unseen, to fail much later far from its cause; so
// every place of the shell and of the window program that touches them says so on entry.
//
// Any thread may ask.
#pragma once

#include <source_location>

namespace webshell {

// Whether the caller is the main thread.
[[nodiscard]] bool on_main_thread();

// Off the main thread, in a build with assertions (the test builds), ends the process with a
// line naming the caller, so that a GTK or WebKit call from a worker fails the tests. Release
// builds do not check.
void expect_main_thread(std::source_location caller = std::source_location::current());

}  // namespace webshell
