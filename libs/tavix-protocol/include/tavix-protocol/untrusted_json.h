// Reading JSON that comes from outside (a provider's stream, an error body, a model list, a
// connector's answer): nesting is bounded before the text is parsed, because copying, comparing
// and writing a value recurse once per level and a text a million levels deep would overflow
// the stack. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "tavix-protocol/content.h"

namespace tavix::protocol {

// Far deeper than any wire format nests, far shallower than a thread's stack allows.
inline constexpr std::size_t max_json_depth = 256;

inline constexpr std::string_view too_deep_json_text = "the JSON nests deeper than 256 levels";

enum class JsonFault { NotJson, TooDeep };

// Follows the nesting of a text that arrives in pieces: brackets inside strings do not count.
// Says nothing about whether the text is valid JSON.
class JsonDepthScanner {
public:
    JsonDepthScanner() = default;
    explicit JsonDepthScanner(std::size_t limit) : limit_(limit) {}
    // False once any array or object has opened more than `limit` levels deep.
    [[nodiscard]] bool feed(std::string_view piece);

private:
    std::size_t limit_ = max_json_depth;
    std::size_t depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
    bool exceeded_ = false;
};

// Whether no array or object of `text` opens more than `limit` levels deep.
[[nodiscard]] bool json_nesting_within(std::string_view text, std::size_t limit = max_json_depth);

// One JSON value, refused when it nests beyond `max_json_depth` or is not JSON.
[[nodiscard]] std::expected<Json, JsonFault> parse_untrusted_json(std::string_view text);

}  // namespace tavix::protocol
