// The workflow changes of the command actor: create a workflow, rename it, edit its body,
// replace its columns, delete it. Each loads the workflow's stream, lets the workflow
// aggregate decide, appends what it decides and projects the stored events into the read
// model before returning; the error is the one text the user sees.
//
// Callers: the command actor only, one change at a time (the context is not shared).
// A read-model failure after an append never fails a change: it is written to `log` as one
// ERROR line with the target "actors::command", and the next rebuild repairs the row.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/error.h"
#include "actors/command/context.h"
#include "domain/common/records.h"
#include "ids/uuid.h"
#include "infra/repository/rows.h"

namespace actors::command {

// A fresh workflow with no columns, origin "authored", created and updated at the append time.
[[nodiscard]] std::expected<infra::repository::Workflow, CommandError> create_workflow(
    CommandContext& context, const std::string& name, const std::string& body,
    const std::function<void(std::string_view)>& log);

// The three below append nothing and succeed when the value is already the current one.
[[nodiscard]] std::expected<void, CommandError> rename_workflow(CommandContext& context, const ids::Uuid& workflow_id,
                                                                const std::string& name,
                                                                const std::function<void(std::string_view)>& log);

[[nodiscard]] std::expected<void, CommandError> edit_workflow_body(CommandContext& context,
                                                                   const ids::Uuid& workflow_id,
                                                                   const std::string& body,
                                                                   const std::function<void(std::string_view)>& log);

// The columns are kept as sent, ids included.
[[nodiscard]] std::expected<void, CommandError> set_workflow_columns(CommandContext& context,
                                                                     const ids::Uuid& workflow_id,
                                                                     const std::vector<domain::TabularColumn>& columns,
                                                                     const std::function<void(std::string_view)>& log);

// A second delete appends nothing and succeeds.
[[nodiscard]] std::expected<void, CommandError> delete_workflow(CommandContext& context, const ids::Uuid& workflow_id,
                                                                const std::function<void(std::string_view)>& log);

}  // namespace actors::command
