// The events of a comparison table, on the stream "table-" + the table id: its creation, its
// columns, the progress of every cell run, and its deletion. Every event of the stream is
// stored under the name "table". Plain values; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "datetime/instant.h"
#include "domain/common/event_encoding.h"
#include "domain/common/records.h"
#include "ids/uuid.h"
#include "zoret/event.h"

namespace domain::tabular {

// Also sent to a table that already exists: it then renames the table and sets its matter.
struct Created {
    static constexpr std::string_view tag = "created";
    ids::Uuid matter_id;
    std::string name;
    static constexpr auto fields() {
        return std::tuple{event_field("matter_id", &Created::matter_id), event_field("name", &Created::name)};
    }
    friend bool operator==(const Created&, const Created&) = default;
};

struct ColumnAdded {
    static constexpr std::string_view tag = "columnAdded";
    TabularColumn column;
    static constexpr auto fields() { return std::tuple{event_field("column", &ColumnAdded::column)}; }
    friend bool operator==(const ColumnAdded&, const ColumnAdded&) = default;
};

// Takes the column's cells with it.
struct ColumnRemoved {
    static constexpr std::string_view tag = "columnRemoved";
    ids::Uuid column_id;
    static constexpr auto fields() { return std::tuple{event_field("column_id", &ColumnRemoved::column_id)}; }
    friend bool operator==(const ColumnRemoved&, const ColumnRemoved&) = default;
};

struct CellStarted {
    static constexpr std::string_view tag = "cellStarted";
    ids::Uuid row_document_id;
    ids::Uuid column_id;
    static constexpr auto fields() {
        return std::tuple{event_field("row_document_id", &CellStarted::row_document_id),
                          event_field("column_id", &CellStarted::column_id)};
    }
    friend bool operator==(const CellStarted&, const CellStarted&) = default;
};

struct CellExtracted {
    static constexpr std::string_view tag = "cellExtracted";
    ids::Uuid row_document_id;
    ids::Uuid column_id;
    std::string value;
    std::optional<CitationRef> citation;
    static constexpr auto fields() {
        return std::tuple{event_field("row_document_id", &CellExtracted::row_document_id),
                          event_field("column_id", &CellExtracted::column_id),
                          event_field("value", &CellExtracted::value),
                          event_field("citation", &CellExtracted::citation)};
    }
    friend bool operator==(const CellExtracted&, const CellExtracted&) = default;
};

struct CellFailed {
    static constexpr std::string_view tag = "cellFailed";
    ids::Uuid row_document_id;
    ids::Uuid column_id;
    std::string error;  // the run's failure message for the lawyer
    static constexpr auto fields() {
        return std::tuple{event_field("row_document_id", &CellFailed::row_document_id),
                          event_field("column_id", &CellFailed::column_id), event_field("error", &CellFailed::error)};
    }
    friend bool operator==(const CellFailed&, const CellFailed&) = default;
};

struct Deleted {
    static constexpr std::string_view tag = "deleted";
    datetime::Instant deleted_at;
    static constexpr auto fields() { return std::tuple{event_field("deleted_at", &Deleted::deleted_at)}; }
    friend bool operator==(const Deleted&, const Deleted&) = default;
};

using TableEvent =
    EventEnum<"TableEvent", Created, ColumnAdded, ColumnRemoved, CellStarted, CellExtracted, CellFailed, Deleted>;

inline constexpr std::string_view table_aggregate_type = "table";

// "table-" + the table's lower-case id.
[[nodiscard]] std::string table_stream_id(const ids::Uuid& table_id);

[[nodiscard]] zoret::NewEvent<TableEvent> wrap_table_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                                           std::optional<ids::Uuid> causation_id, TableEvent event);

}  // namespace domain::tabular
