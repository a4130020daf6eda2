#include "infra/chat/scope.h"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace infra::chat {

std::expected<std::optional<std::vector<ids::Uuid>>, std::string> load_chat_scope(
    const zoret::sql::SqlEventStore& store, const ids::Uuid& matter_id) {
    auto events =
        store.read_stream<domain::chat::ScopeEvent>(scope_stream_id(matter_id), zoret::sql::VersionRange::all());
    if (!events) return std::unexpected(message(events.error()));
    if (events->empty()) return std::nullopt;
    // One variant only: the newest event is the scope, whatever came before it.
    return std::get<domain::chat::ScopeChanged>(events->back().data.as_variant()).document_ids;
}

bool in_default_scope(const repository::Document& document) {
    return document.extraction &&
           std::holds_alternative<domain::ExtractionOutcome::Text>(document.extraction->outcome.value);
}

std::vector<repository::Document> documents_in_scope(std::vector<repository::Document> documents,
                                                     const std::optional<std::vector<ids::Uuid>>& scope) {
    std::erase_if(documents, [&](const repository::Document& document) {
        if (!scope) return !in_default_scope(document);
        return std::find(scope->begin(), scope->end(), document.document_id) == scope->end();
    });
    return documents;
}

}  // namespace infra::chat
