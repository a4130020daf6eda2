/*
 * Turns parsed `Value` trees into typed C++ values and words the failures when a tree does not
 * fit. Each scalar reader checks the value's kind first and then its content, so a wrong kind
 * gives an invalid type, and a right kind with unusable content an invalid value. For objects,
 * read_struct checks the shape and read_fields hands each known member to its slot, whose codec
 * may come back here; read_tag only picks the variant. The first problem ends the reading and
 * returns as an `Error`, and no state is kept between calls.
 */
#include "jsonio/codec.h"

#include <fmt/format.h>

#include <vector>

namespace jsonio {
namespace {

// A string as a message quotes it: in double quotes, with quotes, backslashes and control
// characters escaped so that the message stays on one line.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        // As unsigned, the bytes of a multi-byte character are 0x80 or more and pass through; a
        // signed char would make them negative, and `c < 0x20` would escape them.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\0': out.append("\\0"); break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Quotes a string cut to its excerpt; a cut one says how long it was.
std::string quoted_excerpt(std::string_view s) {
    if (s.size() <= excerpt_bytes) return quoted(s);
    std::string shown = excerpt(s);
    // excerpt has ended the text with "…"; it is taken off here and put back after the closing
    // quote, so that the mark does not look like part of the string. A string of 100 ASCII letters
    // shows its first 64, then `… (100 bytes)`.
    shown.resize(shown.size() - std::string_view("…").size());
    return fmt::format("{}… ({} bytes)", quoted(shown), s.size());
}

Error expectation_error(std::string_view what, const Value& found, std::string_view expected) {
    return {fmt::format("{}: {}, expected {}", what, describe(found), expected)};
}

}  // namespace

std::string excerpt(std::string_view text) {
    if (text.size() <= excerpt_bytes) return std::string(text);
    // text[cut] is the first byte left out, and it exists because the text is longer than 64
    // bytes. With a three-byte character at bytes 63 to 65, text[64] is a continuation byte, so
    // the cut moves to 63 and the character is dropped whole.
    std::size_t cut = excerpt_bytes;
    // Back off over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

std::string describe(const Value& found) {
    switch (found.kind()) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Boolean: return fmt::format("boolean `{}`", found.as_bool());
        case Value::Kind::Unsigned: return fmt::format("integer `{}`", found.as_unsigned());
        case Value::Kind::Signed: return fmt::format("integer `{}`", found.as_signed());
        case Value::Kind::Float:
            // A literal can be as long as the input made it, so it is cut like a string.
            return fmt::format("{} `{}`", found.is_big_integer() ? "integer" : "floating point", excerpt(found.text()));
        case Value::Kind::String: return "string " + quoted_excerpt(found.text());
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    // Reached only if the kind is none of the enumerators; the switch has no default, so a
    // compiler can warn about a new kind left out.
    return "value";
}

Error invalid_type(const Value& found, std::string_view expected) {
    return expectation_error("invalid type", found, expected);
}

Error invalid_value(const Value& found, std::string_view expected) {
    return expectation_error("invalid value", found, expected);
}

Error missing_field(std::string_view name) { return {fmt::format("missing field `{}`", name)}; }

Error duplicate_field(std::string_view name) { return {fmt::format("duplicate field `{}`", name)}; }

Error unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
    std::string message = fmt::format("unknown variant `{}`, ", excerpt(found));
    switch (expected.size()) {
        case 0: message.append("there are no variants"); break;
        case 1: fmt::format_to(std::back_inserter(message), "expected `{}`", expected[0]); break;
        case 2: fmt::format_to(std::back_inserter(message), "expected `{}` or `{}`", expected[0], expected[1]); break;
        default:
            message.append("expected one of ");
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (i > 0) message.append(", ");
                fmt::format_to(std::back_inserter(message), "`{}`", expected[i]);
            }
    }
    return {std::move(message)};
}

std::expected<std::string, Error> Codec<std::string>::read(const Value& v) {
    if (v.kind() != Value::Kind::String) return std::unexpected(invalid_type(v, "a string"));
    return v.text();
}

std::expected<bool, Error> Codec<bool>::read(const Value& v) {
    if (v.kind() != Value::Kind::Boolean) return std::unexpected(invalid_type(v, "a boolean"));
    return v.as_bool();
}

std::expected<ids::Uuid, Error> Codec<ids::Uuid>::read(const Value& v) {
    constexpr std::string_view expected = "a formatted UUID string";
    if (v.kind() != Value::Kind::String) return std::unexpected(invalid_type(v, expected));
    auto id = ids::Uuid::parse_hyphenated(v.text());
    // The kind is right but the content is not, so the message quotes the text: `invalid value:
    // string "abc", expected a formatted UUID string`.
    if (!id) return std::unexpected(invalid_value(v, expected));
    return *id;
}

