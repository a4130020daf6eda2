/*
 * Holds the rules of a workflow with a name, a body, columns and an origin.
 * handle_workflow_command picks the decide overload for the command, which checks the state and
 * the input and returns an error, one event or no event. WorkflowAggregate::apply folds events
 * into state without checking them again. Two flags carry the life cycle: exists is set on
 * creation and stays set, while deleted is set by deletion and cleared by a new creation. Each
 * edit of name, body or columns resets the origin, so the order of events matters.
 */
#include "domain/workflows/workflow.h"

#include <type_traits>
#include <utility>

#include "domain/text.h"
#include "result/try.h"
#include "zoret/traits/aggregate.h"

namespace domain::workflows {
namespace {

using Decision = std::expected<std::vector<WorkflowEvent>, WorkflowError>;

// White space alone counts as empty, and that is tested before the length. The limit is inclusive
// and in code points: with a limit of 200, 200 characters pass and 201 are refused, however many
// bytes they take.
[[nodiscard]] std::expected<void, WorkflowError> check_text(std::string_view text, std::size_t limit,
                                                            WorkflowError empty, WorkflowError too_long) {
    if (is_blank(text)) return std::unexpected(empty);
    if (code_point_count(text) > limit) return std::unexpected(too_long);
    return {};
}

[[nodiscard]] Decision one(WorkflowEvent event) { return std::vector<WorkflowEvent>{std::move(event)}; }

// A success with nothing to record, for commands that would leave the workflow as it is.
[[nodiscard]] Decision none() { return std::vector<WorkflowEvent>{}; }

// Rename and EditBody tell a deleted workflow apart from a missing one; the other edits don't.
[[nodiscard]] std::expected<void, WorkflowError> require_editable(const WorkflowState& state) {
    if (!state.exists) return std::unexpected(WorkflowError::NotFound);
    if (state.deleted) return std::unexpected(WorkflowError::AlreadyDeleted);
    return {};
}

// The edits that use this answer NotFound for a deleted workflow as well as for one that was never
// created.
[[nodiscard]] bool is_live(const WorkflowState& state) { return state.exists && !state.deleted; }

[[nodiscard]] Decision decide(const WorkflowState&, const workflow_command::Create& command) {
    // Looks at no state: creating over a live or deleted workflow starts it afresh.
    QLMR_TRY_VOID(check_workflow_name(command.name));
    // Reached only with a valid name, so when both are wrong the name's error is reported.
    QLMR_TRY_VOID(check_workflow_body(command.body));
    return one(Created{command.name, command.body});
}

[[nodiscard]] Decision decide(const WorkflowState& state, const workflow_command::Rename& command) {
    QLMR_TRY_VOID(require_editable(state));
    QLMR_TRY_VOID(check_workflow_name(command.name));
    // The same name gives no event, and so the recorded origin survives; a Renamed event would
    // reset it.
    if (command.name == state.name) return none();
    return one(Renamed{command.name});
}

[[nodiscard]] Decision decide(const WorkflowState& state, const workflow_command::EditBody& command) {
    QLMR_TRY_VOID(require_editable(state));
    QLMR_TRY_VOID(check_workflow_body(command.body));
    // As with a rename, saving an unchanged body leaves the origin in place.
    if (command.body == state.body) return none();
    return one(BodyEdited{command.body});
}

[[nodiscard]] Decision decide(const WorkflowState& state, const workflow_command::SetColumns& command) {
    if (!is_live(state)) return std::unexpected(WorkflowError::NotFound);
    QLMR_TRY_VOID(check_workflow_columns(command.columns));
    // Always an event, even for the current list: the edit also resets the origin.
    return one(ColumnsSet{command.columns});
}

[[nodiscard]] Decision decide(const WorkflowState& state, const workflow_command::RecordOrigin& command) {
    if (!is_live(state)) return std::unexpected(WorkflowError::NotFound);
    // The origin is not compared with the current one, so recording the same origin twice gives
    // two events.
    return one(OriginRecorded{command.origin});
}

[[nodiscard]] Decision decide(const WorkflowState& state, const workflow_command::Delete&) {
    // Deletion leaves exists set, so this refuses only a workflow that was never created; one
    // already deleted falls to the next line.
    if (!state.exists) return std::unexpected(WorkflowError::NotFound);
    if (state.deleted) return none();  // deleting twice is harmless
    return one(Deleted{});
}

}  // namespace

// The numbers in these texts are written out, while the checks use the max_ constants; a changed
// limit has to be changed in both places.
std::string_view message(WorkflowError error) {
    switch (error) {
        case WorkflowError::EmptyName: return "a workflow name must not be empty";
        case WorkflowError::NameTooLong: return "a workflow name must be at most 200 characters";
        case WorkflowError::EmptyBody: return "a workflow body must not be empty";
        case WorkflowError::TooManyColumns: return "a workflow may hold at most 50 columns";
        case WorkflowError::EmptyColumnName: return "a column name must not be empty";
        case WorkflowError::ColumnNameTooLong: return "a column name must be at most 200 characters";
        case WorkflowError::EmptyColumnPrompt: return "a column prompt must not be empty";
        case WorkflowError::ColumnPromptTooLong: return "a column prompt must be at most 20000 characters";
        case WorkflowError::BodyTooLong: return "a workflow body must be at most 20000 characters";
        case WorkflowError::AlreadyDeleted: return "this workflow has already been deleted";
        case WorkflowError::NotFound: return "this workflow does not exist";
    }
    return "unknown workflow error";
}

std::string_view debug_name(WorkflowError error) {
    switch (error) {
        case WorkflowError::EmptyName: return "EmptyName";
        case WorkflowError::NameTooLong: return "NameTooLong";
        case WorkflowError::EmptyBody: return "EmptyBody";
        case WorkflowError::TooManyColumns: return "TooManyColumns";
        case WorkflowError::EmptyColumnName: return "EmptyColumnName";
        case WorkflowError::ColumnNameTooLong: return "ColumnNameTooLong";
        case WorkflowError::EmptyColumnPrompt: return "EmptyColumnPrompt";
        case WorkflowError::ColumnPromptTooLong: return "ColumnPromptTooLong";
        case WorkflowError::BodyTooLong: return "BodyTooLong";
        case WorkflowError::AlreadyDeleted: return "AlreadyDeleted";
        case WorkflowError::NotFound: return "NotFound";
    }
    return "Unknown";
}

std::expected<void, WorkflowError> check_workflow_name(std::string_view name) {
    return check_text(name, max_name_length, WorkflowError::EmptyName, WorkflowError::NameTooLong);
}

std::expected<void, WorkflowError> check_workflow_body(std::string_view body) {
    return check_text(body, max_body_length, WorkflowError::EmptyBody, WorkflowError::BodyTooLong);
}

// An empty list passes, so SetColumns can also take all columns away.
std::expected<void, WorkflowError> check_workflow_columns(const std::vector<TabularColumn>& columns) {
    // The count first, so an oversized list is refused whatever its columns hold.
    if (columns.size() > max_columns) return std::unexpected(WorkflowError::TooManyColumns);
    for (const auto& column : columns) {
        // Stops at the first failure in list order, name before prompt. If the first column has a
        // blank prompt and the second a blank name, the result is EmptyColumnPrompt.
        auto name = check_text(column.name, max_column_name_length, WorkflowError::EmptyColumnName,
                               WorkflowError::ColumnNameTooLong);
        if (!name) return name;
        auto prompt = check_text(column.prompt, max_column_prompt_length, WorkflowError::EmptyColumnPrompt,
                                 WorkflowError::ColumnPromptTooLong);
        if (!prompt) return prompt;
    }
    return {};
}

std::expected<std::vector<WorkflowEvent>, WorkflowError> handle_workflow_command(
    const std::optional<WorkflowState>& state, const WorkflowCommand& command) {
    // Serves as the state of a workflow without history. It is a local of this function because
    // current may refer to it until the visit has returned.
    const WorkflowState initial;
    const WorkflowState& current = state ? *state : initial;
    // Overload resolution on the command type selects the rule, so a new command type does not
    // compile until it has a decide overload.
    return std::visit([&](const auto& c) { return decide(current, c); }, command);
}

// Always returns a state; without an earlier one the event is applied to a default WorkflowState.
std::optional<WorkflowState> WorkflowAggregate::apply(std::optional<WorkflowState> state, const WorkflowEvent& event) {
    WorkflowState next = state ? std::move(*state) : WorkflowState{};
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // Sets every field that the other branches touch, so creating over a deleted workflow
            // brings it back with no columns or origin left from before.
            if constexpr (std::is_same_v<E, Created>) {
                next.name = e.name;
                next.body = e.body;
                next.columns.clear();
                next.origin = PlaybookOrigin{};
                next.deleted = false;
                next.exists = true;
            } else if constexpr (std::is_same_v<E, Renamed>) {
                next.name = e.name;
                next.origin = PlaybookOrigin{};
            } else if constexpr (std::is_same_v<E, BodyEdited>) {
                next.body = e.body;
                next.origin = PlaybookOrigin{};
            } else if constexpr (std::is_same_v<E, ColumnsSet>) {
                next.columns = e.columns;
                next.origin = PlaybookOrigin{};
            } else if constexpr (std::is_same_v<E, OriginRecorded>) {
                // Has to come after the edits it belongs to: any later Renamed, BodyEdited or
                // ColumnsSet puts the default origin back.
                next.origin = e.origin;
            } else {
                // Stops the build when an event type is added without a branch, which would
                // otherwise be treated as a deletion.
                static_assert(std::is_same_v<E, Deleted>);
                // exists, the name and the body stay, which is how require_editable can answer
                // AlreadyDeleted instead of NotFound.
                next.deleted = true;
            }
        },
        event.as_variant());
    return next;
}

static_assert(zoret::Aggregate<WorkflowAggregate>);

}  // namespace domain::workflows
