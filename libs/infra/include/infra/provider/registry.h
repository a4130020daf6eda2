// The four model providers the program knows: their ids, the variable that may hold each one's
// API key, their default base addresses and models; where a provider's key comes from and in
// what state it is; which models it offers. Holds no state; every function may be called from
// any thread at once. The secret store is asked synchronously on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "infra/provider/key_store.h"

namespace infra::provider {

struct ProviderEntry {
    std::string_view id;
    std::string_view key_variable;
    std::string_view default_base_url;  // without a trailing "/"
    std::string_view default_model;
    std::string_view display_name;  // as the lawyer knows the provider
};

// In registry order: every lookup tests the ids in this order.
inline constexpr std::array<ProviderEntry, 4> providers = {{
    {"anthropic", "ANTHROPIC_API_KEY", "https://api.anthropic.com/v1", "claude-opus-4-8", "Anthropic"},
    {"gemini", "GEMINI_API_KEY", "https://generativelanguage.googleapis.com/v1beta", "gemini-flash-latest",
     "Google Gemini"},
    {"openai", "OPENAI_API_KEY", "https://api.openai.com/v1", "gpt-5-chat-latest", "OpenAI"},
    {"fireworks", "FIREWORKS_API_KEY", "https://api.fireworks.ai/inference/v1", "accounts/fireworks/models/kimi-k3",
     "Fireworks"},
}};

// Exact match (case-sensitive, no trimming); nullptr for any other id.
[[nodiscard]] const ProviderEntry* find_provider(std::string_view provider_id);

struct UnknownProvider {
    std::string provider;  // as received
    friend bool operator==(const UnknownProvider&, const UnknownProvider&) = default;
};
struct MissingKey {
    std::string provider;
    std::string variable;
    friend bool operator==(const MissingKey&, const MissingKey&) = default;
};
// Why a key check failed: the provider answered with a failed status; it said it was busy or
// overloaded, as the model library reads it (a spent quota is not); its answer was not a model
// list; the answer broke off in transit; the key cannot travel in a header at all; the provider
// refused the key (401, 403, or its body says the key is invalid).
enum class KeyCheckFailure { Status, Busy, NotAList, BrokeOff, Unusable, KeyRefused };

// Made only by the key check; the detail is the failure's text, for the log. Without a provider
// the message shows the detail (a check of an older make).
struct VerificationFailed {
    std::string detail;
    std::string provider = {};
    KeyCheckFailure failure = KeyCheckFailure::Status;
    long status = 0;  // the refusing answer's HTTP status
    friend bool operator==(const VerificationFailed&, const VerificationFailed&) = default;
};
struct Unreachable {
    std::string provider;
    std::string detail;
    friend bool operator==(const Unreachable&, const Unreachable&) = default;
};
// The provider refused the stored or environment key when asked for its models (401 or 403);
// `detail` is its own words, for the log.
struct KeyRefused {
    std::string provider;
    std::string detail;
    long status = 0;
    friend bool operator==(const KeyRefused&, const KeyRefused&) = default;
};
using ProviderError = std::variant<UnknownProvider, MissingKey, VerificationFailed, Unreachable, KeyRefused>;

// "unknown provider `{}` — expected one of: anthropic, gemini, openai, fireworks",
// "No API key for {}. Add one in Settings → Model access, or set {}.",
// for a refused key "{provider's name} did not accept this key" (or that it is busy, or could not
// check it), "could not reach {}: {}", "{provider's name} did not accept this key — check it in
// Settings".
[[nodiscard]] std::string message(const ProviderError& error);
[[nodiscard]] inline std::string provider_error_text(const ProviderError& error) { return message(error); }

enum class KeySource { Keychain, Env };
// "keychain" or "env".
[[nodiscard]] std::string_view key_source_name(KeySource source);

struct KeyNotSet {
    friend bool operator==(const KeyNotSet&, const KeyNotSet&) = default;
};
struct KeySet {
    KeySource source = KeySource::Keychain;
    friend bool operator==(const KeySet&, const KeySet&) = default;
};
// The secret store failed; `detail` is the store's own detail text, without the words that
// its error message puts before it.
struct KeyUnavailable {
    std::string detail;
    friend bool operator==(const KeyUnavailable&, const KeyUnavailable&) = default;
};
using KeyStatus = std::variant<KeyNotSet, KeySet, KeyUnavailable>;

// One listed model; a model known only by its id has every optional field absent.
struct ModelInfo {
    std::string id;
    std::optional<std::string> display_name = {};
    std::optional<bool> supports_image_input = {};
    std::optional<bool> supports_tools = {};
    std::optional<std::uint32_t> context_window = {};
    std::optional<bool> embedding = {};
    friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

// The name of the provider's key variable; `UnknownProvider` for any other id.
[[nodiscard]] std::expected<std::string_view, ProviderError> provider_key_env_var(std::string_view provider_id);

// Where the key would come from, never the key itself. An unknown id is refused before the
// store is read. A stored value wins, an empty one included. With no entry the provider's
// variable counts when it is present, valid UTF-8 and not blank (white space alone would read
// as a key that is set, and every call would then fail at the provider). A failing store is
// `KeyUnavailable` and the environment is then not read.
[[nodiscard]] std::expected<KeyStatus, ProviderError> provider_key_state(SecretStore& store,
                                                                         std::string_view provider_id);

// The stored key (unchanged, even empty), else the variable's (unchanged, when it counts as
// above); a failing store is passed over for the environment. `UnknownProvider` before the store is asked; `MissingKey`
// when neither holds a key.
[[nodiscard]] std::expected<std::string, ProviderError> resolve_provider_key(SecretStore& store,
                                                                             std::string_view provider_id);

// The provider's models in its own order, through the GETs of every page of "{base}/models"
// with the stored or environment key (the base address "TAVIX_{PROVIDER}_BASE_URL" or the
// default). A provider that refuses the key (401, 403, or a refusal whose body says the key is
// invalid) fails with `KeyRefused`. A provider
// that cannot be reached or answers another failure, and an empty list, give the default model
// alone; a successful answer that is not JSON, or a list beyond the bounds, fails with
// `Unreachable`. Blocks until answered.
[[nodiscard]] std::expected<std::vector<ModelInfo>, ProviderError> fetch_provider_models(SecretStore& store,
                                                                                         std::string_view provider_id);

}  // namespace infra::provider
