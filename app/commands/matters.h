// The matter commands: two queries over the read model and five changes sent to the command
// actor, which alone decides what a matter may become.
#pragma once

#include <expected>
#include <string>
#include <vector>
#include <string_view>

#include "commands/context.h"
#include "domain/matters/matter_details.h"
#include "ids/uuid.h"
#include "infra/repository/rows.h"
#include "lib/live_runs.h"  // closed_matter_text

namespace qlmr::commands {

[[nodiscard]] Answer list_matters(const AppState& state);
[[nodiscard]] Answer get_matter(const AppState& state, const ids::Uuid& matter_id);
[[nodiscard]] Answer create_matter(const AppState& state, domain::matters::NewMatter matter);
[[nodiscard]] Answer edit_matter(const AppState& state, const ids::Uuid& matter_id,
                                 domain::matters::MatterDetails details);
[[nodiscard]] Answer close_matter(const AppState& state, const ids::Uuid& matter_id);
// What closing the matter would stop, as the window's close question says it; null when
// nothing of it is running.
[[nodiscard]] Answer get_close_question(const AppState& state, const ids::Uuid& matter_id);
[[nodiscard]] Answer reopen_matter(const AppState& state, const ids::Uuid& matter_id);
[[nodiscard]] Answer delete_matter(const AppState& state, const ids::Uuid& matter_id);

inline constexpr std::string_view no_such_matter_text = "there is no such matter";

// Nothing when the matter exists (a deleted one does not); else `no_such_matter_text`, or the
// read model's message when it cannot be read. For changes the matter's own aggregate does not
// judge: a chat turn, a chat scope, a new table.
[[nodiscard]] std::expected<void, std::string> require_existing_matter(const AppState& state,
                                                                       const ids::Uuid& matter_id);

// Nothing when every id names a document attached to the matter; else "document {id} is not
// attached to this matter" for the first that does not, or the read model's message. A choice
// naming another matter's document would put that client's text in front of this matter's model.
[[nodiscard]] std::expected<void, std::string> require_attached_documents(const AppState& state,
                                                                          const ids::Uuid& matter_id,
                                                                          const std::vector<ids::Uuid>& document_ids);

// Whether the matter takes paid work: a chat turn, a table or draft run, reading a scan,
// attaching or reading a document. A closed matter takes none until it is reopened; reading
// it, exporting and its own changes stay open. Checked before anything is recorded or sent.
[[nodiscard]] std::expected<void, std::string> require_open(const infra::repository::Matter& matter);
// The same for a matter known by its id; a matter without a row is left to the caller's own
// check of what it works on.
[[nodiscard]] std::expected<void, std::string> require_open_matter(const AppState& state, const ids::Uuid& matter_id);

}  // namespace qlmr::commands
