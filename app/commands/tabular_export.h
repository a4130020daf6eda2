// The table export: one table's grid as a CSV file or an XLSX workbook at the path the user
// chose, written through the safe export (`export_file.h`). Reads the read model only;
// nothing is recorded or notified. Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/context.h"
#include "domain/common/value_sets.h"
#include "ids/uuid.h"
#include "lib/app_state.h"

namespace qlmr::commands {

// Read from exactly "csv" or "xlsx"; anything else is an argument error.
enum class ExportFormat : std::uint8_t { Csv, Xlsx };

[[nodiscard]] Answer export_table(const AppState& state, const ids::Uuid& table_id, ExportFormat format,
                                  const std::string& path);

}  // namespace qlmr::commands

template <>
struct domain::ValueSet<qlmr::commands::ExportFormat> {
    static constexpr std::array<std::string_view, 2> texts = {"csv", "xlsx"};
};
