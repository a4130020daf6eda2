#include "infra/repository/unfinished.h"

#include "decode.h"

namespace infra::repository {

namespace {

// A value set is stored as its JSON text, quotes included.
constexpr std::string_view cells_sql =
    "SELECT table_id, row_document_id, column_id FROM tabular_cells WHERE state = '\"generating\"' "
    "ORDER BY table_id, row_document_id, column_id";
constexpr std::string_view sections_sql =
    "SELECT draft_id, section_id FROM draft_section_content WHERE state = '\"generating\"' "
    "ORDER BY draft_id, section_id";
// The mark is a key of the extraction's JSON text, which only a scan's outcome can hold.
constexpr std::string_view scans_sql =
    "SELECT id FROM documents WHERE extraction_json LIKE '%\"readingSince\"%' ORDER BY id";
// Each thread's newest answer once, then the questions after it: a subquery per question read
// the whole table for each, which took a launch of 200 long threads half a minute.
constexpr std::string_view questions_sql =
    "SELECT q.matter_id, q.id FROM chat_messages q LEFT JOIN (SELECT matter_id, MAX(seq) AS answered "
    "FROM chat_messages WHERE role = '\"assistant\"' GROUP BY matter_id) a ON a.matter_id = q.matter_id "
    "WHERE q.role = '\"user\"' AND (a.answered IS NULL OR q.seq > a.answered) ORDER BY q.matter_id, q.seq";

[[nodiscard]] std::expected<ids::Uuid, Error> id_of(const sqldb::Row& row, std::string_view column) {
    QLMR_TRY(text, detail::text(row, column));
    return detail::parse_uuid(text);
}

[[nodiscard]] std::expected<UnfinishedCell, Error> decode_cell(const sqldb::Row& row) {
    QLMR_TRY(table, id_of(row, "table_id"));
    QLMR_TRY(document, id_of(row, "row_document_id"));
    QLMR_TRY(column, id_of(row, "column_id"));
    return UnfinishedCell{table, document, column};
}

[[nodiscard]] std::expected<UnfinishedSection, Error> decode_section(const sqldb::Row& row) {
    QLMR_TRY(draft, id_of(row, "draft_id"));
    QLMR_TRY(section, id_of(row, "section_id"));
    return UnfinishedSection{draft, section};
}

[[nodiscard]] std::expected<UnansweredQuestion, Error> decode_question(const sqldb::Row& row) {
    QLMR_TRY(matter, id_of(row, "matter_id"));
    QLMR_TRY(message, id_of(row, "id"));
    return UnansweredQuestion{matter, message};
}

}  // namespace

std::expected<std::vector<UnfinishedCell>, Error> list_unfinished_cells(sqldb::Pool& pool) {
    QLMR_TRY(rows, detail::lift(pool.query(cells_sql, detail::no_args)));
    return detail::decode_all(rows, decode_cell);
}

std::expected<std::vector<UnfinishedSection>, Error> list_unfinished_sections(sqldb::Pool& pool) {
    QLMR_TRY(rows, detail::lift(pool.query(sections_sql, detail::no_args)));
    return detail::decode_all(rows, decode_section);
}

std::expected<std::vector<ids::Uuid>, Error> list_scans_being_read(sqldb::Pool& pool) {
    QLMR_TRY(rows, detail::lift(pool.query(scans_sql, detail::no_args)));
    return detail::decode_all(rows, [](const sqldb::Row& row) { return id_of(row, "id"); });
}

std::expected<std::vector<UnansweredQuestion>, Error> list_unanswered_questions(sqldb::Pool& pool) {
    QLMR_TRY(rows, detail::lift(pool.query(questions_sql, detail::no_args)));
    return detail::decode_all(rows, decode_question);
}

}  // namespace infra::repository
