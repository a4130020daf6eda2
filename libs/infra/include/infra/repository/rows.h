// Row decoding for the read model: one decoder per table that turns one result row into its
// record, the single-column id readers, and the value-set parsers. This is the only place
// where stored column text (ids, RFC 3339 instants, value sets as JSON strings, JSON records)
// becomes typed values again. A decoder reads and converts in a fixed order and returns the
// first failure, carrying only the message of the part that rejected the value.
//
// Callers: the repository queries, the command actor's orphan sweep (read_matter_id).
// Pure functions of the row; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datetime/instant.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/documents/document.h"
#include "domain/drafting/draft_events.h"
#include "domain/drafting/section_content.h"
#include "domain/tabular/records.h"
#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "infra/repository/views.h"
#include "sqldb/row.h"

namespace infra::repository {

// One row of `matters`.
struct Matter {
    ids::Uuid id;
    std::string matter_number;
    std::string title;
    std::string client;
    domain::Jurisdiction governing_law = domain::Jurisdiction::In;
    std::vector<domain::Jurisdiction> jurisdictions;  // in stored order
    domain::MatterStatus status = domain::MatterStatus::Active;
    datetime::Instant opened_on;
    datetime::Instant last_activity;
    std::optional<std::string> trusted_root;
    friend bool operator==(const Matter&, const Matter&) = default;
};

// One row of `documents`: the domain's attached-document record, whose `document_id` is the
// row's id.
using Document = domain::documents::AttachedDocument;

// One row of `workflows`.
struct Workflow {
    ids::Uuid id;
    std::string name;
    std::string body;
    std::vector<domain::TabularColumn> columns;  // in stored order
    domain::PlaybookOrigin origin;
    datetime::Instant created_at;
    datetime::Instant updated_at;
    friend bool operator==(const Workflow&, const Workflow&) = default;
};

// Exact, case-sensitive texts; a refusal names the text found and lists the accepted ones.
[[nodiscard]] std::expected<domain::ChatRole, Error> parse_chat_role(std::string_view text);
[[nodiscard]] std::expected<domain::ChatStatus, Error> parse_chat_status(std::string_view text);
[[nodiscard]] std::expected<domain::RunState, Error> parse_section_state(std::string_view text);
[[nodiscard]] std::expected<domain::MatterStatus, Error> parse_matter_status(std::string_view text);
[[nodiscard]] std::expected<domain::Jurisdiction, Error> parse_jurisdiction_code(std::string_view text);
[[nodiscard]] std::expected<domain::ColumnFormat, Error> parse_column_format(std::string_view text);
[[nodiscard]] std::expected<domain::DocumentKind, Error> match_document_kind(std::string_view text);
[[nodiscard]] std::expected<domain::CitationVerification, Error> parse_verification_status(std::string_view text);

[[nodiscard]] std::expected<Matter, Error> decode_matter_row(const sqldb::Row& row);
[[nodiscard]] std::expected<Document, Error> decode_document_row(const sqldb::Row& row);
[[nodiscard]] std::expected<ChatMessage, Error> decode_chat_message_row(const sqldb::Row& row);
[[nodiscard]] std::expected<domain::drafting::DraftSection, Error> decode_draft_section_row(const sqldb::Row& row);
[[nodiscard]] std::expected<domain::drafting::SectionContent, Error> decode_section_content_row(const sqldb::Row& row);
[[nodiscard]] std::expected<domain::TabularColumn, Error> decode_column_row(const sqldb::Row& row);
[[nodiscard]] std::expected<domain::tabular::TabularCell, Error> decode_cell_row(const sqldb::Row& row);
[[nodiscard]] std::expected<Workflow, Error> decode_workflow_row(const sqldb::Row& row);

// The UUID in column `matter_id`, `row_document_id` or `id` of a one-column query.
[[nodiscard]] std::expected<ids::Uuid, Error> read_matter_id(const sqldb::Row& row);
[[nodiscard]] std::expected<ids::Uuid, Error> read_row_document_id(const sqldb::Row& row);
[[nodiscard]] std::expected<ids::Uuid, Error> read_id(const sqldb::Row& row);

}  // namespace infra::repository
