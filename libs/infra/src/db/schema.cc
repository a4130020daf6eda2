/*
 * Creates, checks and empties the read model's tables. Tables that belong together form a group
 * holding its own create, probe, drop and clear statements, and the public functions mostly pair
 * one group with run_each, ensure or clear. Ensuring a group creates what is missing, probes the
 * columns, and on a failed probe drops and recreates the whole group. The rebuilt tables are
 * empty, and nothing here fills them again.
 */
#include "infra/db/schema.h"

#include <initializer_list>
#include <string_view>

#include "result/try.h"

namespace infra::db {

sqldb::PoolOptions read_model_pool_options(sqldb::PoolOptions options) {
    // The other options pass through as given. With Normal, SQLite syncs less often than with
    // Full: in WAL mode a power loss may undo the latest commits but does not corrupt the
    // database.
    options.sqlite_synchronous = sqldb::SqliteSynchronous::Normal;
    return options;
}

namespace {

using Result = std::expected<void, sqldb::Error>;
using Statements = std::initializer_list<std::string_view>;

// IF NOT EXISTS leaves an existing table alone whatever its columns are. A column added to one of
// these statements should therefore also be named in its group's probe, or tables created earlier
// keep their old layout unnoticed.
constexpr std::string_view create_matters =
    "CREATE TABLE IF NOT EXISTS matters ( id TEXT PRIMARY KEY, matter_number TEXT NOT NULL, "
    "title TEXT NOT NULL, client TEXT NOT NULL, governing_law TEXT NOT NULL, "
    "jurisdictions TEXT NOT NULL, status TEXT NOT NULL, opened_on TEXT NOT NULL, "
    "last_activity TEXT NOT NULL, trusted_root TEXT )";
constexpr std::string_view create_chat_messages =
    "CREATE TABLE IF NOT EXISTS chat_messages ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, "
    "role TEXT NOT NULL, content TEXT NOT NULL, status TEXT NOT NULL, provider TEXT, model TEXT, "
    "error TEXT, citations TEXT NOT NULL, created_at TEXT NOT NULL, seq INTEGER NOT NULL, notice TEXT )";
// SQLite stores a row's columns in declared order, so with extraction_json last, the shorter
// columns can be read without passing through a long text.
constexpr std::string_view create_documents =
    "CREATE TABLE IF NOT EXISTS documents ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, "
    "title TEXT NOT NULL, kind TEXT NOT NULL, source_path TEXT NOT NULL, "
    "size_bytes INTEGER NOT NULL, attached_at TEXT NOT NULL, extraction_digest TEXT, extraction_listed TEXT, "
    "extraction_json TEXT )";
// Rows inserted without columns_json or origin_json get valid JSON from the defaults: an empty
// list and an object whose kind is authored.
constexpr std::string_view create_workflows =
    "CREATE TABLE IF NOT EXISTS workflows ( id TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "body TEXT NOT NULL, columns_json TEXT NOT NULL DEFAULT '[]', "
    "origin_json TEXT NOT NULL DEFAULT '{\"kind\":\"authored\"}', created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL )";
constexpr std::string_view create_tabular_tables_table =
    "CREATE TABLE IF NOT EXISTS tabular_tables ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, "
    "name TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL )";
constexpr std::string_view create_tabular_columns =
    "CREATE TABLE IF NOT EXISTS tabular_columns ( table_id TEXT NOT NULL, "
    "column_id TEXT NOT NULL, name TEXT NOT NULL, prompt TEXT NOT NULL, format TEXT NOT NULL, "
    "position INTEGER NOT NULL, PRIMARY KEY (table_id, column_id) )";
// Table, document and column together are the key, so a cell has at most one row and writing it
// again takes an update or an upsert.
constexpr std::string_view create_tabular_cells =
    "CREATE TABLE IF NOT EXISTS tabular_cells ( table_id TEXT NOT NULL, "
    "row_document_id TEXT NOT NULL, column_id TEXT NOT NULL, state TEXT NOT NULL, value TEXT, "
    "citation_json TEXT, error TEXT, PRIMARY KEY (table_id, row_document_id, column_id) )";
constexpr std::string_view create_tabular_rows =
    "CREATE TABLE IF NOT EXISTS tabular_rows ( table_id TEXT NOT NULL, "
    "row_document_id TEXT NOT NULL, first_seen TEXT NOT NULL, "
    "PRIMARY KEY (table_id, row_document_id) )";
constexpr std::string_view create_drafts =
    "CREATE TABLE IF NOT EXISTS drafts ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, "
    "title TEXT NOT NULL, brief TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, document_ids TEXT )";
constexpr std::string_view create_draft_sections =
    "CREATE TABLE IF NOT EXISTS draft_sections ( draft_id TEXT NOT NULL, "
    "section_id TEXT NOT NULL, title TEXT NOT NULL, brief TEXT NOT NULL, "
    "position INTEGER NOT NULL, PRIMARY KEY (draft_id, section_id) )";
constexpr std::string_view create_draft_section_content =
    "CREATE TABLE IF NOT EXISTS draft_section_content ( draft_id TEXT NOT NULL, "
    "section_id TEXT NOT NULL, state TEXT NOT NULL, text TEXT, error TEXT, "
    "edited INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (draft_id, section_id) )";

// An initializer_list does not own its elements. The arrays live as long as the Group only because
// the constants below are brace-initialised directly; assigning a temporary list to a member later
// would leave it dangling.
struct Group {
    Statements create;
    Statements probes;
    Statements drops;
    Statements clears;
};

const Group matters_group{
    {create_matters},
    {"SELECT trusted_root FROM matters LIMIT 1"},
    {"DROP TABLE IF EXISTS matters"},
    {"DELETE FROM matters"},
};
const Group chat_messages_group{
    {create_chat_messages},
    {"SELECT seq, notice FROM chat_messages LIMIT 1"},
    {"DROP TABLE IF EXISTS chat_messages"},
    {"DELETE FROM chat_messages"},
};
const Group documents_group{
    {create_documents},
    {"SELECT extraction_digest, extraction_listed, extraction_json FROM documents LIMIT 1"},
    {"DROP TABLE IF EXISTS documents"},
    {"DELETE FROM documents"},
};
const Group workflows_group{
    {create_workflows},
    {"SELECT updated_at, columns_json, origin_json FROM workflows LIMIT 1"},
    {"DROP TABLE IF EXISTS workflows"},
    {"DELETE FROM workflows"},
};
// Each of the four tables has its own probe, and one failure rebuilds them all. The clears empty
// tabular_tables last, although no foreign key is declared that would enforce this order.
const Group tabular_group{
    {create_tabular_tables_table, create_tabular_columns, create_tabular_cells, create_tabular_rows},
    {"SELECT updated_at FROM tabular_tables LIMIT 1", "SELECT position FROM tabular_columns LIMIT 1",
     "SELECT state, value, citation_json, error FROM tabular_cells LIMIT 1",
     "SELECT first_seen FROM tabular_rows LIMIT 1"},
    {"DROP TABLE IF EXISTS tabular_tables", "DROP TABLE IF EXISTS tabular_columns",
     "DROP TABLE IF EXISTS tabular_cells", "DROP TABLE IF EXISTS tabular_rows"},
    {"DELETE FROM tabular_cells", "DELETE FROM tabular_rows", "DELETE FROM tabular_columns",
     "DELETE FROM tabular_tables"},
};
const Group drafts_group{
    {create_drafts, create_draft_sections, create_draft_section_content},
    {"SELECT updated_at, brief, document_ids FROM drafts LIMIT 1", "SELECT position FROM draft_sections LIMIT 1",
     "SELECT state, text, error, edited FROM draft_section_content LIMIT 1"},
    {"DROP TABLE IF EXISTS drafts", "DROP TABLE IF EXISTS draft_sections",
     "DROP TABLE IF EXISTS draft_section_content"},
    {"DELETE FROM draft_section_content", "DELETE FROM draft_sections", "DELETE FROM drafts"},
};

// Stops at the first failure and opens no transaction, so statements that already ran stay in
// effect. The create and drop statements tolerate being repeated, which lets a later call pick up
// from there.
Result run_each(sqldb::Pool& pool, Statements statements) {
    for (auto sql : statements) {
        QLMR_TRY_VOID(pool.execute(sql, {}));
    }
    return {};
}

Result ensure(sqldb::Pool& pool, const Group& group) {
    // Creating first means a probe does not fail merely because its table was absent. A
    // chat_messages table lacking notice passes this step untouched, fails its probe, and is then
    // dropped and created anew without its rows.
    if (auto r = run_each(pool, group.create); !r) return r;
    bool drifted = false;
    for (auto probe : group.probes) {
        // Any failure counts as drift: an older layout answers "no such column".
        if (!pool.query(probe, {})) {
            drifted = true;
            break;
        }
    }
    if (!drifted) return {};
    // Drops the whole group, including tables whose probes passed or were not reached.
    if (auto r = run_each(pool, group.drops); !r) return r;
    return run_each(pool, group.create);
}

// The group's deletes take effect together or not at all, and the tables themselves remain.
Result clear(sqldb::Pool& pool, const Group& group) {
    QLMR_TRY(tx, pool.begin());
    for (auto sql : group.clears) {
        // Leaving without commit rolls the transaction back.
        QLMR_TRY_VOID(tx.execute(sql, {}));
    }
    // A failed commit is reported to the caller like a failed delete.
    return tx.commit();
}

// This list serves clear_read_model only; a new group must also be added to the list in
// ensure_read_model_schema.
constexpr const Group* all_groups[] = {&matters_group,   &chat_messages_group, &documents_group,
                                       &workflows_group, &tabular_group,       &drafts_group};

}  // namespace

// These creators neither probe nor rebuild, so a table with an older layout stays as it is.
Result create_matters_table(sqldb::Pool& pool) { return run_each(pool, matters_group.create); }
Result create_chat_messages_table(sqldb::Pool& pool) { return run_each(pool, chat_messages_group.create); }
Result create_documents_table(sqldb::Pool& pool) { return run_each(pool, documents_group.create); }
Result create_workflows_table(sqldb::Pool& pool) { return run_each(pool, workflows_group.create); }
Result create_tabular_tables(sqldb::Pool& pool) { return run_each(pool, tabular_group.create); }
Result create_draft_tables(sqldb::Pool& pool) { return run_each(pool, drafts_group.create); }

// Unlike the creators above, these can discard a group's rows when its layout has drifted.
Result ensure_matters_schema(sqldb::Pool& pool) { return ensure(pool, matters_group); }
Result ensure_chat_messages_schema(sqldb::Pool& pool) { return ensure(pool, chat_messages_group); }
Result ensure_documents_schema(sqldb::Pool& pool) { return ensure(pool, documents_group); }
Result ensure_workflows_schema(sqldb::Pool& pool) { return ensure(pool, workflows_group); }
Result ensure_tabular_schema(sqldb::Pool& pool) { return ensure(pool, tabular_group); }
Result ensure_draft_schema(sqldb::Pool& pool) { return ensure(pool, drafts_group); }

// Each of these opens and commits a transaction of its own; clear_read_model is the one to use
// inside a transaction that is already open.
Result clear_matters(sqldb::Pool& pool) { return clear(pool, matters_group); }
Result clear_chat_messages(sqldb::Pool& pool) { return clear(pool, chat_messages_group); }
Result clear_documents(sqldb::Pool& pool) { return clear(pool, documents_group); }
Result clear_workflows(sqldb::Pool& pool) { return clear(pool, workflows_group); }
Result clear_tabular_tables(sqldb::Pool& pool) { return clear(pool, tabular_group); }
Result clear_draft_tables(sqldb::Pool& pool) { return clear(pool, drafts_group); }

// Works in the caller's transaction and does not commit, so the emptying can take effect together
// with whatever else is written there. After an error the caller must not commit, because the
// deletes of earlier groups are already pending.
Result clear_read_model(sqldb::Transaction& tx) {
    for (const Group* group : all_groups) {
        for (auto sql : group->clears) {
            QLMR_TRY_VOID(tx.execute(sql, {}));
        }
    }
    return {};
}

// Groups are handled one by one without a common transaction: a failure leaves the earlier ones
// ready and the later ones untouched.
Result ensure_read_model_schema(sqldb::Pool& pool) {
    for (auto* ensure_group : {ensure_matters_schema, ensure_chat_messages_schema, ensure_documents_schema,
                               ensure_workflows_schema, ensure_tabular_schema, ensure_draft_schema}) {
        if (auto r = ensure_group(pool); !r) return r;
    }
    return {};
}

}  // namespace infra::db
