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

// `text` with every control character written out, so a value cannot end its record or start
// a forged one: "\n", "\r", "\t", other C0 controls and DEL as "\x1b", the C1 controls and the
// line and paragraph separators as "\u{2028}". Anything else, ill-formed bytes included, stays.
[[nodiscard]] std::string escape_control_characters(std::string_view text);

// The whole line with its line feed, the body's control characters escaped; `colour` wraps the
// level in its ANSI colour.
[[nodiscard]] std::string format_line(datetime::Instant at, Level level, std::string_view body, bool colour);

}  // namespace qlmr::logging
