/*
 * Works out the provider and model for a job role, turns the result into a model client, and
 * answers the page's role list and routing proposal. Resolution takes a settings snapshot first
 * and falls back to the environment; require_role_selection turns a missing half into the refusal
 * text. The role list resolves each role the same way and then compares the model with the
 * settings to name its source. The routing proposal bypasses role resolution and uses the provider
 * and model it is given. No state is kept here, so each call asks the settings actor and the
 * environment again.
 */
#include "commands/selection.h"

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/text.h"
#include "fanout/collect.h"
#include "infra/chat/context.h"
#include "infra/provider/model_client.h"
#include "jsonio/writer.h"
#include "result/try.h"
#include "tavix-llm/request.h"

namespace qlmr::commands {

namespace {

// Present and valid UTF-8, the empty value included.
std::optional<std::string> env_value(std::string_view name) {
    // The view need not end in a null character, which getenv requires, so the name is copied into
    // a string first.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!domain::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> env_non_empty(std::string_view name) {
    auto value = env_value(name);
    // A variable set to nothing counts as unset, so a blank value cannot pass for a provider or
    // model.
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::string_view role_label(domain::ModelRole role) {
    using domain::ModelRole;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new role here. The return after the switch serves values that match no case.
    switch (role) {
        case ModelRole::Conversation: return "answering questions in chat";
        case ModelRole::Extraction: return "filling a comparison grid";
        case ModelRole::Drafting: return "writing draft sections";
        case ModelRole::Reading: return "reading scanned documents";
        case ModelRole::Analysis: return "planning multi-step work";
        case ModelRole::Review: return "judging generated output";
    }
    return "this job";
}

// The roles jobs are dispatched to, in the order the list shows them.
constexpr std::array<domain::ModelRole, 4> dispatched_roles = {domain::ModelRole::Conversation,
                                                               domain::ModelRole::Extraction,
                                                               domain::ModelRole::Drafting, domain::ModelRole::Reading};

// A fresh snapshot's model for the role's first entry, when that model is not empty; a settings
// actor that does not answer counts as having none.
std::optional<std::string> pinned_role_model(const AppState& state, domain::ModelRole role) {
    auto settings = state.settings_actor->get();
    if (!settings) return std::nullopt;
    for (const auto& entry : settings->role_selections) {
        if (entry.role != role) continue;
        // An empty model in the first matching entry ends the search. A later entry for the same
        // role is not consulted, just as in resolve_role_selection.
        if (entry.selection.model.empty()) return std::nullopt;
        return entry.selection.model;
    }
    return std::nullopt;
}

std::optional<std::string> overall_model(const AppState& state) {
    auto settings = state.settings_actor->get();
    // A selection may name a provider and no model, as the one set_provider_key makes does; that
    // counts as no overall model.
    if (!settings || !settings->provider_selection || settings->provider_selection->model.empty()) {
        return std::nullopt;
    }
    return settings->provider_selection->model;
}

std::string_view assignment_source(const AppState& state, domain::ModelRole role, const ResolvedSelection& resolved) {
    // This test has to come first: two empty optionals compare equal, so a role with no model at
    // all would otherwise be reported as "pinned".
    if (!resolved.model) return "providerDefault";
    // Take a role entry with an empty model while the environment gives "m". The entry yields
    // none, so this test fails; the next one gives "pinned" if the overall model is also "m", and
    // otherwise the source is "environment".
    if (pinned_role_model(state, role) == resolved.model) return "pinned";
    // A model the environment gives that equals the overall choice counts as the user's own.
    if (overall_model(state) == resolved.model) return "pinned";
    return "environment";
}

}  // namespace

ResolvedSelection resolve_role_selection(const AppState& state, domain::ModelRole role) {
    auto settings = state.settings_actor->get();
    if (settings) {
        for (const auto& entry : settings->role_selections) {
            if (entry.role != role) continue;
            // The entry's provider is taken as it is, and QUILLMERE_PROVIDER is not read once an
            // entry matches. Only the model can still come from the environment.
            ResolvedSelection resolved{entry.selection.provider, std::nullopt};
            if (!entry.selection.model.empty()) {
                resolved.model = entry.selection.model;
            } else {
                resolved.model = env_non_empty("QUILLMERE_MODEL");
            }
            return resolved;
        }
    }
    // Reached when the settings actor gave no answer or no entry has this role. The two variables
    // are read independently, so either half may be missing.
    return ResolvedSelection{env_non_empty("QUILLMERE_PROVIDER"), env_non_empty("QUILLMERE_MODEL")};
}

std::expected<RequiredSelection, std::string> require_role_selection(const AppState& state, domain::ModelRole role) {
    auto resolved = resolve_role_selection(state, role);
    // Both halves are needed, so a provider without a model is refused with the same text as
    // having neither.
    if (!resolved.provider || !resolved.model) {
        return std::unexpected(fmt::format(
            "No model is set for {}. Open Settings → Model access and route this job to a provider and model.",
            role_label(role)));
    }
    return RequiredSelection{std::move(*resolved.provider), std::move(*resolved.model)};
}

std::expected<tavix::llm::SharedModelClient, std::string> selected_model_client(const AppState& state,
                                                                                const RequiredSelection& selection) {
    auto client = infra::provider::build_model_client(*state.secret_store, selection.provider, selection.model);
    if (!client) return std::unexpected(infra::provider::provider_error_text(client.error()));
    return std::move(*client);
}

ModelClientFor selected_model_clients(const AppState& state) {
    // The lambda holds only a reference to the state and builds a new client at each call.
    return [&state](const RequiredSelection& selection) { return selected_model_client(state, selection); };
}

Answer list_model_roles(const AppState& state) {
    jsonio::Writer w;
    w.begin_array();
    for (const auto role : dispatched_roles) {
        const auto resolved = resolve_role_selection(state, role);
        const auto source = assignment_source(state, role, resolved);
        w.begin_object();
        w.key("role");
        w.string(domain::to_text(role));
        w.key("provider");
        // The provider member is written even when there is none, as an empty string, while the
        // model member is left out.
        w.string(resolved.provider.value_or(""));
        if (resolved.model) {
            w.key("model");
            w.string(*resolved.model);
        }
        w.key("source");
        w.string(source);
        w.key("dispatched");
        // The loop covers only the dispatched roles, so this is true for every entry.
        w.boolean(true);
        w.end_object();
    }
    w.end_array();
    return json_answer(w);
}

}  // namespace qlmr::commands

namespace qlmr::commands {

using infra::provider::ModelInfo;

std::expected<std::vector<ProposedRoute>, std::string> propose_routes(const tavix::llm::ModelClient& client,
                                                                      RoutingIntent intent,
                                                                      std::span<const ModelInfo> models) {
    std::vector<infra::chat::RolePart> parts;
    // The prompt and the parser below get the same model list, so the reply is read against the
    // models that were offered.
    parts.emplace_back(tavix::llm::MessageRole::User, tavix::llm::text_part(routing_prompt(intent, models)));
    tavix::llm::ModelRequest request{"model-routing", infra::chat::build_role_messages(std::move(parts))};
    auto reply = fanout::collect_reply_text(client, std::move(request));
    // Only a failed call becomes an error here; what the reply contains is left to
    // parse_routing_reply.
    if (!reply) return std::unexpected(tavix::protocol::message(reply.error()));
    return parse_routing_reply(*reply, models);
}

Answer propose_routing(const AppState& state, const std::string& provider, const std::string& model,
                       RoutingIntent intent) {
    // The list is fetched before the client is built, so a failure here ends the command before
    // any model is asked.
    auto models = infra::provider::fetch_provider_models(*state.secret_store, provider);
    if (!models) return std::unexpected(infra::provider::message(models.error()));
    // The asking model is not looked up in the fetched list; it goes to the client builder exactly
    // as the caller gave it.
    auto client = infra::provider::build_model_client(*state.secret_store, provider, model);
    if (!client) return std::unexpected(infra::provider::message(client.error()));
    // Nothing is written until the routes are complete, so a failure returns its text and no
    // partial array.
    QLMR_TRY(routes, propose_routes(**client, intent, *models));
    jsonio::Writer w;
    w.begin_array();
    for (const auto& route : routes) {
        w.begin_object();
        w.key("role");
        w.string(domain::to_text(route.role));
        w.key("model");
        w.string(route.model);
        w.key("reason");
        w.string(route.reason);
        w.end_object();
    }
    w.end_array();
    return json_answer(w);
}

}  // namespace qlmr::commands
