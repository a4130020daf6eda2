// Document queries of the read model.
//
// Callers: the matter, document, chat, draft, table and review commands, and the command
// actor (duplicate check on attach, matter deletion). Each query borrows one pooled
// connection; no state of its own, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "infra/repository/rows.h"
#include "sqldb/pool.h"

namespace infra::repository {

// A row of `documents` whose extraction is left as the stored JSON text (`document.extraction`
// stays empty), for a reader that keeps what it makes of that text and decodes only a text it
// has not seen.
struct StoredDocument {
    Document document;
    std::optional<std::string> extraction_json;  // none until an extraction is recorded
};

// Oldest attached first; equal attach instants by id text.
[[nodiscard]] std::expected<std::vector<Document>, Error> list_documents_for_matter(sqldb::Pool& pool,
                                                                                    const ids::Uuid& matter_id);
// The same rows with their extractions undecoded.
[[nodiscard]] std::expected<std::vector<StoredDocument>, Error> list_stored_documents_for_matter(
    sqldb::Pool& pool, const ids::Uuid& matter_id);
// The stored JSON of one extraction, decoded as the listing above decodes it.
[[nodiscard]] std::expected<domain::Extraction, Error> decode_extraction_json(std::string_view text);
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
