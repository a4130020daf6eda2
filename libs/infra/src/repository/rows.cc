/*
 * Turns query rows into the repository's records, and stored or supplied text into ids, instants
 * and members of fixed value sets. A decoder first reads columns by name, then converts their
 * text, and moves the results into the record it returns. The first read or conversion that fails
 * ends the call with its error, so a caller gets a complete record or none. The functions keep no
 * state between calls, and the decoders are handed to decode_all or called on a single row by the
 * loaders. Within a decoder the order of the steps decides which error is reported, so it is part
 * of the behaviour.
 */
#include "infra/repository/rows.h"

#include "decode.h"

namespace infra::repository {
namespace detail {

// Rewraps the id parser's error as the repository's Error, keeping its message, so callers deal
// with one error type for queries, columns and conversions alike.
std::expected<ids::Uuid, Error> parse_uuid(std::string_view text) {
    auto id = ids::Uuid::parse(text);
    if (!id) return std::unexpected(Error{message(id.error())});
    return *id;
}

// Takes an RFC 3339 timestamp. Matter's opened_on comes through here as well, so that column holds
// a timestamp like the others.
std::expected<datetime::Instant, Error> parse_instant(std::string_view text) {
    auto at = datetime::parse_rfc3339(text);
    if (!at) return std::unexpected(Error{message(at.error())});
    return *at;
}

// For statements with exactly one placeholder, which is bound to the id in its text form. A failed
// query comes back through lift as the repository's Error.
std::expected<std::vector<sqldb::Row>, Error> query_by_id(sqldb::Pool& pool, std::string_view sql,
                                                          const ids::Uuid& id) {
    // The bound argument only views this string, so the string has to stay alive until the query
    // call has returned.
    const std::string id_text = id.to_string();
    return lift(pool.query(sql, {sqldb::Arg{std::string_view(id_text)}}));
}

}  // namespace detail

namespace {

using detail::optional_text;
using detail::parse_instant;
using detail::parse_json;
using detail::parse_uuid;
using detail::text;

// Serves the public parsers below. The row decoders do not come through here: their columns hold a
// member as JSON text, quotes included, and go to parse_json instead.
template <domain::ValueSetMember E>
std::expected<E, Error> parse_member(std::string_view text) {
    auto member = domain::from_text<E>(text);
    if (!member) return std::unexpected(Error{message(member.error())});
    return *member;
}

// Reads and converts in one step, so a malformed id is reported before the caller touches its next
// column. Decoders that read several columns before converting the first cannot use it without
// changing which error wins.
std::expected<ids::Uuid, Error> read_uuid_column(const sqldb::Row& row, std::string_view column) {
    QLMR_TRY(raw, text(row, column));
    return parse_uuid(raw);
}

}  // namespace

// Text that is not a member comes back as an error; neither this parser nor those below fall back
// to a default member.
std::expected<domain::ChatRole, Error> parse_chat_role(std::string_view text) {
    return parse_member<domain::ChatRole>(text);
}
std::expected<domain::ChatStatus, Error> parse_chat_status(std::string_view text) {
    return parse_member<domain::ChatStatus>(text);
}
// Sections share RunState with table cells, so a change to that value set affects
// decode_section_content_row and decode_cell_row together.
std::expected<domain::RunState, Error> parse_section_state(std::string_view text) {
    return parse_member<domain::RunState>(text);
}
std::expected<domain::MatterStatus, Error> parse_matter_status(std::string_view text) {
    return parse_member<domain::MatterStatus>(text);
}
std::expected<domain::Jurisdiction, Error> parse_jurisdiction_code(std::string_view text) {
    return parse_member<domain::Jurisdiction>(text);
}
std::expected<domain::ColumnFormat, Error> parse_column_format(std::string_view text) {
    return parse_member<domain::ColumnFormat>(text);
}
// Despite the different verb, this behaves like its neighbours: no match is an error, not an empty
// result.
std::expected<domain::DocumentKind, Error> match_document_kind(std::string_view text) {
    return parse_member<domain::DocumentKind>(text);
}
std::expected<domain::CitationVerification, Error> parse_verification_status(std::string_view text) {
    return parse_member<domain::CitationVerification>(text);
}

// The reads and conversions below keep the documented order, so a row wrong in two ways
// always reports the same one.

std::expected<Matter, Error> decode_matter_row(const sqldb::Row& row) {
    // The columns that need converting are all read before the first conversion. A row with a
    // malformed id and no last_activity therefore reports the missing column, not the id.
    QLMR_TRY(id, text(row, "id"));
    QLMR_TRY(jurisdictions, text(row, "jurisdictions"));
    QLMR_TRY(governing_law, text(row, "governing_law"));
    QLMR_TRY(status, text(row, "status"));
    QLMR_TRY(opened_on, text(row, "opened_on"));
    QLMR_TRY(last_activity, text(row, "last_activity"));
    // Read as optional: a matter without this value still decodes and leaves the field unset.
    QLMR_TRY(trusted_root, optional_text(row, "trusted_root"));
    Matter m;
    QLMR_TRY(matter_id, parse_uuid(id));
    m.id = matter_id;
    // These three need no conversion and are read after the id is parsed but before the JSON
    // columns. A bad id is thus reported ahead of a missing title, and a missing title ahead of a
    // bad governing_law.
    QLMR_TRY(matter_number, text(row, "matter_number"));
    QLMR_TRY(title, text(row, "title"));
    QLMR_TRY(client, text(row, "client"));
    // Both columns hold JSON: a single jurisdiction is a quoted string such as "GB-EW", the list
    // an array such as ["US-NY","GB-EW","SG"]. The bare code GB-EW would not parse, since it is
    // not valid JSON.
    QLMR_TRY(law, parse_json<domain::Jurisdiction>(governing_law));
    QLMR_TRY(codes, parse_json<std::vector<domain::Jurisdiction>>(jurisdictions));
    QLMR_TRY(matter_status, parse_json<domain::MatterStatus>(status));
    QLMR_TRY(opened, parse_instant(opened_on));
    QLMR_TRY(active, parse_instant(last_activity));
    m.matter_number = std::move(matter_number);
    m.title = std::move(title);
    m.client = std::move(client);
    m.governing_law = law;
    m.jurisdictions = std::move(codes);
    m.status = matter_status;
    m.opened_on = opened;
    m.last_activity = active;
    m.trusted_root = std::move(trusted_root);
    return m;
}

namespace detail {

// Decodes all but the extraction, which stays unset in the result. It does not look at
// extraction_json, so it also suits rows selected without that column.
std::expected<Document, Error> decode_document_fields(const sqldb::Row& row) {
    QLMR_TRY(id, text(row, "id"));
    QLMR_TRY(matter_id, text(row, "matter_id"));
    QLMR_TRY(kind, text(row, "kind"));
    // Read as a signed integer; its sign is checked only after source_path has been read, which
    // keeps the order of errors.
    QLMR_TRY(size_bytes, detail::lift(row.int64("size_bytes")));
    QLMR_TRY(attached_at, text(row, "attached_at"));
    Document d;
    QLMR_TRY(document_id, parse_uuid(id));
    QLMR_TRY(matter, parse_uuid(matter_id));
    QLMR_TRY(title, text(row, "title"));
    QLMR_TRY(document_kind, parse_json<domain::DocumentKind>(kind));
    QLMR_TRY(source_path, text(row, "source_path"));
    // Has to come before the cast to unsigned: -1 would otherwise turn into 18446744073709551615
    // bytes. Zero is accepted.
    if (size_bytes < 0) return std::unexpected(Error{"integer value out of range"});
    QLMR_TRY(attached, parse_instant(attached_at));
    d.document_id = document_id;
    d.matter_id = matter;
    d.title = std::move(title);
    d.kind = document_kind;
    d.source_path = std::move(source_path);
    d.size_bytes = static_cast<std::uint64_t>(size_bytes);
    d.attached_at = attached;
    return d;
}

}  // namespace detail

// The extraction comes last, so a fault in the plain fields is reported ahead of one in the
// extraction.
std::expected<Document, Error> decode_document_row(const sqldb::Row& row) {
    QLMR_TRY(d, detail::decode_document_fields(row));
    QLMR_TRY(extraction_json, optional_text(row, "extraction_json"));
    // NULL means not extracted and leaves the field unset. Text that is present but does not parse
    // fails the whole document, so damage is not mistaken for a document still to be extracted.
    if (extraction_json) {
        QLMR_TRY(extraction, parse_json<domain::Extraction>(*extraction_json));
        d.extraction = std::move(extraction);
    }
    return d;
}

std::expected<ChatMessage, Error> decode_chat_message_row(const sqldb::Row& row) {
    QLMR_TRY(id, text(row, "id"));
    QLMR_TRY(matter_id, text(row, "matter_id"));
    QLMR_TRY(role, text(row, "role"));
    QLMR_TRY(status, text(row, "status"));
    QLMR_TRY(citations, text(row, "citations"));
    QLMR_TRY(created_at, text(row, "created_at"));
    ChatMessage m;
    QLMR_TRY(message_id, parse_uuid(id));
    QLMR_TRY(matter, parse_uuid(matter_id));
    QLMR_TRY(chat_role, parse_json<domain::ChatRole>(role));
    QLMR_TRY(content, text(row, "content"));
    QLMR_TRY(chat_status, parse_json<domain::ChatStatus>(status));
    // Each of these may be absent on its own; the decoder does not check them against the status
    // or the role.
    QLMR_TRY(provider, optional_text(row, "provider"));
    QLMR_TRY(model, optional_text(row, "model"));
    QLMR_TRY(error, optional_text(row, "error"));
    QLMR_TRY(notice, optional_text(row, "notice"));
    // The column was read as required above, so a message without citations stores an empty JSON
    // array rather than NULL.
    QLMR_TRY(verified, parse_json<std::vector<domain::VerifiedCitation>>(citations));
    QLMR_TRY(created, parse_instant(created_at));
    m.id = message_id;
    m.matter_id = matter;
    m.role = chat_role;
    m.content = std::move(content);
    m.status = chat_status;
    m.provider = std::move(provider);
    m.model = std::move(model);
    m.error = std::move(error);
    m.notice = std::move(notice);
    m.citations = std::move(verified);
    m.created_at = created;
    return m;
}

std::expected<domain::drafting::DraftSection, Error> decode_draft_section_row(const sqldb::Row& row) {
    QLMR_TRY(id, read_uuid_column(row, "section_id"));
    QLMR_TRY(title, text(row, "title"));
    QLMR_TRY(brief, text(row, "brief"));
    // Filled by position. title and brief are both strings, so swapping them would still compile.
    return domain::drafting::DraftSection{id, std::move(title), std::move(brief)};
}

std::expected<domain::drafting::SectionContent, Error> decode_section_content_row(const sqldb::Row& row) {
    QLMR_TRY(section_id, text(row, "section_id"));
    QLMR_TRY(state, text(row, "state"));
    QLMR_TRY(id, parse_uuid(section_id));
    QLMR_TRY(run_state, parse_json<domain::RunState>(state));
    // Bound under a different name from its column, because a local called text would hide the
    // helper of that name.
    QLMR_TRY(drafted, optional_text(row, "text"));
    QLMR_TRY(error, optional_text(row, "error"));
    QLMR_TRY(edited, detail::lift(row.int64("edited")));
    // The flag is stored as an integer and any nonzero value counts: 0 gives false, 1 and 2 both
    // give true. The drafted text and the error have the same type, so their order here must
    // follow the struct's.
    return domain::drafting::SectionContent{id, run_state, std::move(drafted), std::move(error), edited != 0};
}

std::expected<domain::TabularColumn, Error> decode_column_row(const sqldb::Row& row) {
    QLMR_TRY(column_id, text(row, "column_id"));
    QLMR_TRY(format, text(row, "format"));
    QLMR_TRY(id, parse_uuid(column_id));
    QLMR_TRY(name, text(row, "name"));
    QLMR_TRY(prompt, text(row, "prompt"));
    QLMR_TRY(column_format, parse_json<domain::ColumnFormat>(format));
    // name and prompt are both strings, so their order must follow the struct's fields.
    return domain::TabularColumn{id, std::move(name), std::move(prompt), column_format};
}

std::expected<domain::tabular::TabularCell, Error> decode_cell_row(const sqldb::Row& row) {
    QLMR_TRY(row_document_id, text(row, "row_document_id"));
    QLMR_TRY(column_id, text(row, "column_id"));
    QLMR_TRY(state, text(row, "state"));
    // Only the raw text is fetched here. It is parsed after value has been read, so a missing
    // value is reported before a malformed citation.
    QLMR_TRY(citation_json, optional_text(row, "citation_json"));
    domain::tabular::TabularCell cell;
    QLMR_TRY(document, parse_uuid(row_document_id));
    QLMR_TRY(column, parse_uuid(column_id));
    QLMR_TRY(run_state, parse_json<domain::RunState>(state));
    QLMR_TRY(value, optional_text(row, "value"));
    // Absence is SQL NULL; a stored JSON null is refused by the record reader.
    if (citation_json) {
        QLMR_TRY(citation, parse_json<domain::CitationRef>(*citation_json));
        cell.citation = std::move(citation);
    }
    QLMR_TRY(error, optional_text(row, "error"));
    cell.row_document_id = document;
    cell.column_id = column;
    cell.state = run_state;
    cell.value = std::move(value);
    cell.error = std::move(error);
    return cell;
}

std::expected<Workflow, Error> decode_workflow_row(const sqldb::Row& row) {
    QLMR_TRY(id, text(row, "id"));
    QLMR_TRY(created_at, text(row, "created_at"));
    QLMR_TRY(updated_at, text(row, "updated_at"));
    Workflow w;
    QLMR_TRY(workflow_id, parse_uuid(id));
    QLMR_TRY(name, text(row, "name"));
    QLMR_TRY(body, text(row, "body"));
    // The columns are one JSON array inside the workflow's row, unlike a table's columns, which
    // have rows of their own and go through decode_column_row. Each JSON column is parsed straight
    // after its read, so malformed columns_json is reported before a missing origin_json.
    QLMR_TRY(columns_json, text(row, "columns_json"));
    QLMR_TRY(columns, parse_json<std::vector<domain::TabularColumn>>(columns_json));
    QLMR_TRY(origin_json, text(row, "origin_json"));
    QLMR_TRY(origin, parse_json<domain::PlaybookOrigin>(origin_json));
    QLMR_TRY(created, parse_instant(created_at));
    QLMR_TRY(updated, parse_instant(updated_at));
    w.id = workflow_id;
    w.name = std::move(name);
    w.body = std::move(body);
    w.columns = std::move(columns);
    w.origin = std::move(origin);
    w.created_at = created;
    w.updated_at = updated;
    return w;
}

// This reader and the two below fix the column name, which gives them the one-argument shape
// decode_all needs for queries that select only an id.
std::expected<ids::Uuid, Error> read_matter_id(const sqldb::Row& row) { return read_uuid_column(row, "matter_id"); }

std::expected<ids::Uuid, Error> read_row_document_id(const sqldb::Row& row) {
    return read_uuid_column(row, "row_document_id");
}

std::expected<ids::Uuid, Error> read_id(const sqldb::Row& row) { return read_uuid_column(row, "id"); }

}  // namespace infra::repository
