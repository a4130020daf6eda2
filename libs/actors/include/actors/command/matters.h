// Matter changes of the command actor: create (with its matter number), trust a folder, edit,
// close, reopen, and delete with its cascade over the matter's documents, drafts, tables and
// chat thread. Callers: the command actor's thread only, one change at a time; the numbering
// scan and the creation that uses it rely on that.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/error.h"
#include "actors/command/aggregates.h"
#include "actors/command/context.h"
#include "domain/matters/matter.h"
#include "domain/matters/matter_details.h"
#include "ids/uuid.h"
#include "infra/repository/rows.h"

namespace actors::command {

// "MAT-{year}-{seq:03}".
[[nodiscard]] std::string format_matter_number(int year, std::uint32_t sequence);

// The number after the largest "MAT-{year}-n" among the read model's matters (n an unsigned
// 32-bit decimal, an optional leading "+"), or "MAT-{year}-001". Other years and non-numeric
// tails do not count. Fails when the largest n is u32::MAX, rather than wrapping to a used
// number.
[[nodiscard]] std::expected<std::string, CommandError> next_matter_number(sqldb::Pool& read_pool, int year);

// Projects each stale matter's whole stream again, in one transaction per matter; a matter
// repaired leaves the list. True when none is left.
bool repair_stale_matters(CommandContext& ctx);

// The shared matter routine: load, decide, append, project the decided events.
[[nodiscard]] std::expected<void, CommandError> dispatch_matter_command(CommandContext& ctx, const ids::Uuid& matter_id,
                                                                        const domain::matters::MatterCommand& command,
                                                                        const LogLine& log);

// The new matter's id.
[[nodiscard]] std::expected<ids::Uuid, CommandError> create_matter(CommandContext& ctx,
                                                                   const domain::matters::NewMatter& matter,
                                                                   const LogLine& log);
[[nodiscard]] std::expected<void, CommandError> trust_matter_directory(CommandContext& ctx, const ids::Uuid& matter_id,
                                                                       const std::string& path, const LogLine& log);
[[nodiscard]] std::expected<void, CommandError> edit_matter(CommandContext& ctx, const ids::Uuid& matter_id,
                                                            const domain::matters::MatterDetails& details,
                                                            const LogLine& log);
[[nodiscard]] std::expected<void, CommandError> close_matter(CommandContext& ctx, const ids::Uuid& matter_id,
                                                             const LogLine& log);
[[nodiscard]] std::expected<void, CommandError> reopen_matter(CommandContext& ctx, const ids::Uuid& matter_id,
                                                              const LogLine& log);

// Detaches the documents, deletes the drafts and tables, closes the chat thread, then deletes
// the matter. Stops at the first failing step; the steps done stay done.
[[nodiscard]] std::expected<void, CommandError> delete_matter(CommandContext& ctx, const ids::Uuid& matter_id,
                                                              const LogLine& log);

}  // namespace actors::command
