// Masking of URL paths and file-system directories in log records before they reach the
// daily file: "opened /home/u/lease.pdf" is written as "opened <path>/lease.pdf", and
// "GET https://host/api?x=1" as "GET https://host/<path>". Only the file writer thread writes
// through `MaskingLogWriter`; the pattern and the text functions are safe from any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "logging/rolling_file.h"

struct pcre2_real_code_8;

namespace qlmr::logging {

inline constexpr std::string_view path_mask_source =
    R"re((?P<url>https?://[^\s/]+)(?P<urlpath>/[^\s"<>|]*)?|(?P<fs>(?:[A-Za-z]:[\\/]|/)[^:*?"<>|\n]*[\\/][^\s:*?"<>|\n]*))re";
static_assert(path_mask_source.size() == 112);

// The compiled pattern (UTF and Unicode properties, JIT where available), compiled on the
// first call; concurrent first callers wait for that one compilation.
[[nodiscard]] const pcre2_real_code_8& path_mask_pattern();

// Masks valid UTF-8 text; nullopt when nothing matched, so the caller keeps the original.
[[nodiscard]] std::optional<std::string> mask_paths(std::string_view utf8);

// What the file receives for `bytes`: ill-formed UTF-8 repaired with U+FFFD, paths masked.
[[nodiscard]] std::string mask_log_text(std::string_view bytes);

class MaskingLogWriter {
public:
    explicit MaskingLogWriter(std::unique_ptr<LogFileWriter> file) : file_(std::move(file)) {}

    // Writes one formatted record, masked, in full: interrupted writes are retried and a write
    // that accepts nothing is an error. Reports the whole input length, whatever the length of
    // the masked text.
    [[nodiscard]] std::expected<std::size_t, std::error_code> mask_and_write_log(std::string_view record);

private:
    std::unique_ptr<LogFileWriter> file_;
};

}  // namespace qlmr::logging
