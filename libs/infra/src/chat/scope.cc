/*
 * Rebuilds a matter's chat scope from its recorded changes and applies it to documents. The event
 * stream is read in full into a history of timed id lists, from which the newest, or the one in
 * force at a given instant, is taken. Having no recorded change differs from having an empty list:
 * the first falls back to the default scope, the second selects nothing.
 */
#include "infra/chat/scope.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "result/try.h"

namespace infra::chat {

std::expected<std::optional<std::vector<ids::Uuid>>, std::string> load_chat_scope(
    const zoret::sql::SqlEventStore& store, const ids::Uuid& matter_id) {
    QLMR_TRY(history, load_chat_scope_history(store, matter_id));
    if (history.empty()) return std::nullopt;
    // The newest change is the scope, whatever came before it.
    return std::move(history.back().document_ids);
}

std::expected<std::vector<ScopeChange>, std::string> load_chat_scope_history(const zoret::sql::SqlEventStore& store,
                                                                             const ids::Uuid& matter_id) {
    QLMR_TRY_MESSAGE(events, store.read_stream<domain::chat::ScopeEvent>(scope_stream_id(matter_id),
                                                                         zoret::sql::VersionRange::all()));
    std::vector<ScopeChange> history;
    history.reserve(events.size());
    for (const auto& event : events) {
        // One variant only.
        const auto& changed = std::get<domain::chat::ScopeChanged>(event.data.as_variant());
        history.push_back(ScopeChange{event.created_utc, changed.document_ids});
    }
    return history;
}

// Needs the history in ascending time order. A change made exactly at the asked instant already
// counts: with changes at 10 and 20, asking for 20 gives the second, 15 the first and 5 none. An
// empty history gives none too.
std::optional<std::vector<ids::Uuid>> scope_at(const std::vector<ScopeChange>& history, datetime::Instant at) {
    const auto after = std::ranges::find_if(history, [&](const ScopeChange& change) { return at < change.at; });
    if (after == history.begin()) return std::nullopt;
    return std::prev(after)->document_ids;
}

bool selected_by_scope(const repository::Document& document, const std::optional<std::vector<ids::Uuid>>& scope) {
    if (!scope) return in_default_scope(document);
    return std::find(scope->begin(), scope->end(), document.document_id) != scope->end();
}

// A transcript held as Ocr is not in the default scope, nor is a document without an extraction; a
// recorded scope has to name them.
bool in_default_scope(const repository::Document& document) {
    return document.extraction &&
           std::holds_alternative<domain::ExtractionOutcome::Text>(document.extraction->outcome.value);
}

std::vector<repository::Document> documents_in_scope(std::vector<repository::Document> documents,
                                                     const std::optional<std::vector<ids::Uuid>>& scope) {
    std::erase_if(documents, [&](const repository::Document& document) { return !selected_by_scope(document, scope); });
    return documents;
}

}  // namespace infra::chat
