#include "domain/tabular/row_prompt.h"

#include <string>

#include "domain/common/value_sets.h"
#include "domain/prompts/fences.h"

namespace domain::tabular {

namespace {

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

}  // namespace domain::tabular
