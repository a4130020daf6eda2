/*
 * Builds the request that asks for one table row, and estimates its size without the document. The
 * prompt is the tag and the instruction, one tab-separated line per column, a blank line, then the
 * fenced document.
 */
#include "domain/tabular/row_prompt.h"

#include <string>

#include "domain/common/value_sets.h"
#include "domain/prompts/fences.h"
#include "tavix-llm/tokens.h"

namespace domain::tabular {

namespace {

// A tab or line break inside a name or prompt would add a field or a line to the column's record.
// Each becomes one space, so "\r\n" turns into two.
[[nodiscard]] std::string on_one_line(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

std::string table_row_prompt(const std::vector<TabularColumn>& columns, std::string_view document_block) {
    std::string prompt(row_request_tag);
    prompt += row_instruction;
    for (const auto& column : columns) {
        prompt += "COLUMN\t";
        prompt += column.id.to_string();
        prompt += '\t';
        prompt += on_one_line(prompts::neutralise_block_markers(column.name));
        prompt += '\t';
        prompt += on_one_line(prompts::neutralise_block_markers(column.prompt));
        prompt += '\t';
        prompt += to_text(column.format);
        prompt += '\n';
    }
    prompt += '\n';
    prompt += *prompts::join_documents_context({document_block});
    return prompt;
}

// Leaves out the document block. A column whose name takes 5 tokens and whose prompt takes 30 adds
// 16 + 5 + 30 = 51.
std::uint64_t table_row_prompt_tokens(const std::vector<TabularColumn>& columns) {
    using tavix::llm::estimated_tokens;
    std::uint64_t tokens = estimated_tokens(row_request_tag) + estimated_tokens(row_instruction);
    // A column's line besides its name and prompt: the word, the id, the format and the tabs.
    constexpr std::uint64_t column_line = 16;
    for (const auto& column : columns) {
        tokens += column_line + estimated_tokens(column.name) + estimated_tokens(column.prompt);
    }
    return tokens;
}

}  // namespace domain::tabular
