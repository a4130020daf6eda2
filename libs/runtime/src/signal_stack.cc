/*
 * Maps memory for an alternate signal stack, registers it for the calling thread and leaves a
 * thread_local owner to undo both at thread exit.
 */
#include "runtime/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace runtime {
namespace {

// The stack this thread set up, taken down when the thread ends.
struct OwnStack {
    void* base = nullptr;
    std::size_t size = 0;

    OwnStack() = default;
    OwnStack(const OwnStack&) = delete;
    OwnStack& operator=(const OwnStack&) = delete;
    // Disables the stack before unmapping it, so that no signal can be delivered onto memory that
    // is gone.
    ~OwnStack() {
        if (base == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        (void)::sigaltstack(&off, nullptr);
        (void)::munmap(base, size);
    }
};

thread_local OwnStack own_stack;

std::size_t stack_size() {
    std::size_t size = signal_stack_bytes;
#ifdef _SC_SIGSTKSZ
    // The system's minimum wins only when it is above 64 KiB; a failed query gives -1 and leaves
    // the default.
    if (const long least = ::sysconf(_SC_SIGSTKSZ); least > 0) size = std::max(size, static_cast<std::size_t>(least));
#endif
    return size;
}

}  // namespace

void ensure_signal_stack() {
    stack_t current{};
    // A null first argument only queries, so a second call on the same thread ends here.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    const std::size_t size = stack_size();
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = base;
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        (void)::munmap(base, size);
        return;
    }
    // Recorded only after registration succeeded; on the earlier returns base stays null and the
    // destructor does nothing.
    own_stack.base = base;
    own_stack.size = size;
}

}  // namespace runtime
