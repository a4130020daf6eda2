// Draft queries of the read model: a draft with its sections (two queries), the same with its
// section contents (three), the draft ids of a matter, and the drafted-text list that the
// draft view and the DOCX rendering number as an outline.
//
// Callers: the draft commands and runs, the command actor (matter deletion). Each query
// borrows one pooled connection; the queries of one load share no snapshot, so a projection
// committing in between can be half seen. No state of its own, safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "datetime/instant.h"
#include "domain/drafting/draft_events.h"
#include "domain/drafting/outline.h"
#include "domain/drafting/section_content.h"
#include "ids/uuid.h"
#include "infra/repository/error.h"
#include "jsonio/writer.h"
#include "sqldb/pool.h"

namespace infra::repository {

struct Draft {
    ids::Uuid id;
    ids::Uuid matter_id;
    std::string title;
    std::optional<std::string> brief;
    std::vector<domain::drafting::DraftSection> sections;  // by position, then section id text
    datetime::Instant created_at;
    datetime::Instant updated_at;
    // The documents the lawyer chose for the runs; none while no choice is recorded.
    std::optional<std::vector<ids::Uuid>> document_ids = {};
    friend bool operator==(const Draft&, const Draft&) = default;
};

struct DraftWithContents {
    Draft draft;
    // One per section that has a content row, in the database's own order.
    std::vector<domain::drafting::SectionContent> contents;
    friend bool operator==(const DraftWithContents&, const DraftWithContents&) = default;
};

// {"id","matterId","title","brief","sections","createdAt","updatedAt","documentIds"}; "brief"
// only when the draft has one (an empty brief is written as ""), "documentIds" only when a
// choice is recorded.
void serialize_draft(jsonio::Writer& w, const Draft& draft);

// Absent when no draft row has the id (the sections are then not queried).
[[nodiscard]] std::expected<std::optional<Draft>, Error> load_draft(sqldb::Pool& pool, const ids::Uuid& draft_id);
[[nodiscard]] std::expected<std::optional<DraftWithContents>, Error> load_draft_with_contents(
    sqldb::Pool& pool, const ids::Uuid& draft_id);
// Most recently updated first.
[[nodiscard]] std::expected<std::vector<ids::Uuid>, Error> list_draft_ids_for_matter(sqldb::Pool& pool,
                                                                                     const ids::Uuid& matter_id);

// One childless node per section, in section order, whose first content row has text (its last
// drafted or edited text, done, being redrafted or after a failed redraft); every other section
// is left out.
[[nodiscard]] std::vector<domain::drafting::OutlineItem> collect_section_views(
    const Draft& draft, std::span<const domain::drafting::SectionContent> contents);

}  // namespace infra::repository
