/*
 * Carries the draft commands: queries are answered from the read model, and changes are sent as
 * messages to the command actor, whose reply becomes the answer. A draft's choice of documents
 * runs through several of them: creation takes it from the matter's chat scope, a later command
 * replaces it after checking it, and the view names the chosen documents that are left out. The
 * live runs matter in two places, when a view is shown and when a draft is deleted.
 */
#include "commands/draft.h"

#include <expected>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "commands/draft_documents.h"
#include "commands/found.h"
#include "commands/matters.h"
#include "infra/chat/scope.h"
#include "infra/repository/documents.h"
#include "infra/repository/draft.h"
#include "infra/repository/draft_view.h"
#include "jsonio/codec.h"
#include "jsonio/writer.h"
#include "lib/stopped_runs.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

namespace message = actors::command::message;
using actors::command::CommandMessage;
using actors::command::Reply;

}  // namespace

// Loads the ids first and then each draft by itself, so the list is not one snapshot. A read that
// fails midway discards what was written and answers with the error alone.
Answer list_drafts(const AppState& state, const ids::Uuid& matter_id) {
    auto ids = infra::repository::list_draft_ids_for_matter(*state.read_pool, matter_id);
    if (!ids) return std::unexpected(infra::repository::message(ids.error()));
    jsonio::Writer writer;
    writer.begin_array();
    for (const auto& id : *ids) {
        auto draft = infra::repository::load_draft(*state.read_pool, id);
        if (!draft) return std::unexpected(infra::repository::message(draft.error()));
        // A draft can be deleted between the two reads; it is then left out of the list instead of
        // failing it.
        if (*draft) infra::repository::serialize_draft(writer, **draft);
    }
    writer.end_array();
    return json_answer(writer);
}

Answer get_draft_view(const AppState& state, const ids::Uuid& draft_id) {
    QLMR_TRY(view, found_or(infra::repository::load_draft_view(*state.read_pool, draft_id), draft_not_found_message));
    // Alters the loaded sections in place against the live runs, so it has to come before the view
    // is written out.
    show_unrecorded_as_stopped(*state.live_runs, draft_id, view.sections_content);
    // The chosen documents a run cannot send are named before any run, so that a draft is never
    // taken for one written from them; without a choice there are none.
    if (view.draft.document_ids) {
        // If the chosen documents cannot be worked out, the whole view fails; it is not shown
        // without the list.
        QLMR_TRY(documents, draft_documents(state, view.draft));
        view.documents_left_out = std::move(documents.left_out);
    }
    jsonio::Writer writer;
    infra::repository::serialize_draft_view(writer, view);
    return json_answer(writer);
}

// A failed read of the chat scope ends the command before anything is sent, so no draft is created
// with a choice other than the one the chat holds. The actor replies with the new draft itself,
// which is written out without a second read.
Answer create_draft(const AppState& state, const ids::Uuid& matter_id, std::string title) {
    // A new draft draws on what the matter's chat was given; with no chat scope recorded it
    // keeps the default documents, and so has no choice of its own either.
    QLMR_TRY(scope, infra::chat::load_chat_scope(*state.event_log, matter_id));
    QLMR_TRY(draft, ask_as_text<infra::repository::Draft>(
                        state, "draft", [&](Reply<infra::repository::Draft> reply) -> CommandMessage {
                            // The title and the scope are moved into the message, so this callback
                            // can serve one request only.
                            return message::CreateDraft{.matter_id = matter_id,
                                                        .title = std::move(title),
                                                        .reply = std::move(reply),
                                                        .document_ids = std::move(scope)};
                        }));
    jsonio::Writer writer;
    infra::repository::serialize_draft(writer, draft);
    return json_answer(writer);
}

// Replaces the whole brief. No lookup comes first, so an unknown draft is not noticed on this
// side.
Answer set_draft_brief(const AppState& state, const ids::Uuid& draft_id, std::string brief) {
    return ask_for_change(state, "brief", [&](Reply<void> reply) -> CommandMessage {
        return message::SetDraftBrief{.draft_id = draft_id, .brief = std::move(brief), .reply = std::move(reply)};
    });
}

