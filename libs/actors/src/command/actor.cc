/*
 * Carries out the changes to the event log and read model one message at a time. A message is
 * matched by its type at compile time and handed, with the actor's one context and log, to the
 * function that makes that change. What the function returns, value or error, goes straight to the
 * message's own reply sender, so the asker hears only once the change has finished or failed.
 * Matters whose read-model row is stale are repaired first, since the list of them outlives the
 * message that caused it.
 */
#include "actors/command/actor.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "actors/command/chat.h"
#include "actors/command/documents.h"
#include "actors/command/drafts.h"
#include "actors/command/matters.h"
#include "actors/command/settings.h"
#include "actors/command/tables.h"
#include "actors/command/workflows.h"
#include "domain/drafting/draft.h"
#include "quorvalin/handle.h"

namespace actors::command {

// The braces fill the context by position, so this list must follow the order in which the context
// declares its members; the last three start out empty.
CommandActor::CommandActor(CommandActorOptions options)
    : ctx_{std::move(options.store), std::move(options.read_pool), options.clock, {}, {}, {}},
      log_(std::move(options.log)) {}

// Takes the message by value, so the branches may move strings, events and lists out of it. Each
// branch sends exactly one reply, after its change function has returned.
void CommandActor::handle_message(CommandMessage message) {
    namespace m = actors::command::message;
    // The lambda is instantiated once per message type. The tests must be `if constexpr`: a branch
    // names fields that only its own message has, and a plain `if` would not compile for the
    // others.
    std::visit(
        [this](auto& msg) {
            using T = std::decay_t<decltype(msg)>;
            auto& ctx = ctx_;
            const auto& log = log_;
            // A matter whose row could not be written is put right before the next change
            // (a creation does it itself, and refuses while it cannot).
            if constexpr (!std::is_same_v<T, m::CreateMatter>) (void)repair_stale_matters(ctx);
            if constexpr (std::is_same_v<T, m::CreateMatter>) {
                // No other message is handled until this returns, so the number scan and the
                // creation cannot interleave: with MAT-2024-007 the largest for 2024, the next
                // creation gets MAT-2024-008.
                msg.reply.send(create_matter(ctx, msg.matter, log));
            } else if constexpr (std::is_same_v<T, m::AppendChatTurn>) {
                msg.reply.send(append_chat_turn(ctx, msg.matter_id, std::move(msg.event), log));
            } else if constexpr (std::is_same_v<T, m::TrustMatterDirectory>) {
                msg.reply.send(trust_matter_directory(ctx, msg.matter_id, msg.path, log));
            } else if constexpr (std::is_same_v<T, m::EditMatter>) {
                msg.reply.send(edit_matter(ctx, msg.matter_id, msg.details, log));
            } else if constexpr (std::is_same_v<T, m::CloseMatter>) {
                msg.reply.send(close_matter(ctx, msg.matter_id, log));
            } else if constexpr (std::is_same_v<T, m::ReopenMatter>) {
                msg.reply.send(reopen_matter(ctx, msg.matter_id, log));
            } else if constexpr (std::is_same_v<T, m::SweepOrphans>) {
                msg.reply.send(sweep_orphans(ctx, log));
            } else if constexpr (std::is_same_v<T, m::DeleteMatter>) {
                // An error here does not mean that nothing changed: documents already detached and
                // drafts already deleted stay so.
                msg.reply.send(delete_matter(ctx, msg.matter_id, log));
            } else if constexpr (std::is_same_v<T, m::AttachDocument>) {
                // Filled by position; path and title are both strings, so swapping them would
                // still compile.
                msg.reply.send(attach_document(ctx,
                                               AttachRequest{msg.matter_id, std::move(msg.source_path),
                                                             std::move(msg.title), msg.kind, msg.size_bytes},
                                               log));
            } else if constexpr (std::is_same_v<T, m::DetachDocument>) {
                msg.reply.send(detach_document_by_id(ctx, msg.document_id, log));
            } else if constexpr (std::is_same_v<T, m::RecordExtraction>) {
                msg.reply.send(record_extraction(ctx, msg.document_id, std::move(msg.extraction), log));
            } else if constexpr (std::is_same_v<T, m::RecordTranscribedPage>) {
                // Stands out of tag order without harm, because branches are chosen by type and
                // not by variant index.
                msg.reply.send(record_transcribed_page(
                    ctx, msg.document_id,
                    TranscribedPage{msg.page, std::move(msg.paragraphs), std::move(msg.engine), msg.reading_started_at},
                    log));
            } else if constexpr (std::is_same_v<T, m::ApplySettings>) {
                // The function takes a reference, so a null pointer has to be answered before it
                // is dereferenced.
                if (!msg.settings_actor) {
                    // The bare string converts to a CommandError of kind Other.
                    msg.reply.send(std::unexpected(std::string("the settings actor is missing from the change")));
                } else {
                    // The message's shared pointer keeps the settings actor alive for the length
                    // of the call.
                    msg.reply.send(apply_settings(ctx, *msg.settings_actor, msg.event, log));
                }
            } else if constexpr (std::is_same_v<T, m::SetChatScope>) {
                msg.reply.send(set_chat_scope(ctx, msg.matter_id, std::move(msg.document_ids)));
            } else if constexpr (std::is_same_v<T, m::CreateWorkflow>) {
                msg.reply.send(create_workflow(ctx, msg.name, msg.body, log));
            } else if constexpr (std::is_same_v<T, m::RenameWorkflow>) {
                msg.reply.send(rename_workflow(ctx, msg.workflow_id, msg.name, log));
            } else if constexpr (std::is_same_v<T, m::EditWorkflowBody>) {
                msg.reply.send(edit_workflow_body(ctx, msg.workflow_id, msg.body, log));
            } else if constexpr (std::is_same_v<T, m::SetWorkflowColumns>) {
                msg.reply.send(set_workflow_columns(ctx, msg.workflow_id, msg.columns, log));
            } else if constexpr (std::is_same_v<T, m::DeleteWorkflow>) {
                msg.reply.send(delete_workflow(ctx, msg.workflow_id, log));
            } else if constexpr (std::is_same_v<T, m::CreateTable>) {
                msg.reply.send(create_table(ctx, msg.matter_id, msg.name, log));
            } else if constexpr (std::is_same_v<T, m::AddColumn>) {
                msg.reply.send(add_column(ctx, msg.table_id, msg.name, msg.prompt, msg.format, log));
            } else if constexpr (std::is_same_v<T, m::RemoveColumn>) {
                msg.reply.send(remove_column(ctx, msg.table_id, msg.column_id, log));
            } else if constexpr (std::is_same_v<T, m::RecordCellProgress>) {
                if (msg.then.empty()) {
                    msg.reply.send(record_cell_progress(ctx, msg.table_id, msg.event, log));
                } else {
                    // The first step goes in front because steps are decided in list order: event
                    // A with `then` {B, C} becomes {A, B, C}. The list then selects the overload
                    // that writes all of them in one append, or none if one is refused.
                    msg.then.insert(msg.then.begin(), std::move(msg.event));
                    msg.reply.send(record_cell_progress(ctx, msg.table_id, msg.then, log));
                }
            } else if constexpr (std::is_same_v<T, m::CreateDraft>) {
                msg.reply.send(create_draft(ctx, msg.matter_id, msg.title, log, msg.document_ids));
            } else if constexpr (std::is_same_v<T, m::SetDraftBrief>) {
                msg.reply.send(set_draft_brief(ctx, msg.draft_id, msg.brief, log));
            } else if constexpr (std::is_same_v<T, m::AddSection>) {
                msg.reply.send(add_section(ctx, msg.draft_id, msg.title, msg.brief, log));
            } else if constexpr (std::is_same_v<T, m::RemoveSection>) {
                msg.reply.send(remove_section(ctx, msg.draft_id, msg.section_id, log));
            } else if constexpr (std::is_same_v<T, m::EditSectionText>) {
                msg.reply.send(edit_section_text(ctx, msg.draft_id, msg.section_id, msg.text, log));
            } else if constexpr (std::is_same_v<T, m::EditSection>) {
                msg.reply.send(edit_section(ctx, msg.draft_id, msg.section_id, msg.title, msg.brief, log));
            } else if constexpr (std::is_same_v<T, m::DeleteDraft>) {
                msg.reply.send(delete_draft(ctx, msg.draft_id, log));
            } else if constexpr (std::is_same_v<T, m::ChooseDraftDocuments>) {
                msg.reply.send(choose_draft_documents(ctx, msg.draft_id, msg.document_ids, log));
            } else {
                // The condition depends on T, so it is checked only for a type that no branch
                // above took. A message added to the variant without a branch stops the build
                // here.
                static_assert(std::is_same_v<T, m::RecordSectionProgress>, "every message is dispatched");
                if (msg.then.empty()) {
                    msg.reply.send(record_section_progress(ctx, msg.draft_id, msg.event, log));
                } else {
                    // As with cells, the leading event must come first, since each later step is
                    // decided as if those before it were already recorded.
                    msg.then.insert(msg.then.begin(), std::move(msg.event));
                    msg.reply.send(record_section_progress(ctx, msg.draft_id, msg.then, log));
                }
            }
        },
        message);
}

// The actor is built as a temporary and given away, so the caller keeps only the handle and can
// reach the context through messages alone.
quorvalin::ActorRef<CommandMessage> spawn_command_actor(CommandActorOptions options) {
    return quorvalin::spawn_actor(CommandActor(std::move(options)), quorvalin::mailbox_capacity);
}

}  // namespace actors::command
