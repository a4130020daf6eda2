/*
 * Measures bracket nesting byte by byte, and hands a text to the JSON parser only after that scan
 * has passed.
 */
#include "tavix-protocol/untrusted_json.h"

namespace tavix::protocol {

bool JsonDepthScanner::feed(std::string_view piece) {
    for (const char c : piece) {
        if (exceeded_) return false;
        if (in_string_) {
            // The byte after a backslash is skipped, so in "a\"[" the inner quote does not end the
            // string and the bracket is not counted.
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string_ = true; break;
            case '[':
            // With a limit of 2, "[[" passes and a third "[" makes 3 > 2. The fault then sticks
            // for later pieces.
            case '{': exceeded_ = ++depth_ > limit_; break;
            case ']':
            case '}':
                // A stray closer at depth 0 must not wrap the unsigned count.
                if (depth_ > 0) --depth_;
                break;
            default: break;
        }
    }
    return !exceeded_;
}

bool json_nesting_within(std::string_view text, std::size_t limit) { return JsonDepthScanner(limit).feed(text); }

std::expected<Json, JsonFault> parse_untrusted_json(std::string_view text) {
    if (!json_nesting_within(text)) return std::unexpected(JsonFault::TooDeep);
    // No callback and no exceptions: bad text comes back as a discarded value.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(JsonFault::NotJson);
    return parsed;
}

}  // namespace tavix::protocol
