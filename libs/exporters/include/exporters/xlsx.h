// The XLSX form of an exported table: one workbook with one worksheet under the writer's
// default name, line i of the texts in row i and text j in column j (from 0, so the first
// text lands in A1). Every cell is a string, whatever it looks like; the first line is bold
// and frozen in view; each column is as wide as its longest line of text, within bounds.
//
// The writer (libxlsxwriter) saves only to a file: the workbook is written to a private
// temporary file in the system's temporary folder, read back and removed. Safe from any
// thread; calls share nothing.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace exporters {

// The workbook's bytes, or the writer's error text (a cell it refuses, such as a text over
// 32,767 characters, or a failed save).
[[nodiscard]] std::expected<std::string, std::string> write_xlsx(const std::vector<std::vector<std::string>>& lines);

}  // namespace exporters
