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
    // `extraction_digest` of that text as the row keeps it, read with it; none when the row has
    // none (no extraction, or a row not written by the projection).
    std::optional<std::string> extraction_digest = std::nullopt;
    // The extraction as a listing shows it, kept beside the text by the projection; none as
    // for the digest.
    std::optional<std::string> extraction_listed = std::nullopt;
};

// A row of `documents` without its extraction text: the digest kept beside the text stands for
// it, so a reader that kept what it made of a text can tell it is unchanged without reading it.
struct DocumentDigest {
    Document document;                             // `extraction` stays empty
    bool extracted = false;                        // the row holds an extraction text
    std::optional<std::string> extraction_digest;  // none for a text stored without one
    // The extraction as a listing shows it (its paragraphs counted, not held), kept beside the
    // text; none for a text stored without one.
    std::optional<std::string> extraction_listed = std::nullopt;
};

// What the projection stores beside an extraction's JSON text: the hex of its 256-bit BLAKE2b
// hash, the same for the same bytes.
[[nodiscard]] std::string extraction_digest(std::string_view extraction_json);

// Oldest attached first; equal attach instants by id text.
[[nodiscard]] std::expected<std::vector<Document>, Error> list_documents_for_matter(sqldb::Pool& pool,
                                                                                    const ids::Uuid& matter_id);
// The listing's order, reading no extraction text.
[[nodiscard]] std::expected<std::vector<DocumentDigest>, Error> list_document_digests_for_matter(
    sqldb::Pool& pool, const ids::Uuid& matter_id);
// The source paths of the matter's documents, in the listing's order: what an attach checks a
// new file against, reading neither the extraction text nor its digest.
[[nodiscard]] std::expected<std::vector<std::string>, Error> list_document_source_paths(sqldb::Pool& pool,
                                                                                        const ids::Uuid& matter_id);
// One row with its extraction undecoded and its digest, read together; absent when no row has
// the id.
[[nodiscard]] std::expected<std::optional<StoredDocument>, Error> find_stored_document(sqldb::Pool& pool,
                                                                                       const ids::Uuid& document_id);
// The stored JSON of one extraction, decoded as the listings decode it.
[[nodiscard]] std::expected<domain::Extraction, Error> decode_extraction_json(std::string_view text);
// How many documents each matter has (matters without any are absent), in one query that
// reads no extraction.
[[nodiscard]] std::expected<std::unordered_map<ids::Uuid, std::uint64_t>, Error> count_documents_by_matter(
    sqldb::Pool& pool);
// Whether a row has the id, reading nothing of it: a detach deletes the row before it answers.
[[nodiscard]] std::expected<bool, Error> document_attached(sqldb::Pool& pool, const ids::Uuid& document_id);
// How many documents the matter has, reading no extraction.
[[nodiscard]] std::expected<std::uint64_t, Error> count_documents_for_matter(sqldb::Pool& pool,
                                                                             const ids::Uuid& matter_id);
// Absent when no row has the id.
[[nodiscard]] std::expected<std::optional<Document>, Error> find_document(sqldb::Pool& pool,
                                                                          const ids::Uuid& document_id);

}  // namespace infra::repository
