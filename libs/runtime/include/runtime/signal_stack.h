// An alternate signal stack for the calling thread, so that a handler installed with
// SA_ONSTACK (the fatal-signal line) still runs when the thread's own stack has overflowed.
// Every thread the program starts calls it first; the stack is released when the thread ends.
#pragma once

#include <cstddef>

namespace runtime {

inline constexpr std::size_t signal_stack_bytes = std::size_t{64} << 10;

// Gives the calling thread an alternate signal stack unless it has one already (a sanitizer's,
// or one set earlier). Without memory for one the thread goes on without; nothing fails.
void ensure_signal_stack();

}  // namespace runtime
