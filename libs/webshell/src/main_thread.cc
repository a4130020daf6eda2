/*
 * Finds out whether the caller is on the process's first thread and, in debug builds, aborts with
 * the caller's location if not.
 */
#include "webshell/main_thread.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace webshell {

// Linux gives the first thread the process's own id.
bool on_main_thread() { return ::gettid() == ::getpid(); }

void expect_main_thread([[maybe_unused]] std::source_location caller) {
#ifndef NDEBUG
    if (on_main_thread()) return;
    std::fprintf(stderr, "webshell: %s (%s:%u) touches GTK or WebKit off the main thread\n", caller.function_name(),
                 caller.file_name(), static_cast<unsigned>(caller.line()));
    std::abort();
#endif
}

}  // namespace webshell
