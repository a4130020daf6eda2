/*
 * Loads tabular tables, their columns and their full grids from the database. load_table is the
 * base: the table listing calls it for each id it finds, and load_grid adds cells and row order to
 * its result. An unknown table is an empty optional, while a failed query or an undecodable row is
 * an error. The queries of one load run one after another with no transaction opened here, so
 * another writer can change the data between them.
 */
#include "infra/repository/tabular.h"

#include "decode.h"
#include "infra/repository/rows.h"

namespace infra::repository {

using domain::tabular::TabularGrid;
using domain::tabular::TabularTable;

namespace {
// Shared by both listings, so ids and whole tables come back in the same order, most recently
// updated first.
constexpr std::string_view table_ids_sql = "SELECT id FROM tabular_tables WHERE matter_id = ? ORDER BY updated_at DESC";
}  // namespace

std::expected<std::optional<TabularTable>, Error> load_table(sqldb::Pool& pool, const ids::Uuid& table_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT * FROM tabular_tables WHERE id = ?", table_id));
    if (rows.empty()) return std::optional<TabularTable>();
    // Refers into rows, which must stay alive and unchanged until name is read further down.
    const sqldb::Row& row = rows.front();
    QLMR_TRY(matter_id, detail::text(row, "matter_id"));
    QLMR_TRY(created_at, detail::text(row, "created_at"));
    QLMR_TRY(updated_at, detail::text(row, "updated_at"));
    // The columns are read before the table row's own values are checked.
    QLMR_TRY(
        column_rows,
        detail::query_by_id(pool, "SELECT * FROM tabular_columns WHERE table_id = ? ORDER BY position ASC", table_id));
    // Keeps the order of the query, so the columns stand in the table by their stored position.
    QLMR_TRY(columns, detail::decode_all(column_rows, decode_column_row));
    QLMR_TRY(matter, detail::parse_uuid(matter_id));
    QLMR_TRY(name, detail::text(row, "name"));
    QLMR_TRY(created, detail::parse_instant(created_at));
    QLMR_TRY(updated, detail::parse_instant(updated_at));
    return std::optional<TabularTable>(
        TabularTable{table_id, matter, std::move(name), std::move(columns), created, updated});
}

std::expected<std::vector<ids::Uuid>, Error> list_table_ids_for_matter(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, table_ids_sql, matter_id));
    return detail::decode_all(rows, read_id);
}

std::expected<std::vector<TabularTable>, Error> list_tables_for_matter(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, table_ids_sql, matter_id));
    std::vector<TabularTable> tables;
    tables.reserve(rows.size());
    for (const auto& row : rows) {
        // One query for the ids, then two per table: three tables take seven. An error in any one
        // of them fails the whole listing.
        QLMR_TRY(id, read_id(row));
        QLMR_TRY(table, load_table(pool, id));
        // A table deleted between the id query and its load is simply no longer there.
        if (table) tables.push_back(std::move(*table));
    }
    return tables;
}

std::expected<std::optional<TabularGrid>, Error> load_grid(sqldb::Pool& pool, const ids::Uuid& table_id) {
    QLMR_TRY(table, load_table(pool, table_id));
    // Returns before the cell and row queries, so an unknown table costs a single query.
    if (!table) return std::optional<TabularGrid>();
    // No order is asked for, so cells must be matched to the grid by row_document_id and
    // column_id, not by their place in the list.
    QLMR_TRY(cell_rows, detail::query_by_id(pool, "SELECT * FROM tabular_cells WHERE table_id = ?", table_id));
    QLMR_TRY(cells, detail::decode_all(cell_rows, decode_cell_row));
    // The rows have a table of their own, so a row is listed whether or not it has cells. The id
    // breaks ties in first_seen, which keeps the order the same from one load to the next.
    QLMR_TRY(id_rows, detail::query_by_id(pool,
                                          "SELECT row_document_id FROM tabular_rows\n"
                                          "         WHERE table_id = ?\n"
                                          "         ORDER BY first_seen ASC, row_document_id ASC",
                                          table_id));
    QLMR_TRY(row_ids, detail::decode_all(id_rows, read_row_document_id));
    return std::optional<TabularGrid>(TabularGrid{std::move(*table), std::move(row_ids), std::move(cells)});
}

}  // namespace infra::repository
