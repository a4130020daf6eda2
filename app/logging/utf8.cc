#include "logging/utf8.h"

#include <cstddef>

namespace qlmr::logging {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or 0 with `consumed` set to the length of
// its maximal subpart (at least 1), which becomes one replacement character.
std::size_t sequence_at(std::string_view bytes, std::size_t at, std::size_t& consumed) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return 1;
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead == 0xE0) {
        needed = 2;
        lower = 0xA0;
    } else if (lead == 0xED) {
        needed = 2;
        upper = 0x9F;  // no surrogates
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        needed = 2;
    } else if (lead == 0xF0) {
        needed = 3;
        lower = 0x90;
    } else if (lead == 0xF4) {
        needed = 3;
        upper = 0x8F;  // nothing past U+10FFFF
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        needed = 3;
    } else {
        consumed = 1;
        return 0;
    }
    std::size_t next = at + 1;
    for (std::size_t i = 0; i < needed; ++i, ++next) {
        if (next >= bytes.size()) {
            consumed = next - at;
            return 0;
        }
        const auto byte = static_cast<unsigned char>(bytes[next]);
        if (byte < lower || byte > upper) {
            consumed = next - at;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

// Offset of the first ill-formed sequence, or npos.
std::size_t first_invalid(std::string_view bytes, std::size_t from) {
    std::size_t at = from;
    while (at < bytes.size()) {
        // Plain ASCII is by far the common case.
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t consumed = 0;
        const std::size_t length = sequence_at(bytes, at, consumed);
        if (length == 0) return at;
        at += length;
    }
    return std::string_view::npos;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes, 0) == std::string_view::npos; }

std::optional<std::string> repair_utf8(std::string_view bytes) {
    std::size_t bad = first_invalid(bytes, 0);
    if (bad == std::string_view::npos) return std::nullopt;
    std::string repaired;
    repaired.reserve(bytes.size() + 8);
    std::size_t copied = 0;
    while (bad != std::string_view::npos) {
        repaired.append(bytes.substr(copied, bad - copied));
        repaired.append(replacement_character);
        std::size_t consumed = 0;
        (void)sequence_at(bytes, bad, consumed);
        copied = bad + consumed;
        bad = first_invalid(bytes, copied);
    }
    repaired.append(bytes.substr(copied));
    return repaired;
}

}  // namespace qlmr::logging
