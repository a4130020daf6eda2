/*
 * Exports one comparison table to a file at the given path, as CSV or as a spreadsheet. The grid
 * and the document titles are laid out once into lines that both formats share, then encoded in
 * memory. Writing comes last, so a failed read or build ends the command before the file is
 * written.
 */
#include "commands/tabular_export.h"

#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/export_file.h"
#include "commands/tabular.h"
#include "domain/tabular/export_grid.h"
#include "exporters/csv.h"
#include "exporters/xlsx.h"
#include "infra/repository/documents.h"
#include "result/try.h"

namespace qlmr::commands {

Answer export_table(const AppState& state, const ids::Uuid& table_id, ExportFormat format, const std::string& path) {
    // A path that can never be written is refused before the read model is read.
    QLMR_TRY_VOID(check_export_path(state.connectors_dir, path));
    QLMR_TRY(grid, load_tabular_grid(state, table_id));
    auto documents = infra::repository::list_documents_for_matter(*state.read_pool, grid.table.matter_id);
    if (!documents) return std::unexpected(infra::repository::message(documents.error()));
    std::map<ids::Uuid, std::string> titles;
    // Covers the matter's listed documents, not just the table's rows. Should an id occur twice,
    // emplace keeps the first title.
    for (auto& document : *documents) titles.emplace(document.document_id, std::move(document.title));
    const auto lines = domain::tabular::build_export_grid(grid, titles);

    std::string bytes;
    // Any format other than CSV takes the spreadsheet branch, so a new format needs its own case
    // here.
    if (format == ExportFormat::Csv) {
        bytes = exporters::write_csv(lines);
    } else {
        auto workbook = exporters::write_xlsx(lines);
        if (!workbook) return std::unexpected(fmt::format("could not build the spreadsheet: {}", workbook.error()));
        bytes = std::move(*workbook);
    }
    QLMR_TRY_VOID(write_export_file(state.connectors_dir, path, bytes));
    return null_answer();
}

}  // namespace qlmr::commands
