/*
 * Builds the text of a log record in two stages. format_body joins target, message and fields as
 * they are, and format_line puts the timestamp and level in front and escapes the body. Since
 * escaping happens only in that second stage, a body used without format_line still holds its raw
 * control characters.
 */
#include "logging/format.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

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

// The code point of a C1 control (U+0080 to U+009F) or U+2028/U+2029 starting at `at`, with its
// length in bytes; 0 when none starts there.
std::pair<char32_t, std::size_t> unicode_control_at(std::string_view text, std::size_t at) {
    // char may be signed, in which case a byte such as 0xc2 would be negative and match none of
    // the comparisons below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // After the lead byte 0xc2 the second byte equals the code point, so it is returned directly:
    // c2 85 is U+0085.
    if (at + 1 < text.size() && byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) return {byte(1), 2};
    if (at + 2 < text.size() && byte(0) == 0xe2 && byte(1) == 0x80 && (byte(2) == 0xa8 || byte(2) == 0xa9)) {
        return {byte(2) == 0xa8 ? U'\u2028' : U'\u2029', 3};
    }
    return {0, 0};
}

}  // namespace

std::string format_timestamp(datetime::Instant at) {
    // Whole seconds come out as "...T10:00:00Z"; the fixed fraction goes before the "Z".
    std::string text = datetime::format_rfc3339(datetime::Instant(at.seconds(), 0), datetime::UtcSuffix::Z);
    // The insertion point is just before the final "Z". The division truncates, so 999'999'999
    // nanoseconds give ".999999" and never carry into the next second.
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
    // The 2 is for ": " and the 16 is an estimate per field; longer fields only cost a
    // reallocation.
    body.reserve(target.size() + message.size() + 2 + fields.size() * 16);
    body.append(target).append(": ").append(message);
    for (const auto& field : fields) body.append(" ").append(field.name).append("=").append(field.value);
    return body;
}

std::string escape_control_characters(std::string_view text) {
    const auto needs_escape = [&](std::size_t at) {
        const auto c = static_cast<unsigned char>(text[at]);
        return c < 0x20 || c == 0x7f || unicode_control_at(text, at).second > 0;
    };
    std::size_t at = 0;
    while (at < text.size() && !needs_escape(at)) ++at;
    // Text with nothing to escape is copied in one go; otherwise the clean start is kept and the
    // loop goes on from the first character that needs work.
    if (at == text.size()) return std::string(text);
    std::string out(text.substr(0, at));
    out.reserve(text.size() + 8);
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
        } else if (const auto [code, length] = unicode_control_at(text, at); length > 0) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
            // Skips the whole sequence; the single-byte step below would leave its remaining bytes
            // to be copied as stray text.
            at += length;
            continue;
        } else {
            out += text[at];
        }
        ++at;
    }
    return out;
}

std::string format_line(datetime::Instant at, Level level, std::string_view body, bool colour) {
    std::string line = format_timestamp(at);
    line.append("  ");
    if (colour) line.append(level_colour(level));
    line.append(level_label(level));
    if (colour) line.append(colour_reset);
    // Only the body is escaped. The colour codes begin with an escape character themselves and
    // would be spelled out if they went through the same call.
    line.append(" ").append(escape_control_characters(body)).append("\n");
    return line;
}

}  // namespace qlmr::logging
