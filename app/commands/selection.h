// Which provider and model a job role uses: the role's entry in the deployment settings, else
// the environment; the fixed refusal a job stops with when either is missing; and the role
// list the page shows. All read the process environment and ask the settings actor; called
// from command bodies on any thread; none keeps state. A provider's key state is the
// registry's (infra/provider/registry.h).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "domain/common/value_sets.h"
#include "commands/context.h"
#include "lib/app_state.h"

namespace qlmr::commands {

struct ResolvedSelection {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    friend bool operator==(const ResolvedSelection&, const ResolvedSelection&) = default;
};

// The role's first entry in the deployment settings, else "QUILLMERE_PROVIDER"; a model
// still missing comes from "QUILLMERE_MODEL". A variable counts only when set, valid UTF-8
// and not empty. An unreachable settings actor counts as no entry. Never fails.
[[nodiscard]] ResolvedSelection resolve_role_selection(const AppState& state, domain::ModelRole role);

struct RequiredSelection {
    std::string provider;
    std::string model;
};

// Both texts, or "No model is set for {the role's job}. Open Settings → Model access and route
// this job to a provider and model." The provider text is not checked here.
[[nodiscard]] std::expected<RequiredSelection, std::string> require_role_selection(const AppState& state,
                                                                                   domain::ModelRole role);

// The four dispatched roles (conversation, extraction, drafting, reading), each with what it
// resolves to and whether the model is "pinned" by the settings, comes from the "environment",
// or is left to the "providerDefault". Never fails.
[[nodiscard]] Answer list_model_roles(const AppState& state);

}  // namespace qlmr::commands
