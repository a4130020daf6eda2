#include "exporters/csv.h"

#include <cstddef>
#include <string>

#include "reordering_controls.h"

namespace exporters {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

[[nodiscard]] bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, digits, and at most one decimal point with a digit on one side of it.
[[nodiscard]] bool is_plain_number(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    bool digits = false;
    bool point = false;
    for (; at < text.size(); ++at) {
        if (is_digit(text[at])) {
            digits = true;
        } else if (text[at] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

[[nodiscard]] bool starts_a_formula(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r': return !is_plain_number(text);
        default: return false;
    }
}

}  // namespace

std::string csv_field(std::string_view given) {
    // Left out first, so that one cannot hide the start of a formula.
    const std::string text = without_reordering_controls(given);
    std::string field;
    if (starts_a_formula(text)) field.push_back('\'');
    field.append(text);
    // A semicolon or a tab is the separator of many spreadsheets' imports, so it quotes too:
    // the field then stays one text cell whichever separator the reader picks.
    if (field.find_first_of(",;\t\"\n\r") == std::string::npos) return field;
    std::string quoted;
    quoted.reserve(field.size() + 2);
    quoted.push_back('"');
    for (const char c : field) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string write_csv(const std::vector<std::vector<std::string>>& lines) {
    std::string out(byte_order_mark);
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i != 0) out.push_back(',');
            out += csv_field(line[i]);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace exporters
