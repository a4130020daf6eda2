/*
 * Looks the documents up one by one in the read model and stops at the first failed lookup or
 * detached document; an empty list gives no objection.
 */
#include "commands/detached.h"

#include "infra/repository/documents.h"
#include "infra/repository/error.h"

namespace qlmr::commands {

std::optional<std::string> unsendable_documents(sqldb::Pool& read_model, std::span<const ids::Uuid> documents) {
    for (const ids::Uuid& id : documents) {
        auto attached = infra::repository::document_attached(read_model, id);
        if (!attached) return infra::repository::message(attached.error());
        if (!*attached) return std::string(document_detached_text);
    }
    return std::nullopt;
}

}  // namespace qlmr::commands
