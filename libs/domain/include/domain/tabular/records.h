// The read-model records of a comparison table: the table with its columns, one cell, and a
// loaded grid. The table aggregate keeps its latest cells as `TabularCell`s, and the export
// grid is built from a `TabularGrid`; the read model fills them from its rows. Plain values;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "datetime/instant.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "ids/uuid.h"

namespace domain::tabular {

struct TabularTable {
    ids::Uuid id;
    ids::Uuid matter_id;
    std::string name;
    std::vector<TabularColumn> columns;  // by position, ascending
    datetime::Instant created_at;
    datetime::Instant updated_at;
    friend bool operator==(const TabularTable&, const TabularTable&) = default;
};

// One document's answer to one column. `value` and `citation` are the last answer, kept while
// a later run works on the cell or after it failed; `error` is set only in state error.
struct TabularCell {
    ids::Uuid row_document_id;
    ids::Uuid column_id;
    RunState state = RunState::Pending;
    std::optional<std::string> value;
    std::optional<CitationRef> citation;
    std::optional<std::string> error;
    friend bool operator==(const TabularCell&, const TabularCell&) = default;
};

struct TabularGrid {
    TabularTable table;
    std::vector<ids::Uuid> row_document_ids;  // by first seen, then by id
    std::vector<TabularCell> cells;           // in no particular order, at most one per pair
    friend bool operator==(const TabularGrid&, const TabularGrid&) = default;
};

}  // namespace domain::tabular
