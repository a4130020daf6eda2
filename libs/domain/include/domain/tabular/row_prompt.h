// The request of one row of a table run: one user message that asks every column of the table
// at once about one document. The model answers with one "{column id}\t{value}" line per
// column, which `parse_table_reply` (reply.h) reads. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/records.h"

namespace domain::tabular {

inline constexpr std::string_view row_request_tag = "TABULAR_EXTRACTION_REQUEST\n";
// The "\t" is the two characters backslash and t, as the model is to read them (185 bytes).
inline constexpr std::string_view row_instruction =
    "Answer every column listed below. Reply with exactly one line per column, formatted as "
    "`{column_id}\\t{value}` \u2014 the column id, a single tab character, then the value. No other text.\n\n";

// The request tag, the instruction, one "COLUMN" line per column (id, name, prompt, format,
// tab-separated; tabs and line breaks inside a name or prompt become spaces, so that no column
// can forge a line of its own), then a line feed and the row document's block behind the
// documents preamble.
[[nodiscard]] std::string table_row_prompt(const std::vector<TabularColumn>& columns, std::string_view document_block);

// About how many tokens `table_row_prompt` holds besides the document's block (whose own figure
// the block cache keeps), judged before any row's prompt is built.
[[nodiscard]] std::uint64_t table_row_prompt_tokens(const std::vector<TabularColumn>& columns);

}  // namespace domain::tabular
