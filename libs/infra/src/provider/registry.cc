/*
 * Looks providers up in the fixed table, finds the API key for one, and turns provider errors into
 * text for the user. Functions that need a key go through require_provider first, so an unknown id
 * fails before the secret store is asked. A key in the store comes before one in the environment.
 * The two key functions differ when the store itself fails: one reports it, the other goes on to
 * the environment.
 */
#include "infra/provider/registry.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "domain/text.h"
#include "result/try.h"
#include "result/overloaded.h"

namespace infra::provider {

namespace {

std::string known_ids() {
    std::string ids;
    for (const auto& entry : providers) {
        if (!ids.empty()) ids += ", ";
        ids += entry.id;
    }
    return ids;
}

// Turns the null of find_provider into an error that names the id, so that callers can pass it on
// with QLMR_TRY and use the entry unchecked.
std::expected<const ProviderEntry*, ProviderError> require_provider(std::string_view provider_id) {
    const ProviderEntry* entry = find_provider(provider_id);
    if (entry == nullptr) return std::unexpected(ProviderError(UnknownProvider{std::string(provider_id)}));
    return entry;
}

// The name is copied into a string because getenv needs a terminated one, which a view does not
// promise. An unset variable, a blank value and invalid UTF-8 all count as no key. A value that
// passes is returned as it is, with any white space around it.
std::optional<std::string> key_from_environment(std::string_view variable) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!domain::is_valid_utf8(text) || domain::is_blank(text)) return std::nullopt;
    return text;
}

// What the lawyer reads when a key check fails; the provider's own words are in `detail`.
std::string verification_text(const VerificationFailed& e) {
    const ProviderEntry* entry = find_provider(e.provider);
    if (entry == nullptr) return fmt::format("key verification failed for provider: {}", e.detail);
    switch (e.failure) {
        // The other failures have their own sentence; this one is told apart by its HTTP status
        // below. A 403 reads as a key not accepted, while a 500 gives the general text with "HTTP
        // 500" in it.
        case KeyCheckFailure::Status: break;
        case KeyCheckFailure::KeyRefused: return fmt::format("{} did not accept this key", entry->display_name);
        case KeyCheckFailure::Busy: return fmt::format("{} is busy — try again in a minute", entry->display_name);
        case KeyCheckFailure::NotAList:
            return fmt::format("{} did not answer the key check with its list of models", entry->display_name);
        case KeyCheckFailure::BrokeOff:
            return fmt::format("the connection to {} broke off during the key check — try again", entry->display_name);
        case KeyCheckFailure::Unusable:
            return fmt::format("this cannot be a key for {}: it holds a line break or another control character",
                               entry->display_name);
    }
    switch (e.status) {
        case 401:
        case 403: return fmt::format("{} did not accept this key", entry->display_name);
        default: break;
    }
    return fmt::format("{} could not check this key (HTTP {}) — try again later", entry->display_name, e.status);
}

}  // namespace

// Compares ids exactly, case included. The pointer leads into the provider table, so the caller
// does not own it, and null means no such provider.
const ProviderEntry* find_provider(std::string_view provider_id) {
    for (const auto& entry : providers) {
        if (entry.id == provider_id) return &entry;
    }
    return nullptr;
}

// Each error type has its own handler, and std::visit does not compile if one is left without.
std::string message(const ProviderError& error) {
    return std::visit(
        result::Overloaded{
            [](const UnknownProvider& e) {
                return fmt::format("unknown provider `{}` \u2014 expected one of: {}", e.provider, known_ids());
            },
            [](const MissingKey& e) {
                return fmt::format("No API key for {}. Add one in Settings \u2192 Model access, or set {}.", e.provider,
                                   e.variable);
            },
            [](const VerificationFailed& e) { return verification_text(e); },
            [](const Unreachable& e) { return fmt::format("could not reach {}: {}", e.provider, e.detail); },
            [](const KeyRefused& e) {
                // The id in the error may not be in the table, in which case it stands in for the
                // display name.
                const ProviderEntry* entry = find_provider(e.provider);
                return fmt::format("{} did not accept this key \u2014 check it in Settings",
                                   entry != nullptr ? entry->display_name : std::string_view(e.provider));
            },
        },
        error);
}

std::string_view key_source_name(KeySource source) {
    switch (source) {
        case KeySource::Keychain: return "keychain";
        case KeySource::Env: return "env";
    }
    // Reached just by a value that is neither of the cases above.
    return "keychain";
}

std::expected<std::string_view, ProviderError> provider_key_env_var(std::string_view provider_id) {
    QLMR_TRY(entry, require_provider(provider_id));
    return entry->key_variable;
}

// Tells where a key would come from without handing it out.
std::expected<KeyStatus, ProviderError> provider_key_state(SecretStore& store, std::string_view provider_id) {
    QLMR_TRY(entry, require_provider(provider_id));
    auto stored = store.get(entry->id);
    // A failing store ends the check here, and the environment is not looked at. The state can
    // therefore be unavailable while resolve_provider_key still finds a key in the variable.
    if (!stored) return KeyUnavailable{std::move(stored.error().detail)};
    if (stored->has_value()) return KeySet{KeySource::Keychain};
    if (key_from_environment(entry->key_variable)) return KeySet{KeySource::Env};
    return KeyNotSet{};
}

// Returns the key itself, the stored one before the one from the environment. If neither is there,
// the error carries the variable's name, so that message() can tell the user what to set.
std::expected<std::string, ProviderError> resolve_provider_key(SecretStore& store, std::string_view provider_id) {
    QLMR_TRY(entry, require_provider(provider_id));
    // A failing store does not stop a model call: its error is dropped for the environment.
    if (auto stored = store.get(entry->id); stored && stored->has_value()) return std::move(**stored);
    if (auto from_env = key_from_environment(entry->key_variable)) return std::move(*from_env);
    return std::unexpected(ProviderError(MissingKey{std::string(entry->id), std::string(entry->key_variable)}));
}

}  // namespace infra::provider
