// The matter commands: two queries over the read model and five changes sent to the command
// actor, which alone decides what a matter may become.
#pragma once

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

}  // namespace qlmr::commands
