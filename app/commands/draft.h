// The draft commands: the two queries over the read model (a matter's drafts, one draft's
// view) and the eight changes, each one message to the command actor, whose draft aggregate
// alone decides what a draft may become; its refusal is the answer's text, unchanged.
#pragma once

#include <string>
#include <vector>

#include "commands/context.h"
#include "ids/uuid.h"

namespace qlmr::commands {

inline constexpr std::string_view draft_not_found_message = "draft not found";

// Most recently updated first; a draft deleted between the two reads is left out.
[[nodiscard]] Answer list_drafts(const AppState& state, const ids::Uuid& matter_id);
// The view names the chosen documents a run cannot send ("documentsLeftOut").
[[nodiscard]] Answer get_draft_view(const AppState& state, const ids::Uuid& draft_id);

[[nodiscard]] Answer create_draft(const AppState& state, const ids::Uuid& matter_id, std::string title);
[[nodiscard]] Answer set_draft_brief(const AppState& state, const ids::Uuid& draft_id, std::string brief);
// The documents the draft's runs draw on, replacing the earlier choice; each must be attached
// to the draft's matter. An id sent twice is kept once; more ids than the matter has documents
// are refused.
[[nodiscard]] Answer set_draft_documents(const AppState& state, const ids::Uuid& draft_id,
                                         std::vector<ids::Uuid> document_ids);
[[nodiscard]] Answer add_section(const AppState& state, const ids::Uuid& draft_id, std::string title,
                                 std::string brief);
[[nodiscard]] Answer remove_section(const AppState& state, const ids::Uuid& draft_id, const ids::Uuid& section_id);
[[nodiscard]] Answer edit_section(const AppState& state, const ids::Uuid& draft_id, const ids::Uuid& section_id,
                                  std::string title, std::string brief);
[[nodiscard]] Answer edit_section_text(const AppState& state, const ids::Uuid& draft_id, const ids::Uuid& section_id,
                                       std::string text);
// A draft that does not exist is accepted and nothing changes.
[[nodiscard]] Answer delete_draft(const AppState& state, const ids::Uuid& draft_id);

}  // namespace qlmr::commands