// The checks run from cheap to costly, and nothing is sent until all have passed. An empty list
// passes the count check and is sent on as an empty list, which is not the same as a draft that
// has no choice.
Answer set_draft_documents(const AppState& state, const ids::Uuid& draft_id, std::vector<ids::Uuid> document_ids) {
    QLMR_TRY(draft, found_or(infra::repository::load_draft(*state.read_pool, draft_id), draft_not_found_message));
    // A document chosen twice is chosen once; the first place of each id keeps the order sent.
    std::set<ids::Uuid> seen;
    // Has to come before the count below: with two documents attached, the ids A, B, A shrink to
    // A, B and are accepted, where the raw three would be refused.
    std::erase_if(document_ids, [&](const ids::Uuid& id) { return !seen.insert(id).second; });
    // More ids than the matter has documents cannot all be attached: refused before each is
    // looked up.
    auto attached = infra::repository::count_documents_for_matter(*state.read_pool, draft.matter_id);
    if (!attached) return std::unexpected(infra::repository::message(attached.error()));
    if (document_ids.size() > *attached) {
        return std::unexpected(
            fmt::format("{} documents were chosen, but the matter has only {}", document_ids.size(), *attached));
    }
    // The count alone proves little, since ids of another matter's documents would pass it; this
    // step looks at the ids themselves.
    QLMR_TRY_VOID(require_attached_documents(state, draft.matter_id, document_ids));
    return ask_for_change(state, "draft's documents", [&](Reply<void> reply) -> CommandMessage {
        return message::ChooseDraftDocuments{
            .draft_id = draft_id, .document_ids = std::move(document_ids), .reply = std::move(reply)};
    });
}

// The actor replies with the section it made, and that goes back as JSON, so the caller need not
// load the draft again to show it.
Answer add_section(const AppState& state, const ids::Uuid& draft_id, std::string title, std::string brief) {
    using domain::drafting::DraftSection;
    QLMR_TRY(
        section, ask_as_text<DraftSection>(state, "section", [&](Reply<DraftSection> reply) -> CommandMessage {
            return message::AddSection{
                .draft_id = draft_id, .title = std::move(title), .brief = std::move(brief), .reply = std::move(reply)};
        }));
    return jsonio::write_json(section);
}

// Both ids travel in the message, so the section is named together with the draft it is to be
// removed from.
Answer remove_section(const AppState& state, const ids::Uuid& draft_id, const ids::Uuid& section_id) {
    return ask_for_change(state, "section's removal", [&](Reply<void> reply) -> CommandMessage {
        return message::RemoveSection{.draft_id = draft_id, .section_id = section_id, .reply = std::move(reply)};
    });
}

// Title and brief are sent together, so a caller changing one must send the other as it stands.
// The section's text is not part of this message and has its own command.
Answer edit_section(const AppState& state, const ids::Uuid& draft_id, const ids::Uuid& section_id, std::string title,
                    std::string brief) {
    return ask_for_change(state, "section", [&](Reply<void> reply) -> CommandMessage {
        return message::EditSection{.draft_id = draft_id,
                                    .section_id = section_id,
                                    .title = std::move(title),
                                    .brief = std::move(brief),
                                    .reply = std::move(reply)};
    });
}

// Carries the text alone; the title and brief are not sent and so cannot be overwritten from here.
Answer edit_section_text(const AppState& state, const ids::Uuid& draft_id, const ids::Uuid& section_id,
                         std::string text) {
    return ask_for_change(state, "section's text", [&](Reply<void> reply) -> CommandMessage {
        return message::EditSectionText{
            .draft_id = draft_id, .section_id = section_id, .text = std::move(text), .reply = std::move(reply)};
    });
}

Answer delete_draft(const AppState& state, const ids::Uuid& draft_id) {
    // The deletion comes first and returns early on failure, so a draft that could not be deleted
    // keeps its run. Stopping the run first would end it even when the draft stays.
    QLMR_TRY_VOID(ask_as_text<void>(state, "draft's deletion", [&](Reply<void> reply) -> CommandMessage {
        return message::DeleteDraft{.draft_id = draft_id, .reply = std::move(reply)};
    }));
    // A run of the draft would go on paying for sections nothing can keep.
    state.live_runs->stop(draft_id);
    return null_answer();
}

}  // namespace qlmr::commands
