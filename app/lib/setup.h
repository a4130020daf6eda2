// The setup step: logging, the application data directory and its two database files, the
// backend's start, then the UI event bridge. Runs once, on the thread that will later run the
// shell's event loop, and blocks it until the backend stands. A failure goes to the start-up
// failure report, which never returns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_shell/app_handle.h"
#include "lib/app_state.h"

namespace qlmr {

// What stopped a start, as far as the one who shows it acts on it: another process already
// has the data folder (its window can come forward), or anything else.
enum class StartupFailureKind : std::uint8_t { Other, AlreadyRunning };

// Shows the complete dialog text and returns once the user has closed it. Called on a thread
// of its own.
using ShowFailureDialog =
    std::function<void(const app_shell::AppHandle& app, const std::string& text, StartupFailureKind kind)>;

struct SetupOptions {
    std::FILE* console = stdout;  // where the console log layer writes
    ShowFailureDialog show_failure;
};

// The state for the commands; on failure the process ends with status 1 instead.
[[nodiscard]] std::shared_ptr<const AppState> setup_app(const std::shared_ptr<const app_shell::AppHandle>& app,
                                                        const SetupOptions& options);

// What the user is told to do about a failed start: the disk-space and permissions advice,
// unless the failure is one that advice would not mend (another process on the data folder,
// a lost event log, an event the rebuild could not apply).
[[nodiscard]] std::string_view startup_failure_advice(std::string_view error);

// The error as the user reads it: a disk that is full or read-only said plainly, with what to
// do about it, in place of the database's words; any other error unchanged.
[[nodiscard]] std::string plain_startup_failure(std::string_view error);

// "Quillmere could not start:", a blank line, the plain error, a blank line, the advice.
[[nodiscard]] std::string startup_failure_dialog_text(std::string_view error);

// Logs "Quillmere failed to start", shows the dialog on a thread of its own, waits for it and
// ends the process with status 1.
[[noreturn]] void report_startup_failure(const app_shell::AppHandle& app, std::string_view error,
                                         const ShowFailureDialog& show,
                                         StartupFailureKind kind = StartupFailureKind::Other);

}  // namespace qlmr
