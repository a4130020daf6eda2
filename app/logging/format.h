// The single-line text form of a log record, shared by the console and the file:
//   2026-03-07T10:00:00.123456Z  INFO qlmr_lib: message name=value
// Pure functions, any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "datetime/instant.h"
#include "logging/logging.h"

namespace qlmr::logging {

// RFC 3339 in UTC with exactly six fraction digits and "Z".
[[nodiscard]] std::string format_timestamp(datetime::Instant at);

// The level right-aligned in five columns: "ERROR", " WARN", " INFO", "DEBUG", "TRACE".
[[nodiscard]] std::string_view level_label(Level level);

// Everything after the level: "target: message name=value ...", without the line feed.
[[nodiscard]] std::string format_body(std::string_view target, std::string_view message, std::span<const Field> fields);

// The whole line with its line feed; `colour` wraps the level in its ANSI colour.
[[nodiscard]] std::string format_line(datetime::Instant at, Level level, std::string_view body, bool colour);

}  // namespace qlmr::logging
