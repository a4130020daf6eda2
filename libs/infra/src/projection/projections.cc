/*
 * Turns domain events about matters, chats, documents, workflows, tables and drafts into rows of
 * SQL tables that hold their current state. Each apply function picks a branch by the event's type
 * through std::visit, renders ids, times and enum members as text, and runs its SQL through a
 * Target, which sends it to an open transaction or to a pool. Events have to be applied in their
 * recorded order, since later ones update or delete what earlier ones wrote. An update for a row
 * that is gone changes nothing and succeeds, while cell and section content first look for their
 * parent row. Removals that span several tables run as one all-or-nothing group.
 */
#include "infra/projection/projections.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "domain/documents/document.h"
#include "domain/text.h"
#include "infra/chat/document_figures.h"
#include "infra/repository/documents.h"
#include "jsonio/codec.h"
#include "result/try.h"
#include "sqldb/value.h"
#include "zoret-sql/event_store.h"
#include "result/overloaded.h"

namespace infra::projection {
namespace {

using sqldb::Arg;
using sqldb::Null;

// Goes as it stands into origin_json, the column that OriginRecorded fills with
// write_json(e.origin), so this text has to stay in a form that a reader of that column can
// decode.
constexpr std::string_view authored_origin = "{\"kind\":\"authored\"}";

// Callers see one error type, zoret::Error, whether the SQL, the JSON decoding or a range check
// failed.
zoret::Error sql_error(sqldb::Error error) { return zoret::sql::wrap_sql_error(std::move(error)); }

// Each timestamp stored by this code passes through here, so the columns share one text format. A
// change would affect only rows written afterwards and leave mixed formats behind.
std::string instant_text(datetime::Instant at) { return datetime::format_rfc3339(at, datetime::UtcSuffix::Offset); }

// A value-set member as its JSON string, quotation marks included.
template <class E>
std::string member_text(E member) {
    // Since the quotation marks are stored too, an SQL comparison with such a column has to
    // include them, and reading it back takes read_json, as the PageTranscribed branch does for
    // kind.
    return jsonio::write_json(member);
}

// An absent value becomes NULL and a present one becomes text, even when it is empty, so the two
// stay distinct in the row. The Arg is built from a view into the parameter, which the callers
// keep alive until the statement has run.
Arg optional_arg(const std::optional<std::string>& text) {
    if (text) return Arg(std::string_view(*text));
    return Arg(Null{});
}

// The number that Target::execute returns is dropped, so an UPDATE or DELETE that matches no row
// is a success; an event for an item already deleted therefore passes without an error. The args
// are built from views, which is why callers first put each converted string into a named local
// that outlives the call.
ProjectionResult execute(Target& target, std::string_view sql, std::initializer_list<Arg> args) {
    if (auto r = target.execute(sql, args); !r) return std::unexpected(sql_error(std::move(r.error())));
    return {};
}

// For events whose statements must land together. This holds also when the target is already
// inside a larger transaction.
ProjectionResult in_transaction(Target& target, std::initializer_list<Target::Statement> statements) {
    if (auto r = target.all_or_nothing(statements); !r) return std::unexpected(sql_error(std::move(r.error())));
    return {};
}

// Only the presence of a row counts, so the selected column does not matter. A failed query comes
// back as an error and not as false; otherwise the caller would skip its write and report success.
std::expected<bool, zoret::Error> row_exists(Target& target, std::string_view sql, std::string_view id) {
    auto rows = target.query(sql, {id});
    if (!rows) return std::unexpected(sql_error(std::move(rows.error())));
    return !rows->empty();
}

// A column or section keeps a position it already has, so projecting its addition again
// leaves the order alone; a new one goes after the highest (gaps from removals stay).
std::expected<std::int64_t, zoret::Error> position_for(Target& target, std::string_view existing_sql,
                                                       std::string_view next_sql, std::string_view owner_id,
                                                       std::string_view item_id) {
    // The first query takes the owner and the item and must name its column position; the second
    // takes the owner alone and must name its column next_position. With items at 0, 1 and 2,
    // removing the one at 1 and adding a new one gives 2 + 1 = 3, while adding the one at 2 again
    // returns 2.
    auto existing = target.query(existing_sql, {owner_id, item_id});
    if (!existing) return std::unexpected(sql_error(std::move(existing.error())));
    if (!existing->empty()) {
        auto position = existing->front().int64("position");
        if (!position) return std::unexpected(sql_error(std::move(position.error())));
        return *position;
    }
    auto next = target.query(next_sql, {owner_id});
    if (!next) return std::unexpected(sql_error(std::move(next.error())));
    // An aggregate without GROUP BY yields one row even for an owner with no items, and COALESCE
    // then turns the NULL maximum into 0. This branch gives the same 0 for a query that returns no
    // row.
    if (next->empty()) return 0;
    auto position = next->front().int64("next_position");
    if (!position) return std::unexpected(sql_error(std::move(position.error())));
    return *position;
}

// The extraction with its digest and its listed form, so that a listing (the first after a
// launch too) decodes no text. The listed form weighs the document's block, which holds its title.
ProjectionResult write_extraction(Target& target, const ids::Uuid& document_id, const domain::Extraction& extraction) {
    const std::string id = document_id.to_string();
    // The title is needed for the listed form but is not passed in, so it is read from the row.
    // The same read tells whether the document is still attached.
    auto rows = target.query("SELECT title FROM documents WHERE id = ?", {std::string_view(id)});
    if (!rows) return std::unexpected(sql_error(std::move(rows.error())));
    if (rows->empty()) return {};  // detached: no row to write
    auto title = rows->front().take_text("title");
    if (!title) return std::unexpected(sql_error(std::move(title.error())));
    // Serialized once, so that the digest is taken over exactly the text that goes into
    // extraction_json.
    const std::string json = jsonio::write_json(extraction);
    const std::string digest = repository::extraction_digest(json);
    // Only the id, title and extraction are filled in. If the listed form came to need another
    // field of the document, that field would have to be read and set here as well.
    repository::Document document;
    document.document_id = document_id;
    document.title = std::move(*title);
    document.extraction = extraction;
    const std::string listed = chat::listed_extraction_json(chat::extraction_figures(std::move(document)));
    // One UPDATE sets all three columns, so a reader cannot find a digest or a listed form that
    // belongs to an earlier extraction.
    return execute(
        target, "UPDATE documents SET extraction_json = ?, extraction_digest = ?, extraction_listed = ? WHERE id = ?",
        {std::string_view(json), std::string_view(digest), std::string_view(listed), std::string_view(id)});
}

}  // namespace

// A transaction takes precedence; pool_ is used only when tx_ is null, so it has to be set in that
// case. What runs through tx_ takes lasting effect only if the owner of that transaction commits
// it.
std::expected<std::uint64_t, sqldb::Error> Target::execute(std::string_view sql, std::initializer_list<Arg> args) {
    return tx_ != nullptr ? tx_->execute(sql, args) : pool_->execute(sql, args);
}

// Makes the same choice as execute, so that a read inside a transaction sees what was written
// earlier in it. position_for relies on this when two columns are added in one transaction: the
// second has to see the first to get the next position.
std::expected<std::vector<sqldb::Row>, sqldb::Error> Target::query(std::string_view sql,
                                                                   std::initializer_list<Arg> args) {
    return tx_ != nullptr ? tx_->query(sql, args) : pool_->query(sql, args);
}

// Runs the statements in order and stops at the first failure, undoing those before it. Without an
// outer transaction it begins and commits its own. Inside one it uses a savepoint, because SQLite
// does not nest BEGIN and a full rollback would also discard the caller's earlier work.
std::expected<void, sqldb::Error> Target::all_or_nothing(std::initializer_list<Statement> statements) {
    if (tx_ == nullptr) {
        // Leaving before the commit rolls the transaction back.
        QLMR_TRY(tx, pool_->begin());
        for (const auto& s : statements) {
            QLMR_TRY_VOID(tx.execute(s.sql, s.args));
        }
        // The result of the commit is the result of the group, so a failure at this last step
        // reaches the caller too.
        return tx.commit();
    }
    auto& conn = tx_->connection();
    // If the savepoint cannot be opened, no statement has run yet and there is nothing to undo.
    if (auto r = conn.execute_plain("SAVEPOINT event_group"); !r) return r;
    for (const auto& s : statements) {
        // ROLLBACK TO undoes the statements but leaves the savepoint on the stack, so the RELEASE
        // after it is needed to remove it. If the second of three statements fails, the first is
        // undone, the third never runs, and the caller's earlier work stays in the outer
        // transaction. The results of both cleanup calls are dropped so that the statement's own
        // error is the one reported.
        if (auto r = conn.execute(s.sql, s.args); !r) {
            (void)conn.execute_plain("ROLLBACK TO event_group");
            (void)conn.execute_plain("RELEASE event_group");
            return std::unexpected(std::move(r.error()));
        }
    }
    // On success RELEASE folds the changes into the outer transaction; they become permanent only
    // when that one commits.
    return conn.execute_plain("RELEASE event_group");
}

// last_activity starts at the opening time and afterwards moves only with DetailsEdited. Closing,
// reopening and trusting a directory leave it as it is.
ProjectionResult apply_matter_event(Target target, const domain::matters::MatterEvent& event,
                                    const ids::Uuid& matter_id) {
    namespace m = domain::matters;
    const std::string id = matter_id.to_string();
    return std::visit(
        result::Overloaded{
            [&](const m::MatterCreated& e) {
                // The row's key is the event's own id, as the stream's creation names it.
                const std::string own_id = e.id.to_string();
                const std::string law = member_text(e.governing_law);
                const std::string jurisdictions = jsonio::write_json(e.jurisdictions);
                // The status is fixed here and not taken from the event. OR REPLACE writes a whole
                // new row, so if a creation is applied over an existing matter, its status is
                // active again and columns not named below, such as trusted_root, fall back to
                // their defaults.
                const std::string status = member_text(domain::MatterStatus::Active);
                const std::string opened = instant_text(e.opened_on);
                return execute(target,
                               "INSERT OR REPLACE INTO matters (id, matter_number, title, client, governing_law, "
                               "jurisdictions, status, opened_on, last_activity) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               {std::string_view(own_id), std::string_view(e.matter_number), std::string_view(e.title),
                                std::string_view(e.client), std::string_view(law), std::string_view(jurisdictions),
                                std::string_view(status), std::string_view(opened), std::string_view(opened)});
            },
            [&](const m::DirectoryTrusted& e) {
                // A matter has one trusted root: a later event overwrites the path of an earlier
                // one.
                return execute(target, "UPDATE matters SET trusted_root = ? WHERE id = ?",
                               {std::string_view(e.path), std::string_view(id)});
            },
            [&](const m::Closed&) {
                // Closing changes the status and nothing else, which is why Reopened only has to
                // set it back.
                const std::string status = member_text(domain::MatterStatus::Closed);
                return execute(target, "UPDATE matters SET status = ? WHERE id = ?",
                               {std::string_view(status), std::string_view(id)});
            },
            [&](const m::DetailsEdited& e) {
                const std::string law = member_text(e.governing_law);
                const std::string jurisdictions = jsonio::write_json(e.jurisdictions);
                const std::string edited = instant_text(e.edited_at);
                // All four details are written whether or not they changed, so the event has to
                // carry their full new values and not just a difference. matter_number and
                // opened_on keep what the creation wrote.
                return execute(target,
                               "UPDATE matters SET title = ?, client = ?, governing_law = ?, jurisdictions = ?, "
                               "last_activity = ? WHERE id = ?",
                               {std::string_view(e.title), std::string_view(e.client), std::string_view(law),
                                std::string_view(jurisdictions), std::string_view(edited), std::string_view(id)});
            },
            [&](const m::Reopened&) {
                const std::string status = member_text(domain::MatterStatus::Active);
                return execute(target, "UPDATE matters SET status = ? WHERE id = ?",
                               {std::string_view(status), std::string_view(id)});
            },
            [&](const m::Deleted&) {
                return execute(target, "DELETE FROM matters WHERE id = ?", {std::string_view(id)});
            },
        },
        event.as_variant());
}

