#include "commands/draft_export.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/export_file.h"
#include "domain/drafting/outline.h"
#include "exporters/docx.h"
#include "infra/repository/draft.h"

namespace qlmr::commands {
namespace {

constexpr std::uint32_t indent_per_level_twips = 720;  // half an inch

void add_nodes(std::span<const domain::drafting::NumberedNode> nodes, std::uint32_t depth,
               std::vector<exporters::DocxParagraph>& paragraphs) {
    for (const auto& node : nodes) {
        paragraphs.push_back(exporters::DocxParagraph{.text = fmt::format("{} {}", node.number, node.text),
                                                      .bold = false,
                                                      .left_indent_twips = depth * indent_per_level_twips});
        add_nodes(node.children, depth + 1, paragraphs);
    }
}

}  // namespace

std::expected<std::string, std::string> render_draft_docx(const AppState& state, const ids::Uuid& draft_id) {
    auto loaded = infra::repository::load_draft_with_contents(*state.read_pool, draft_id);
    if (!loaded) return std::unexpected(std::move(loaded.error().message));
    if (!*loaded) return std::unexpected(std::string("draft not found"));
    const auto& [draft, contents] = **loaded;
    const auto views = infra::repository::collect_section_views(draft, contents);
    const auto nodes = domain::drafting::number_draft_outline(views);

    std::vector<exporters::DocxParagraph> paragraphs;
    paragraphs.push_back(exporters::DocxParagraph{.text = draft.title, .bold = true, .left_indent_twips = {}});
    add_nodes(nodes, 0, paragraphs);
    auto package = exporters::write_docx(paragraphs);
    if (!package) return std::unexpected(fmt::format("docx build/pack failed: {}", package.error()));
    return std::move(*package);
}

Answer export_draft(const AppState& state, const ids::Uuid& draft_id, const std::string& path) {
    // A path that can never be written is refused before the read model is read.
    if (auto checked = check_export_path(state.connectors_dir, path); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto package = render_draft_docx(state, draft_id);
    if (!package) return std::unexpected(std::move(package.error()));
    if (auto written = write_export_file(state.connectors_dir, path, *package); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return null_answer();
}

Answer render_draft(const AppState& state, const ids::Uuid& draft_id) {
    auto package = render_draft_docx(state, draft_id);
    if (!package) return std::unexpected(std::move(package.error()));
    return bytes_answer(*package);
}

}  // namespace qlmr::commands
