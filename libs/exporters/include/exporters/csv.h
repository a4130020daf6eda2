// The CSV form of an exported table: UTF-8 after a byte order mark, one record per line of
// texts, every record ended by CR LF. A field is quoted when it holds a comma, a semicolon, a
// tab, a double quote, a line feed or a carriage return, so that it stays one cell whichever
// of them an import takes as its separator. A field that a spreadsheet would run as a formula
// (one starting with "=", "+", "-", "@", a tab or a carriage return) is written after a "'",
// unless the whole field is a plain number.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace exporters {

[[nodiscard]] std::string write_csv(const std::vector<std::vector<std::string>>& lines);

// One field as it stands in a record: without the controls that reorder how text is shown,
// neutralised, then quoted where needed.
[[nodiscard]] std::string csv_field(std::string_view text);

}  // namespace exporters
