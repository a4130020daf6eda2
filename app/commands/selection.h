// Which provider and model a job role uses: the role's entry in the deployment settings, else
// the environment; the fixed refusal a job stops with when either is missing; the role list
// the page shows; and the routing proposal, in which a model of the user's choosing picks one
// of a provider's models for each job. The proposal changes nothing: the page applies a route
// with "set_role_selection". Called from command bodies on any thread; nothing keeps state.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "commands/routing.h"
#include "domain/common/value_sets.h"
#include "infra/provider/registry.h"
#include "lib/app_state.h"
#include "tavix-llm/client.h"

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

// The client for the selection, with the key from the state's secret store; the provider's
// error text otherwise. What a model run is given unless its test gives a client of its own.
[[nodiscard]] std::expected<tavix::llm::SharedModelClient, std::string> selected_model_client(
    const AppState& state, const RequiredSelection& selection);

// How a model run gets its client for the selection it resolved.
using ModelClientFor =
    std::function<std::expected<tavix::llm::SharedModelClient, std::string>(const RequiredSelection& selection)>;

// `selected_model_client` on this state, which must outlive it.
[[nodiscard]] ModelClientFor selected_model_clients(const AppState& state);

// The four dispatched roles (conversation, extraction, drafting, reading), each with what it
// resolves to and whether the model is "pinned" by the settings, comes from the "environment",
// or is left to the "providerDefault". Never fails.
[[nodiscard]] Answer list_model_roles(const AppState& state);

// Asks the client with the prompt and parses its reply; fails only with the call's error text.
[[nodiscard]] std::expected<std::vector<ProposedRoute>, std::string> propose_routes(
    const tavix::llm::ModelClient& client, RoutingIntent intent, std::span<const infra::provider::ModelInfo> models);

// [{"role", "model", "reason"}]: the provider's model list (its key from the store or the
// environment), a client for `model` as given, then `propose_routes`.
[[nodiscard]] Answer propose_routing(const AppState& state, const std::string& provider, const std::string& model,
                                     RoutingIntent intent);

}  // namespace qlmr::commands
