// The matter commands: two queries over the read model and five changes sent to the command
// actor, which alone decides what a matter may become.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/context.h"
#include "domain/matters/matter_details.h"
#include "ids/uuid.h"

namespace qlmr::commands {

[[nodiscard]] Answer list_matters(const AppState& state);
[[nodiscard]] Answer get_matter(const AppState& state, const ids::Uuid& matter_id);
[[nodiscard]] Answer create_matter(const AppState& state, domain::matters::NewMatter matter);
[[nodiscard]] Answer edit_matter(const AppState& state, const ids::Uuid& matter_id,
                                 domain::matters::MatterDetails details);
[[nodiscard]] Answer close_matter(const AppState& state, const ids::Uuid& matter_id);
[[nodiscard]] Answer reopen_matter(const AppState& state, const ids::Uuid& matter_id);
[[nodiscard]] Answer delete_matter(const AppState& state, const ids::Uuid& matter_id);

inline constexpr std::string_view no_such_matter_text = "there is no such matter";

// Nothing when the matter exists (a deleted one does not); else `no_such_matter_text`, or the
// read model's message when it cannot be read. For changes the matter's own aggregate does not
// judge: a chat turn, a chat scope, a new table.
[[nodiscard]] std::expected<void, std::string> require_existing_matter(const AppState& state,
                                                                       const ids::Uuid& matter_id);

}  // namespace qlmr::commands
