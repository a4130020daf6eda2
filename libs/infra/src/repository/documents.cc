#include "infra/repository/documents.h"

#include "decode.h"

namespace infra::repository {

namespace {

constexpr std::string_view matter_documents_sql =
    "SELECT * FROM documents WHERE matter_id = ? ORDER BY attached_at ASC, id ASC";

}  // namespace

std::expected<std::vector<Document>, Error> list_documents_for_matter(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, matter_documents_sql, matter_id));
    return detail::decode_all(rows, decode_document_row);
}

std::expected<std::vector<StoredDocument>, Error> list_stored_documents_for_matter(sqldb::Pool& pool,
                                                                                   const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, matter_documents_sql, matter_id));
    std::vector<StoredDocument> documents;
    documents.reserve(rows.size());
    for (sqldb::Row& row : rows) {
        QLMR_TRY(document, detail::decode_document_fields(row));
        QLMR_TRY(extraction_json, detail::lift(row.take_optional_text("extraction_json")));
        documents.push_back(
            StoredDocument{.document = std::move(document), .extraction_json = std::move(extraction_json)});
    }
    return documents;
}

std::expected<domain::Extraction, Error> decode_extraction_json(std::string_view text) {
    return detail::parse_json<domain::Extraction>(text);
}

std::expected<std::unordered_map<ids::Uuid, std::uint64_t>, Error> count_documents_by_matter(sqldb::Pool& pool) {
    QLMR_TRY(rows, detail::lift(pool.query("SELECT matter_id, COUNT(*) AS n FROM documents GROUP BY matter_id",
                                           detail::no_args)));
    std::unordered_map<ids::Uuid, std::uint64_t> counts;
    counts.reserve(rows.size());
    for (const auto& row : rows) {
        QLMR_TRY(matter_text, detail::text(row, "matter_id"));
        QLMR_TRY(matter_id, detail::parse_uuid(matter_text));
        QLMR_TRY(n, detail::lift(row.int64("n")));
        counts[matter_id] += static_cast<std::uint64_t>(n);
    }
    return counts;
}

std::expected<std::uint64_t, Error> count_documents_for_matter(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT COUNT(*) AS n FROM documents WHERE matter_id = ?", matter_id));
    QLMR_TRY(n, detail::lift(rows.at(0).int64("n")));
    return static_cast<std::uint64_t>(n);
}

std::expected<std::optional<Document>, Error> find_document(sqldb::Pool& pool, const ids::Uuid& document_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT * FROM documents WHERE id = ?", document_id));
    if (rows.empty()) return std::optional<Document>();
    QLMR_TRY(document, decode_document_row(rows.front()));
    return std::optional<Document>(std::move(document));
}

}  // namespace infra::repository
