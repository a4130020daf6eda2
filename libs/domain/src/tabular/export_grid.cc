#include "domain/tabular/export_grid.h"

#include <utility>

namespace domain::tabular {
namespace {

std::string cell_text(const TabularCell* cell) {
    if (cell == nullptr) return std::string(export_not_run);
    // A rerun that is still going or that failed has not replaced the last answer: the sheet
    // holds what the table holds.
    if (cell->value) return *cell->value;
    switch (cell->state) {
        case RunState::Done:
        case RunState::Error: return std::string(export_extraction_failed);
        case RunState::Pending:
        case RunState::Generating: return std::string(export_not_run);
    }
    return std::string(export_not_run);
}

}  // namespace

std::vector<std::vector<std::string>> build_export_grid(const TabularGrid& grid,
                                                        const std::map<ids::Uuid, std::string>& titles) {
    const auto& columns = grid.table.columns;

    // The first cell of a pair wins, should the read model ever hold two.
    std::map<std::pair<ids::Uuid, ids::Uuid>, const TabularCell*> first_cell;
    for (const TabularCell& cell : grid.cells) first_cell.try_emplace({cell.row_document_id, cell.column_id}, &cell);

    std::vector<std::vector<std::string>> rows;
    rows.reserve(grid.row_document_ids.size() + 1);

    auto& header = rows.emplace_back();
    header.reserve(columns.size() + 1);
    header.emplace_back(export_document_heading);
    for (const auto& column : columns) header.push_back(column.name);

    for (const ids::Uuid& row_id : grid.row_document_ids) {
        auto& row = rows.emplace_back();
        row.reserve(columns.size() + 1);
        const auto title = titles.find(row_id);
        row.push_back(title != titles.end() ? title->second : std::string(export_detached_document));
        for (const auto& column : columns) {
            const auto found = first_cell.find({row_id, column.id});
            row.push_back(cell_text(found != first_cell.end() ? found->second : nullptr));
        }
    }
    return rows;
}

}  // namespace domain::tabular
