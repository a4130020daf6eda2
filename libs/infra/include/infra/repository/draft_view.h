// The draft as the lawyer reads it back: the draft, every content row of its sections, the
// numbered outline of the sections drafted so far and the review markers found in them. The
// view commands return it as JSON; the DOCX rendering reads the same record.
//
// Callers: the draft queries and the export. The load runs the three queries of
// `load_draft_with_contents`; the rest is pure. No state of its own, safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/drafting/markers.h"
#include "domain/drafting/outline.h"
#include "domain/drafting/section_content.h"
#include "ids/uuid.h"
#include "infra/repository/draft.h"
#include "infra/repository/error.h"
#include "jsonio/writer.h"
#include "sqldb/pool.h"

namespace infra::repository {

// One line of the numbered outline: the label ("1.") and the section's drafted text.
struct NumberedLine {
    std::string number;
    std::string text;
    friend bool operator==(const NumberedLine&, const NumberedLine&) = default;
};

struct DraftView {
    Draft draft;
    std::vector<domain::drafting::SectionContent> sections_content;  // every row, in the database's order
    std::vector<domain::drafting::DraftWarning> warnings;            // in outline order
    std::vector<NumberedLine> numbered;                              // done sections with text only
    // The chosen documents a run cannot send, named; filled by the draft view's command.
    std::optional<std::string> documents_left_out = {};
    friend bool operator==(const DraftView&, const DraftView&) = default;
};

// Appends one line per node, depth first: a node, its children, then its next sibling.
void flatten_numbered_outline(std::span<const domain::drafting::NumberedNode> nodes, std::vector<NumberedLine>& lines);

// Numbers the done sections in section order (a section not done takes no number) and scans
// them for review markers.
[[nodiscard]] DraftView build_draft_view(DraftWithContents loaded);

// Absent when no draft has the id.
[[nodiscard]] std::expected<std::optional<DraftView>, Error> load_draft_view(sqldb::Pool& pool,
                                                                             const ids::Uuid& draft_id);

// {"draft","sectionsContent","warnings","numbered"}, every key always written, then
// "documentsLeftOut" when there are such documents.
void serialize_draft_view(jsonio::Writer& w, const DraftView& view);

}  // namespace infra::repository
