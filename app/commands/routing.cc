/*
 * Both halves of the exchange rest on one job table and one candidate filter. The prompt builder
 * walks the table and lists under each job the models the filter keeps; the reply parser looks job
 * names up in the same table and runs the same filter again, so a route can only name a model that
 * was offered for that job. This holds as long as both calls get the same model list. The reply is
 * treated as free text: a line that does not parse is passed over, and a job without a usable line
 * simply has no route.
 */
#include "commands/routing.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "domain/settings/filters.h"
#include "domain/text.h"

namespace qlmr::commands {

using infra::provider::ModelInfo;

namespace {

struct RoutingJob {
    domain::ModelRole role;
    std::string_view description;
};

// The order here is the order of the jobs in the prompt. A role missing from this table is neither
// offered to the model nor accepted from its reply.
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
    // Reached only by a value outside the three enumerators; the prompt then carries no
    // preference.
    return "";
}

// The comparison is exact, case included, so the caller trims the name first.
std::optional<domain::ModelRole> routing_job_named(std::string_view name) {
    for (const auto& job : routing_jobs) {
        if (domain::to_text(job.role) == name) return job.role;
    }
    return std::nullopt;
}

}  // namespace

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
    // A job with no candidates still gets its JOB heading, with no MODEL line under it.
    for (const auto& job : routing_jobs) {
        prompt += fmt::format("JOB\t{}\n{}\n", domain::to_text(job.role), job.description);
        for (const auto& model : models_for_job(job.role, models)) {
            // The fields are id, display name, "images" or "text", and context window. A missing
            // name or window is written "-", so each line keeps its four values in place; image
            // support that is not reported reads "text".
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
        // On a last line without a newline `end` is npos: substr takes all that is left, and the
        // next statement empties `reply`, which ends the loop.
        std::string_view line = reply.substr(0, end);
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
        // A reply with CRLF line ends would otherwise keep the '\r' in its last field.
        if (line.ends_with('\r')) line.remove_suffix(1);

        std::vector<std::string_view> fields;
        // Empty fields are kept, so positions hold: "a\t\tb" gives "a", "" and "b". After a
        // trailing tab `from` equals the line's length, which substr allows, and the last field is
        // empty.
        for (std::size_t from = 0;;) {
            const auto tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        // Prose or a blank line has no tab and gives a single field.
        if (fields.size() < 2) continue;
        const auto job = routing_job_named(domain::trim_white_space(fields[0]));
        if (!job) continue;
        const std::string_view model = domain::trim_white_space(fields[1]);
        const auto candidates = models_for_job(*job, models);
        const bool candidate = std::ranges::any_of(candidates, [&](const ModelInfo& info) { return info.id == model; });
        if (!candidate) continue;
        // Checked after the candidate test, so a job's line naming an unusable model does not
        // block a later good one.
        if (std::ranges::any_of(routes, [&](const ProposedRoute& route) { return route.role == *job; })) continue;
        // The reason ends at the next tab: of "job\tm1\tgood\tfast" only "good" is kept.
        const std::string_view reason = fields.size() > 2 ? domain::trim_white_space(fields[2]) : std::string_view();
        // The fields are views into the caller's reply, so the route takes its own copies.
        routes.push_back(ProposedRoute{*job, std::string(model), std::string(reason)});
    }
    return routes;
}

}  // namespace qlmr::commands
