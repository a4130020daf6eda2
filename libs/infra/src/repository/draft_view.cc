/*
 * Builds what is shown of a draft: the draft itself, its section contents, the numbered outline as
 * flat lines, and the warnings found in it. Loading gives the draft with its contents,
 * build_draft_view derives the outline and scans it, and serialize_draft_view writes the result as
 * JSON. The numbering is worked out anew on each load.
 */
#include "infra/repository/draft_view.h"

#include <utility>

#include "infra/repository/views.h"
#include "jsonio/codec.h"
#include "result/try.h"

namespace infra::repository {

// Puts a node before its children and these before the next sibling, so 1 with children 1.1 and
// 1.2, then 2, gives 1, 1.1, 1.2, 2. Lines are appended, and what the vector already holds stays.
void flatten_numbered_outline(std::span<const domain::drafting::NumberedNode> nodes, std::vector<NumberedLine>& lines) {
    for (const auto& node : nodes) {
        lines.push_back(NumberedLine{node.number, node.text});
        flatten_numbered_outline(node.children, lines);
    }
}

DraftView build_draft_view(DraftWithContents loaded) {
    // The outline must be derived before the draft and contents are moved into the view below;
    // afterwards the loaded value no longer holds them.
    const auto views = collect_section_views(loaded.draft, loaded.contents);
    const auto nodes = domain::drafting::number_draft_outline(views);
    DraftView view{.draft = std::move(loaded.draft),
                   .sections_content = std::move(loaded.contents),
                   .warnings = {},
                   .numbered = {}};
    domain::drafting::scan_draft_warnings(nodes, view.warnings);
    flatten_numbered_outline(nodes, view.numbered);
    return view;
}

std::expected<std::optional<DraftView>, Error> load_draft_view(sqldb::Pool& pool, const ids::Uuid& draft_id) {
    QLMR_TRY(loaded, load_draft_with_contents(pool, draft_id));
    if (!loaded) return std::optional<DraftView>();
    return std::optional<DraftView>(build_draft_view(std::move(*loaded)));
}

// The outline is written flat, so a reader learns the nesting from the numbers alone. The
// documents left out are not filled in by build_draft_view and are written just when something
// else has set them.
void serialize_draft_view(jsonio::Writer& w, const DraftView& view) {
    w.begin_object();
    w.key("draft");
    serialize_draft(w, view.draft);
    w.key("sectionsContent");
    w.begin_array();
    for (const auto& content : view.sections_content) write_section_content(w, content);
    w.end_array();
    w.key("warnings");
    w.begin_array();
    for (const auto& warning : view.warnings) {
        w.begin_object();
        jsonio::write_field(w, "nodeNumber", warning.node_number);
        w.key("kind");
        w.string(domain::drafting::to_text(warning.kind));
        jsonio::write_field(w, "snippet", warning.snippet);
        w.end_object();
    }
    w.end_array();
    w.key("numbered");
    w.begin_array();
    for (const auto& line : view.numbered) {
        w.begin_object();
        jsonio::write_field(w, "number", line.number);
        jsonio::write_field(w, "text", line.text);
        w.end_object();
    }
    w.end_array();
    jsonio::write_field_if_set(w, "documentsLeftOut", view.documents_left_out);
    w.end_object();
}

}  // namespace infra::repository
