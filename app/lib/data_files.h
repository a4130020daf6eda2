// The data directory's own files, guarded before the backend opens them: one process per
// directory (a lock held for the life of the process), nobody else may read them (0700 and
// 0600), an event log that went missing or empty is never taken for a new one while the read
// model still holds rows, and a read model that is no database is moved aside (never deleted)
// so that the launch rebuild can fill a new one.
//
// Called by the setup step and start-up, once, before any database is opened. Plain functions
// over paths; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sqldb/pool.h"

namespace qlmr {

inline constexpr std::string_view lock_file_name = "quillmere.lock";

// The start of each refusal below, so that the failure report can give advice that fits.
inline constexpr std::string_view already_running_prefix = "Quillmere is already running on this data folder";
inline constexpr std::string_view lost_event_log_prefix = "the event log file ";

// Creates the directory with its parents when missing and gives it mode 0700.
[[nodiscard]] std::expected<void, std::string> secure_data_dir(const std::filesystem::path& dir);

// Gives an existing file mode 0600; a missing one is created empty with that mode (an empty
// file is an empty database), so that SQLite's "-wal" and "-shm" files, which take their
// database's mode, are private too.
[[nodiscard]] std::expected<void, std::string> restrict_file(const std::filesystem::path& path);

// An exclusive lock on the data directory (flock on its lock file), released when the value
// is destroyed or the process ends.
class DataDirLock {
public:
    DataDirLock() = default;
    explicit DataDirLock(int fd) : fd_(fd) {}
    DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DataDirLock& operator=(DataDirLock&& other) noexcept;
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;
    ~DataDirLock();

private:
    int fd_ = -1;
};

// Why the data directory could not be locked: another process holds it (the text starts with
// `already_running_prefix`), or the lock file itself failed.
struct DataDirLockFailure {
    enum class Kind : std::uint8_t { Held, NotLocked };
    Kind kind = Kind::NotLocked;
    std::string text;
};

[[nodiscard]] inline const std::string& message(const DataDirLockFailure& failure) { return failure.text; }

// Takes the lock, waiting up to `patience` for a process that is ending (a restart's new
// process starts before the old one has gone).
[[nodiscard]] std::expected<DataDirLock, DataDirLockFailure> lock_data_dir(const std::filesystem::path& dir,
                                                                           std::chrono::milliseconds patience);

// Refuses (text starting with `lost_event_log_prefix`, naming the file and what is wrong with
// it) when the event log is missing, empty or holds no event while the read model holds rows.
// Reads both files only, never writes them; a file it cannot read is left to the open that
// follows.
[[nodiscard]] std::expected<void, std::string> refuse_lost_event_log(const std::filesystem::path& event_log,
                                                                     const std::filesystem::path& read_model);

// Whether the database holds a view: the read model never has one, so a view is something
// else in a table's place (its writes would fail).
[[nodiscard]] bool holds_views(sqldb::Pool& pool);

// When the read model at `path` is not a usable database (not a regular file, not SQLite, its
// pages damaged, a view where a table belongs), renames it and its "-wal" and "-shm" files to
// "<name>.damaged-<UTC time>" beside it and returns the new path; nullopt when it looks sound,
// so its failure has another cause.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> set_aside_damaged_read_model(
    const std::filesystem::path& path);

}  // namespace qlmr
