// The draft changes of the command actor: create a draft, set its brief, add, remove and edit
// sections and their text, delete the draft, record one step of a section run, and the change
// routine that runs one draft command (matter deletion and the orphan sweep delete drafts
// through it).
//
// Callers: the command actor only, one change at a time; each call loads the draft's stream
// afresh, appends under the loaded version and projects before it returns. The error is the
// one text the user sees. A read-model failure after an append is written to `log` (or, when
// no log is given, to standard error) as one ERROR line, never returned.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "actors/command/error.h"
#include "actors/command/aggregates.h"
#include "actors/command/context.h"
#include "domain/drafting/draft.h"
#include "domain/drafting/draft_events.h"
#include "ids/uuid.h"
#include "infra/repository/draft.h"

namespace actors::command {

inline constexpr std::string_view not_section_progress_message =
    "only a section's started, drafted or failed step can be recorded as draft progress";

// Loads, decides, appends and projects one draft command; no event means nothing is written.
[[nodiscard]] std::expected<void, CommandError> dispatch_draft_command(CommandContext& ctx, const ids::Uuid& draft_id,
                                                                       const domain::drafting::DraftCommand& command,
                                                                       const LogLine& log = {});

// A fresh draft with no brief and no sections; the title is kept exactly as given. Given
// documents are recorded as its choice in the same append.
[[nodiscard]] std::expected<infra::repository::Draft, CommandError> create_draft(
    CommandContext& ctx, const ids::Uuid& matter_id, const std::string& title, const LogLine& log = {},
    const std::optional<std::vector<ids::Uuid>>& document_ids = std::nullopt);

[[nodiscard]] std::expected<void, CommandError> choose_draft_documents(CommandContext& ctx, const ids::Uuid& draft_id,
                                                                       const std::vector<ids::Uuid>& document_ids,
                                                                       const LogLine& log = {});

[[nodiscard]] std::expected<void, CommandError> set_draft_brief(CommandContext& ctx, const ids::Uuid& draft_id,
                                                                const std::string& brief, const LogLine& log = {});

// The new section with the id it was given.
[[nodiscard]] std::expected<domain::drafting::DraftSection, CommandError> add_section(CommandContext& ctx,
                                                                                      const ids::Uuid& draft_id,
                                                                                      const std::string& title,
                                                                                      const std::string& brief,
                                                                                      const LogLine& log = {});

[[nodiscard]] std::expected<void, CommandError> remove_section(CommandContext& ctx, const ids::Uuid& draft_id,
                                                               const ids::Uuid& section_id, const LogLine& log = {});

// Stamped with the context's clock.
[[nodiscard]] std::expected<void, CommandError> edit_section_text(CommandContext& ctx, const ids::Uuid& draft_id,
                                                                  const ids::Uuid& section_id, const std::string& text,
                                                                  const LogLine& log = {});

[[nodiscard]] std::expected<void, CommandError> edit_section(CommandContext& ctx, const ids::Uuid& draft_id,
                                                             const ids::Uuid& section_id, const std::string& title,
                                                             const std::string& brief, const LogLine& log = {});

// Stamped with the context's clock; a draft that does not exist is left as it is.
[[nodiscard]] std::expected<void, CommandError> delete_draft(CommandContext& ctx, const ids::Uuid& draft_id,
                                                             const LogLine& log = {});

// Only a section's started, drafted or failed event is recorded, and only while the draft
// and the section exist: a run that outlives its draft (or its matter) writes nothing.
[[nodiscard]] std::expected<void, CommandError> record_section_progress(CommandContext& ctx, const ids::Uuid& draft_id,
                                                                        const domain::drafting::DraftEvent& event,
                                                                        const LogLine& log = {});
// Several steps in one append, each decided as if recorded after the ones before it; one refused
// step writes none of them.
[[nodiscard]] std::expected<void, CommandError> record_section_progress(
    CommandContext& ctx, const ids::Uuid& draft_id, std::span<const domain::drafting::DraftEvent> events,
    const LogLine& log = {});

}  // namespace actors::command
