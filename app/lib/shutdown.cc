/*
 * Keeps the backend's state reachable until exit, then checkpoints and closes its database pools,
 * either through close_backend or when SIGTERM or SIGINT arrives. The signal handler only writes
 * the signal's number to a pipe; a detached thread reads it and does the closing, logging and
 * exit, none of which may run inside a handler.
 */
#include "lib/shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "logging/logging.h"

namespace qlmr {
namespace {

constexpr auto return_patience = std::chrono::seconds(5);

std::mutex kept_mutex;
std::shared_ptr<const AppState>& kept() {
    static auto* state = new std::shared_ptr<const AppState>();  // never destroyed: exit paths use it
    return *state;
}

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int signal_number) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal_number);
    (void)!::write(stop_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void keep_backend_for_shutdown(std::shared_ptr<const AppState> state) {
    std::lock_guard lock(kept_mutex);
    kept() = std::move(state);
}

void checkpoint_and_close(sqldb::Pool& pool) {
    if (pool.dialect() == sqldb::Dialect::Sqlite) {
        if (auto conn = pool.acquire()) {
            (void)(*conn)->query("PRAGMA wal_checkpoint(TRUNCATE)", {});
        }
    }
    pool.close();
    // Connections still out get at most five seconds to come back, polled every 10 ms; after that
    // the exit goes ahead without them.
    const auto deadline = std::chrono::steady_clock::now() + return_patience;
    while (pool.open_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void close_backend() {
    // Held to the end, so a second caller waits for the first close instead of exiting under it.
    std::lock_guard lock(kept_mutex);
    // Leaves null behind, so a later call returns at once.
    std::shared_ptr<const AppState> state = std::exchange(kept(), nullptr);
    if (!state) return;
    if (state->event_log) checkpoint_and_close(*state->event_log->pool());
    if (state->read_pool) checkpoint_and_close(*state->read_pool);
}

void stop_on_signals() {
    // The pipe comes before the handlers that write to it; if it fails, the signals keep their
    // previous handling.
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGTERM, SIGINT}) (void)::sigaction(signal_number, &action, nullptr);
    std::thread([] {
        unsigned char byte = 0;
        while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        logging::log(logging::Level::Info, "qlmr_lib", "stopping on a signal", {{"signal", std::to_string(byte)}});
        close_backend();
        logging::flush();
        std::fflush(stdout);
        std::fflush(stderr);
        // The shell convention for death by signal: SIGTERM, 15, gives 143. No static destructors
        // run.
        std::_Exit(128 + byte);
    }).detach();
}

}  // namespace qlmr
