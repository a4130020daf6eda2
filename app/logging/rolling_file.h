// The daily log files: "quillmere.YYYY-MM-DD.log" in the logs folder, one per UTC day,
// appended to, at most 7 kept. Used only by the file writer thread (no lock of its own).
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "datetime/instant.h"

namespace qlmr::logging {

// A byte sink that may accept fewer bytes than offered, as a file descriptor does.
class LogFileWriter {
public:
    virtual ~LogFileWriter() = default;
    // One write attempt; the count accepted, or the error (EINTR included, for the caller to
    // retry).
    [[nodiscard]] virtual std::expected<std::size_t, std::error_code> write_some(std::string_view bytes) = 0;
};

inline constexpr std::string_view log_file_prefix = "quillmere";
inline constexpr std::string_view log_file_suffix = "log";
inline constexpr std::size_t max_log_files = 7;

// "quillmere.2026-03-07.log" for any instant on 7 March 2026, UTC.
[[nodiscard]] std::string log_file_name(datetime::Instant at);

// When 7 or more entries named "quillmere…log" are regular files in `dir`, deletes the oldest
// by creation time (modification time where the file system keeps none) until 6 remain, room
// for the file about to be opened. A file that cannot be deleted is skipped.
void prune_log_files(const std::filesystem::path& dir);

// Told the descriptor of each file the writer opens (today's, then each new day's), on the
// thread that opened it; the writer keeps ownership.
using LogFileOpened = void (*)(int fd);

class RollingFileWriter final : public LogFileWriter {
public:
    // Applies the retention rule, then opens today's file for appending, creating the folder
    // and its parents when missing.
    [[nodiscard]] static std::expected<std::unique_ptr<RollingFileWriter>, std::error_code> open(
        std::filesystem::path dir, const datetime::Clock& clock, std::FILE* error_stream = stderr,
        LogFileOpened on_opened = nullptr);

    ~RollingFileWriter() override;
    RollingFileWriter(const RollingFileWriter&) = delete;
    RollingFileWriter& operator=(const RollingFileWriter&) = delete;

    // Moves to the new day's file first when the UTC day has changed; when that file cannot be
    // created it says so once on `error_stream` and keeps writing to the old one.
    [[nodiscard]] std::expected<std::size_t, std::error_code> write_some(std::string_view bytes) override;

    [[nodiscard]] const std::filesystem::path& current_path() const { return path_; }

private:
    RollingFileWriter(std::filesystem::path dir, const datetime::Clock& clock, std::FILE* error_stream,
                      LogFileOpened on_opened);

    std::filesystem::path dir_;
    const datetime::Clock& clock_;
    std::FILE* error_stream_;
    LogFileOpened on_opened_;
    std::int64_t day_ = 0;  // days since the epoch of the file in use
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace qlmr::logging
