/*
 * Appends log bytes to one file per UTC day and deletes the oldest files beyond a limit. Opening a
 * writer creates the folder, prunes, opens today's file and records its day. Before a write, the
 * clock's day is compared with the recorded one, and a later day repeats the prune and the open.
 * The writer owns one descriptor and gives it up only once its successor is open, so a failed
 * change of day leaves the old file in use.
 */
#include "logging/rolling_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "result/try.h"

namespace qlmr::logging {

namespace {

constexpr std::int64_t seconds_per_day = 86'400;

std::int64_t utc_day(datetime::Instant at) {
    std::int64_t day = at.seconds() / seconds_per_day;
    // Division truncates towards zero, so times before 1970 need a step down: -1 second divides to
    // 0 with remainder -1 and becomes day -1, while -86400 divides evenly to -1 and stays.
    if (at.seconds() % seconds_per_day < 0) --day;
    return day;
}

// Reads errno, so call it straight after the failed system call, before another call can overwrite
// it.
std::error_code last_error() { return {errno, std::system_category()}; }

// The caller owns the returned descriptor. O_APPEND puts each write at the end of the file, so a
// restart on the same day adds to the earlier records.
std::expected<int, std::error_code> open_append(const std::filesystem::path& path) {
    // The log names a client's matters and files: for the user's eyes only.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Only a missing folder earns a second attempt, and just one; other failures go straight to
    // the caller.
    if (fd < 0 && errno == ENOENT) {
        // The folder went missing (or never existed): bring it back with its parents.
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return std::unexpected(error);
        (void)::chmod(path.parent_path().c_str(), 0700);
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0) return std::unexpected(last_error());
    (void)::fchmod(fd, 0600);  // a file made by an older version may be readable by others
    return fd;
}

struct Candidate {
    std::filesystem::path path;
    std::int64_t seconds;
    std::uint32_t nanos;
    std::string name;
};

// Creation time where the file system records one, else the modification time. Only regular
// files count: the writer never made anything else, so it never deletes anything else.
std::optional<Candidate> candidate(const std::filesystem::path& path) {
    struct statx info {};
    // Symbolic links are examined themselves, not followed, so a link to a regular file is no
    // candidate. The returned mask tells which of the requested fields were filled in.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &info) != 0) {
        return std::nullopt;
    }
    if ((info.stx_mask & STATX_TYPE) == 0 || !S_ISREG(info.stx_mode)) return std::nullopt;
    const auto& time = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
    return Candidate{path, time.tv_sec, time.tv_nsec, path.filename().string()};
}

std::string describe(const std::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace

std::string log_file_name(datetime::Instant at) {
    // The first ten characters of the UTC text are the date: "2026-03-07T03:04:05Z" gives
    // "2026-03-07". This is the same day boundary that utc_day uses.
    const std::string date =
        datetime::format_rfc3339(datetime::Instant(at.seconds(), 0), datetime::UtcSuffix::Z).substr(0, 10);
    return fmt::format("{}.{}.{}", log_file_prefix, date, log_file_suffix);
}

void prune_log_files(const std::filesystem::path& dir) {
    std::vector<Candidate> files;
    std::error_code error;
    // The error_code overloads report failures without throwing. If the listing breaks off, the
    // files gathered until then are still considered.
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(log_file_prefix) || !name.ends_with(log_file_suffix)) continue;
        if (auto file = candidate(it->path())) files.push_back(std::move(*file));
    }
    if (files.size() < max_log_files) return;
    // Equal times (coarse file-system clocks) fall back to the name, whose date sorts by day.
    std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.seconds, a.nanos, a.name) < std::tie(b.seconds, b.nanos, b.name);
    });
    // Nine files give 9 - 6 = 3 deletions. The early return above keeps this unsigned subtraction
    // from wrapping below zero.
    const std::size_t excess = files.size() - (max_log_files - 1);
    for (std::size_t i = 0; i < excess; ++i) (void)::unlink(files[i].path.c_str());
}

RollingFileWriter::RollingFileWriter(std::filesystem::path dir, const datetime::Clock& clock, std::FILE* error_stream,
                                     LogFileOpened on_opened)
    : dir_(std::move(dir)), clock_(clock), error_stream_(error_stream), on_opened_(on_opened) {}

RollingFileWriter::~RollingFileWriter() {
    // The descriptor is still -1 when open gave up before it had a file.
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::unique_ptr<RollingFileWriter>, std::error_code> RollingFileWriter::open(std::filesystem::path dir,
                                                                                           const datetime::Clock& clock,
                                                                                           std::FILE* error_stream,
                                                                                           LogFileOpened on_opened) {
    std::unique_ptr<RollingFileWriter> writer(new RollingFileWriter(std::move(dir), clock, error_stream, on_opened));
    std::error_code error;
    std::filesystem::create_directories(writer->dir_, error);
    if (error) return std::unexpected(error);
    // One reading supplies both the file name and the day, so they cannot disagree around
    // midnight.
    const datetime::Instant now = clock.now();
    prune_log_files(writer->dir_);
    writer->path_ = writer->dir_ / log_file_name(now);
    QLMR_TRY(fd, open_append(writer->path_));
    writer->fd_ = fd;
    writer->day_ = utc_day(now);
    if (on_opened != nullptr) on_opened(writer->fd_);
    return writer;
}

std::expected<std::size_t, std::error_code> RollingFileWriter::write_some(std::string_view bytes) {
    const datetime::Instant now = clock_.now();
    // Only a later day changes the file; a clock set back to an earlier day keeps writing to the
    // current one.
    if (const std::int64_t day = utc_day(now); day > day_) {
        // Whatever happens, this day is settled: a failure is reported once, not per record.
        day_ = day;
        prune_log_files(dir_);
        std::filesystem::path path = dir_ / log_file_name(now);
        if (auto fd = open_append(path)) {
            if (on_opened_ != nullptr) on_opened_(*fd);
            ::close(fd_);
            fd_ = *fd;
            path_ = std::move(path);
        } else {
            fmt::print(error_stream_, "Couldn't create writer for logs: {}\n", describe(fd.error()));
            std::fflush(error_stream_);
        }
    }
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) return std::unexpected(last_error());
    return static_cast<std::size_t>(written);
}

}  // namespace qlmr::logging
