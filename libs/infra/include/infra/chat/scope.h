// The chat scope of a matter: which documents a chat turn puts in front of the model. A scope
// is recorded on the stream "scope-" + the matter id (the newest change wins); while none is,
// the default rule applies: the documents whose text was read from a text layer.
//
// Callers: the chat commands (read), the command actor (the stream id). `load_chat_scope`
// blocks while the store reads; everything here is safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "datetime/instant.h"
#include "domain/chat/scope_events.h"
#include "ids/uuid.h"
#include "infra/repository/rows.h"
#include "zoret-sql/event_store.h"

namespace infra::chat {

// "scope-" followed by the matter id as hyphenated lower-case text.
[[nodiscard]] inline std::string scope_stream_id(const ids::Uuid& matter_id) {
    return domain::chat::scope_stream_id(matter_id);
}

// The ids of the newest recorded change, as recorded (order and repeats kept); none when no
// scope was ever recorded. Fails with the store's message.
[[nodiscard]] std::expected<std::optional<std::vector<ids::Uuid>>, std::string> load_chat_scope(
    const zoret::sql::SqlEventStore& store, const ids::Uuid& matter_id);

// One recorded change of the scope: when it was appended and the ids it named.
struct ScopeChange {
    datetime::Instant at;
    std::vector<ids::Uuid> document_ids;
};

// Every recorded change, oldest first. Fails with the store's message.
[[nodiscard]] std::expected<std::vector<ScopeChange>, std::string> load_chat_scope_history(
    const zoret::sql::SqlEventStore& store, const ids::Uuid& matter_id);

// The scope in force at `at`: the ids of the newest change appended then or before; none when
// no change was recorded by then.
[[nodiscard]] std::optional<std::vector<ids::Uuid>> scope_at(const std::vector<ScopeChange>& history,
                                                             datetime::Instant at);

// Whether the scope selects the document: one named in a recorded scope, or under the default
// rule.
[[nodiscard]] bool selected_by_scope(const repository::Document& document,
                                     const std::optional<std::vector<ids::Uuid>>& scope);

// The default rule: an extraction is present and its outcome is "text". A transcript made by
// OCR reaches the model only through a recorded scope.
[[nodiscard]] bool in_default_scope(const repository::Document& document);

// The matter's documents (in the order given) that the scope selects: with no scope recorded
// the default rule; with one, each document whose id it names, whatever its extraction. Ids
// that name none of the documents select nothing, and a document named twice comes once.
[[nodiscard]] std::vector<repository::Document> documents_in_scope(std::vector<repository::Document> documents,
                                                                   const std::optional<std::vector<ids::Uuid>>& scope);

}  // namespace infra::chat
