#include "commands/selection.h"

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/text.h"
#include "jsonio/writer.h"

namespace qlmr::commands {

namespace {

// Present and valid UTF-8, the empty value included.
std::optional<std::string> env_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!domain::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> env_non_empty(std::string_view name) {
    auto value = env_value(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::string_view role_label(domain::ModelRole role) {
    using domain::ModelRole;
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
        if (entry.selection.model.empty()) return std::nullopt;
        return entry.selection.model;
    }
    return std::nullopt;
}

std::optional<std::string> overall_model(const AppState& state) {
    auto settings = state.settings_actor->get();
    if (!settings || !settings->provider_selection || settings->provider_selection->model.empty()) {
        return std::nullopt;
    }
    return settings->provider_selection->model;
}

std::string_view assignment_source(const AppState& state, domain::ModelRole role, const ResolvedSelection& resolved) {
    if (!resolved.model) return "providerDefault";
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
            ResolvedSelection resolved{entry.selection.provider, std::nullopt};
            if (!entry.selection.model.empty()) {
                resolved.model = entry.selection.model;
            } else {
                resolved.model = env_non_empty("QUILLMERE_MODEL");
            }
            return resolved;
        }
    }
    return ResolvedSelection{env_non_empty("QUILLMERE_PROVIDER"), env_non_empty("QUILLMERE_MODEL")};
}

std::expected<RequiredSelection, std::string> require_role_selection(const AppState& state, domain::ModelRole role) {
    auto resolved = resolve_role_selection(state, role);
    if (!resolved.provider || !resolved.model) {
        return std::unexpected(fmt::format(
            "No model is set for {}. Open Settings → Model access and route this job to a provider and model.",
            role_label(role)));
    }
    return RequiredSelection{std::move(*resolved.provider), std::move(*resolved.model)};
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
        w.string(resolved.provider.value_or(""));
        if (resolved.model) {
            w.key("model");
            w.string(*resolved.model);
        }
        w.key("source");
        w.string(source);
        w.key("dispatched");
        w.boolean(true);
        w.end_object();
    }
    w.end_array();
    return json_answer(w);
}

}  // namespace qlmr::commands
