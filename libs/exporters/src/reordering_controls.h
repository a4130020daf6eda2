// The controls that change the order in which text is shown (U+202A to U+202E: embeddings and
// overrides; U+2066 to U+2069: isolates). Exported text leaves them out: a document or a sheet
// then shows its words in the order they were written, never a name or a figure turned round.
// Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace exporters {

[[nodiscard]] constexpr bool is_reordering_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// `text` without them; the bytes around them as they were, well-formed or not.
[[nodiscard]] inline std::string without_reordering_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // U+202A..U+202E are E2 80 AA..AE, U+2066..U+2069 are E2 81 A6..A9.
        if (text[at] == '\xE2' && at + 2 < text.size()) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            const auto third = static_cast<unsigned char>(text[at + 2]);
            if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
                (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
                at += 2;
                continue;
            }
        }
        out.push_back(text[at]);
    }
    return out;
}

}  // namespace exporters
