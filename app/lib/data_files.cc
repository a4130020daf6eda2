/*
 * Prepares the data directory in steps that report trouble as text instead of throwing. The
 * directory must exist before its lock file can be opened, and the lock should be held before the
 * checks read or rename anything. Those checks open a read-only pool on one connection, ask a
 * question or two and close it again, so nothing of theirs stays open when the backend opens the
 * same files. Where a check on the event log can't tell what is wrong, it lets the launch go on
 * and the real open give the error.
 */
#include "lib/data_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "datetime/instant.h"
#include "sqldb/pool.h"

namespace qlmr {
namespace {

namespace fs = std::filesystem;

// Every table of the read model that holds what the lawyer made.
constexpr std::array<std::string_view, 6> read_model_tables = {"matters",   "documents",      "chat_messages",
                                                               "workflows", "tabular_tables", "drafts"};
constexpr std::string_view event_table = "quillmere_events";
// The length is given because the sixteenth byte is a NUL: built from the bare literal, the view
// would stop before it and hold 15 bytes.
constexpr std::string_view sqlite_header{"SQLite format 3\0", 16};

// Takes the code as an argument so that callers can save errno before another call overwrites it.
// Code 2 gives "No such file or directory (os error 2)".
[[nodiscard]] std::string os_text(int code) {
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

[[nodiscard]] std::expected<std::shared_ptr<sqldb::Pool>, sqldb::Error> open_read_only(const fs::path& path) {
    sqldb::PoolOptions options;
    options.max_connections = 1;
    return sqldb::Pool::connect(sqldb::Address(sqldb::SqliteAddress{path.string(), sqldb::SqliteMode::ReadOnly}),
                                options);
}

// Rows in the read model's tables; 0 for a file that cannot be read (it is rebuilt anyway).
[[nodiscard]] std::uint64_t read_model_rows(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) == 0) return 0;
    auto pool = open_read_only(path);
    if (!pool) return 0;
    std::uint64_t rows = 0;
    for (std::string_view table : read_model_tables) {
        auto counted = (*pool)->query(fmt::format("SELECT count(*) AS n FROM \"{}\"", table), {});
        // A table that is missing or can't be counted is skipped and the others still count, so 3
        // matters and 10 documents give 13 even without a drafts table.
        if (!counted || counted->empty()) continue;
        if (auto n = counted->front().int64("n"); n && *n > 0) rows += static_cast<std::uint64_t>(*n);
    }
    (*pool)->close();
    return rows;
}

// Readable also stands for "can't tell": it is the answer that lets start-up continue to the real
// open. The other three lead to a refusal once the read model is found to hold rows.
enum class LogState { Readable, Missing, Empty, NoEvents };

// Sets `wal_missing` on each path, though it matters to the caller only with NoEvents.
[[nodiscard]] LogState event_log_state(const fs::path& path, bool& wal_missing) {
    std::error_code error;
    // Looked at before the file is opened, which may create an empty one.
    wal_missing = !fs::exists(fs::symlink_status(path.string() + "-wal", error));
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) return LogState::Missing;
    if (status.type() != fs::file_type::regular) return LogState::Readable;  // the open reports it
    if (fs::file_size(path, error) == 0 && !error) return LogState::Empty;
    auto pool = open_read_only(path);
    if (!pool) return LogState::Readable;
    // One row is enough to prove the log is in use, so the events are not counted.
    auto any = (*pool)->query(fmt::format("SELECT 1 AS one FROM \"{}\" LIMIT 1", event_table), {});
    (*pool)->close();
    if (any) return any->empty() ? LogState::NoEvents : LogState::Readable;
    // A log without its table holds no event; any other failure is the open's to report.
    return message(any.error()).starts_with("no such table") ? LogState::NoEvents : LogState::Readable;
}

