#include "commands/draft_export.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/export_file.h"
#include "commands/found.h"
#include "domain/drafting/outline.h"
#include "domain/text.h"
#include "exporters/docx.h"
#include "infra/repository/draft.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

constexpr std::uint32_t indent_per_level_twips = 720;  // half an inch

// The blocks of a section's text that blank lines separate, each as written; none for a text
// of blank lines. A line of invisible characters is blank: Word would show nothing of it. Each block is a paragraph of
// its own, and its inner line breaks stay breaks within that paragraph (the writer's), so a list under its lead-in
// keeps one number and one indentation without the space the style puts between paragraphs.
[[nodiscard]] std::vector<std::string_view> text_blocks(std::string_view text) {
    std::vector<std::string_view> blocks;
    std::size_t block_start = std::string_view::npos;
    std::size_t block_end = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (domain::has_visible_text(text.substr(at, end - at))) {
            if (block_start == std::string_view::npos) block_start = at;
            block_end = end > at && text[end - 1] == '\r' ? end - 1 : end;
        } else if (block_start != std::string_view::npos) {
            blocks.push_back(text.substr(block_start, block_end - block_start));
            block_start = std::string_view::npos;
        }
        at = end + 1;
    }
    if (block_start != std::string_view::npos) blocks.push_back(text.substr(block_start, block_end - block_start));
    return blocks;
}

void add_nodes(std::span<const domain::drafting::NumberedNode> nodes, std::uint32_t depth,
               std::vector<exporters::DocxParagraph>& paragraphs) {
    for (const auto& node : nodes) {
        const std::vector<std::string_view> blocks = text_blocks(node.text);
        const auto paragraph = [&](std::string text) {
            paragraphs.push_back(exporters::DocxParagraph{
                .text = std::move(text), .bold = false, .left_indent_twips = depth * indent_per_level_twips});
        };
        // The first block carries the number; a text of blank lines still gives the numbered line.
        paragraph(fmt::format("{} {}", node.number, blocks.empty() ? std::string_view() : blocks.front()));
        for (std::size_t i = 1; i < blocks.size(); ++i) paragraph(std::string(blocks[i]));
        add_nodes(node.children, depth + 1, paragraphs);
    }
}

}  // namespace

std::expected<std::string, std::string> render_draft_docx(const AppState& state, const ids::Uuid& draft_id) {
    QLMR_TRY(loaded,
             found_or(infra::repository::load_draft_with_contents(*state.read_pool, draft_id), "draft not found"));
    const auto& [draft, contents] = loaded;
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
    QLMR_TRY_VOID(check_export_path(state.connectors_dir, path));
    QLMR_TRY(package, render_draft_docx(state, draft_id));
    QLMR_TRY_VOID(write_export_file(state.connectors_dir, path, package));
    return null_answer();
}

Answer render_draft(const AppState& state, const ids::Uuid& draft_id) {
    QLMR_TRY(package, render_draft_docx(state, draft_id));
    return bytes_answer(package);
}

}  // namespace qlmr::commands