// seq comes from the caller and is stored beside the message's own created_at. It is widened to a
// signed 64-bit integer, which holds the whole 32-bit range without loss.
ProjectionResult apply_chat_event(Target target, const domain::chat::ChatEvent& event, const ids::Uuid& matter_id,
                                  std::uint32_t seq) {
    namespace c = domain::chat;
    const std::string matter = matter_id.to_string();
    return std::visit(
        result::Overloaded{
            [&](const c::TurnAppended& e) {
                const std::string id = e.message_id.to_string();
                const std::string role = member_text(e.role);
                const std::string status = member_text(e.status);
                const std::string created = instant_text(e.created_at);
                // With the message id as the key, a turn applied twice leaves one row with the
                // later values. citations is written as an empty JSON array for each turn, while a
                // missing provider, model, error or notice becomes NULL.
                return execute(target,
                               "INSERT OR REPLACE INTO chat_messages (id, matter_id, role, content, status, "
                               "provider, model, error, citations, created_at, seq, notice) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               {std::string_view(id), std::string_view(matter), std::string_view(role),
                                std::string_view(e.content), std::string_view(status), optional_arg(e.provider),
                                optional_arg(e.model), optional_arg(e.error), std::string_view("[]"),
                                std::string_view(created), static_cast<std::int64_t>(seq), optional_arg(e.notice)});
            },
            [&](const c::ThreadDeleted&) {
                // Messages are found by their matter alone, so this removes all the messages
                // stored for it, whatever their seq.
                return execute(target, "DELETE FROM chat_messages WHERE matter_id = ?", {std::string_view(matter)});
            },
        },
        event.as_variant());
}

