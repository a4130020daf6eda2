/*
 * Loads one workflow by id, or all of them with the latest update first, handing each row to
 * decode_workflow_row.
 */
#include "infra/repository/workflows.h"

#include "decode.h"

namespace infra::repository {

std::expected<std::optional<Workflow>, Error> load_workflow(sqldb::Pool& pool, const ids::Uuid& workflow_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT * FROM workflows WHERE id = ?", workflow_id));
    // An unknown id is an empty optional, which keeps it apart from a failed query or a row that
    // does not decode.
    if (rows.empty()) return std::optional<Workflow>();
    QLMR_TRY(workflow, decode_workflow_row(rows.front()));
    return std::optional<Workflow>(std::move(workflow));
}

std::expected<std::vector<Workflow>, Error> list_all_workflows(sqldb::Pool& pool) {
    QLMR_TRY(rows, detail::lift(pool.query("SELECT * FROM workflows ORDER BY updated_at DESC", detail::no_args)));
    return detail::decode_all(rows, decode_workflow_row);
}

}  // namespace infra::repository
