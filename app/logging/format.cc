#include "logging/format.h"

#include <fmt/format.h>

namespace qlmr::logging {

namespace {

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[35m";
    }
    return "";
}

constexpr std::string_view colour_reset = "\x1b[0m";

}  // namespace

std::string format_timestamp(datetime::Instant at) {
    // Whole seconds come out as "...T10:00:00Z"; the fixed fraction goes before the "Z".
    std::string text = datetime::format_rfc3339(datetime::Instant(at.seconds(), 0), datetime::UtcSuffix::Z);
    text.insert(text.size() - 1, fmt::format(".{:06}", at.nanos() / 1000));
    return text;
}

std::string_view level_label(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return " WARN";
        case Level::Info: return " INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "";
}

std::string format_body(std::string_view target, std::string_view message, std::span<const Field> fields) {
    std::string body;
    body.reserve(target.size() + message.size() + 2 + fields.size() * 16);
    body.append(target).append(": ").append(message);
    for (const auto& field : fields) body.append(" ").append(field.name).append("=").append(field.value);
    return body;
}

std::string format_line(datetime::Instant at, Level level, std::string_view body, bool colour) {
    std::string line = format_timestamp(at);
    line.append("  ");
    if (colour) line.append(level_colour(level));
    line.append(level_label(level));
    if (colour) line.append(colour_reset);
    line.append(" ").append(body).append("\n");
    return line;
}

}  // namespace qlmr::logging
