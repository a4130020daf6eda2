#include "infra/repository/documents.h"

#include "decode.h"

namespace infra::repository {

std::expected<std::vector<Document>, Error> list_documents_for_matter(sqldb::Pool& pool,
                                                                    const ids::Uuid& matter_id) {
    REPO_TRY(rows, detail::query_by_id(
                       pool, "SELECT * FROM documents WHERE matter_id = ? ORDER BY attached_at ASC, id ASC",
                       matter_id));
    return detail::decode_all(rows, decode_document_row);
}

std::expected<std::optional<Document>, Error> find_document(sqldb::Pool& pool, const ids::Uuid& document_id) {
    REPO_TRY(rows, detail::query_by_id(pool, "SELECT * FROM documents WHERE id = ?", document_id));
    if (rows.empty()) return std::optional<Document>();
    REPO_TRY(document, decode_document_row(rows.front()));
    return std::optional<Document>(std::move(document));
}

}  // namespace infra::repository
