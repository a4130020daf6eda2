// "run_draft": every section of a draft written by the model of the role "drafting", one
// request per section, at most four in flight. Every section is marked started in one append
// and announced before the first request; each section's outcome is recorded through the
// command actor and announced as done or failed as soon as its request ends, so a run cut short
// keeps every section drafted until then. No section is left marked as generating: one whose
// work ended without an outcome, or that a stopped run never sent, is recorded and announced as
// failed (unless the draft itself is gone). Called by the dispatcher on a task thread, which it
// holds until the last outcome is recorded. A busy provider pauses the whole run (see
// run_pause.h); the lawyer may stop it, which keeps the sections drafted so far.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.h"
#include "commands/context.h"
#include "commands/selection.h"
#include "domain/drafting/draft_events.h"
#include "ids/uuid.h"
#include "runtime/executor.h"
#include "tavix-llm/client.h"

namespace qlmr::commands {

// `only_not_drafted`: only the sections without a drafted text (failed, stopped, or never run),
// never one whose text the lawyer wrote. A blank reply fails its section, which keeps its text.
// A section request too large to send unasked to a model whose window is not known fails the
// run with the question, marking nothing, unless `send_anyway`.
[[nodiscard]] Answer run_draft(const AppState& state, const app_shell::AppHandle& app, const ids::Uuid& draft_id,
                               std::optional<bool> only_not_drafted = std::nullopt,
                               std::optional<bool> send_anyway = std::nullopt);

// The client for the role's provider and model, or the error text the command fails with.
using DraftingClient = ModelClientFor;

// The command with the client made by `client_for` and the section requests run on `pool`.
[[nodiscard]] Answer run_draft_with(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& draft_id,
                                    const DraftingClient& client_for, bool only_not_drafted = false,
                                    bool send_anyway = false);

}  // namespace qlmr::commands
