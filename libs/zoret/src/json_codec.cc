/*
 * Reads metadata without fields by trimming white space at both ends and comparing the rest with
 * null.
 */
#include "zoret/json_codec.h"

namespace zoret {

namespace {
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

std::expected<EmptyMetadata, std::string> JsonCodec<EmptyMetadata>::read(std::string_view text) {
    while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
    // Comparing the whole remainder also refuses text after the value, such as "null x".
    if (text == "null") return EmptyMetadata{};
    return std::unexpected(std::string("invalid type: expected null for a record without fields"));
}

}  // namespace zoret