std::expected<datetime::Instant, Error> Codec<datetime::Instant>::read(const Value& v) {
    constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
    if (v.kind() != Value::Kind::String) return std::unexpected(invalid_type(v, expected));
    auto at = datetime::parse_rfc3339(v.text());
    if (!at) return std::unexpected(invalid_value(v, expected));
    return *at;
}

std::expected<std::uint64_t, Error> read_unsigned(const Value& v, std::uint64_t max, std::string_view expected) {
    switch (v.kind()) {
        case Value::Kind::Unsigned:
            if (v.as_unsigned() > max) return std::unexpected(invalid_value(v, expected));
            return v.as_unsigned();
        case Value::Kind::Signed:
            // The sign is tested before the cast, since -1 cast to 64 bits unsigned would be
            // 18446744073709551615 and pass for u64. A signed zero, as `-0` gives, is accepted as
            // 0.
            if (v.as_signed() < 0 || static_cast<std::uint64_t>(v.as_signed()) > max) {
                return std::unexpected(invalid_value(v, expected));
            }
            return static_cast<std::uint64_t>(v.as_signed());
        case Value::Kind::Float:
            // An integer too long for 64 bits is out of range, not a fraction.
            if (v.is_big_integer()) return std::unexpected(invalid_value(v, expected));
            return std::unexpected(invalid_type(v, expected));
        default: return std::unexpected(invalid_type(v, expected));
    }
}

std::expected<std::int64_t, Error> read_signed(const Value& v, std::string_view expected) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    switch (v.kind()) {
        case Value::Kind::Signed: return v.as_signed();
        case Value::Kind::Unsigned:
            // 9223372036854775807 still fits; one more would not survive the cast below, so it is
            // refused first.
            if (v.as_unsigned() > max) return std::unexpected(invalid_value(v, expected));
            return static_cast<std::int64_t>(v.as_unsigned());
        case Value::Kind::Float:
            if (v.is_big_integer()) return std::unexpected(invalid_value(v, expected));
            return std::unexpected(invalid_type(v, expected));
        default: return std::unexpected(invalid_type(v, expected));
    }
}

// Targets are written as their members are met, so after a failure some may already hold new
// values and others their old ones.
std::expected<void, Error> read_fields(const Value& object, std::span<const FieldSlot> slots) {
    std::vector<bool> seen(slots.size(), false);
    for (const Member& member : object.members()) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].name() != member.key) continue;
            if (seen[i]) return std::unexpected(duplicate_field(member.key));
            // Marked whatever the value is, null included: a required field given as null is left
            // to its codec and never reported as missing.
            seen[i] = true;
            if (auto read = slots[i].read(member.value); !read) return read;
            // Slot names are expected to differ, for a member fills just the first slot that bears
            // its key.
            break;
        }
    }
    // Runs after the whole walk, so a duplicate or unreadable member is reported ahead of a
    // missing one. With slots `x` and an optional `label`, `{}` fails with missing field `x`,
    // while `{"x":1}` passes and leaves the target of `label` as it was.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!seen[i] && !slots[i].optional()) return std::unexpected(missing_field(slots[i].name()));
    }
    return {};
}

std::expected<void, Error> read_fields(const Value& object, std::initializer_list<FieldSlot> slots) {
    // The span borrows the list's array, which lives until the call is over.
    return read_fields(object, std::span<const FieldSlot>(slots.begin(), slots.size()));
}

std::expected<void, Error> read_struct(const Value& value, std::string_view name,
                                       std::initializer_list<FieldSlot> slots) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, fmt::format("struct {}", name)));
    return read_fields(value, slots);
}

std::expected<std::size_t, Error> read_tag(const Value& value, std::string_view tag_key, std::string_view enum_name,
                                           std::span<const std::string_view> tags) {
    if (!value.is_object()) {
        return std::unexpected(invalid_type(value, fmt::format("internally tagged enum {}", enum_name)));
    }
    const Value* tag = nullptr;
    // The scan goes on after a hit, so a second tag is refused wherever it stands, and before the
    // first one's type or text is judged.
    for (const Member& member : value.members()) {
        if (member.key != tag_key) continue;
        if (tag) return std::unexpected(duplicate_field(tag_key));
        tag = &member.value;
    }
    if (!tag) return std::unexpected(missing_field(tag_key));
    if (tag->kind() != Value::Kind::String) return std::unexpected(invalid_type(*tag, "variant identifier"));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // The match is exact, letter case included. With tags `created`, `closed`, `deleted`, the
        // text `closed` gives 1, so reordering `tags` changes what a caller gets.
        if (tags[i] == tag->text()) return i;
    }
    return std::unexpected(unknown_variant(tag->text(), tags));
}

}  // namespace jsonio
