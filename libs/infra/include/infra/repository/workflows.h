// Workflow queries of the read model.
//
// Callers: the workflow commands and starting a table from a workflow. Each query borrows one
// pooled connection; no state of its own, safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "infra/repository/rows.h"
#include "sqldb/pool.h"

namespace infra::repository {

// Absent when no row has the id.
[[nodiscard]] std::expected<std::optional<Workflow>, Error> load_workflow(sqldb::Pool& pool,
                                                                          const ids::Uuid& workflow_id);
// Most recently updated first.
[[nodiscard]] std::expected<std::vector<Workflow>, Error> list_all_workflows(sqldb::Pool& pool);

}  // namespace infra::repository
