// Document queries of the read model.
//
// Callers: the matter, document, chat, draft, table and review commands, and the command
// actor (duplicate check on attach, matter deletion). Each query borrows one pooled
// connection; no state of its own, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "infra/repository/rows.h"
#include "sqldb/pool.h"

namespace infra::repository {

// Oldest attached first; equal attach instants by id text.
[[nodiscard]] std::expected<std::vector<Document>, Error> list_documents_for_matter(sqldb::Pool& pool,
                                                                                    const ids::Uuid& matter_id);
// How many documents each matter has (matters without any are absent), in one query that
// reads no extraction.
[[nodiscard]] std::expected<std::unordered_map<ids::Uuid, std::uint64_t>, Error> count_documents_by_matter(
    sqldb::Pool& pool);
// How many documents the matter has, reading no extraction.
[[nodiscard]] std::expected<std::uint64_t, Error> count_documents_for_matter(sqldb::Pool& pool,
                                                                             const ids::Uuid& matter_id);
// Absent when no row has the id.
[[nodiscard]] std::expected<std::optional<Document>, Error> find_document(sqldb::Pool& pool,
                                                                          const ids::Uuid& document_id);

}  // namespace infra::repository
