// The backend's start: opens the event log and the read model, starts the actors, rebuilds
// the read model, repairs rows of deleted matters, fails the steps of runs the last process
// left generating, loads the settings, and assembles the application state with the
// notification channel. Runs once per process, before any command; blocks the calling
// thread until the backend stands or has failed.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app_shell/app_handle.h"
#include "app_shell/notification.h"
#include "lib/app_state.h"
#include "sqldb/address.h"

namespace qlmr {

struct StartedBackend {
    std::shared_ptr<const AppState> state;
    app_shell::NotificationReceiver notifications;  // the channel's only receiver
};

// The two database files of a data directory, opened by path and created when missing.
struct DatabaseFiles {
    sqldb::SqliteAddress event_log;   // "quillmere-events.sqlite3"
    sqldb::SqliteAddress read_model;  // "quillmere.sqlite3"
};

[[nodiscard]] DatabaseFiles database_files(const std::filesystem::path& data_dir);

// The start of the failure text of a rebuild that could not apply the event log.
inline constexpr std::string_view rebuild_failure_prefix = "could not rebuild the local index from the event log: ";

// Fails with one display text; nothing built so far survives.
[[nodiscard]] std::expected<StartedBackend, std::string> start_backend(const DatabaseFiles& files,
                                                                       const app_shell::AppHandle& app);

// The event-log address derived from a read-model address text.
[[nodiscard]] std::string events_database_url(std::string_view read_model_url);

}  // namespace qlmr
