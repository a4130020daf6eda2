/*
 * Answers the commands that read and change the deployment settings and those that manage provider
 * keys. Each settings change becomes one event sent through send_apply_settings, which waits for
 * the command actor's reply; the settings are read from a snapshot. Key commands work on the
 * secret store and on the model windows, which hold what a provider's list said under its key.
 * Storing or deleting a key therefore changes the store first, then forgets the old list and reads
 * a new one. The first key stored may also send a settings event, which joins the two halves.
 */
#include "commands/settings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "commands/system.h"
#include "infra/provider/registry.h"
#include "jsonio/codec.h"
#include "jsonio/writer.h"
#include "logging/logging.h"
#include "result/try.h"
#include "tavix-llm/http.h"
#include "result/overloaded.h"

namespace qlmr::commands {

namespace s = domain::settings;
namespace provider = infra::provider;

std::expected<void, actors::CommandError> send_apply_settings(const AppState& state, s::SettingsEvent event) {
    // The lambda moves the event into the message, so it can build only one message per call. The
    // settings actor travels along so that the command actor can pass the change on to it.
    return ask_command_actor<void>(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
        return actors::command::message::ApplySettings{
            .settings_actor = state.settings_actor,
            .event = std::move(event),
            .reply = std::move(reply),
        };
    });
}

namespace {

// The setters below share this path, so they wait and report failures in the same way.
Answer applied(const AppState& state, s::SettingsEvent event) {
    return change_answer(send_apply_settings(state, std::move(event)), "setting");
}

// `refused`: the provider refused the key in reading its list.
void write_key_status(jsonio::Writer& w, const provider::KeyStatus& status, std::optional<std::string> refused) {
    w.begin_object();
    w.key("status");
    // The refusal text is written only for a key that is set. With no key, or one whose state
    // cannot be read, it is dropped even if the caller passed one.
    std::visit(result::Overloaded{
                   [&](const provider::KeyNotSet&) { w.string("notSet"); },
                   [&](const provider::KeySet& set) {
                       w.string("set");
                       w.key("source");
                       w.string(provider::key_source_name(set.source));
                       if (refused) {
                           w.key("refused");
                           w.string(*refused);
                       }
                   },
                   [&](const provider::KeyUnavailable& unavailable) {
                       w.string("unavailable");
                       w.key("detail");
                       w.string(unavailable.detail);
                   },
               },
               status);
    w.end_object();
}

void write_model_info(jsonio::Writer& w, const provider::ModelInfo& model) {
    w.begin_object();
    // The id is the one member written for every model; the others appear only when the provider
    // reported them, so the page can tell unknown from false.
    jsonio::write_field(w, "id", model.id);
    jsonio::write_field_if_set(w, "displayName", model.display_name);
    jsonio::write_field_if_set(w, "supportsImageInput", model.supports_image_input);
    jsonio::write_field_if_set(w, "supportsTools", model.supports_tools);
    jsonio::write_field_if_set(w, "contextWindow", model.context_window);
    jsonio::write_field_if_set(w, "embedding", model.embedding);
    w.end_object();
}

// A provider that refuses a key may quote it back in its error text; the page must not see it.
// The page shows the log redactor's word for it.
std::string without_key(std::string text, std::string_view key) {
    // The text is a by-value copy edited in place, so the caller's error keeps its wording.
    tavix::llm::withhold_key(text, key, "<redacted>");
    return text;
}

}  // namespace

Answer get_deployment_settings(const AppState& state) {
    // A failed fetch returns here, before the writer has begun.
    QLMR_TRY(settings, fetch_deployment_settings(state));
    jsonio::Writer w;
    w.begin_object();
    jsonio::write_field(w, "modelTier", settings.model_tier);
    // Left out rather than null: the page tells "none chosen" by the member's absence.
    jsonio::write_field_if_set(w, "providerSelection", settings.provider_selection);
    w.key("roleSelections");
    w.begin_array();
    for (const auto& role : settings.role_selections) jsonio::Codec<s::RoleSelection>::write(w, role);
    w.end_array();
    jsonio::write_field(w, "corpusMode", settings.corpus_mode);
    w.end_object();
    return json_answer(w);
}

Answer set_model_tier(const AppState& state, domain::ModelTier tier) {
    return applied(state, s::SettingsEvent(s::ModelTierChanged{tier}));
}

Answer set_provider_selection(const AppState& state, s::ProviderSelection selection) {
    return applied(state, s::SettingsEvent(s::ProviderSelectionChanged{std::move(selection)}));
}

Answer set_role_selection(const AppState& state, domain::ModelRole role,
                          std::optional<s::ProviderSelection> selection) {
    // An empty selection travels inside the event, so clearing a role is recorded like any other
    // change.
    return applied(state, s::SettingsEvent(s::RoleSelectionChanged{role, std::move(selection)}));
}

