#include "commands/request_budget.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "commands/model_failure.h"
#include "infra/provider/model_client.h"
#include "infra/provider/registry.h"
#include "tavix-llm/failure.h"

namespace qlmr::commands {

namespace {

// Named in a refusal at most; the rest are counted.
constexpr std::size_t named_parts = 5;

// The output every client asks the model to leave room for.
constexpr std::uint64_t reserved_output = infra::provider::model_max_output_tokens;

// Our estimate as the provider counts it, rounded up.
[[nodiscard]] std::uint64_t as_counted(std::uint64_t tokens, double scale) {
    if (scale <= 1.0) return tokens;
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(tokens) * scale));
}

// A count as the provider makes it in our estimate's terms, rounded down.
[[nodiscard]] std::uint64_t as_estimated(std::uint64_t counted, double scale) {
    if (scale <= 1.0) return counted;
    return static_cast<std::uint64_t>(std::floor(static_cast<double>(counted) / scale));
}

[[nodiscard]] std::vector<SizedPart> parts_as_counted(std::vector<SizedPart> parts, double scale) {
    for (SizedPart& part : parts) part.tokens = as_counted(part.tokens, scale);
    return parts;
}

[[nodiscard]] std::string named_list(const std::vector<SizedPart>& parts, std::size_t more) {
    std::vector<std::string> names;
    for (const SizedPart& part : parts) {
        names.push_back(fmt::format("{} (about {} tokens)", part.title, rough_count(part.tokens)));
    }
    if (more > 0) names.push_back(fmt::format("{} more", more));
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// " — leave out …" and `where`: the fewest of the largest parts whose leaving out makes the rest
// fit the window, or the largest when no window is known; nothing when leaving out cannot help.
// The figures are the provider's count: `window` is not scaled.
[[nodiscard]] std::string leave_out_advice(std::uint64_t tokens, const ModelWindow& window,
                                           std::vector<SizedPart> parts, std::string_view where) {
    std::ranges::stable_sort(parts, [](const SizedPart& a, const SizedPart& b) { return a.tokens > b.tokens; });
    std::size_t needed = std::min(parts.size(), named_parts);
    if (window.tokens) {
        std::uint64_t left = tokens;
        needed = 0;
        while (needed < parts.size() && !fits(left, window)) left -= std::min(left, parts[needed++].tokens);
        if (!fits(left, window)) return {};
    }
    if (needed == 0) return {};
    const std::size_t more = needed > named_parts ? needed - named_parts : 0;
    parts.resize(std::min(needed, named_parts));
    return " — leave out " + named_list(parts, more) + " " + std::string(where);
}

// The figures, then how far the one document is over once the answer has its room, when both
// figures are known. The figures are the provider's count: `window` is not scaled. `kept` is
// the answer's room, said beside the figures where the refusal is ours.
[[nodiscard]] std::string one_document_words(domain::ModelRole role, std::optional<std::uint64_t> tokens,
                                             const ModelWindow& window, std::optional<std::uint64_t> kept) {
    std::string words = too_long_text(role, tokens, window.tokens, kept);
    const std::uint64_t room = room_after(0, window);
    if (tokens && window.tokens && *tokens > room) {
        words += " — about " + rough_count(*tokens - room) + " tokens more than the model can read beside its answer";
    }
    return words;
}

// What the provider's too-long answer says of a request we estimated at `estimated`, kept for
// later requests to the model: the window it states, and how far its count was over ours.
[[nodiscard]] std::optional<tavix::llm::TooLongFigures> learned_figures(infra::provider::ModelWindows& windows,
                                                                        const RequiredSelection& selection,
                                                                        domain::ModelRole role,
                                                                        const tavix::protocol::ToolError& error,
                                                                        std::uint64_t estimated) {
    auto figures = tavix::llm::provider_too_long(error);
    if (!figures) return std::nullopt;
    if (figures->window) windows.learn(selection.provider, selection.model, *figures->window);
    if (figures->tokens) {
        windows.learn_count(selection.provider, selection.model, domain::to_text(role), *figures->tokens, estimated);
    }
    return figures;
}

// How the provider counts what we estimated of the refused request: by its count of that
// request when it gave one, else as earlier refusals showed.
[[nodiscard]] double refused_scale(infra::provider::ModelWindows& windows, const RequiredSelection& selection,
                                   domain::ModelRole role, const tavix::llm::TooLongFigures& figures,
                                   std::uint64_t estimated) {
    if (!figures.tokens || estimated == 0) {
        return windows.estimate_scale(selection.provider, selection.model, domain::to_text(role));
    }
    return std::clamp(static_cast<double>(*figures.tokens) / static_cast<double>(estimated), 1.0,
                      infra::provider::ModelWindows::largest_shortfall);
}

}  // namespace

