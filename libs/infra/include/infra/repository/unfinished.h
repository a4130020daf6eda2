// The steps of table and draft runs that the read model still shows as generating: every cell
// and every section content in that state; the scans marked as being read; and the chat
// questions that no answer follows. No
// run or answer outlives the process, so at launch these are what stopped before its answer
// came.
//
// Callers: the backend start-up. One pooled connection per query; safe from any thread.
#pragma once

#include <expected>
#include <vector>

#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "sqldb/pool.h"

namespace infra::repository {

struct UnfinishedCell {
    ids::Uuid table_id;
    ids::Uuid row_document_id;
    ids::Uuid column_id;
};

struct UnfinishedSection {
    ids::Uuid draft_id;
    ids::Uuid section_id;
};

struct UnansweredQuestion {
    ids::Uuid matter_id;
    ids::Uuid message_id;
};

// In table, row and column id order.
[[nodiscard]] std::expected<std::vector<UnfinishedCell>, Error> list_unfinished_cells(sqldb::Pool& pool);
// In draft and section id order.
[[nodiscard]] std::expected<std::vector<UnfinishedSection>, Error> list_unfinished_sections(sqldb::Pool& pool);
// The scans whose extraction is marked as being read, in document id order.
[[nodiscard]] std::expected<std::vector<ids::Uuid>, Error> list_scans_being_read(sqldb::Pool& pool);
// The questions of each thread after its newest answer, in matter id and then thread order.
[[nodiscard]] std::expected<std::vector<UnansweredQuestion>, Error> list_unanswered_questions(sqldb::Pool& pool);

}  // namespace infra::repository
