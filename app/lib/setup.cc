#include "lib/setup.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app_shell/bridge.h"
#include "lib/startup.h"
#include "logging/logging.h"

namespace qlmr {

namespace {

// Without a data directory there is nowhere to write, and the setup step fails just after.
void set_up_logging(const app_shell::AppHandle& app, std::FILE* console) {
    auto dir = app.app_data_dir();
    if (!dir) return;
    logging::Options options;
    options.logs_dir = *dir / "logs";
    options.console = console;
    (void)logging::install(options);
}

std::expected<std::filesystem::path, std::string> prepare_data_dir(const app_shell::AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(fmt::format("failed to resolve database path: {}", dir.error()));
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    if (error) {
        return std::unexpected(
            fmt::format("failed to resolve database path: {} (os error {})", error.message(), error.value()));
    }
    return std::move(*dir);
}

}  // namespace

std::string startup_failure_dialog_text(std::string_view error) {
    return fmt::format(
        "Quillmere could not start:\n\n{}\n\nCheck available disk space and file permissions, then restart the app. If "
        "the problem persists, contact support.",
        error);
}

void report_startup_failure(const app_shell::AppHandle& app, std::string_view error, const ShowFailureDialog& show) {
    logging::log(logging::Level::Error, "qlmr_lib", "Quillmere failed to start", {{"error", std::string(error)}});
    logging::flush();
    const std::string text = startup_failure_dialog_text(error);
    // Whatever happens in the dialog's thread, the process ends with status 1.
    std::thread dialog([&] {
        // A dialog that throws ends only its own thread; the exit below still happens.
        try {
            if (show) show(app, text);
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
    auto started = start_backend(database_files(*dir), *app);
    if (!started) report_startup_failure(*app, started.error(), options.show_failure);
    app->tasks().spawn([app, receiver = std::move(started->notifications)]() mutable {
        app_shell::forward_ui_notifications(*app, std::move(receiver));
    });
    return std::move(started->state);
}

}  // namespace qlmr