// A file shorter than the header fails on the byte count, before its content is compared.
[[nodiscard]] bool has_sqlite_header(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(sqlite_header.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in.gcount() == static_cast<std::streamsize>(head.size()) && head == sqlite_header;
}

// Why the read model is not a usable database, or nullopt when it looks sound.
[[nodiscard]] std::optional<std::string_view> read_model_damage(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    // A missing or empty file is no damage: SQLite makes a new database of either. A symbolic link
    // is not followed, so it counts as "not a regular file" and a later rename moves the link, not
    // its target.
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (status.type() != fs::file_type::regular) return "not a regular file";
    if (fs::file_size(path, error) == 0) return std::nullopt;
    if (!has_sqlite_header(path)) return "not a database";
    auto pool = open_read_only(path);
    if (!pool) {
        // A lock held elsewhere says nothing about the pages, so a busy database is not called
        // damaged, here or in the check below.
        if (pool.error().kind == sqldb::ErrorKind::Busy) return std::nullopt;
        return "not a database";
    }
    // Kept in a variable rather than returned at once, so that the pool is closed before the
    // caller renames the file.
    std::optional<std::string_view> damage;
    // On a sound database this gives a single row reading "ok"; otherwise its rows describe the
    // problems, so a first value other than "ok" means damage.
    auto checked = (*pool)->query("PRAGMA quick_check", {});
    if (!checked) {
        if (checked.error().kind != sqldb::ErrorKind::Busy) damage = "damaged";
    } else if (checked->empty() || checked->front().size() == 0 ||
               checked->front().value(0) != sqldb::Value(std::string("ok"))) {
        damage = "damaged";
    } else if (holds_views(**pool)) {
        damage = "holds views";
    }
    (*pool)->close();
    return damage;
}

}  // namespace

// A query that fails counts as no view.
bool holds_views(sqldb::Pool& pool) {
    auto views = pool.query("SELECT name FROM sqlite_master WHERE type = 'view'", {});
    return views && !views->empty();
}

std::expected<void, std::string> secure_data_dir(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return std::unexpected(fmt::format("{} (os error {})", error.message(), error.value()));
    // Needed even after a successful creation: new directories get their mode from the umask, and
    // one that existed keeps its old mode.
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(os_text(errno));
    return {};
}

// Must run before this process opens the database: closing a descriptor of a file drops the POSIX
// locks the process holds on it, and SQLite relies on those.
std::expected<void, std::string> restrict_file(const fs::path& path) {
    // O_NOFOLLOW turns a link into ELOOP, and O_NONBLOCK keeps a FIFO in the file's place from
    // hanging the open. The mode given here applies only to a file being created; an existing one
    // is corrected below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        // A folder or link in the file's place is the open's to report, with its own words.
        if (errno == EISDIR || errno == ELOOP) return {};
        return std::unexpected(fmt::format("{}: {}", path.filename().string(), os_text(errno)));
    }
    struct stat st {};
    int result = ::fstat(fd, &st);
    if (result == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600) result = ::fchmod(fd, 0600);
    // Saved because close may change errno before the message is built.
    const int saved = errno;
    ::close(fd);
    if (result != 0) return std::unexpected(fmt::format("{}: {}", path.filename().string(), os_text(saved)));
    // Side files made earlier (by an older version, or by a read before this) take their
    // database's mode of that time.
    for (std::string_view suffix : {"-wal", "-shm"}) {
        (void)::chmod((path.string() + std::string(suffix)).c_str(), 0600);
    }
    return {};
}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // Leaves -1 in the source, so that its destructor doesn't close the descriptor this object
        // now owns.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DataDirLock::~DataDirLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<DataDirLock, DataDirLockFailure> lock_data_dir(const fs::path& dir, std::chrono::milliseconds patience) {
    const fs::path path = dir / lock_file_name;
    // The lock belongs to the open descriptor, not to the file's presence, so a leftover lock file
    // blocks nobody. O_CLOEXEC keeps a program started from here from inheriting the descriptor
    // and holding the lock on.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    const auto not_locked = [](int error) {
        return std::unexpected(
            DataDirLockFailure{DataDirLockFailure::Kind::NotLocked,
                               fmt::format("the data folder could not be locked: {}", os_text(error))});
    };
    if (fd < 0) return not_locked(errno);
    // Owns the descriptor from here on, so the early returns below close it.
    DataDirLock lock(fd);
    (void)::fchmod(fd, 0600);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Tries at least once, even with no patience. With 120 ms it tries at about 0, 50, 100 and 150
    // ms and gives up at the last, the first try past the deadline. LOCK_NB is what lets the
    // deadline count; a blocking flock would wait on.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) return not_locked(error);
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(DataDirLockFailure{
                DataDirLockFailure::Kind::Held,
                fmt::format(
                    "{} ({} is held by another Quillmere process); only one Quillmere may use a data folder at a time",
                    already_running_prefix, path.string())});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lock;
}

