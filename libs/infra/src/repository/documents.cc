/*
 * Reads attached documents and their counts from the database, and computes the digest of an
 * extraction's text. A document can be had decoded, with its extraction still as raw JSON, or with
 * just the digest and a flag for whether an extraction exists. The last two spare the parsing,
 * which decode_extraction_json does when asked. A failing query or a bad column ends a function
 * with an error, while a lookup by id that finds no row gives an empty optional.
 */
#include "infra/repository/documents.h"

#include <sodium.h>

#include <array>

#include "decode.h"

namespace infra::repository {

namespace {

// The id settles the order of documents attached at the same instant. The digest and path queries
// sort the same way, so their lists line up with this one.
constexpr std::string_view matter_documents_sql =
    "SELECT * FROM documents WHERE matter_id = ? ORDER BY attached_at ASC, id ASC";
// The digest and the listed form precede the text in each row, and typeof() tells from the row's
// header alone whether a text is there: no page of the text is read.
constexpr std::string_view matter_document_digests_sql =
    "SELECT id, matter_id, title, kind, source_path, size_bytes, attached_at, extraction_digest, extraction_listed, "
    "typeof(extraction_json) AS extraction_type FROM documents WHERE matter_id = ? ORDER BY attached_at ASC, id ASC";

// Leaves the extraction as the text that was stored, so malformed JSON in it is not noticed here
// but later, in decode_extraction_json.
std::expected<StoredDocument, Error> take_stored_document(sqldb::Row& row) {
    QLMR_TRY(document, detail::decode_document_fields(row));
    QLMR_TRY(extraction_json, detail::lift(row.take_optional_text("extraction_json")));
    QLMR_TRY(digest, detail::lift(row.take_optional_text("extraction_digest")));
    QLMR_TRY(listed, detail::lift(row.take_optional_text("extraction_listed")));
    return StoredDocument{.document = std::move(document),
                          .extraction_json = std::move(extraction_json),
                          .extraction_digest = std::move(digest),
                          .extraction_listed = std::move(listed)};
}

}  // namespace

// An unkeyed BLAKE2b hash of the exact bytes, as lower-case hex. Two texts that differ just in
// white space have different digests although they hold the same JSON.
std::string extraction_digest(std::string_view extraction_json) {
    // Picks the fastest implementation for this processor; safe to call from several threads.
    [[maybe_unused]] static const int initialised = sodium_init();
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(extraction_json.data()),
                       extraction_json.size(), nullptr, 0);
    // Each byte takes two hex digits, and sodium_bin2hex also writes a terminating zero. For the
    // 32-byte hash that makes 65 characters, and the pop below removes the zero to leave 64.
    std::string hex(hash.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    hex.pop_back();
    return hex;
}

std::expected<std::vector<Document>, Error> list_documents_for_matter(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, matter_documents_sql, matter_id));
    return detail::decode_all(rows, decode_document_row);
}

// Lists a matter's documents without loading the extraction text. The digest and the listed form
// are optional and are passed on as stored.
std::expected<std::vector<DocumentDigest>, Error> list_document_digests_for_matter(sqldb::Pool& pool,
                                                                                   const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, matter_document_digests_sql, matter_id));
    std::vector<DocumentDigest> documents;
    documents.reserve(rows.size());
    for (sqldb::Row& row : rows) {
        QLMR_TRY(document, detail::decode_document_fields(row));
        QLMR_TRY(type, detail::text(row, "extraction_type"));
        QLMR_TRY(digest, detail::lift(row.take_optional_text("extraction_digest")));
        QLMR_TRY(listed, detail::lift(row.take_optional_text("extraction_listed")));
        // typeof() gives "null" for an SQL NULL alone. An empty text, or a text holding the JSON
        // word null, has the type "text" and so counts as extracted.
        documents.push_back(DocumentDigest{.document = std::move(document),
                                           .extracted = type != "null",
                                           .extraction_digest = std::move(digest),
                                           .extraction_listed = std::move(listed)});
    }
    return documents;
}

// Selects the one column, so the other fields of a row are neither loaded nor decoded.
std::expected<std::vector<std::string>, Error> list_document_source_paths(sqldb::Pool& pool,
                                                                          const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool,
                                       "SELECT source_path FROM documents WHERE matter_id = ? "
                                       "ORDER BY attached_at ASC, id ASC",
                                       matter_id));
    std::vector<std::string> paths;
    paths.reserve(rows.size());
    for (const sqldb::Row& row : rows) {
        QLMR_TRY(path, detail::text(row, "source_path"));
        paths.push_back(std::move(path));
    }
    return paths;
}

std::expected<std::optional<StoredDocument>, Error> find_stored_document(sqldb::Pool& pool,
                                                                         const ids::Uuid& document_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT * FROM documents WHERE id = ?", document_id));
    if (rows.empty()) return std::optional<StoredDocument>();
    QLMR_TRY(document, take_stored_document(rows.front()));
    return std::optional<StoredDocument>(std::move(document));
}

std::expected<domain::Extraction, Error> decode_extraction_json(std::string_view text) {
    return detail::parse_json<domain::Extraction>(text);
}

// A matter without documents forms no group and is missing from the map, so a caller must take a
// missing id as zero.
std::expected<std::unordered_map<ids::Uuid, std::uint64_t>, Error> count_documents_by_matter(sqldb::Pool& pool) {
    QLMR_TRY(rows, detail::lift(pool.query("SELECT matter_id, COUNT(*) AS n FROM documents GROUP BY matter_id",
                                           detail::no_args)));
    std::unordered_map<ids::Uuid, std::uint64_t> counts;
    counts.reserve(rows.size());
    for (const auto& row : rows) {
        QLMR_TRY(matter_text, detail::text(row, "matter_id"));
        QLMR_TRY(matter_id, detail::parse_uuid(matter_text));
        QLMR_TRY(n, detail::lift(row.int64("n")));
        // Adds rather than assigns: SQL groups by the stored text, and two spellings that parse to
        // one id would come as two rows. Groups of 2 and 1 then give 3.
        counts[matter_id] += static_cast<std::uint64_t>(n);
    }
    return counts;
}

std::expected<std::uint64_t, Error> count_documents_for_matter(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT COUNT(*) AS n FROM documents WHERE matter_id = ?", matter_id));
    // COUNT without GROUP BY returns one row even when nothing matches, so the first row is there
    // and an unknown matter gives 0.
    QLMR_TRY(n, detail::lift(rows.at(0).int64("n")));
    return static_cast<std::uint64_t>(n);
}

std::expected<bool, Error> document_attached(sqldb::Pool& pool, const ids::Uuid& document_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT COUNT(*) AS n FROM documents WHERE id = ?", document_id));
    QLMR_TRY(n, detail::lift(rows.at(0).int64("n")));
    return n > 0;
}

// Uses the same row decoder as list_documents_for_matter; find_stored_document is the way to get
// the extraction undecoded.
std::expected<std::optional<Document>, Error> find_document(sqldb::Pool& pool, const ids::Uuid& document_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT * FROM documents WHERE id = ?", document_id));
    if (rows.empty()) return std::optional<Document>();
    QLMR_TRY(document, decode_document_row(rows.front()));
    return std::optional<Document>(std::move(document));
}

}  // namespace infra::repository
