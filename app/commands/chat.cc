#include "commands/chat.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "commands/matters.h"
#include "domain/citations/checker.h"
#include "domain/citations/protocol.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "infra/chat/scope.h"
#include "infra/repository/chat.h"
#include "infra/repository/documents.h"
#include "infra/repository/views.h"
#include "jsonio/writer.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

using infra::repository::ChatMessage;

// Each cited document of the matter; none for an id that names no document of it.
using CitedDocuments = std::unordered_map<ids::Uuid, std::optional<infra::repository::Document>>;

// A document of another matter is as unknown here as one never attached: a thread's answers
// were written from its own matter's documents, and a quote that happens to occur in some
// other client's file proves nothing about this one. A failed lookup counts as missing too.
[[nodiscard]] std::optional<infra::repository::Document> cited_document(const AppState& state,
                                                                        const ids::Uuid& matter_id,
                                                                        const ids::Uuid& document_id) {
    auto found = infra::repository::find_document(*state.read_pool, document_id);
    if (!found || !*found || (**found).matter_id != matter_id) return std::nullopt;
    return std::move(**found);
}

// One checker per cited document for the whole read: its text is prepared once, and a quote
// that several answers cite is worked out once.
using Checkers = std::unordered_map<ids::Uuid, domain::citations::CitationChecker>;

// A document the turn's scope left out was not in front of the model, so a quote of it proves
// nothing either.
[[nodiscard]] domain::VerifiedCitation checked_citation(domain::CitationRef citation, const CitedDocuments& cited,
                                                        Checkers& checkers,
                                                        const std::optional<std::vector<ids::Uuid>>& scope) {
    const auto found = citation.document_id ? cited.find(*citation.document_id) : cited.end();
    if (found == cited.end() || !found->second || !found->second->extraction ||
        !infra::chat::selected_by_scope(*found->second, scope)) {
        return domain::VerifiedCitation{std::move(citation), domain::CitationVerification::NotFound, {}, false, false};
    }
    auto checker = checkers.find(found->first);
    if (checker == checkers.end()) checker = checkers.emplace(found->first, *found->second->extraction).first;
    return checker->second.check(std::move(citation));
}

}  // namespace

Answer get_chat_thread(const AppState& state, const ids::Uuid& matter_id) {
    QLMR_TRY_MESSAGE(messages, infra::repository::list_chat_messages(*state.read_pool, matter_id));

    std::vector<std::vector<domain::CitationRef>> citations(messages.size());
    CitedDocuments cited;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ChatMessage& turn = messages[i];
        if (turn.role != domain::ChatRole::Assistant) continue;
        auto split = domain::citations::split_citations(turn.content);
        turn.content = std::move(split.text);
        citations[i] = std::move(split.citations);
        for (const auto& citation : citations[i]) {
            // Each document is read once per thread, however often it is cited.
            if (citation.document_id && !cited.contains(*citation.document_id)) {
                cited.emplace(*citation.document_id, cited_document(state, matter_id, *citation.document_id));
            }
        }
    }

    QLMR_TRY(scopes, infra::chat::load_chat_scope_history(*state.event_log, matter_id));

    Checkers checkers;
    jsonio::Writer writer;
    writer.begin_array();
    // A turn's scope is the one in force when the lawyer asked: the user turn before it.
    std::optional<datetime::Instant> asked;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ChatMessage& turn = messages[i];
        if (turn.role == domain::ChatRole::User) asked = turn.created_at;
        if (turn.role == domain::ChatRole::Assistant) {
            const auto scope = infra::chat::scope_at(scopes, asked.value_or(turn.created_at));
            turn.citations.clear();
            for (auto& citation : citations[i]) {
                turn.citations.push_back(checked_citation(std::move(citation), cited, checkers, scope));
            }
        }
        infra::repository::write_chat_message(writer, turn);
    }
    writer.end_array();
    return json_answer(writer);
}

Answer get_chat_scope(const AppState& state, const ids::Uuid& matter_id) {
    QLMR_TRY(scope, infra::chat::load_chat_scope(*state.event_log, matter_id));
    std::vector<ids::Uuid> document_ids;
    if (scope) {
        document_ids = std::move(*scope);
    } else {
        QLMR_TRY_MESSAGE(documents, infra::repository::list_documents_for_matter(*state.read_pool, matter_id));
        for (const auto& document : infra::chat::documents_in_scope(std::move(documents), std::nullopt)) {
            document_ids.push_back(document.document_id);
        }
    }

    jsonio::Writer writer;
    writer.begin_object();
    writer.key("matterId");
    writer.uuid(matter_id);
    writer.key("documentIds");
    writer.begin_array();
    for (const auto& id : document_ids) writer.uuid(id);
    writer.end_array();
    writer.end_object();
    return json_answer(writer);
}

Answer set_chat_scope(const AppState& state, const ids::Uuid& matter_id, std::vector<ids::Uuid> document_ids) {
    QLMR_TRY_VOID(require_existing_matter(state, matter_id));
    QLMR_TRY_VOID(require_attached_documents(state, matter_id, document_ids));

    return ask_for_change(
        state, "chat's scope", [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
            return actors::command::message::SetChatScope{
                .matter_id = matter_id, .document_ids = std::move(document_ids), .reply = std::move(reply)};
        });
}

}  // namespace qlmr::commands
