// The read model's layout: the eleven tables in six groups, and per group the three schema
// operations create, ensure (create, drift probes, drop and re-create the whole group when a
// probe fails) and clear (every row deleted in one transaction).
//
// Callers: the backend start-up (ensure_read_model_schema before the actors start), the
// rebuild (ensure per group, then clear_read_model in its first transaction) and tests that need
// the tables.
// Thread-safety: no state of its own; each statement takes a pooled connection. Nothing else
// may write the read model while these run.
#pragma once

#include <expected>

#include "sqldb/error.h"
#include "sqldb/pool.h"

namespace infra::db {

// The read model's connection settings on top of `options`. Its rows are derived from the
// event log and written again at every launch, so a commit waits for no sync of the disk:
// WAL keeps the file whole, and a crash loses at most the last commits, which the next
// rebuild restores. A change then costs one sync, the event log's.
[[nodiscard]] sqldb::PoolOptions read_model_pool_options(sqldb::PoolOptions options);

// create: "CREATE TABLE IF NOT EXISTS" for each table of the group, in creation order.
[[nodiscard]] std::expected<void, sqldb::Error> create_matters_table(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> create_chat_messages_table(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> create_documents_table(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> create_workflows_table(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> create_tabular_tables(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> create_draft_tables(sqldb::Pool& pool);

// ensure: create, then the drift probes; a failed probe drops the group and creates it anew.
[[nodiscard]] std::expected<void, sqldb::Error> ensure_matters_schema(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> ensure_chat_messages_schema(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> ensure_documents_schema(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> ensure_workflows_schema(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> ensure_tabular_schema(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> ensure_draft_schema(sqldb::Pool& pool);

// clear: every row of the group deleted in one transaction.
[[nodiscard]] std::expected<void, sqldb::Error> clear_matters(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> clear_chat_messages(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> clear_documents(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> clear_workflows(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> clear_tabular_tables(sqldb::Pool& pool);
[[nodiscard]] std::expected<void, sqldb::Error> clear_draft_tables(sqldb::Pool& pool);

// Every group cleared inside the caller's transaction, in group order; on a failure the
// caller rolls it back.
[[nodiscard]] std::expected<void, sqldb::Error> clear_read_model(sqldb::Transaction& tx);

// The six ensure operations in group order (matters, chat messages, documents, workflows,
// tabular, drafts); the first error ends it. What the start-up runs.
[[nodiscard]] std::expected<void, sqldb::Error> ensure_read_model_schema(sqldb::Pool& pool);

}  // namespace infra::db
