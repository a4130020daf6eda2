/*
 * Pins down the SQLite layout of the read model and the way its ensure and clear calls treat rows
 * already stored. Each test opens its own TempReadModel, brings tables up through an ensure call
 * or by hand, and reads the result back with plain SQL, each row coming back as one string with
 * its fields joined by a bar. Tables belong to groups that are dropped, recreated and cleared
 * together: an outdated table costs its whole group its rows, while other groups keep theirs. The
 * shared filler puts one row in each table, so a later count of 1 or 0 tells whether a table was
 * kept or emptied.
 */
#include "infra/db/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/read_model.h"

namespace infra::db {
namespace {

using testing::TempReadModel;

TEST(ReadModelSchema, CreatesTheElevenTablesWithTheirExactColumns) {
    TempReadModel db;
    ASSERT_TRUE(ensure_read_model_schema(db.pool()));

    // name|type|notnull|default|pk, as PRAGMA table_info reports them.
    struct Case {
        const char* table;
        std::vector<std::string> columns;
    };
    // The last field is the column's place in the primary key, counted from 1, with 0 for a column
    // outside it. So "column_id|TEXT|1|NULL|3" in tabular_cells is a NOT NULL text column, without
    // default, that comes third in the key. A lone TEXT id shows notnull 0 because SQLite does not
    // make a TEXT PRIMARY KEY imply NOT NULL. Defaults appear as SQL source text, which is why
    // '[]' keeps its single quotes.
    const Case cases[] = {
        {"matters",
         {"id|TEXT|0|NULL|1", "matter_number|TEXT|1|NULL|0", "title|TEXT|1|NULL|0", "client|TEXT|1|NULL|0",
          "governing_law|TEXT|1|NULL|0", "jurisdictions|TEXT|1|NULL|0", "status|TEXT|1|NULL|0",
          "opened_on|TEXT|1|NULL|0", "last_activity|TEXT|1|NULL|0", "trusted_root|TEXT|0|NULL|0"}},
        {"chat_messages",
         {"id|TEXT|0|NULL|1", "matter_id|TEXT|1|NULL|0", "role|TEXT|1|NULL|0", "content|TEXT|1|NULL|0",
          "status|TEXT|1|NULL|0", "provider|TEXT|0|NULL|0", "model|TEXT|0|NULL|0", "error|TEXT|0|NULL|0",
          "citations|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0", "seq|INTEGER|1|NULL|0", "notice|TEXT|0|NULL|0"}},
        {"documents",
         {"id|TEXT|0|NULL|1", "matter_id|TEXT|1|NULL|0", "title|TEXT|1|NULL|0", "kind|TEXT|1|NULL|0",
          "source_path|TEXT|1|NULL|0", "size_bytes|INTEGER|1|NULL|0", "attached_at|TEXT|1|NULL|0",
          "extraction_digest|TEXT|0|NULL|0", "extraction_listed|TEXT|0|NULL|0", "extraction_json|TEXT|0|NULL|0"}},
        {"workflows",
         {"id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "body|TEXT|1|NULL|0", "columns_json|TEXT|1|'[]'|0",
          "origin_json|TEXT|1|'{\"kind\":\"authored\"}'|0", "created_at|TEXT|1|NULL|0", "updated_at|TEXT|1|NULL|0"}},
        {"tabular_tables",
         {"id|TEXT|0|NULL|1", "matter_id|TEXT|1|NULL|0", "name|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0",
          "updated_at|TEXT|1|NULL|0"}},
        {"tabular_columns",
         {"table_id|TEXT|1|NULL|1", "column_id|TEXT|1|NULL|2", "name|TEXT|1|NULL|0", "prompt|TEXT|1|NULL|0",
          "format|TEXT|1|NULL|0", "position|INTEGER|1|NULL|0"}},
        {"tabular_cells",
         {"table_id|TEXT|1|NULL|1", "row_document_id|TEXT|1|NULL|2", "column_id|TEXT|1|NULL|3", "state|TEXT|1|NULL|0",
          "value|TEXT|0|NULL|0", "citation_json|TEXT|0|NULL|0", "error|TEXT|0|NULL|0"}},
        {"tabular_rows", {"table_id|TEXT|1|NULL|1", "row_document_id|TEXT|1|NULL|2", "first_seen|TEXT|1|NULL|0"}},
        {"drafts",
         {"id|TEXT|0|NULL|1", "matter_id|TEXT|1|NULL|0", "title|TEXT|1|NULL|0", "brief|TEXT|0|NULL|0",
          "created_at|TEXT|1|NULL|0", "updated_at|TEXT|1|NULL|0", "document_ids|TEXT|0|NULL|0"}},
        {"draft_sections",
         {"draft_id|TEXT|1|NULL|1", "section_id|TEXT|1|NULL|2", "title|TEXT|1|NULL|0", "brief|TEXT|1|NULL|0",
          "position|INTEGER|1|NULL|0"}},
        {"draft_section_content",
         {"draft_id|TEXT|1|NULL|1", "section_id|TEXT|1|NULL|2", "state|TEXT|1|NULL|0", "text|TEXT|0|NULL|0",
          "error|TEXT|0|NULL|0", "edited|INTEGER|1|0|0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db.rows(fmt::format("SELECT name, type, \"notnull\", COALESCE(dflt_value, 'NULL'), pk "
                                      "FROM pragma_table_info('{}') ORDER BY cid",
                                      c.table)),
                  c.columns)
            << c.table;
    }

