// The 32 messages of the command actor, one per kind of change, in the order of their tags
// (the variant index is the tag). Each carries its arguments and the one-shot sender on which
// the actor answers exactly once: the success value, or the failure with its kind and the one
// text the user sees.
// Plain values; built by any thread, consumed by the actor's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "actors/command/error.h"
#include "datetime/instant.h"
#include "domain/chat/chat_events.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/drafting/draft.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_details.h"
#include "domain/settings/actor.h"
#include "domain/settings/settings.h"
#include "domain/tabular/records.h"
#include "domain/tabular/table_events.h"
#include "ids/uuid.h"
#include "infra/repository/draft.h"
#include "infra/repository/rows.h"
#include "runtime/oneshot.h"

namespace actors::command {

template <class T>
using Reply = runtime::OneshotSender<std::expected<T, CommandError>>;

namespace message {

struct CreateMatter {  // 0
    domain::matters::NewMatter matter;
    Reply<ids::Uuid> reply;
};
struct AppendChatTurn {  // 1
    ids::Uuid matter_id;
    domain::chat::ChatEvent event;
    Reply<void> reply;
};
struct TrustMatterDirectory {  // 2
    ids::Uuid matter_id;
    std::string path;
    Reply<void> reply;
};
struct EditMatter {  // 3
    ids::Uuid matter_id;
    domain::matters::MatterDetails details;
    Reply<void> reply;
};
struct CloseMatter {  // 4
    ids::Uuid matter_id;
    Reply<void> reply;
};
struct ReopenMatter {  // 5
    ids::Uuid matter_id;
    Reply<void> reply;
};
struct SweepOrphans {            // 6
    Reply<std::uint64_t> reply;  // items removed
};
struct DeleteMatter {  // 7
    ids::Uuid matter_id;
    Reply<void> reply;
};
struct AttachDocument {  // 8
    ids::Uuid matter_id;
    std::string source_path;
    std::string title;
    domain::DocumentKind kind = domain::DocumentKind::Pdf;
    std::uint64_t size_bytes = 0;
    Reply<ids::Uuid> reply;
};
struct DetachDocument {  // 9
    ids::Uuid document_id;
    Reply<void> reply;
};
struct RecordExtraction {  // 10
    ids::Uuid document_id;
    domain::Extraction extraction;
    Reply<void> reply;
};
struct ApplySettings {                                                // 11
    std::shared_ptr<domain::settings::SettingsActor> settings_actor;  // told after the append
    domain::settings::SettingsEvent event;
    Reply<void> reply;
};
struct SetChatScope {  // 12
    ids::Uuid matter_id;
    std::vector<ids::Uuid> document_ids;  // in the sender's order
    Reply<void> reply;
};
struct CreateWorkflow {  // 13
    std::string name;
    std::string body;
    Reply<infra::repository::Workflow> reply;
};
struct RenameWorkflow {  // 14
    ids::Uuid workflow_id;
    std::string name;
    Reply<void> reply;
};
struct EditWorkflowBody {  // 15
    ids::Uuid workflow_id;
    std::string body;
    Reply<void> reply;
};
struct SetWorkflowColumns {  // 16
    ids::Uuid workflow_id;
    std::vector<domain::TabularColumn> columns;
    Reply<void> reply;
};
struct DeleteWorkflow {  // 17
    ids::Uuid workflow_id;
    Reply<void> reply;
};
struct CreateTable {  // 18
    ids::Uuid matter_id;
    std::string name;
    Reply<domain::tabular::TabularTable> reply;
};
struct AddColumn {  // 19
    ids::Uuid table_id;
    std::string name;
    std::string prompt;
    domain::ColumnFormat format = domain::ColumnFormat::Text;
    Reply<domain::TabularColumn> reply;
};
struct RemoveColumn {  // 20
    ids::Uuid table_id;
    ids::Uuid column_id;
    Reply<void> reply;
};
struct RecordCellProgress {  // 21
    ids::Uuid table_id;
    domain::tabular::TableEvent event;  // built by the sender
    Reply<void> reply;
    // Steps recorded after `event` in the same append: a run marks all its cells at once.
    std::vector<domain::tabular::TableEvent> then = {};
};
struct CreateDraft {  // 22
    ids::Uuid matter_id;
    std::string title;
    Reply<infra::repository::Draft> reply;
    // Recorded as the new draft's documents when given, in the same append.
    std::optional<std::vector<ids::Uuid>> document_ids = {};
};
struct SetDraftBrief {  // 23
    ids::Uuid draft_id;
    std::string brief;
    Reply<void> reply;
};
struct AddSection {  // 24
    ids::Uuid draft_id;
    std::string title;
    std::string brief;
    Reply<domain::drafting::DraftSection> reply;
};
struct RemoveSection {  // 25
    ids::Uuid draft_id;
    ids::Uuid section_id;
    Reply<void> reply;
};
struct EditSectionText {  // 26
    ids::Uuid draft_id;
    ids::Uuid section_id;
    std::string text;
    Reply<void> reply;
};
struct EditSection {  // 27
    ids::Uuid draft_id;
    ids::Uuid section_id;
    std::string title;
    std::string brief;
    Reply<void> reply;
};
struct DeleteDraft {  // 28
    ids::Uuid draft_id;
    Reply<void> reply;
};
struct RecordSectionProgress {  // 29
    ids::Uuid draft_id;
    domain::drafting::DraftEvent event;  // built by the sender
    Reply<void> reply;
    // Steps recorded after `event` in the same append: a run marks all its sections at once.
    std::vector<domain::drafting::DraftEvent> then = {};
};
struct ChooseDraftDocuments {  // 30
    ids::Uuid draft_id;
    std::vector<ids::Uuid> document_ids;  // checked by the sender, in its order
    Reply<void> reply;
};
struct RecordTranscribedPage {  // 31
    ids::Uuid document_id;
    std::uint32_t page = 0;
    std::vector<std::string> paragraphs;  // the page's alone, in reading order
    std::string engine;
    datetime::Instant reading_started_at;  // the same for every page of one reading
    Reply<void> reply;
};

}  // namespace message

using CommandMessage =
    std::variant<message::CreateMatter, message::AppendChatTurn, message::TrustMatterDirectory, message::EditMatter,
                 message::CloseMatter, message::ReopenMatter, message::SweepOrphans, message::DeleteMatter,
                 message::AttachDocument, message::DetachDocument, message::RecordExtraction, message::ApplySettings,
                 message::SetChatScope, message::CreateWorkflow, message::RenameWorkflow, message::EditWorkflowBody,
                 message::SetWorkflowColumns, message::DeleteWorkflow, message::CreateTable, message::AddColumn,
                 message::RemoveColumn, message::RecordCellProgress, message::CreateDraft, message::SetDraftBrief,
                 message::AddSection, message::RemoveSection, message::EditSectionText, message::EditSection,
                 message::DeleteDraft, message::RecordSectionProgress, message::ChooseDraftDocuments,
                 message::RecordTranscribedPage>;

static_assert(std::variant_size_v<CommandMessage> == 32);

}  // namespace actors::command