std::uint64_t document_tokens(const infra::chat::CachedDocument& document) {
    return document.rendered->block ? document.rendered->tokens : 0;
}

ModelWindow model_window(const AppState& state, const RequiredSelection& selection, domain::ModelRole role, bool wait) {
    return model_window(*state.model_windows, *state.secret_store, selection, role, wait);
}

ModelWindow model_window(infra::provider::ModelWindows& windows, infra::provider::SecretStore& keys,
                         const RequiredSelection& selection, domain::ModelRole role, bool wait) {
    // However small the request: some models take fewer tokens than any other serves.
    const auto found = windows.lookup(keys, selection.provider, selection.model, wait);
    return ModelWindow{.tokens = found.window,
                       .scale = windows.estimate_scale(selection.provider, selection.model, domain::to_text(role)),
                       .key_refused = found.key_refused,
                       .list_pending = found.pending};
}

std::optional<std::string> refused_key_text(const ModelWindow& window, const RequiredSelection& selection) {
    if (!window.key_refused) return std::nullopt;
    return infra::provider::message(infra::provider::ProviderError(
        infra::provider::KeyRefused{.provider = selection.provider, .detail = {}, .status = 0}));
}

ModelWindow window_now(infra::provider::ModelWindows& windows, const RequiredSelection& selection,
                       domain::ModelRole role, const ModelWindow& at_start) {
    const double scale = windows.estimate_scale(selection.provider, selection.model, domain::to_text(role));
    if (auto stated = windows.stated(selection.provider, selection.model)) return ModelWindow{stated, scale};
    return ModelWindow{at_start.tokens, std::max(at_start.scale, scale)};
}

bool fits(std::uint64_t tokens, const ModelWindow& window) {
    return !window.tokens ||
           (*window.tokens > reserved_output && as_counted(tokens, window.scale) <= *window.tokens - reserved_output);
}

std::uint64_t room_after(std::uint64_t tokens, const ModelWindow& window) {
    if (!window.tokens) return UINT64_MAX;
    const std::uint64_t room = *window.tokens > reserved_output ? *window.tokens - reserved_output : 0;
    const std::uint64_t used = as_counted(tokens, window.scale);
    return room > used ? as_estimated(room - used, window.scale) : 0;
}

std::optional<std::string> unknown_window_question(std::uint64_t tokens, const ModelWindow& window,
                                                   std::string_view model) {
    const std::uint64_t counted = as_counted(tokens, window.scale);
    if (window.tokens || counted <= unknown_window_question_above) return std::nullopt;
    return fmt::format("about {} tokens to {}, whose limit this program does not know — send anyway?",
                       rough_count(counted), model);
}

std::string too_long_refusal(domain::ModelRole role, std::uint64_t tokens, const ModelWindow& window,
                             std::vector<SizedPart> parts, std::string_view where) {
    if (window.tokens && *window.tokens <= reserved_output)
        return answer_room_text(role, *window.tokens, reserved_output);
    const std::uint64_t counted = as_counted(tokens, window.scale);
    return too_long_text(role, counted, window.tokens, reserved_output) +
           leave_out_advice(counted, ModelWindow{window.tokens}, parts_as_counted(std::move(parts), window.scale),
                            where);
}

std::string too_long_refusal(domain::ModelRole role, std::uint64_t tokens, const ModelWindow& window) {
    if (window.tokens && *window.tokens <= reserved_output)
        return answer_room_text(role, *window.tokens, reserved_output);
    return one_document_words(role, as_counted(tokens, window.scale), ModelWindow{window.tokens}, reserved_output);
}

std::optional<std::string> provider_too_long_words(infra::provider::ModelWindows& windows,
                                                   const RequiredSelection& selection, domain::ModelRole role,
                                                   const tavix::protocol::ToolError& error, std::uint64_t estimated,
                                                   std::vector<SizedPart> parts, std::string_view where) {
    const auto figures = learned_figures(windows, selection, role, error, estimated);
    if (!figures) return std::nullopt;
    const double scale = refused_scale(windows, selection, role, *figures, estimated);
    return too_long_text(role, figures->tokens, figures->window) +
           leave_out_advice(figures->tokens.value_or(as_counted(estimated, scale)), ModelWindow{figures->window},
                            parts_as_counted(std::move(parts), scale), where);
}

std::optional<std::string> provider_too_long_words(infra::provider::ModelWindows& windows,
                                                   const RequiredSelection& selection, domain::ModelRole role,
                                                   const tavix::protocol::ToolError& error, std::uint64_t estimated) {
    const auto figures = learned_figures(windows, selection, role, error, estimated);
    if (!figures) return std::nullopt;
    return one_document_words(role, figures->tokens, ModelWindow{figures->window}, std::nullopt);
}

}  // namespace qlmr::commands