// Takes no id from the caller: each branch uses the document id that the event itself carries.
ProjectionResult apply_document_event(Target target, const domain::documents::DocumentEvent& event) {
    namespace d = domain::documents;
    return std::visit(
        result::Overloaded{
            [&](const d::Attached& e) -> ProjectionResult {
                // SQL integers are signed 64-bit, so a larger size is refused before anything is
                // written. Without this check 9223372036854775808 would be cast to
                // -9223372036854775808 and stored as a negative size.
                if (e.size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    return std::unexpected(zoret::Error(std::string(size_out_of_range_message)));
                }
                const std::string id = e.document_id.to_string();
                const std::string matter = e.matter_id.to_string();
                const std::string kind = member_text(e.kind);
                const std::string attached = instant_text(e.attached_at);
                // The three extraction columns are set to NULL, so attaching under an id that
                // already has a row drops the old extraction. They stay NULL until an Extracted or
                // PageTranscribed event fills them.
                return execute(
                    target,
                    "INSERT OR REPLACE INTO documents (id, matter_id, title, kind, source_path, "
                    "size_bytes, attached_at, extraction_digest, extraction_listed, extraction_json) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {std::string_view(id), std::string_view(matter), std::string_view(e.title), std::string_view(kind),
                     std::string_view(e.source_path), static_cast<std::int64_t>(e.size_bytes),
                     std::string_view(attached), Null{}, Null{}, Null{}});
            },
            [&](const d::Detached& e) {
                const std::string id = e.document_id.to_string();
                return execute(target, "DELETE FROM documents WHERE id = ?", {std::string_view(id)});
            },
            [&](const d::Extracted& e) { return write_extraction(target, e.document_id, e.extraction); },
            [&](const d::PageTranscribed& e) -> ProjectionResult {
                // This event holds only a page, so the stored extraction is read, the page is
                // added to it and the whole is written back. Going through write_extraction renews
                // the digest and the listed form as well, so that they match the merged text.
                const std::string id = e.document_id.to_string();
                auto rows =
                    target.query("SELECT kind, extraction_json FROM documents WHERE id = ?", {std::string_view(id)});
                if (!rows) return std::unexpected(sql_error(std::move(rows.error())));
                // A document detached meanwhile has no row to add the page to.
                if (rows->empty()) return {};
                auto kind_text = rows->front().take_text("kind");
                if (!kind_text) return std::unexpected(sql_error(std::move(kind_text.error())));
                // kind was stored by member_text as a quoted JSON string, so it is decoded as
                // JSON. Text that does not decode is returned as an error, and the row stays as it
                // was.
                auto kind = jsonio::read_json<domain::DocumentKind>(*kind_text);
                if (!kind) return std::unexpected(zoret::Error(message(kind.error())));
                auto stored = rows->front().take_optional_text("extraction_json");
                if (!stored) return std::unexpected(sql_error(std::move(stored.error())));
                // Stays empty when the column is NULL, as it is between the attachment and the
                // first extraction; the page is then added to nothing earlier.
                std::optional<domain::Extraction> before;
                if (*stored) {
                    auto read = jsonio::read_json<domain::Extraction>(**stored);
                    if (!read) return std::unexpected(zoret::Error(message(read.error())));
                    before = std::move(*read);
                }
                // The aggregate takes no page for a document that is not a scan; its text stays.
                auto added = d::with_transcribed_page(*kind, std::move(before), e);
                // A page that is not taken counts as success, so the caller gets no error for it.
                if (!added) return {};
                return write_extraction(target, e.document_id, *added);
            },
        },
        event.as_variant());
}

