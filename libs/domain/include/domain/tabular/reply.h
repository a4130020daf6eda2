// The model's reply to one row of a table run: one "{column id}\t{value}" line per column,
// read into one outcome per column of the table. The reply is outside input (a document's
// text can steer it), so nothing in it adds a row or a column. Pure functions, safe from any
// thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/records.h"
#include "ids/uuid.h"

namespace domain::tabular {

// The failure of a cell whose column the reply did not answer in a readable line.
inline constexpr std::string_view no_value_returned = "no value returned";

// One cell of a row: its column and the value read, or why there is none.
struct CellOutcome {
    ids::Uuid column_id;
    std::expected<std::string, std::string> value;
    friend bool operator==(const CellOutcome&, const CellOutcome&) = default;
};

// The failure of a cell whose column the reply answered on more than one line.
inline constexpr std::string_view more_than_one_line = "the reply gave more than one line for this column";

// One outcome per column, in column order, read from "{column id}\t{value}" lines: the id in
// any usual UUID form, the value trimmed and cut at the first tab only (a value without a
// visible character, `has_visible_text`, is `no_value_returned`); a column named on more
// than one line gets `more_than_one_line`, whatever the lines hold; lines that name no column
// of the table, or cannot be read, are skipped. A column left unanswered gets
// `no_value_returned`.
[[nodiscard]] std::vector<CellOutcome> parse_table_reply(std::string_view reply,
                                                         const std::vector<TabularColumn>& columns);

}  // namespace domain::tabular
