// The workflow aggregate: its state folded from the stream, its commands, and the pure
// decision that turns a command into at most one event or a refusal with a fixed message.
// No clock, storage or randomness: the command actor draws the workflow id and loads the
// stream. Pure; safe from any thread.
//
//   auto loaded = zoret::sql::execute_aggregate<WorkflowAggregate>(store, workflow_stream_id(id));
//   auto events = handle_workflow_command(loaded->state, workflow_command::Rename{"Lease review"});
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/common/records.h"
#include "domain/workflows/workflow_events.h"

namespace domain::workflows {

// Code points of the whole text, inclusive.
inline constexpr std::size_t max_name_length = 200;
inline constexpr std::size_t max_body_length = 20000;
inline constexpr std::size_t max_column_name_length = 200;
inline constexpr std::size_t max_column_prompt_length = 20000;
inline constexpr std::size_t max_columns = 50;

struct WorkflowState {
    std::string name;
    std::string body;
    std::vector<TabularColumn> columns;
    PlaybookOrigin origin;  // Authored until an OriginRecorded after the last edit
    bool deleted = false;   // until a later Created
    bool exists = false;    // once a Created was applied
    friend bool operator==(const WorkflowState&, const WorkflowState&) = default;
};

namespace workflow_command {

struct Create {
    std::string name;
    std::string body;
};
struct Rename {
    std::string name;
};
struct EditBody {
    std::string body;
};
struct SetColumns {
    std::vector<TabularColumn> columns;
};
// No command of the user interface leads here.
struct RecordOrigin {
    PlaybookOrigin origin;
};
struct Delete {};

}  // namespace workflow_command

using WorkflowCommand =
    std::variant<workflow_command::Create, workflow_command::Rename, workflow_command::EditBody,
                 workflow_command::SetColumns, workflow_command::RecordOrigin, workflow_command::Delete>;

enum class WorkflowError {
    EmptyName,
    NameTooLong,
    EmptyBody,
    TooManyColumns,
    EmptyColumnName,
    ColumnNameTooLong,
    EmptyColumnPrompt,
    ColumnPromptTooLong,
    BodyTooLong,
    AlreadyDeleted,
    NotFound,
};

// The display text the user sees.
[[nodiscard]] std::string_view message(WorkflowError error);
// The case name.
[[nodiscard]] std::string_view debug_name(WorkflowError error);

// Blank after trimming Unicode white space: EmptyName; over the limit: NameTooLong.
[[nodiscard]] std::expected<void, WorkflowError> check_workflow_name(std::string_view name);
// Blank: EmptyBody; over the limit: BodyTooLong.
[[nodiscard]] std::expected<void, WorkflowError> check_workflow_body(std::string_view body);
// More than the limit: TooManyColumns; then each column in order, its name (EmptyColumnName,
// ColumnNameTooLong) before its prompt (EmptyColumnPrompt, ColumnPromptTooLong).
[[nodiscard]] std::expected<void, WorkflowError> check_workflow_columns(const std::vector<TabularColumn>& columns);

// No state is a stream without events. Create, SetColumns and RecordOrigin yield exactly one
// event on success; Rename, EditBody and Delete may yield none.
[[nodiscard]] std::expected<std::vector<WorkflowEvent>, WorkflowError> handle_workflow_command(
    const std::optional<WorkflowState>& state, const WorkflowCommand& command);

struct WorkflowAggregate {
    using State = WorkflowState;
    using Event = WorkflowEvent;
    // Never fails and always gives a state: an event on no state applies to the initial one.
    [[nodiscard]] static std::optional<State> apply(std::optional<State> state, const Event& event);
};

}  // namespace domain::workflows