// The caller supplies the time. It becomes updated_at in each branch that keeps the row, and
// created_at only on creation.
ProjectionResult apply_workflow_event(Target target, const domain::workflows::WorkflowEvent& event,
                                      const ids::Uuid& workflow_id, datetime::Instant at) {
    namespace w = domain::workflows;
    const std::string id = workflow_id.to_string();
    const std::string t = instant_text(at);
    return std::visit(
        result::Overloaded{
            [&](const w::Created& e) {
                // columns_json and origin_json are left out, so they start at their column
                // defaults until ColumnsSet or another event that sets the origin fills them.
                return execute(target,
                               "INSERT OR REPLACE INTO workflows (id, name, body, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?)",
                               {std::string_view(id), std::string_view(e.name), std::string_view(e.body),
                                std::string_view(t), std::string_view(t)});
            },
            // Any change of its own makes a workflow authored again, shipped or not.
            [&](const w::Renamed& e) {
                // The last event to set the origin wins. Created, OriginRecorded, Renamed ends as
                // authored, while Created, Renamed, OriginRecorded ends with the recorded origin.
                return execute(target, "UPDATE workflows SET name = ?, origin_json = ?, updated_at = ? WHERE id = ?",
                               {std::string_view(e.name), authored_origin, std::string_view(t), std::string_view(id)});
            },
            [&](const w::BodyEdited& e) {
                return execute(target, "UPDATE workflows SET body = ?, origin_json = ?, updated_at = ? WHERE id = ?",
                               {std::string_view(e.body), authored_origin, std::string_view(t), std::string_view(id)});
            },
            [&](const w::ColumnsSet& e) {
                // The columns are stored as one JSON value, so this event replaces all the earlier
                // ones. Tables differ: there each column has its own row and position.
                const std::string columns = jsonio::write_json(e.columns);
                return execute(target,
                               "UPDATE workflows SET columns_json = ?, origin_json = ?, updated_at = ? WHERE id = ?",
                               {std::string_view(columns), authored_origin, std::string_view(t), std::string_view(id)});
            },
            [&](const w::OriginRecorded& e) {
                const std::string origin = jsonio::write_json(e.origin);
                return execute(target, "UPDATE workflows SET origin_json = ?, updated_at = ? WHERE id = ?",
                               {std::string_view(origin), std::string_view(t), std::string_view(id)});
            },
            [&](const w::Deleted&) {
                return execute(target, "DELETE FROM workflows WHERE id = ?", {std::string_view(id)});
            },
        },
        event.as_variant());
}

