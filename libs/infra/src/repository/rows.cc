#include "infra/repository/rows.h"


#include "decode.h"

namespace infra::repository {
namespace detail {

std::expected<ids::Uuid, Error> parse_uuid(std::string_view text) {
    auto id = ids::Uuid::parse(text);
    if (!id) return std::unexpected(Error{std::move(id.error().message)});
    return *id;
}

std::expected<datetime::Instant, Error> parse_instant(std::string_view text) {
    auto at = datetime::parse_rfc3339(text);
    if (!at) return std::unexpected(Error{std::move(at.error().message)});
    return *at;
}

std::expected<std::vector<sqldb::Row>, Error> query_by_id(sqldb::Pool& pool, std::string_view sql,
                                                         const ids::Uuid& id) {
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

template <domain::ValueSetMember E>
std::expected<E, Error> parse_member(std::string_view text) {
    auto member = domain::from_text<E>(text);
    if (!member) return std::unexpected(Error{std::move(member.error().message)});
    return *member;
}

std::expected<ids::Uuid, Error> read_uuid_column(const sqldb::Row& row, std::string_view column) {
    REPO_TRY(raw, text(row, column));
    return parse_uuid(raw);
}

}  // namespace

std::expected<domain::ChatRole, Error> parse_chat_role(std::string_view text) {
    return parse_member<domain::ChatRole>(text);
}
std::expected<domain::ChatStatus, Error> parse_chat_status(std::string_view text) {
    return parse_member<domain::ChatStatus>(text);
}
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
std::expected<domain::DocumentKind, Error> match_document_kind(std::string_view text) {
    return parse_member<domain::DocumentKind>(text);
}
std::expected<domain::CitationVerification, Error> parse_verification_status(std::string_view text) {
    return parse_member<domain::CitationVerification>(text);
}

// The reads and conversions below keep the documented order, so a row wrong in two ways
// always reports the same one.

std::expected<Matter, Error> decode_matter_row(const sqldb::Row& row) {
    REPO_TRY(id, text(row, "id"));
    REPO_TRY(jurisdictions, text(row, "jurisdictions"));
    REPO_TRY(governing_law, text(row, "governing_law"));
    REPO_TRY(status, text(row, "status"));
    REPO_TRY(opened_on, text(row, "opened_on"));
    REPO_TRY(last_activity, text(row, "last_activity"));
    REPO_TRY(trusted_root, optional_text(row, "trusted_root"));
    Matter m;
    REPO_TRY(matter_id, parse_uuid(id));
    m.id = matter_id;
    REPO_TRY(matter_number, text(row, "matter_number"));
    REPO_TRY(title, text(row, "title"));
    REPO_TRY(client, text(row, "client"));
    REPO_TRY(law, parse_json<domain::Jurisdiction>(governing_law));
    REPO_TRY(codes, parse_json<std::vector<domain::Jurisdiction>>(jurisdictions));
    REPO_TRY(matter_status, parse_json<domain::MatterStatus>(status));
    REPO_TRY(opened, parse_instant(opened_on));
    REPO_TRY(active, parse_instant(last_activity));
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

std::expected<Document, Error> decode_document_row(const sqldb::Row& row) {
    REPO_TRY(id, text(row, "id"));
    REPO_TRY(matter_id, text(row, "matter_id"));
    REPO_TRY(kind, text(row, "kind"));
    REPO_TRY(size_bytes, detail::lift(row.int64("size_bytes")));
    REPO_TRY(attached_at, text(row, "attached_at"));
    REPO_TRY(extraction_json, optional_text(row, "extraction_json"));
    Document d;
    REPO_TRY(document_id, parse_uuid(id));
    REPO_TRY(matter, parse_uuid(matter_id));
    REPO_TRY(title, text(row, "title"));
    REPO_TRY(document_kind, parse_json<domain::DocumentKind>(kind));
    REPO_TRY(source_path, text(row, "source_path"));
    if (size_bytes < 0) return std::unexpected(Error{"integer value out of range"});
    REPO_TRY(attached, parse_instant(attached_at));
    if (extraction_json) {
        REPO_TRY(extraction, parse_json<domain::Extraction>(*extraction_json));
        d.extraction = std::move(extraction);
    }
    d.document_id = document_id;
    d.matter_id = matter;
    d.title = std::move(title);
    d.kind = document_kind;
    d.source_path = std::move(source_path);
    d.size_bytes = static_cast<std::uint64_t>(size_bytes);
    d.attached_at = attached;
    return d;
}

std::expected<ChatMessage, Error> decode_chat_message_row(const sqldb::Row& row) {
    REPO_TRY(id, text(row, "id"));
    REPO_TRY(matter_id, text(row, "matter_id"));
    REPO_TRY(role, text(row, "role"));
    REPO_TRY(status, text(row, "status"));
    REPO_TRY(citations, text(row, "citations"));
    REPO_TRY(created_at, text(row, "created_at"));
    ChatMessage m;
    REPO_TRY(message_id, parse_uuid(id));
    REPO_TRY(matter, parse_uuid(matter_id));
    REPO_TRY(chat_role, parse_json<domain::ChatRole>(role));
    REPO_TRY(content, text(row, "content"));
    REPO_TRY(chat_status, parse_json<domain::ChatStatus>(status));
    REPO_TRY(provider, optional_text(row, "provider"));
    REPO_TRY(model, optional_text(row, "model"));
    REPO_TRY(error, optional_text(row, "error"));
    REPO_TRY(verified, parse_json<std::vector<domain::VerifiedCitation>>(citations));
    REPO_TRY(created, parse_instant(created_at));
    m.id = message_id;
    m.matter_id = matter;
    m.role = chat_role;
    m.content = std::move(content);
    m.status = chat_status;
    m.provider = std::move(provider);
    m.model = std::move(model);
    m.error = std::move(error);
    m.citations = std::move(verified);
    m.created_at = created;
    return m;
}

std::expected<domain::drafting::DraftSection, Error> decode_draft_section_row(const sqldb::Row& row) {
    REPO_TRY(id, read_uuid_column(row, "section_id"));
    REPO_TRY(title, text(row, "title"));
    REPO_TRY(brief, text(row, "brief"));
    return domain::drafting::DraftSection{id, std::move(title), std::move(brief)};
}

std::expected<domain::drafting::SectionContent, Error> decode_section_content_row(const sqldb::Row& row) {
    REPO_TRY(section_id, text(row, "section_id"));
    REPO_TRY(state, text(row, "state"));
    REPO_TRY(id, parse_uuid(section_id));
    REPO_TRY(run_state, parse_json<domain::RunState>(state));
    REPO_TRY(drafted, optional_text(row, "text"));
    REPO_TRY(error, optional_text(row, "error"));
    return domain::drafting::SectionContent{id, run_state, std::move(drafted), std::move(error)};
}

std::expected<domain::TabularColumn, Error> decode_column_row(const sqldb::Row& row) {
    REPO_TRY(column_id, text(row, "column_id"));
    REPO_TRY(format, text(row, "format"));
    REPO_TRY(id, parse_uuid(column_id));
    REPO_TRY(name, text(row, "name"));
    REPO_TRY(prompt, text(row, "prompt"));
    REPO_TRY(column_format, parse_json<domain::ColumnFormat>(format));
    return domain::TabularColumn{id, std::move(name), std::move(prompt), column_format};
}

std::expected<domain::tabular::TabularCell, Error> decode_cell_row(const sqldb::Row& row) {
    REPO_TRY(row_document_id, text(row, "row_document_id"));
    REPO_TRY(column_id, text(row, "column_id"));
    REPO_TRY(state, text(row, "state"));
    REPO_TRY(citation_json, optional_text(row, "citation_json"));
    domain::tabular::TabularCell cell;
    REPO_TRY(document, parse_uuid(row_document_id));
    REPO_TRY(column, parse_uuid(column_id));
    REPO_TRY(run_state, parse_json<domain::RunState>(state));
    REPO_TRY(value, optional_text(row, "value"));
    // Absence is SQL NULL; a stored JSON null is refused by the record reader.
    if (citation_json) {
        REPO_TRY(citation, parse_json<domain::CitationRef>(*citation_json));
        cell.citation = std::move(citation);
    }
    REPO_TRY(error, optional_text(row, "error"));
    cell.row_document_id = document;
    cell.column_id = column;
    cell.state = run_state;
    cell.value = std::move(value);
    cell.error = std::move(error);
    return cell;
}

std::expected<Workflow, Error> decode_workflow_row(const sqldb::Row& row) {
    REPO_TRY(id, text(row, "id"));
    REPO_TRY(created_at, text(row, "created_at"));
    REPO_TRY(updated_at, text(row, "updated_at"));
    Workflow w;
    REPO_TRY(workflow_id, parse_uuid(id));
    REPO_TRY(name, text(row, "name"));
    REPO_TRY(body, text(row, "body"));
    REPO_TRY(columns_json, text(row, "columns_json"));
    REPO_TRY(columns, parse_json<std::vector<domain::TabularColumn>>(columns_json));
    REPO_TRY(origin_json, text(row, "origin_json"));
    REPO_TRY(origin, parse_json<domain::PlaybookOrigin>(origin_json));
    REPO_TRY(created, parse_instant(created_at));
    REPO_TRY(updated, parse_instant(updated_at));
    w.id = workflow_id;
    w.name = std::move(name);
    w.body = std::move(body);
    w.columns = std::move(columns);
    w.origin = std::move(origin);
    w.created_at = created;
    w.updated_at = updated;
    return w;
}

std::expected<ids::Uuid, Error> read_matter_id(const sqldb::Row& row) { return read_uuid_column(row, "matter_id"); }

std::expected<ids::Uuid, Error> read_row_document_id(const sqldb::Row& row) {
    return read_uuid_column(row, "row_document_id");
}

std::expected<ids::Uuid, Error> read_id(const sqldb::Row& row) { return read_uuid_column(row, "id"); }

}  // namespace infra::repository
