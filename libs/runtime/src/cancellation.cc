/*
 * Each call waits on a mutex and condition variable of its own, woken through the stop token.
 */
#include "runtime/cancellation.h"

#include <condition_variable>
#include <mutex>

namespace runtime {

void CancellationToken::wait() const {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is never true, so a spurious wakeup waits again and only cancellation ends
    // this.
    woken.wait(lock, stop_token(), [] { return false; });
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    (void)woken.wait_for(lock, stop_token(), timeout, [] { return false; });
    return is_cancelled();
}

}  // namespace runtime