    // Nothing else: no view, trigger or index beyond the primary keys' own.
    EXPECT_EQ(db.rows("SELECT type, name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"table|chat_messages", "table|documents", "table|draft_section_content",
                                        "table|draft_sections", "table|drafts", "table|matters", "table|tabular_cells",
                                        "table|tabular_columns", "table|tabular_rows", "table|tabular_tables",
                                        "table|workflows"}));
    // SQLite builds an sqlite_autoindex_ index by itself for each TEXT or composite primary key
    // here, so those names are excluded. Any other index would make the result non-empty.
    EXPECT_TRUE(db.rows("SELECT name FROM sqlite_master WHERE type IN ('view', 'trigger') OR "
                        "(type = 'index' AND name NOT LIKE 'sqlite_autoindex_%')")
                    .empty());
}

// Calls the workflows ensure alone, so the group has to come up without the other tables being
// present.
TEST(ReadModelSchema, WorkflowRowsTakeTheColumnDefaults) {
    TempReadModel db;
    ASSERT_TRUE(ensure_workflows_schema(db.pool()));
    // Leaves out columns_json and origin_json. Both are NOT NULL, so the insert succeeds only
    // because the schema supplies their defaults.
    db.exec("INSERT INTO workflows (id, name, body, created_at, updated_at) VALUES ('w', 'n', 'b', 't', 't')");
    EXPECT_EQ(db.rows("SELECT columns_json, origin_json FROM workflows"),
              std::vector<std::string>{"[]|{\"kind\":\"authored\"}"});
}

// One row in every table of the current layout.
void fill_every_table(const TempReadModel& db) {
    // Most inserts here name no columns, so the values must match the table's column count and
    // order: a column added to the schema needs a value added here, or SQLite rejects the
    // statement. Values such as '"active"' and '"IN"' hold their double quotes as part of the
    // stored text, which makes them JSON strings.
    db.exec("INSERT INTO matters VALUES ('m', 'n', 't', 'c', '\"IN\"', '[]', '\"active\"', 'o', 'l', NULL)");
    db.exec(
        "INSERT INTO chat_messages VALUES ('c', 'm', '\"user\"', 'x', '\"completed\"', NULL, NULL, NULL, "
        "'[]', 't', 0, NULL)");
    db.exec("INSERT INTO documents VALUES ('d', 'm', 't', '\"pdf\"', 'p', 1, 't', NULL, NULL, NULL)");
    // Names its columns, unlike its neighbours, so the two JSON columns fall back to their
    // defaults.
    db.exec("INSERT INTO workflows (id, name, body, created_at, updated_at) VALUES ('w', 'n', 'b', 't', 't')");
    db.exec("INSERT INTO tabular_tables VALUES ('t', 'm', 'n', 't', 't')");
    db.exec("INSERT INTO tabular_columns VALUES ('t', 'c', 'n', 'p', '\"text\"', 0)");
    db.exec("INSERT INTO tabular_cells VALUES ('t', 'd', 'c', '\"done\"', 'v', NULL, NULL)");
    db.exec("INSERT INTO tabular_rows VALUES ('t', 'd', 'f')");
    db.exec("INSERT INTO drafts VALUES ('r', 'm', 't', NULL, 'c', 'u', NULL)");
    db.exec("INSERT INTO draft_sections VALUES ('r', 's', 't', 'b', 0)");
    // The final 1 fills edited, whose default is 0.
    db.exec("INSERT INTO draft_section_content VALUES ('r', 's', '\"done\"', 'x', NULL, 1)");
}

