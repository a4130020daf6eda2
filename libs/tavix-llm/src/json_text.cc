#include "json_text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "utf8/utf8.h"

namespace tavix::llm::wire {

namespace {

using protocol::Json;

constexpr std::string_view hex_digits = "0123456789abcdef";

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default:
            out += "\\u00";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 0xF];
    }
}

// Whether none of the eight bytes of `word` needs a look of its own: no byte of 0x80 or more,
// below 0x20, a quote or a backslash. Each test is exact on whether any byte matches.
bool plain_word(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto any_below = [](std::uint64_t v, std::uint64_t n) { return (v - ones * n) & ~v & highs; };
    const auto any_zero = [&](std::uint64_t v) { return any_below(v, 1); };
    return ((word & highs) | any_below(word, 0x20) | any_zero(word ^ (ones * '"')) | any_zero(word ^ (ones * '\\'))) ==
           0;
}

// False, with `out` as it was, when the text is not well-formed UTF-8.
bool append_string(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out += '"';
    std::size_t run = 0;  // the plain bytes from here on are copied together
    for (std::size_t at = 0; at < text.size();) {
        // Documents are mostly plain text: eight bytes a step through it.
        if (std::uint64_t word = 0; at + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + at, sizeof word);
            if (plain_word(word)) {
                at += sizeof word;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const utf8::Sequence sequence = utf8::decode(text, at);
            if (!sequence.well_formed) {
                out.resize(start);
                return false;
            }
            at += sequence.length;
        } else if (c < 0x20 || c == '"' || c == '\\') {
            out.append(text, run, at - run);
            append_escape(out, c);
            run = ++at;
        } else {
            ++at;
        }
    }
    out.append(text, run);
    out += '"';
    return true;
}

void append_json_string(std::string& out, const std::string& text) {
    if (!append_string(out, text)) out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

void append_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
        default:
            // Floating-point numbers, binary values and the discarded value: as the serializer writes them.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// An array or object being walked, and where in it the walk stands. The walks keep their open
// containers on the heap, so a deeply nested value cannot exhaust the stack.
struct Open {
    const Json* container;
    Json::const_iterator next;
};

bool is_container(const Json& value) { return value.is_object() || value.is_array(); }

void append_value(std::string& out, const Json& root) {
    std::vector<Open> open;
    const auto enter = [&](const Json& value) {
        if (!is_container(value)) return append_scalar(out, value);
        out += value.is_object() ? '{' : '[';
        open.push_back(Open{&value, value.cbegin()});
    };
    enter(root);
    while (!open.empty()) {
        Open& top = open.back();
        const Json& container = *top.container;
        if (top.next == container.cend()) {
            out += container.is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (top.next != container.cbegin()) out += ',';
        const auto item = top.next++;
        if (container.is_object()) {
            append_json_string(out, item.key());
            out += ':';
        }
        enter(*item);  // may move `top`; it is not used again
    }
}

// The bytes of every key and string, an upper bound for the text bar its escapes.
std::size_t text_bytes(const Json& root) {
    std::size_t bytes = 0;
    std::vector<Open> open;
    const auto enter = [&](const Json& value) {
        if (is_container(value)) {
            open.push_back(Open{&value, value.cbegin()});
        } else {
            bytes += value.is_string() ? value.get_ref<const std::string&>().size() + 2 : 24;
        }
    };
    enter(root);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.container->cend()) {
            open.pop_back();
            continue;
        }
        const auto item = top.next++;
        bytes += top.container->is_object() ? item.key().size() + 4 : 1;
        enter(*item);
    }
    return bytes;
}

}  // namespace

std::string compact_json(const Json& value) {
    std::string out;
    // Room for the escapes of a text with a line feed every line: no reallocation of megabytes.
    const std::size_t bytes = text_bytes(value);
    out.reserve(bytes + bytes / 16 + 64);
    append_value(out, value);
    return out;
}

}  // namespace tavix::llm::wire
