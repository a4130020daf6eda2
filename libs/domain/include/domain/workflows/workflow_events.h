// The events of one workflow, on the stream "workflow-" + the workflow id: a named, reusable
// column set with a body text, belonging to no matter. No field is optional and none is an
// instant; texts are kept exactly as received. Plain values; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/common/event_encoding.h"
#include "domain/common/records.h"
#include "ids/uuid.h"
#include "zoret/event.h"

namespace domain::workflows {

struct Created {
    static constexpr std::string_view tag = "created";
    std::string name;
    std::string body;
    static constexpr auto fields() {
        return std::tuple{event_field("name", &Created::name), event_field("body", &Created::body)};
    }
    friend bool operator==(const Created&, const Created&) = default;
};

struct Renamed {
    static constexpr std::string_view tag = "renamed";
    std::string name;
    static constexpr auto fields() { return std::tuple{event_field("name", &Renamed::name)}; }
    friend bool operator==(const Renamed&, const Renamed&) = default;
};

struct BodyEdited {
    static constexpr std::string_view tag = "bodyEdited";
    std::string body;
    static constexpr auto fields() { return std::tuple{event_field("body", &BodyEdited::body)}; }
    friend bool operator==(const BodyEdited&, const BodyEdited&) = default;
};

// Replaces the whole column list.
struct ColumnsSet {
    static constexpr std::string_view tag = "columnsSet";
    std::vector<TabularColumn> columns;
    static constexpr auto fields() { return std::tuple{event_field("columns", &ColumnsSet::columns)}; }
    friend bool operator==(const ColumnsSet&, const ColumnsSet&) = default;
};

struct OriginRecorded {
    static constexpr std::string_view tag = "originRecorded";
    PlaybookOrigin origin;
    static constexpr auto fields() { return std::tuple{event_field("origin", &OriginRecorded::origin)}; }
    friend bool operator==(const OriginRecorded&, const OriginRecorded&) = default;
};

struct Deleted {
    static constexpr std::string_view tag = "deleted";
    friend bool operator==(const Deleted&, const Deleted&) = default;
};

using WorkflowEvent = EventEnum<"WorkflowEvent", Created, Renamed, BodyEdited, ColumnsSet, OriginRecorded, Deleted>;

inline constexpr std::string_view workflow_aggregate_type = "workflow";

// "workflow-" + the workflow's lower-case id.
[[nodiscard]] std::string workflow_stream_id(const ids::Uuid& workflow_id);

[[nodiscard]] zoret::NewEvent<WorkflowEvent> wrap_workflow_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                                                 std::optional<ids::Uuid> causation_id,
                                                                 WorkflowEvent event);

}  // namespace domain::workflows
