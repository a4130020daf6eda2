// Comparison-table queries of the read model: a table with its columns (two queries), a
// matter's tables, and a table's grid (the table, its cells and its row documents).
//
// Callers: the table commands and runs, the review rows, the command actor (matter deletion).
// Each query borrows one pooled connection; the queries of one load share no snapshot. No
// state of its own, safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "domain/tabular/records.h"
#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "sqldb/pool.h"

namespace infra::repository {

// Absent when no table row has the id (the columns are then not queried).
[[nodiscard]] std::expected<std::optional<domain::tabular::TabularTable>, Error> load_table(sqldb::Pool& pool,
                                                                                            const ids::Uuid& table_id);
// The ids of the matter's tables, most recently updated first.
[[nodiscard]] std::expected<std::vector<ids::Uuid>, Error> list_table_ids_for_matter(sqldb::Pool& pool,
                                                                                     const ids::Uuid& matter_id);
// Each table of the id list, loaded in that order; a table gone between the two reads is skipped.
[[nodiscard]] std::expected<std::vector<domain::tabular::TabularTable>, Error> list_tables_for_matter(
    sqldb::Pool& pool, const ids::Uuid& matter_id);
// Cells in the database's own order; row ids by first seen, then id text. Cells and rows are
// not cross-checked.
[[nodiscard]] std::expected<std::optional<domain::tabular::TabularGrid>, Error> load_grid(sqldb::Pool& pool,
                                                                                          const ids::Uuid& table_id);

}  // namespace infra::repository
