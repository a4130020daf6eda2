/*
 * Admits names of the form [A-Za-z_][A-Za-z0-9_]*, decoding them by code point so that a refusal
 * can quote the first offending character whole. An empty name is refused before anything is
 * decoded.
 */
#include "zoret-sql/validate.h"

#include <fmt/format.h>

#include "utf8.h"

namespace zoret::sql {

namespace {
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string quote_char(char32_t c) {
    std::string out = "'";
    detail::append_escaped(out, c, '\'', true);
    out += '\'';
    return out;
}

std::expected<void, Error> validate_store_name(std::string_view name) {
    if (name.empty()) return std::unexpected(Error("Store name cannot be empty"));
    std::size_t pos = 0;
    const char32_t first = detail::next_code_point(name, pos);
    if (first != '_' && !is_ascii_letter(first)) {
        return std::unexpected(
            Error(fmt::format("Store name must start with a letter or underscore, got: {}", quote_char(first))));
    }
    // pos already stands past the first character, so a one-character name skips the loop; digits
    // are allowed from here on.
    while (pos < name.size()) {
        const char32_t c = detail::next_code_point(name, pos);
        if (c != '_' && !is_ascii_letter(c) && !is_ascii_digit(c)) {
            return std::unexpected(Error(
                fmt::format("Store name may only contain letters, digits, and underscores, got: {}", quote_char(c))));
        }
    }
    return {};
}

}  // namespace zoret::sql