// OR IGNORE leaves a row that already exists untouched, so first_seen keeps the earliest time
// applied: a document added at 10:00 and again at 11:00 stays at 10:00. OR REPLACE would move it
// with each cell event, because project_cell calls this before each cell write. Whether the table
// exists is not checked here; project_cell does that before it calls.
ProjectionResult insert_tabular_row(Target target, const ids::Uuid& table_id, const ids::Uuid& row_document_id,
                                    datetime::Instant at) {
    const std::string table = table_id.to_string();
    const std::string document = row_document_id.to_string();
    const std::string t = instant_text(at);
    return execute(target,
                   "INSERT OR IGNORE INTO tabular_rows (table_id, row_document_id, first_seen) VALUES (?, ?, ?)",
                   {std::string_view(table), std::string_view(document), std::string_view(t)});
}

namespace {

// Writes a cell, with its document's row first, only while the table has a row.
template <class WriteCell>
ProjectionResult project_cell(Target target, const ids::Uuid& table_id, const ids::Uuid& row_document_id,
                              datetime::Instant at, WriteCell write_cell) {
    const std::string table = table_id.to_string();
    // If a table is deleted while one of its cells is being generated, the CellExtracted or
    // CellFailed that follows could otherwise leave a row and a cell under a table that is gone.
    // Such an event is dropped and counts as success.
    QLMR_TRY(exists, row_exists(target, "SELECT 1 FROM tabular_tables WHERE id = ?", table));
    if (!exists) return {};
    // A failure here ends the call before the cell is written, so no cell is stored without its
    // document's row.
    if (auto r = insert_tabular_row(target, table_id, row_document_id, at); !r) return r;
    // The document id is a temporary that lives until write_cell returns, and table lives until
    // this function ends, so write_cell must run its statement before returning and keep neither
    // view.
    return write_cell(std::string_view(table), row_document_id.to_string());
}

}  // namespace

