// The rebuild of the read model from the event log: every table group brought to the current
// layout and cleared, then the matter, chat, document, workflow, table and draft streams
// replayed through the projections in version order.
//
// Callers: the projection actor, once at launch, before the command actor takes any change.
// Streams are read one at a time and the writes committed a few thousand events at a time,
// the clearing of the old rows with the first of them; there is no transaction around the
// whole: a rebuild that stops keeps what it applied before the failure, and the next one
// starts again from nothing. SQLite copies the committed pages into the database file once,
// at the end, rather than after each commit.
// Thread-safety: no state of its own; nothing else may write the read model while it runs.
// The log is read and decoded a few streams ahead on a thread of its own, which ends before
// the call returns; the writes stay on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"
#include "zoret/error.h"

namespace infra::projection {

// An event the rebuild leaves out rather than let it change what the read model holds, and why.
struct SkippedEvent {
    std::string stream_id;
    std::uint32_t version = 0;
    std::string_view reason;
};

inline constexpr std::string_view not_a_scan_page_reason =
    "a transcribed page of a document that is not a scan; its text is kept";

// Told of each event left out, on the thread that reads the log; may be empty.
using SkippedEventLog = std::function<void(const SkippedEvent&)>;

// The number of events applied (those left out not counted), or the first error. An error of
// one event's decoding or projection names the stream id and the version.
[[nodiscard]] std::expected<std::uint64_t, zoret::Error> rebuild_read_model(const zoret::sql::SqlEventStore& store,
                                                                            sqldb::Pool& pool,
                                                                            const SkippedEventLog& skipped = {});

// What the projection actor replies: the count, or the error's display text alone.
[[nodiscard]] std::expected<std::uint64_t, std::string> rebuild_and_reply(const zoret::sql::SqlEventStore& store,
                                                                          sqldb::Pool& pool,
                                                                          const SkippedEventLog& skipped = {});

}  // namespace infra::projection
