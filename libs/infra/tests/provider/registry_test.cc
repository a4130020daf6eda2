/*
 * Checks the table of known providers and the finding of a provider's key built on it: exact
 * matching of ids, the wording of errors and the order in which the places for a key are tried.
 * The key tests set up a KeyVariables and a FakeSecretStore for each case, then put the same setup
 * to provider_key_state and to resolve_provider_key, one reporting where a key stands and the
 * other handing it over. The fake store records the ids it was asked for, which lets a test tell
 * whether the store was read at all and how often.
 */
#include "infra/provider/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_secret_store.h"
#include "key_variables.h"

namespace infra::provider {
namespace {

using Kind = KeyStoreError::Kind;

TEST(ProviderRegistry, IdsAreMatchedExactlyAndInRegistryOrder) {
    std::vector<std::string_view> ids;
    for (const auto& entry : providers) ids.push_back(entry.id);
    // The order is compared as well as the set. The refusal text for an unknown id, tested below,
    // names the providers in this same order, so adding or moving one changes both expectations.
    EXPECT_EQ(ids, (std::vector<std::string_view>{"anthropic", "gemini", "openai", "fireworks"}));

    struct Case {
        std::string_view id;
        std::string_view variable;
    };
    for (const auto& c : std::vector<Case>{{"anthropic", "ANTHROPIC_API_KEY"},
                                           {"gemini", "GEMINI_API_KEY"},
                                           {"openai", "OPENAI_API_KEY"},
                                           {"fireworks", "FIREWORKS_API_KEY"}}) {
        auto variable = provider_key_env_var(c.id);
        ASSERT_TRUE(variable) << c.id;
        EXPECT_EQ(*variable, c.variable);
    }
    // A path that begins with a slash can be appended to such a base without doubling the slash,
    // and a key sent to it travels over TLS.
    for (const auto& entry : providers) {
        EXPECT_TRUE(entry.default_base_url.starts_with("https://")) << entry.id;
        EXPECT_FALSE(entry.default_base_url.ends_with("/")) << entry.id;
    }
}

TEST(ProviderRegistry, AnIdOfNoProviderIsRefusedBeforeTheStoreOrTheEnvironmentIsRead) {
    KeyVariables env;
    env.set({{"ANTHROPIC_API_KEY", "k"}});
    // The near misses differ from a real id by case or by one space, so matching must neither fold
    // case nor trim. The empty id gets the same refusal, with nothing between the backquotes.
    for (std::string_view id : {"Anthropic", " anthropic", "anthropic ", "", "acme"}) {
        SCOPED_TRACE(id);
        const std::string expected =
            "unknown provider `" + std::string(id) + "` — expected one of: anthropic, gemini, openai, fireworks";
        infra::testing::FakeSecretStore store;
        // An entry is stored under the very id to be refused, so a lookup that went to the store
        // first would find a key and the checks below would fail.
        store.entries[std::string(id)] = "k";

        auto variable = provider_key_env_var(id);
        ASSERT_FALSE(variable);
        EXPECT_EQ(provider_error_text(variable.error()), expected);
        auto state = provider_key_state(store, id);
        ASSERT_FALSE(state);
        EXPECT_EQ(provider_error_text(state.error()), expected);
        auto key = resolve_provider_key(store, id);
        ASSERT_FALSE(key);
        EXPECT_EQ(provider_error_text(key.error()), expected);
        // Checked after both calls that take the store, so it holds for the state and the
        // resolution alike.
        EXPECT_TRUE(store.asked.empty());
    }
}

TEST(ProviderError, EachCaseAndEachStoreErrorHasItsText) {
    EXPECT_EQ(message(ProviderError(MissingKey{"gemini", "GEMINI_API_KEY"})),
              "No API key for gemini. Add one in Settings → Model access, or set GEMINI_API_KEY.");
    EXPECT_EQ(message(ProviderError(VerificationFailed{"anthropic: invalid x-api-key"})),
              "key verification failed for provider: anthropic: invalid x-api-key");
    EXPECT_EQ(message(ProviderError(Unreachable{"openai", "connection refused"})),
              "could not reach openai: connection refused");
    EXPECT_EQ(key_source_name(KeySource::Keychain), "keychain");
    EXPECT_EQ(key_source_name(KeySource::Env), "env");
    // The prefix follows the kind and the detail is appended unchanged. KeyUnavailable in the
    // table below holds the detail without this prefix.
    EXPECT_EQ(message(KeyStoreError{Kind::Unavailable, "x"}), "key store unavailable: x");
    EXPECT_EQ(message(KeyStoreError{Kind::Backend, "y"}), "key store backend error: y");
}

// One setup and the two answers expected from it. They are separate fields because they can
// differ: with a failing store the state is KeyUnavailable while the key may still come from the
// variable.
struct KeyCase {
    std::string_view name;
    std::string_view provider;
    // None leaves the store without an entry, whereas an empty string is an entry whose secret is
    // empty.
    std::optional<std::string> stored;
    std::optional<KeyStoreError> failure;
    std::vector<std::pair<const char*, const char*>> env;
    KeyStatus state;
    std::optional<std::string> key;  // none: resolving fails with MissingKey
};

// State and resolution walk the same order; one table keeps them from drifting apart.
TEST(ProviderKeys, StoreFirstThenTheProvidersOwnVariable) {
    const KeyStoreError locked{Kind::Unavailable, "Couldn't access platform secure storage: locked"};
    // Emptiness is treated differently by source: a stored "" is a key that is set and resolves to
    // "", while a blank variable counts as not set, as the next test shows. A variable with other
    // content is not trimmed, so " sk-e " comes back with both spaces. The byte FF can't occur in
    // UTF-8, which makes that variable ill-formed.
    const std::vector<KeyCase> cases = {
        {"nothing anywhere", "openai", {}, {}, {}, KeyNotSet{}, {}},
        {"a stored key", "anthropic", "sk-a", {}, {}, KeySet{KeySource::Keychain}, "sk-a"},
        {"a stored empty secret counts", "gemini", "", {}, {}, KeySet{KeySource::Keychain}, ""},
        {"the stored key wins over the variable",
         "anthropic",
         "sk-a",
         {},
         {{"ANTHROPIC_API_KEY", "sk-e"}},
         KeySet{KeySource::Keychain},
         "sk-a"},
        {"the variable is used unchanged",
         "openai",
         {},
         {},
         {{"OPENAI_API_KEY", " sk-e "}},
         KeySet{KeySource::Env},
         " sk-e "},
        {"another provider's variable does not count", "fireworks", {}, {}, {{"OPENAI_API_KEY", "e"}}, KeyNotSet{}, {}},
        {"an ill-formed variable does not count", "gemini", {}, {}, {{"GEMINI_API_KEY", "\xFF"}}, KeyNotSet{}, {}},
        {"a failing store: the state says so, the key comes from the variable",
         "anthropic",
         {},
         locked,
         {{"ANTHROPIC_API_KEY", "sk-e"}},
         KeyUnavailable{locked.detail},
         "sk-e"},
        {"a backend failure carries its detail alone",
         "openai",
         {},
         KeyStoreError{Kind::Backend, "Data is not UTF-8 encoded"},
         {},
         KeyUnavailable{"Data is not UTF-8 encoded"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyVariables env;
        env.set(c.env);
        infra::testing::FakeSecretStore store;
        if (c.stored) store.entries[std::string(c.provider)] = *c.stored;
        store.failure = c.failure;

        auto state = provider_key_state(store, c.provider);
        ASSERT_TRUE(state);
        EXPECT_EQ(*state, c.state);
        auto key = resolve_provider_key(store, c.provider);
        // This asks whether a key is expected, not whether it has any characters, so the row with
        // the empty secret takes this branch too.
        if (c.key) {
            ASSERT_TRUE(key);
            EXPECT_EQ(*key, *c.key);
        } else {
            ASSERT_FALSE(key);
            // The pointer is used unchecked below, so a row that expects no key must name a
            // provider in the registry.
            const auto* entry = find_provider(c.provider);
            EXPECT_EQ(key.error(),
                      ProviderError(MissingKey{std::string(c.provider), std::string(entry->key_variable)}));
        }
        // One read for the state and one for the resolution, in every row: the store is asked even
        // when the variable supplies the key, the second call does not reuse the first one's
        // answer, and no other provider's entry is looked at.
        EXPECT_EQ(store.asked, (std::vector<std::string>{std::string(c.provider), std::string(c.provider)}));
    }
}

// A variable set to nothing or to white space alone read as a key that is set: the settings
// showed "ready" and every call then went out with an empty key.
TEST(ProviderKeys, ABlankVariableCountsAsNotSet) {
    // The last value is a no-break space, two bytes in UTF-8 and outside ASCII, so a blank check
    // that knows only ASCII white space would take it for a key.
    for (const char* blank : {"", " ", "\t\n", "\u00a0"}) {
        // Printed quoted and escaped, since bare white space would be invisible in a failure's
        // trace.
        SCOPED_TRACE(::testing::PrintToString(blank));
        KeyVariables env;
        env.set({{"FIREWORKS_API_KEY", blank}});
        infra::testing::FakeSecretStore store;
        auto state = provider_key_state(store, "fireworks");
        ASSERT_TRUE(state);
        EXPECT_EQ(*state, KeyStatus(KeyNotSet{}));
        auto key = resolve_provider_key(store, "fireworks");
        ASSERT_FALSE(key);
        EXPECT_EQ(provider_error_text(key.error()),
                  "No API key for fireworks. Add one in Settings → Model access, or set FIREWORKS_API_KEY.");

        // With a failing store the blank variable is passed over too.
        store.failure = KeyStoreError{Kind::Unavailable, "x"};
        EXPECT_FALSE(resolve_provider_key(store, "fireworks"));
    }
}

}  // namespace
}  // namespace infra::provider