// A table is spread over four SQL tables: its own row, its columns, its document rows and its
// cells. Adding or removing a column moves updated_at. Cell events do not; they use the time only
// as first_seen for a new document row.
ProjectionResult apply_table_event(Target target, const domain::tabular::TableEvent& event, const ids::Uuid& table_id,
                                   datetime::Instant at) {
    namespace tb = domain::tabular;
    const std::string id = table_id.to_string();
    const std::string t = instant_text(at);
    return std::visit(
        result::Overloaded{
            [&](const tb::Created& e) {
                const std::string matter = e.matter_id.to_string();
                return execute(target,
                               "INSERT OR REPLACE INTO tabular_tables (id, matter_id, name, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?)",
                               {std::string_view(id), std::string_view(matter), std::string_view(e.name),
                                std::string_view(t), std::string_view(t)});
            },
            [&](const tb::ColumnAdded& e) -> ProjectionResult {
                const std::string column = e.column.id.to_string();
                // The position has to be read before the write, because OR REPLACE removes the old
                // row together with its position and stores the one given here.
                QLMR_TRY(
                    position,
                    position_for(target, "SELECT position FROM tabular_columns WHERE table_id = ? AND column_id = ?",
                                 "SELECT COALESCE(MAX(position) + 1, 0) AS next_position FROM tabular_columns WHERE "
                                 "table_id = ?",
                                 id, column));
                const std::string format = member_text(e.column.format);
                if (auto r = execute(target,
                                     "INSERT OR REPLACE INTO tabular_columns (table_id, column_id, name, prompt, "
                                     "format, position) VALUES (?, ?, ?, ?, ?, ?)",
                                     {std::string_view(id), std::string_view(column), std::string_view(e.column.name),
                                      std::string_view(e.column.prompt), std::string_view(format), position});
                    !r) {
                    return r;
                }
                return execute(target, "UPDATE tabular_tables SET updated_at = ? WHERE id = ?",
                               {std::string_view(t), std::string_view(id)});
            },
            [&](const tb::ColumnRemoved& e) {
                const std::string column = e.column_id.to_string();
                // The cells go in the same group as their column, so a failure halfway cannot
                // leave cells whose column is gone. tabular_rows is not touched, since a row there
                // stands for a document and not for a column.
                return in_transaction(target, {{"DELETE FROM tabular_columns WHERE table_id = ? AND column_id = ?",
                                                {std::string_view(id), std::string_view(column)}},
                                               {"DELETE FROM tabular_cells WHERE table_id = ? AND column_id = ?",
                                                {std::string_view(id), std::string_view(column)}},
                                               {"UPDATE tabular_tables SET updated_at = ? WHERE id = ?",
                                                {std::string_view(t), std::string_view(id)}}});
            },
            // A start or a failure keeps the cell's last value and citation: only an answer
            // replaces them.
            [&](const tb::CellStarted& e) {
                const std::string column = e.column_id.to_string();
                const std::string state = member_text(domain::RunState::Generating);
                return project_cell(
                    target, table_id, e.row_document_id, at, [&](std::string_view table, const std::string& document) {
                        // On a clash only state and error change: a finished cell that holds 42
                        // becomes generating, still with 42 and without an error. OR REPLACE would
                        // set the value and the citation to NULL. In SQLite, excluded names the
                        // row that the INSERT tried to add.
                        return execute(
                            target,
                            "INSERT INTO tabular_cells (table_id, row_document_id, column_id, state, value, "
                            "citation_json, error) VALUES (?, ?, ?, ?, NULL, NULL, NULL) ON CONFLICT (table_id, "
                            "row_document_id, column_id) DO UPDATE SET state = excluded.state, error = NULL",
                            {table, std::string_view(document), std::string_view(column), std::string_view(state)});
                    });
            },
            [&](const tb::CellExtracted& e) {
                const std::string column = e.column_id.to_string();
                const std::string state = member_text(domain::RunState::Done);
                // Declared outside the inner lambda, which captures it by reference. project_cell
                // runs that lambda before it returns, so the text is still alive when the
                // statement uses it.
                std::optional<std::string> citation;
                if (e.citation) citation = jsonio::write_json(*e.citation);
                return project_cell(
                    target, table_id, e.row_document_id, at, [&](std::string_view table, const std::string& document) {
                        // A full replace is right here, unlike for a start or a failure: value and
                        // citation both come from this answer. An answer without a citation
                        // therefore clears the old one, and the error of an earlier failure is
                        // cleared too.
                        return execute(target,
                                       "INSERT OR REPLACE INTO tabular_cells (table_id, "
                                       "row_document_id, column_id, state, value, citation_json, "
                                       "error) VALUES (?, ?, ?, ?, ?, ?, NULL)",
                                       {table, std::string_view(document), std::string_view(column),
                                        std::string_view(state), std::string_view(e.value), optional_arg(citation)});
                    });
            },
            [&](const tb::CellFailed& e) {
                const std::string column = e.column_id.to_string();
                const std::string state = member_text(domain::RunState::Error);
                return project_cell(target, table_id, e.row_document_id, at,
                                    [&](std::string_view table, const std::string& document) {
                                        // A cell that held 42 keeps it beside the error, while one
                                        // with no earlier row gets a NULL value and citation. The
                                        // next start or answer clears the error again.
                                        return execute(target,
                                                       "INSERT INTO tabular_cells (table_id, row_document_id, "
                                                       "column_id, state, value, citation_json, error) VALUES (?, ?, "
                                                       "?, ?, NULL, NULL, ?) ON CONFLICT (table_id, row_document_id, "
                                                       "column_id) DO UPDATE SET state = excluded.state, error = "
                                                       "excluded.error",
                                                       {table, std::string_view(document), std::string_view(column),
                                                        std::string_view(state), std::string_view(e.error)});
                                    });
            },
            [&](const tb::Deleted&) {
                // The table's own row goes last, after the rows that carry its id. Once it is
                // gone, project_cell drops later cell events for this table, so nothing is written
                // back under the deleted id.
                return in_transaction(target,
                                      {{"DELETE FROM tabular_cells WHERE table_id = ?", {std::string_view(id)}},
                                       {"DELETE FROM tabular_columns WHERE table_id = ?", {std::string_view(id)}},
                                       {"DELETE FROM tabular_rows WHERE table_id = ?", {std::string_view(id)}},
                                       {"DELETE FROM tabular_tables WHERE id = ?", {std::string_view(id)}}});
            },
        },
        event.as_variant());
}

