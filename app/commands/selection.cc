#include "commands/selection.h"

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/settings/filters.h"
#include "domain/text.h"
#include "infra/chat/context.h"
#include "infra/fanout/collect.h"
#include "infra/provider/model_client.h"
#include "jsonio/writer.h"
#include "tavix-llm/request.h"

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

struct RoutingJob {
    domain::ModelRole role;
    std::string_view description;
};

constexpr std::array<RoutingJob, 4> routing_jobs = {{
    {domain::ModelRole::Conversation,
     "Answering a lawyer's questions about documents in one matter. Interactive and streamed — the lawyer watches "
     "tokens arrive, so latency is felt directly."},
    {domain::ModelRole::Extraction,
     "Filling a comparison grid: ONE call per document, every column answered at once, across a whole data room. "
     "The highest-volume call the product makes, and the one where latency is most visible."},
    {domain::ModelRole::Drafting,
     "Writing sections of a legal document. The output is edited by a lawyer and may reach a counterparty, so "
     "quality dominates. Fans out per section."},
    {domain::ModelRole::Reading,
     "Turning scanned pages into text. Sends page IMAGES, so the model must accept image input."},
}};

std::string_view preference(RoutingIntent intent) {
    switch (intent) {
        case RoutingIntent::Powerful:
            return "Prefer the strongest model for every job. Cost is not a concern; quality and reasoning depth are.";
        case RoutingIntent::Balanced:
            return "Balance quality against cost and latency. Prefer a fast model where the work is high-volume or "
                   "interactive, and a strong one where the output is filed or sent.";
        case RoutingIntent::Budget:
            return "Prefer the cheapest model that can still do each job correctly. Never choose a model that cannot "
                   "do the job at all.";
    }
    return "";
}

std::optional<domain::ModelRole> routing_job_named(std::string_view name) {
    for (const auto& job : routing_jobs) {
        if (domain::to_text(job.role) == name) return job.role;
    }
    return std::nullopt;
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

std::expected<tavix::llm::SharedModelClient, std::string> selected_model_client(const AppState& state,
                                                                                const RequiredSelection& selection) {
    auto client = infra::provider::build_model_client(*state.secret_store, selection.provider, selection.model);
    if (!client) return std::unexpected(infra::provider::provider_error_text(client.error()));
    return std::move(*client);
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

namespace qlmr::commands {

using infra::provider::ModelInfo;

std::vector<ModelInfo> models_for_job(domain::ModelRole job, std::span<const ModelInfo> models) {
    std::vector<ModelInfo> kept;
    for (const auto& model : models) {
        if (domain::settings::is_candidate_for_job({model.embedding, model.supports_image_input}, job)) {
            kept.push_back(model);
        }
    }
    return kept;
}

std::string routing_prompt(RoutingIntent intent, std::span<const ModelInfo> models) {
    std::string prompt =
        "MODEL_ROUTING_REQUEST\n"
        "You are configuring Quillmere, a local-first desktop application that helps lawyers read, compare and draft "
        "legal documents. It calls a language model for four separate jobs, and each job can use a different model.\n"
        "\n"
        // The \t here are the two characters, as the model is to read them, not tabs.
        R"(Choose one model for each job from the candidates listed under it. Reply with exactly one line per job, )"
        R"(formatted as `{job}\t{model_id}\t{one short sentence of why}` — the job name, a tab, the model id exactly )"
        R"(as given, a tab, then the reason. No other text.)"
        "\n\n";
    prompt += preference(intent);
    prompt += "\n\n";
    for (const auto& job : routing_jobs) {
        prompt += fmt::format("JOB\t{}\n{}\n", domain::to_text(job.role), job.description);
        for (const auto& model : models_for_job(job.role, models)) {
            prompt += fmt::format("MODEL\t{}\t{}\t{}\t{}\n", model.id, model.display_name.value_or("-"),
                                  model.supports_image_input.value_or(false) ? "images" : "text",
                                  model.context_window ? std::to_string(*model.context_window) : std::string("-"));
        }
        prompt += "\n";
    }
    return prompt;
}

std::vector<ProposedRoute> parse_routing_reply(std::string_view reply, std::span<const ModelInfo> models) {
    std::vector<ProposedRoute> routes;
    while (!reply.empty()) {
        const auto end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        std::vector<std::string_view> fields;
        for (std::size_t from = 0;;) {
            const auto tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        if (fields.size() < 2) continue;
        const auto job = routing_job_named(domain::trim_white_space(fields[0]));
        if (!job) continue;
        const std::string_view model = domain::trim_white_space(fields[1]);
        const auto candidates = models_for_job(*job, models);
        const bool candidate = std::ranges::any_of(candidates, [&](const ModelInfo& info) { return info.id == model; });
        if (!candidate) continue;
        if (std::ranges::any_of(routes, [&](const ProposedRoute& route) { return route.role == *job; })) continue;
        const std::string_view reason = fields.size() > 2 ? domain::trim_white_space(fields[2]) : std::string_view();
        routes.push_back(ProposedRoute{*job, std::string(model), std::string(reason)});
    }
    return routes;
}

std::expected<std::vector<ProposedRoute>, std::string> propose_routes(const tavix::llm::ModelClient& client,
                                                                      RoutingIntent intent,
                                                                      std::span<const ModelInfo> models) {
    std::vector<infra::chat::RolePart> parts;
    parts.emplace_back(tavix::llm::MessageRole::User, tavix::llm::text_part(routing_prompt(intent, models)));
    tavix::llm::ModelRequest request{"model-routing", infra::chat::build_role_messages(std::move(parts))};
    auto reply = infra::fanout::collect_reply_text(client, std::move(request));
    if (!reply) return std::unexpected(tavix::protocol::message(reply.error()));
    return parse_routing_reply(*reply, models);
}

Answer propose_routing(const AppState& state, const std::string& provider, const std::string& model,
                       RoutingIntent intent) {
    auto models = infra::provider::fetch_provider_models(*state.secret_store, provider);
    if (!models) return std::unexpected(infra::provider::message(models.error()));
    auto client = infra::provider::build_model_client(*state.secret_store, provider, model);
    if (!client) return std::unexpected(infra::provider::message(client.error()));
    auto routes = propose_routes(**client, intent, *models);
    if (!routes) return std::unexpected(std::move(routes.error()));
    jsonio::Writer w;
    w.begin_array();
    for (const auto& route : *routes) {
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
