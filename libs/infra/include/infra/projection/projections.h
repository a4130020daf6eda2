// The writers that turn one stored event into rows of the read model, one per aggregate kind,
// plus `insert_tabular_row`, which the table writer uses. Apart from the schema's clear
// operations they are the only code that writes read-model rows.
//
// Callers: the command actor, right after each successful append, and the rebuild, for every
// replayed event in version order. Each call projects exactly one event; the caller waits for
// it before passing the next. A failure is the first database or encoding error; statements
// run before it outside a transaction stay applied.
// Thread-safety: no state of their own; on a pool each statement takes a pooled connection.
// The callers must not run two writers at once (there is one writer of the read model at a
// time).
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "datetime/instant.h"
#include "domain/chat/chat_events.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "domain/tabular/table_events.h"
#include "domain/workflows/workflow_events.h"
#include "ids/uuid.h"
#include "sqldb/pool.h"
#include "zoret/error.h"

namespace infra::projection {

using ProjectionResult = std::expected<void, zoret::Error>;

// Where a writer's statements go: the pool, each statement (or each all-or-nothing group) on a
// connection of its own and committed at once; or one open transaction, which the caller
// commits, so that many events cost one commit (the rebuild, a stream's repair).
class Target {
public:
    Target(sqldb::Pool& pool) : pool_(&pool) {}   // NOLINT(google-explicit-constructor)
    Target(sqldb::Transaction& tx) : tx_(&tx) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] std::expected<std::uint64_t, sqldb::Error> execute(std::string_view sql,
                                                                     std::initializer_list<sqldb::Arg> args);
    [[nodiscard]] std::expected<std::vector<sqldb::Row>, sqldb::Error> query(std::string_view sql,
                                                                             std::initializer_list<sqldb::Arg> args);

    struct Statement {
        std::string_view sql;
        std::initializer_list<sqldb::Arg> args;
    };
    // All or nothing: a transaction of its own on the pool, a savepoint inside a transaction.
    [[nodiscard]] std::expected<void, sqldb::Error> all_or_nothing(std::initializer_list<Statement> statements);

private:
    sqldb::Pool* pool_ = nullptr;
    sqldb::Transaction* tx_ = nullptr;
};

// The fixed message of a document size that a signed 64-bit column cannot hold.
inline constexpr std::string_view size_out_of_range_message =
    "the document size is too large to be stored in the read model";

// `matter_id`: the id that follows "matter-" in the stream id.
[[nodiscard]] ProjectionResult apply_matter_event(Target target, const domain::matters::MatterEvent& event,
                                                  const ids::Uuid& matter_id);

// `matter_id`: the id that follows "chat-"; `seq`: the stored event's version.
[[nodiscard]] ProjectionResult apply_chat_event(Target target, const domain::chat::ChatEvent& event,
                                                const ids::Uuid& matter_id, std::uint32_t seq);

// Every document event carries its own document id. A transcribed page of a row that is no scan
// (a Word file, a PDF with text) is skipped: the aggregate takes none, and the text stays.
[[nodiscard]] ProjectionResult apply_document_event(Target target, const domain::documents::DocumentEvent& event);

// `at`: the stored event's append time, since these events carry no time of their own.
[[nodiscard]] ProjectionResult apply_workflow_event(Target target, const domain::workflows::WorkflowEvent& event,
                                                    const ids::Uuid& workflow_id, datetime::Instant at);

// Cell events of a table that has no row are skipped: a run finishing after its table (or its
// matter) was deleted must not bring rows back.
[[nodiscard]] ProjectionResult apply_table_event(Target target, const domain::tabular::TableEvent& event,
                                                 const ids::Uuid& table_id, datetime::Instant at);

// Section run and text events of a draft that has no row are skipped, for the same reason.
[[nodiscard]] ProjectionResult apply_draft_event(Target target, const domain::drafting::DraftEvent& event,
                                                 const ids::Uuid& draft_id, datetime::Instant at);

// The table's row for a document, first seen at `at`; an existing row keeps its time.
[[nodiscard]] ProjectionResult insert_tabular_row(Target target, const ids::Uuid& table_id,
                                                  const ids::Uuid& row_document_id, datetime::Instant at);

}  // namespace infra::projection
