// What the document and reply fuzz targets share: a broken promise ends the run with its
// name, so that libFuzzer keeps the input as a crasher; and the few text facts the targets
// check parsers' output against.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "domain/text.h"

namespace qlmr::fuzz {

inline void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every `separator`; at most `limit` fields, the last one taking the rest.
inline std::vector<std::string_view> fields(std::string_view input, char separator, std::size_t limit) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < limit) {
        const std::size_t at = input.find(separator);
        if (at == std::string_view::npos) break;
        out.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    out.push_back(input);
    return out;
}

// The text's characters without its white space: what a parser that only re-spaces a text
// must keep, in order.
inline std::u32string ink(std::string_view text) {
    std::u32string out;
    for (const char32_t c : domain::to_code_points(text)) {
        if (!domain::is_white_space(c)) out.push_back(c);
    }
    return out;
}

// One space between words and none at either end: the form every paragraph text takes.
inline bool is_collapsed(std::string_view text) {
    const std::u32string chars = domain::to_code_points(text);
    if (chars.empty() || chars.front() == U' ' || chars.back() == U' ') return false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == U' ' && chars[i - 1] == U' ') return false;
        if (chars[i] != U' ' && domain::is_white_space(chars[i])) return false;
    }
    return true;
}

}  // namespace qlmr::fuzz
