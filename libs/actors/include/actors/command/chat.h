// Chat turns and the chat scope: streams without an aggregate, so the command actor appends
// the event it is given under the version the stream listing shows. Also the chat routine
// that matter deletion and the orphan sweep use to close a thread.
// Callers: the command actor's thread only (appends must stay serialised).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/error.h"
#include "actors/command/aggregates.h"
#include "actors/command/context.h"
#include "domain/chat/chat_events.h"
#include "ids/uuid.h"
#include "zoret-sql/event_store.h"

namespace actors::command {

// "chat-" + the matter id.
[[nodiscard]] std::string chat_stream_name(const ids::Uuid& matter_id);

// The precondition of the next append to a stream that has no aggregate, from the stream
// listing: `NoStream` when unlisted, else `Exact` last + 1. A last version of u32::MAX fails
// with "{kind} stream {stream_id} has overflowed u32::MAX".
[[nodiscard]] std::expected<zoret::ExpectedVersion, CommandError> listed_expected_version(
    const zoret::sql::SqlEventStore& store, std::string_view stream_id, std::string_view kind);

// Appends one event to the matter's chat stream and projects it with its version as the
// message's sequence number; a projection failure is logged only.
[[nodiscard]] std::expected<void, CommandError> append_chat_event(CommandContext& ctx, const ids::Uuid& matter_id,
                                                                  domain::chat::ChatEvent event, const LogLine& log);

// The turn of `AppendChatTurn`: refused with the matter's not-found message once the matter is
// deleted (its thread went with it, and a turn would open it again until the next launch's
// sweep), else `append_chat_event`. A matter that never existed is not looked for here.
[[nodiscard]] std::expected<void, CommandError> append_chat_turn(CommandContext& ctx, const ids::Uuid& matter_id,
                                                                 domain::chat::ChatEvent event, const LogLine& log);

// Appends one `ScopeChanged` to "scope-" + the matter id; the read model is not touched.
[[nodiscard]] std::expected<void, CommandError> set_chat_scope(CommandContext& ctx, const ids::Uuid& matter_id,
                                                               std::vector<ids::Uuid> document_ids);

}  // namespace actors::command
