// The review rows: every filled answer of a matter's comparison tables, one row per done
// cell, with its citation checked against the cited document's text. Built on demand from
// the read model; nothing is stored. Called by the dispatcher from any task thread.
#pragma once

#include "commands/context.h"
#include "ids/uuid.h"

namespace qlmr::commands {

// A name-based (version 5) id: the same cell of the same table always gets the same id.
[[nodiscard]] ids::Uuid review_row_id(const ids::Uuid& table_id, const ids::Uuid& row_document_id,
                                      const ids::Uuid& column_id);

[[nodiscard]] Answer list_review_rows(const AppState& state, const ids::Uuid& matter_id);

}  // namespace qlmr::commands