TEST(ReadModelSchema, FreshTablesPassTheirProbesAndEnsureKeepsRows) {
    TempReadModel db;
    ASSERT_TRUE(ensure_read_model_schema(db.pool()));
    fill_every_table(db);
    // Start-up and then the rebuild ensure each group: the second run must change nothing.
    ASSERT_TRUE(ensure_read_model_schema(db.pool()));
    // An ensure whose probe wrongly rejected a fresh table would recreate that group empty, and
    // the count would be 0 instead of 1.
    for (const char* table : testing::all_tables) EXPECT_EQ(db.count(table), 1U) << table;
}

// Each case swaps one current table for an older layout of it, then ensures the schema again. Two
// things must follow: the old table regains its current columns, and rows vanish from exactly the
// tables of its group.
TEST(ReadModelSchema, ATableOfAnOlderLayoutDropsAndRecreatesItsWholeGroup) {
    struct Case {
        const char* old_table;
        const char* old_create;  // the table as an older program made it, one probed column short
        // The tables expected to end empty, with old_table itself among them. Tables not named
        // here must keep their row, so a table added to a group has to be added to that group's
        // cases too.
        std::vector<const char*> group;
    };
    const Case cases[] = {
        {"matters",
         "CREATE TABLE matters ( id TEXT PRIMARY KEY, matter_number TEXT NOT NULL, title TEXT NOT NULL, "
         "client TEXT NOT NULL, governing_law TEXT NOT NULL, jurisdictions TEXT NOT NULL, status TEXT NOT NULL, "
         "opened_on TEXT NOT NULL, last_activity TEXT NOT NULL )",
         {"matters"}},
        {"chat_messages",
         "CREATE TABLE chat_messages ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, role TEXT NOT NULL, "
         "content TEXT NOT NULL, status TEXT NOT NULL, provider TEXT, model TEXT, error TEXT, "
         "citations TEXT NOT NULL, created_at TEXT NOT NULL )",
         {"chat_messages"}},
        // The layout before an answer could carry a notice.
        {"chat_messages",
         "CREATE TABLE chat_messages ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, role TEXT NOT NULL, "
         "content TEXT NOT NULL, status TEXT NOT NULL, provider TEXT, model TEXT, error TEXT, "
         "citations TEXT NOT NULL, created_at TEXT NOT NULL, seq INTEGER NOT NULL )",
         {"chat_messages"}},
        {"documents",
         "CREATE TABLE documents ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, title TEXT NOT NULL, "
         "kind TEXT NOT NULL, source_path TEXT NOT NULL, size_bytes INTEGER NOT NULL, attached_at TEXT NOT NULL )",
         {"documents"}},
        // The layout before the digest: its texts would be listed as stored without one.
        {"documents",
         "CREATE TABLE documents ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, title TEXT NOT NULL, "
         "kind TEXT NOT NULL, source_path TEXT NOT NULL, size_bytes INTEGER NOT NULL, attached_at TEXT NOT NULL, "
         "extraction_json TEXT )",
         {"documents"}},
        // The layout before the listed form: a launch would decode every text to list it.
        {"documents",
         "CREATE TABLE documents ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, title TEXT NOT NULL, "
         "kind TEXT NOT NULL, source_path TEXT NOT NULL, size_bytes INTEGER NOT NULL, attached_at TEXT NOT NULL, "
         "extraction_digest TEXT, extraction_json TEXT )",
         {"documents"}},
        // Has updated_at and columns_json: the one probe names origin_json too.
        {"workflows",
         "CREATE TABLE workflows ( id TEXT PRIMARY KEY, name TEXT NOT NULL, body TEXT NOT NULL, "
         "columns_json TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, updated_at TEXT NOT NULL )",
         {"workflows"}},
        {"tabular_columns",
         "CREATE TABLE tabular_columns ( table_id TEXT NOT NULL, column_id TEXT NOT NULL, name TEXT NOT NULL, "
         "prompt TEXT NOT NULL, format TEXT NOT NULL, PRIMARY KEY (table_id, column_id) )",
         {"tabular_tables", "tabular_columns", "tabular_cells", "tabular_rows"}},
        {"tabular_cells",
         "CREATE TABLE tabular_cells ( table_id TEXT NOT NULL, row_document_id TEXT NOT NULL, "
         "column_id TEXT NOT NULL, state TEXT NOT NULL, value TEXT, error TEXT, "
         "PRIMARY KEY (table_id, row_document_id, column_id) )",
         {"tabular_tables", "tabular_columns", "tabular_cells", "tabular_rows"}},
        // The last probe of its group: the three current tables before it go too.
        {"tabular_rows",
         "CREATE TABLE tabular_rows ( table_id TEXT NOT NULL, row_document_id TEXT NOT NULL, "
         "PRIMARY KEY (table_id, row_document_id) )",
         {"tabular_tables", "tabular_columns", "tabular_cells", "tabular_rows"}},
        {"drafts",
         "CREATE TABLE drafts ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, title TEXT NOT NULL, "
         "created_at TEXT NOT NULL, updated_at TEXT NOT NULL )",
         {"drafts", "draft_sections", "draft_section_content"}},
        // The layout before a draft's documents were chosen.
        {"drafts",
         "CREATE TABLE drafts ( id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, title TEXT NOT NULL, brief TEXT, "
         "created_at TEXT NOT NULL, updated_at TEXT NOT NULL )",
         {"drafts", "draft_sections", "draft_section_content"}},
        {"draft_section_content",
         "CREATE TABLE draft_section_content ( draft_id TEXT NOT NULL, section_id TEXT NOT NULL, "
         "state TEXT NOT NULL, text TEXT, PRIMARY KEY (draft_id, section_id) )",
         {"drafts", "draft_sections", "draft_section_content"}},
        // The layout before the lawyer's own text was told from a drafted one.
        {"draft_section_content",
         "CREATE TABLE draft_section_content ( draft_id TEXT NOT NULL, section_id TEXT NOT NULL, "
         "state TEXT NOT NULL, text TEXT, error TEXT, PRIMARY KEY (draft_id, section_id) )",
         {"drafts", "draft_sections", "draft_section_content"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old_table);
        // A database per case keeps the tables emptied by one case from affecting the counts of
        // the next.
        TempReadModel db;
        // Every table current and holding a row, then one put back to its older layout.
        ASSERT_TRUE(ensure_read_model_schema(db.pool()));
        fill_every_table(db);
        // Taken before the drop, so the expected layout comes from the schema code itself and
        // needs no second copy here.
        auto fresh_columns = db.columns(c.old_table);
        // Only this table goes. Its group neighbours stay current and still hold their row, so
        // finding them empty later can only come from the ensure call.
        db.exec(fmt::format("DROP TABLE {}", c.old_table));
        db.exec(c.old_create);
        // Guards the case itself: if old_create already matched the current layout, the ensure
        // call would have nothing to replace and the test would prove nothing.
        ASSERT_NE(db.columns(c.old_table), fresh_columns);

        ASSERT_TRUE(ensure_read_model_schema(db.pool()));

        EXPECT_EQ(db.columns(c.old_table), fresh_columns);
        for (const char* table : testing::all_tables) {
            // Compares through string_view because == on two const char pointers would compare
            // addresses, not the names.
            const bool in_group = std::find_if(c.group.begin(), c.group.end(), [&](const char* t) {
                                      return std::string_view(t) == table;
                                  }) != c.group.end();
            // With an old tabular_rows, for example, the four tabular tables must count 0 while
            // matters, drafts and the rest still count 1. The old table was recreated by hand
            // without rows, so for it the column comparison above is the telling check.
            EXPECT_EQ(db.count(table), in_group ? 0U : 1U) << table;
        }
    }
}

TEST(ReadModelSchema, AnExtraColumnNoProbeNamesIsLeftAlone) {
    TempReadModel db;
    // Built by hand before any ensure call: the full current layout plus a note column. Only
    // missing columns make a table outdated, so this one must be accepted as it stands.
    db.exec(
        "CREATE TABLE matters ( id TEXT PRIMARY KEY, matter_number TEXT NOT NULL, title TEXT NOT NULL, "
        "client TEXT NOT NULL, governing_law TEXT NOT NULL, jurisdictions TEXT NOT NULL, status TEXT NOT NULL, "
        "opened_on TEXT NOT NULL, last_activity TEXT NOT NULL, trusted_root TEXT, note TEXT )");
    db.exec("INSERT INTO matters VALUES ('m', 'n', 't', 'c', '\"IN\"', '[]', '\"active\"', 'o', 'l', NULL, 'x')");
    ASSERT_TRUE(ensure_matters_schema(db.pool()));
    // Reading note back proves both that the row survived and that the column did. A dropped and
    // recreated table would have neither.
    EXPECT_EQ(db.rows("SELECT id, note FROM matters"), std::vector<std::string>{"m|x"});
}

TEST(ReadModelSchema, ClearEmptiesEachGroup) {
    TempReadModel db;
    ASSERT_TRUE(ensure_read_model_schema(db.pool()));
    fill_every_table(db);
    // One clear function per group. All have the same signature, which lets a single auto pointer
    // range over them. Together they must cover each table in the list, or the final loop finds a
    // row left behind.
    for (auto* clear : {clear_matters, clear_chat_messages, clear_documents, clear_workflows, clear_tabular_tables,
                        clear_draft_tables}) {
        ASSERT_TRUE(clear(db.pool()));
    }
    for (const char* table : testing::all_tables) EXPECT_EQ(db.count(table), 0U) << table;
}

// Shows that a clear is all or nothing: when one delete fails, the deletes that ran before it must
// be undone. This matters only for groups with several tables, so just the tabular and draft
// groups appear.
TEST(ReadModelSchema, AClearThatFailsPartWayLeavesTheGroupAsItWas) {
    struct Case {
        std::expected<void, sqldb::Error> (*clear)(sqldb::Pool&);
        // If this table were the first one deleted from, the clear would fail before touching any
        // row and the case would pass even without a rollback. Keep that in mind when the delete
        // order changes.
        const char* missing;  // a table whose delete comes after others of the group
        // The rest of the group, each holding one row before the clear.
        std::vector<const char*> kept;
    };
    const Case cases[] = {
        {clear_tabular_tables, "tabular_columns", {"tabular_cells", "tabular_rows", "tabular_tables"}},
        {clear_draft_tables, "drafts", {"draft_section_content", "draft_sections"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        TempReadModel db;
        ASSERT_TRUE(ensure_read_model_schema(db.pool()));
        fill_every_table(db);
        // Makes the clear fail on demand, since a DELETE on a table that does not exist is an
        // error in SQLite.
        db.exec(fmt::format("DROP TABLE {}", c.missing));
        auto cleared = c.clear(db.pool());
        ASSERT_FALSE(cleared);
        // Checks the reason as well, so that an unrelated failure, which might come before any
        // delete, cannot pass for the intended one.
        EXPECT_NE(message(cleared.error()).find("no such table"), std::string::npos) << message(cleared.error());
        for (const char* table : c.kept) EXPECT_EQ(db.count(table), 1U) << table;
    }
}

}  // namespace
}  // namespace infra::db
