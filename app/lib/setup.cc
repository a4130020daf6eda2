#include "lib/setup.h"

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app_shell/bridge.h"
#include "lib/data_files.h"
#include "lib/shutdown.h"
#include "lib/startup.h"
#include "lib/storage_fault.h"
#include "logging/logging.h"
#include "result/try.h"

namespace qlmr {

namespace {

// The default advice, for failures of the disk or of access to it.
constexpr std::string_view disk_advice =
    "Check available disk space and file permissions, then restart the app. If the problem persists, contact "
    "support.";
constexpr std::string_view running_advice =
    "Use the Quillmere window that is already open, or close it and wait a moment, then start the app again.";
constexpr std::string_view lost_log_advice =
    "Restore quillmere-events.sqlite3 (with its -wal file, if the backup has one) from your backup into the data "
    "folder, then restart the app. To start afresh instead, move both database files out of the data folder.";
constexpr std::string_view event_advice =
    "Your event log was not changed. Keep the data folder as it is and contact support with the day's log file.";

// How long a new process waits for its predecessor to let go of the data directory.
constexpr auto lock_patience = std::chrono::seconds(3);

// Without a data directory there is nowhere to write, and the setup step fails just after.
void set_up_logging(const app_shell::AppHandle& app, std::FILE* console) {
    auto dir = app.app_data_dir();
    if (!dir) return;
    // Private before the first log line is written into them.
    if (!secure_data_dir(*dir) || !secure_data_dir(*dir / "logs")) return;
    logging::Options options;
    options.logs_dir = *dir / "logs";
    options.console = console;
    (void)logging::install(options);
}

std::expected<std::filesystem::path, std::string> prepare_data_dir(const app_shell::AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(fmt::format("failed to resolve database path: {}", dir.error()));
    if (auto secured = secure_data_dir(*dir); !secured) {
        return std::unexpected(fmt::format("failed to resolve database path: {}", secured.error()));
    }
    return std::move(*dir);
}

// The lock lives as long as the process; nothing ever releases it before the exit.
std::expected<void, DataDirLockFailure> hold_data_dir_lock(const std::filesystem::path& dir) {
    static auto* held = new std::optional<DataDirLock>();
    QLMR_TRY(lock, lock_data_dir(dir, lock_patience));
    held->emplace(std::move(lock));
    return {};
}

}  // namespace

std::string_view startup_failure_advice(std::string_view error) {
    // A rebuild that could not write for want of space is no fault of the event log.
    if (const auto fault = startup_storage_fault(error);
        fault == StorageFault::Full || fault == StorageFault::ReadOnly) {
        return disk_advice;
    }
    if (error.starts_with(already_running_prefix)) return running_advice;
    if (error.starts_with(lost_event_log_prefix)) return lost_log_advice;
    if (error.starts_with(rebuild_failure_prefix)) return event_advice;
    return disk_advice;
}

std::string plain_startup_failure(std::string_view error) {
    // The database's own words would send the user to support for what they can mend.
    const auto fault = startup_storage_fault(error);
    if (fault == StorageFault::Full) return std::string(disk_full_startup_message);
    if (fault == StorageFault::ReadOnly) return std::string(read_only_startup_message);
    return std::string(error);
}

std::string startup_failure_dialog_text(std::string_view error) {
    return fmt::format("Quillmere could not start:\n\n{}\n\n{}", plain_startup_failure(error),
                       startup_failure_advice(error));
}

void report_startup_failure(const app_shell::AppHandle& app, std::string_view error, const ShowFailureDialog& show,
                            StartupFailureKind kind) {
    logging::log(logging::Level::Error, "qlmr_lib", "Quillmere failed to start", {{"error", std::string(error)}});
    logging::flush();
    // The dialog and standard error get what the log file gets: no key, no token, no folder;
    // but a folder in use is named as it is, so that the user knows which window to look for.
    const std::string text = startup_failure_dialog_text(
        kind == StartupFailureKind::AlreadyRunning ? std::string(error) : logging::redact_and_mask(error));
    // Whatever happens in the dialog's thread, the process ends with status 1.
    std::thread dialog([&] {
        // A dialog that throws ends only its own thread; the exit below still happens.
        try {
            if (show) show(app, text, kind);
        } catch (...) {
        }
    });
    dialog.join();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

std::shared_ptr<const AppState> setup_app(const std::shared_ptr<const app_shell::AppHandle>& app,
                                          const SetupOptions& options) {
    set_up_logging(*app, options.console);
    auto dir = prepare_data_dir(*app);
    if (!dir) report_startup_failure(*app, dir.error(), options.show_failure);
    // One backend per data directory: a second would write the same log and rebuild the
    // read model under the first one's feet.
    if (auto locked = hold_data_dir_lock(*dir); !locked) {
        const bool held = locked.error().kind == DataDirLockFailure::Kind::Held;
        report_startup_failure(*app, locked.error().text, options.show_failure,
                               held ? StartupFailureKind::AlreadyRunning : StartupFailureKind::Other);
    }
    auto started = start_backend(database_files(*dir), *app);
    if (!started) report_startup_failure(*app, started.error(), options.show_failure);
    keep_backend_for_shutdown(started->state);
    app->tasks().spawn([app, receiver = std::move(started->notifications)]() mutable {
        app_shell::forward_ui_notifications(*app, std::move(receiver));
    });
    return std::move(started->state);
}

}  // namespace qlmr
