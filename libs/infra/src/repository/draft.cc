/*
 * Loads drafts with their sections and generated contents, and writes a draft as JSON. A draft is
 * put together from separate queries: its own row, its sections in order, and on request the
 * section contents. collect_section_views then joins sections and contents by section id into the
 * outline items that a draft view is numbered from.
 */
#include "infra/repository/draft.h"

#include "decode.h"
#include "infra/repository/rows.h"
#include "jsonio/codec.h"

namespace infra::repository {
namespace {

// The section id settles the order when two sections share a position, so the outline comes out
// the same on each load.
constexpr std::string_view sections_sql =
    "SELECT * FROM draft_sections WHERE draft_id = ? ORDER BY position ASC, section_id ASC";
constexpr std::string_view draft_ids_sql = "SELECT id FROM drafts WHERE matter_id = ? ORDER BY updated_at DESC";

}  // namespace

// The brief and the chosen documents go through write_field_if_set; the other fields are written
// in any case.
void serialize_draft(jsonio::Writer& w, const Draft& draft) {
    w.begin_object();
    jsonio::write_field(w, "id", draft.id);
    jsonio::write_field(w, "matterId", draft.matter_id);
    jsonio::write_field(w, "title", draft.title);
    jsonio::write_field_if_set(w, "brief", draft.brief);
    jsonio::write_field(w, "sections", draft.sections);
    jsonio::write_field(w, "createdAt", draft.created_at);
    jsonio::write_field(w, "updatedAt", draft.updated_at);
    jsonio::write_field_if_set(w, "documentIds", draft.document_ids);
    w.end_object();
}

// A draft that does not exist is an empty optional, not an error. The order of the steps decides
// which error is seen: with both a bad section and an unreadable title, the section's is returned.
std::expected<std::optional<Draft>, Error> load_draft(sqldb::Pool& pool, const ids::Uuid& draft_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT * FROM drafts WHERE id = ?", draft_id));
    if (rows.empty()) return std::optional<Draft>();
    const sqldb::Row& row = rows.front();
    QLMR_TRY(matter_id, detail::text(row, "matter_id"));
    QLMR_TRY(created_at, detail::text(row, "created_at"));
    QLMR_TRY(updated_at, detail::text(row, "updated_at"));
    // The sections are read before the draft row's own values are checked.
    QLMR_TRY(section_rows, detail::query_by_id(pool, sections_sql, draft_id));
    QLMR_TRY(sections, detail::decode_all(section_rows, decode_draft_section_row));
    QLMR_TRY(matter, detail::parse_uuid(matter_id));
    QLMR_TRY(title, detail::text(row, "title"));
    QLMR_TRY(brief, detail::optional_text(row, "brief"));
    QLMR_TRY(created, detail::parse_instant(created_at));
    QLMR_TRY(updated, detail::parse_instant(updated_at));
    QLMR_TRY(chosen_text, detail::optional_text(row, "document_ids"));
    std::optional<std::vector<ids::Uuid>> chosen;
    // A NULL column leaves the choice unset, whereas "[]" gives a choice that is set and empty.
    // The two must stay apart, since an unset one is treated differently when the draft is written
    // as JSON.
    if (chosen_text) {
        QLMR_TRY(parsed, detail::parse_json<std::vector<ids::Uuid>>(*chosen_text));
        chosen = std::move(parsed);
    }
    return std::optional<Draft>(Draft{draft_id, matter, std::move(title), std::move(brief), std::move(sections),
                                      created, updated, std::move(chosen)});
}

std::expected<std::optional<DraftWithContents>, Error> load_draft_with_contents(sqldb::Pool& pool,
                                                                                const ids::Uuid& draft_id) {
    QLMR_TRY(draft, load_draft(pool, draft_id));
    // Without a draft the contents are not queried.
    if (!draft) return std::optional<DraftWithContents>();
    // The rows come in no stated order. They are matched to sections by id, so the outline's order
    // comes from the draft's sections.
    QLMR_TRY(rows, detail::query_by_id(pool, "SELECT * FROM draft_section_content WHERE draft_id = ?", draft_id));
    QLMR_TRY(contents, detail::decode_all(rows, decode_section_content_row));
    return std::optional<DraftWithContents>(DraftWithContents{std::move(*draft), std::move(contents)});
}

std::expected<std::vector<ids::Uuid>, Error> list_draft_ids_for_matter(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    QLMR_TRY(rows, detail::query_by_id(pool, draft_ids_sql, matter_id));
    return detail::decode_all(rows, read_id);
}

// Walks the sections in the draft's order and takes for each the text of its content. Sections A,
// B and C, with contents stored as C, A and a pending B, give the items A and C. A section without
// content adds nothing, and content for a section the draft does not have is passed over.
std::vector<domain::drafting::OutlineItem> collect_section_views(
    const Draft& draft, std::span<const domain::drafting::SectionContent> contents) {
    std::vector<domain::drafting::OutlineItem> nodes;
    for (const auto& section : draft.sections) {
        for (const auto& content : contents) {
            if (content.section_id != section.id) continue;
            // Only the first row of a section counts. Its text counts while a redraft goes on or
            // after it failed: neither has replaced it.
            if (content.text && content.state != domain::RunState::Pending) {
                nodes.push_back(domain::drafting::OutlineItem{*content.text, {}});
            }
            break;
        }
    }
    return nodes;
}

}  // namespace infra::repository