std::expected<void, std::string> refuse_lost_event_log(const fs::path& event_log, const fs::path& read_model) {
    bool wal_missing = false;
    const LogState state = event_log_state(event_log, wal_missing);
    if (state == LogState::Readable) return {};
    const std::uint64_t rows = read_model_rows(read_model);
    // With no rows there is nothing to lose: a first launch, where neither file exists yet, passes
    // here.
    if (rows == 0) return {};
    const std::string log_name = event_log.filename().string();
    std::string what;
    switch (state) {
        case LogState::Missing: what = "is missing"; break;
        case LogState::Empty: what = "is empty (0 bytes)"; break;
        case LogState::NoEvents:
            // Committed events can sit in the -wal until a checkpoint copies them into the
            // database, so a lost -wal may explain a log without events; the text mentions it for
            // that reason.
            what = wal_missing ? fmt::format("holds no events and its {}-wal file is missing", log_name)
                               : std::string("holds no events");
            break;
        case LogState::Readable: break;
    }
    return std::unexpected(fmt::format(
        "{}{} {}, but the local index {} still holds {} rows; starting would empty the index as well, so Quillmere "
        "stopped and changed neither file",
        lost_event_log_prefix, log_name, what, read_model.filename().string(), rows));
}

std::expected<std::optional<fs::path>, std::string> set_aside_damaged_read_model(const fs::path& path) {
    if (!read_model_damage(path)) return std::nullopt;
    const std::string stamp = datetime::format_rfc3339(datetime::system_clock().now(), datetime::UtcSuffix::Z);
    std::string compact;
    // The first 19 characters reach to the whole seconds, dropping a fraction and the zone.
    // Without the separators a time of 14:05:09 becomes 140509.
    for (char c : stamp.substr(0, 19)) {
        if (c != '-' && c != ':') compact.push_back(c);
    }
    fs::path aside = path.string() + ".damaged-" + compact + "Z";
    std::error_code error;
    // A rename replaces an existing file silently, so a taken name gets -2, then -3 and so on.
    // Looking without following links makes a dangling link count as taken too.
    for (int n = 2; fs::exists(fs::symlink_status(aside, error)); ++n) {
        aside = fmt::format("{}.damaged-{}Z-{}", path.string(), compact, n);
    }
    // The -wal and -shm first: a -wal left behind would be read into the new file.
    for (std::string_view suffix : {"-wal", "-shm"}) {
        const fs::path from = path.string() + std::string(suffix);
        if (!fs::exists(fs::symlink_status(from, error))) continue;
        if (::rename(from.c_str(), (aside.string() + std::string(suffix)).c_str()) != 0) {
            return std::unexpected(fmt::format("the damaged local index could not be set aside: {}", os_text(errno)));
        }
    }
    // The database goes last: if a rename fails before this, it is still at its old path, where
    // the next call finds it damaged again.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        return std::unexpected(fmt::format("the damaged local index could not be set aside: {}", os_text(errno)));
    }
    return aside;
}

}  // namespace qlmr
