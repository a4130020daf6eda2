// The last record of a process that dies of a fatal signal (SIGSEGV, SIGBUS, SIGABRT, SIGFPE,
// SIGILL): one line in the day's log file, written by the signal handler itself, since the
// writer thread may be the one that faulted. The handler only formats into its stack and calls
// write(2) on a descriptor opened beforehand; then the signal takes its course: the handler
// that was there before ours (a sanitizer's) or the default action, so the exit status and the
// core dump stay what they would have been.
//
// Thread-safe; the handlers are process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qlmr::logging {

inline constexpr std::string_view fatal_signal_target = "qlmr_logging";
inline constexpr std::string_view fatal_signal_message = "the process ended on a fatal signal";

// Makes `log_fd` (a file opened for appending) the file the line goes to; called again when
// the writer moves to a new day's file. The handler keeps a duplicate of its own, so the
// writer may close `log_fd` afterwards.
void follow_log_file_for_fatal_signals(int log_fd);

// Installs the handlers for the five signals, once per process; later calls do nothing.
void install_fatal_signal_handlers();

// The line written for `signal` at `seconds`.`micros` since the epoch, in the log's own format
// ("2026-03-07T08:30:00.000000Z  ERROR qlmr_logging: the process ended on a fatal signal
// signal=SIGSEGV\n"); its length, or 0 when `out` is too small. Async-signal-safe.
std::size_t format_fatal_signal_line(int signal, std::int64_t seconds, std::uint32_t micros, std::span<char> out);

}  // namespace qlmr::logging