namespace {

// Writes a section's content row only while the draft has a row.
ProjectionResult project_content(Target target, std::string_view draft, std::string_view sql,
                                 std::initializer_list<Arg> args) {
    // A generation that ends after its draft was deleted could otherwise leave content that
    // belongs to no draft. Its event is dropped here and counts as success.
    QLMR_TRY(exists, row_exists(target, "SELECT 1 FROM drafts WHERE id = ?", draft));
    if (!exists) return {};
    return execute(target, sql, args);
}

}  // namespace

// A draft is spread over three tables: its own row, its sections with their order, and the content
// of each section. A section without a content row has no text, state or error, which is how
// deleting that row makes it pending again. Content events leave the draft's updated_at alone,
// while the other branches that keep the draft move it.
ProjectionResult apply_draft_event(Target target, const domain::drafting::DraftEvent& event, const ids::Uuid& draft_id,
                                   datetime::Instant at) {
    namespace dr = domain::drafting;
    const std::string id = draft_id.to_string();
    const std::string t = instant_text(at);
    // A drafted text clears the mark of the lawyer's own; only an edit sets it.
    constexpr std::string_view done_sql =
        "INSERT OR REPLACE INTO draft_section_content (draft_id, section_id, state, text, error, edited) "
        "VALUES (?, ?, ?, ?, NULL, ?)";
    return std::visit(
        result::Overloaded{
            [&](const dr::Created& e) {
                const std::string matter = e.matter_id.to_string();
                return execute(target,
                               "INSERT OR REPLACE INTO drafts (id, matter_id, title, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?)",
                               {std::string_view(id), std::string_view(matter), std::string_view(e.title),
                                std::string_view(t), std::string_view(t)});
            },
            [&](const dr::BriefSet& e) {
                // A brief of white space alone is stored as NULL: "  Lease dispute " becomes
                // "Lease dispute", and "   " becomes NULL. The briefs of sections are stored as
                // given, without trimming.
                const std::string_view brief = domain::trim_white_space(e.brief);
                return execute(target, "UPDATE drafts SET brief = ?, updated_at = ? WHERE id = ?",
                               {brief.empty() ? Arg(Null{}) : Arg(brief), std::string_view(t), std::string_view(id)});
            },
            [&](const dr::SectionAdded& e) -> ProjectionResult {
                const std::string section = e.section.id.to_string();
                // Follows the same rule as the columns of a table. Adding a section again replaces
                // its title and brief at its old position, and its content row is not touched.
                QLMR_TRY(
                    position,
                    position_for(
                        target, "SELECT position FROM draft_sections WHERE draft_id = ? AND section_id = ?",
                        "SELECT COALESCE(MAX(position) + 1, 0) AS next_position FROM draft_sections WHERE draft_id = ?",
                        id, section));
                if (auto r = execute(target,
                                     "INSERT OR REPLACE INTO draft_sections (draft_id, section_id, title, brief, "
                                     "position) VALUES (?, ?, ?, ?, ?)",
                                     {std::string_view(id), std::string_view(section),
                                      std::string_view(e.section.title), std::string_view(e.section.brief), position});
                    !r) {
                    return r;
                }
                return execute(target, "UPDATE drafts SET updated_at = ? WHERE id = ?",
                               {std::string_view(t), std::string_view(id)});
            },
            [&](const dr::SectionRemoved& e) {
                const std::string section = e.section_id.to_string();
                // The content has to go with the section; if it stayed, a section added later
                // under the same id would pick up the old text.
                return in_transaction(
                    target,
                    {{"DELETE FROM draft_sections WHERE draft_id = ? AND section_id = ?",
                      {std::string_view(id), std::string_view(section)}},
                     {"DELETE FROM draft_section_content WHERE draft_id = ? AND section_id = ?",
                      {std::string_view(id), std::string_view(section)}},
                     {"UPDATE drafts SET updated_at = ? WHERE id = ?", {std::string_view(t), std::string_view(id)}}});
            },
            // The text stays unless the edit was recorded when a new title or brief made the
            // section pending again.
            [&](const dr::SectionEdited& e) {
                const std::string section = e.section_id.to_string();
                // position is not part of this update, so editing a section does not move it.
                constexpr std::string_view retitle =
                    "UPDATE draft_sections SET title = ?, brief = ? WHERE draft_id = ? AND section_id = ?";
                constexpr std::string_view touch = "UPDATE drafts SET updated_at = ? WHERE id = ?";
                // An event that does not say whether the text is kept counts as false and removes
                // the content. When it is kept, the state, the error and the edited mark stay
                // along with the text.
                if (e.keeps_text.value_or(false)) {
                    return in_transaction(target, {{retitle,
                                                    {std::string_view(e.title), std::string_view(e.brief),
                                                     std::string_view(id), std::string_view(section)}},
                                                   {touch, {std::string_view(t), std::string_view(id)}}});
                }
                // Deleting the whole content row also clears its state, error and edited mark, so
                // the section is again like one just added. The group keeps a failure from leaving
                // the new brief beside text written for the old one.
                return in_transaction(target,
                                      {{retitle,
                                        {std::string_view(e.title), std::string_view(e.brief), std::string_view(id),
                                         std::string_view(section)}},
                                       {"DELETE FROM draft_section_content WHERE draft_id = ? AND section_id = ?",
                                        {std::string_view(id), std::string_view(section)}},
                                       {touch, {std::string_view(t), std::string_view(id)}}});
            },
            [&](const dr::SectionStarted& e) {
                const std::string section = e.section_id.to_string();
                const std::string state = member_text(domain::RunState::Generating);
                // The update names neither text nor edited, so an existing text and its mark stay
                // in place during a new run. If the run succeeds, SectionDrafted replaces both; if
                // it fails, SectionFailed leaves them as they are.
                return project_content(target, id,
                                       "INSERT INTO draft_section_content (draft_id, section_id, state, text, error) "
                                       "VALUES (?, ?, ?, NULL, NULL) ON CONFLICT (draft_id, section_id) DO UPDATE SET "
                                       "state = excluded.state, error = NULL",
                                       {std::string_view(id), std::string_view(section), std::string_view(state)});
            },
            [&](const dr::SectionDrafted& e) {
                const std::string section = e.section_id.to_string();
                const std::string state = member_text(domain::RunState::Done);
                // The final 0 is the edited mark. A text with mark 1 that is drafted again ends
                // with the new text and mark 0.
                return project_content(target, id, done_sql,
                                       {std::string_view(id), std::string_view(section), std::string_view(state),
                                        std::string_view(e.text), std::int64_t{0}});
            },
            [&](const dr::SectionTextEdited& e) {
                const std::string section = e.section_id.to_string();
                const std::string state = member_text(domain::RunState::Done);
                // Uses the same statement as a drafted text, with mark 1. The state becomes done
                // and the error NULL, so writing a text by hand also clears an earlier failure.
                return project_content(target, id, done_sql,
                                       {std::string_view(id), std::string_view(section), std::string_view(state),
                                        std::string_view(e.text), std::int64_t{1}});
            },
            [&](const dr::SectionFailed& e) {
                const std::string section = e.section_id.to_string();
                const std::string state = member_text(domain::RunState::Error);
                // A section that already had a text keeps it, edited mark included, next to the
                // new error. One that fails without a content row gets a new row with a NULL text.
                return project_content(target, id,
                                       "INSERT INTO draft_section_content (draft_id, section_id, state, text, error) "
                                       "VALUES (?, ?, ?, NULL, ?) ON CONFLICT (draft_id, section_id) DO UPDATE SET "
                                       "state = excluded.state, error = excluded.error",
                                       {std::string_view(id), std::string_view(section), std::string_view(state),
                                        std::string_view(e.error)});
            },
            // The ids as a JSON array; the column stays NULL while no choice is recorded.
            [&](const dr::DocumentsChosen& e) {
                // The new array overwrites the whole column, so the event has to carry the
                // complete choice and not just the ids added or removed.
                const std::string ids = jsonio::write_json(e.document_ids);
                return execute(target, "UPDATE drafts SET document_ids = ?, updated_at = ? WHERE id = ?",
                               {std::string_view(ids), std::string_view(t), std::string_view(id)});
            },
            [&](const dr::Deleted&) {
                // The draft's own row goes last, as for tables. It is the row that project_content
                // looks for, so content events that arrive after the deletion are dropped.
                return in_transaction(target,
                                      {{"DELETE FROM draft_section_content WHERE draft_id = ?", {std::string_view(id)}},
                                       {"DELETE FROM draft_sections WHERE draft_id = ?", {std::string_view(id)}},
                                       {"DELETE FROM drafts WHERE id = ?", {std::string_view(id)}}});
            },
        },
        event.as_variant());
}

}  // namespace infra::projection