Answer set_corpus_mode(const AppState& state, domain::CorpusMode mode) {
    return applied(state, s::SettingsEvent(s::CorpusModeChanged{mode}));
}

Answer list_provider_key_states(const AppState& state) {
    jsonio::Writer w;
    w.begin_array();
    for (const auto& entry : provider::providers) {
        auto status = provider::provider_key_state(*state.secret_store, entry.id);
        // An error for one provider ends the whole command and discards the entries already
        // written. A key that cannot be read is different: it arrives as a status and is listed as
        // "unavailable".
        if (!status) return std::unexpected(provider::message(status.error()));
        w.begin_object();
        w.key("provider");
        w.string(entry.id);
        w.key("status");
        std::optional<std::string> refused;
        // Only the fact of a refusal is asked for here, so the error is built with an empty detail
        // and status 0 just to get its message.
        if (state.model_windows->key_refused(entry.id)) {
            refused = provider::message(provider::ProviderError(
                provider::KeyRefused{.provider = std::string(entry.id), .detail = {}, .status = 0}));
        }
        write_key_status(w, *status, std::move(refused));
        w.end_object();
    }
    w.end_array();
    return json_answer(w);
}

Answer list_provider_models(const AppState& state, const std::string& provider_id) {
    // Each call fetches the list again rather than taking it from the model windows.
    auto models = provider::fetch_provider_models(*state.secret_store, provider_id);
    if (!models) {
        // The lawyer reads plain words; the provider's own reason is kept for the log.
        if (const auto* refused = std::get_if<provider::KeyRefused>(&models.error())) {
            logging::log(
                logging::Level::Error, "qlmr_lib::commands::settings", "a provider key was not accepted",
                {{"provider", provider_id}, {"status", std::to_string(refused->status)}, {"error", refused->detail}});
        }
        return std::unexpected(provider::message(models.error()));
    }
    jsonio::Writer w;
    w.begin_array();
    for (const auto& model : *models) write_model_info(w, model);
    w.end_array();
    return json_answer(w);
}

Answer set_provider_key(const AppState& state, const std::string& provider_id, const std::string& key) {
    auto variable = provider::provider_key_env_var(provider_id);
    // The variable's name is not used; the lookup serves to turn away a provider id it does not
    // accept before the key is sent or stored.
    if (!variable) return std::unexpected(provider::message(variable.error()));
    // Verification comes before the store is touched, so a key that fails it leaves the one stored
    // earlier in place.
    auto verified = state.key_verifier->verify(provider_id, key);
    if (!verified) {
        // The lawyer reads plain words; the provider's own reason is kept for the log.
        if (const auto* refused = std::get_if<provider::VerificationFailed>(&verified.error())) {
            logging::log(logging::Level::Error, "qlmr_lib::commands::settings", "a provider key was not accepted",
                         {{"provider", provider_id},
                          {"status", std::to_string(refused->status)},
                          {"error", without_key(refused->detail, key)}});
        }
        // The key is withheld from this text as well as from the logged detail, since the page
        // shows it.
        return std::unexpected(without_key(provider::message(verified.error()), key));
    }
    auto stored = state.secret_store->set(provider_id, key);
    // Returning here leaves the model windows as they were, because no new key took effect.
    if (!stored) return std::unexpected(without_key(infra::provider::message(stored.error()), key));
    // What the old key's list said no longer holds; the new one's is read for the next request.
    state.model_windows->forget(provider_id);
    // Forgetting has to come before this read; in the other order the new key's list would be
    // dropped again.
    state.model_windows->read_list(*state.secret_store, provider_id);
    // The key is stored; choosing the provider is a convenience whose failure fails nothing.
    auto settings = state.settings_actor->get();
    // For example, the first key stored for a provider records that provider with an empty model,
    // which overall_model reads as no model chosen. A key stored later for a second provider finds
    // that selection and leaves it alone.
    if (!settings || !settings->provider_selection) {
        (void)send_apply_settings(state, s::SettingsEvent(s::ProviderSelectionChanged{{provider_id, ""}}));
    }
    return null_answer();
}

Answer delete_provider_key(const AppState& state, const std::string& provider_id) {
    // As in set_provider_key, only the error matters: an id the lookup rejects never reaches the
    // secret store.
    auto variable = provider::provider_key_env_var(provider_id);
    if (!variable) return std::unexpected(provider::message(variable.error()));
    auto removed = state.secret_store->remove(provider_id);
    // A failed removal returns before the model windows are touched, so what they hold for the key
    // stays.
    if (!removed) return std::unexpected(infra::provider::message(removed.error()));
    // A key in the environment may take its place.
    state.model_windows->forget(provider_id);
    // Read after the removal, so the deleted key is no longer in the store when the list is
    // fetched.
    state.model_windows->read_list(*state.secret_store, provider_id);
    return null_answer();
}

}  // namespace qlmr::commands
