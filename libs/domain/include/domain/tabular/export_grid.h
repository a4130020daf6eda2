// The rectangle of texts from which a comparison table is exported as CSV or XLSX: a header
// row, then one row per row document, each with the document's title and one text per
// column. Texts are copied unchanged; quoting and escaping are the renderer's. Pure; safe
// from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/tabular/records.h"
#include "ids/uuid.h"

namespace domain::tabular {

inline constexpr std::string_view export_document_heading = "Document";
inline constexpr std::string_view export_detached_document = "(document no longer attached)";
inline constexpr std::string_view export_extraction_failed = "[extraction failed]";
inline constexpr std::string_view export_not_run = "[not run]";

// Every row has one text more than the table has columns. A cell that holds a value gives it,
// whatever its state (a rerun going or failed keeps the last answer). A cell's citation and
// error never reach the grid; cells outside the grid's columns or rows are ignored.
[[nodiscard]] std::vector<std::vector<std::string>> build_export_grid(const TabularGrid& grid,
                                                                      const std::map<ids::Uuid, std::string>& titles);

}  // namespace domain::tabular
