#include "commands/connectors.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/text.h"
#include "infra/mcp/registry.h"
#include "infra/mcp/rules.h"
#include "infra/provider/key_store.h"
#include "jsonio/writer.h"
#include "result/try.h"
#include "tavix-llm/http.h"

namespace qlmr::commands {
namespace {

namespace mcp = infra::mcp;
using mcp::RegistryError;

Answer failed(const RegistryError& error) { return std::unexpected(mcp::message(error)); }

RegistryError invalid(std::string message) { return RegistryError{RegistryError::Kind::Invalid, std::move(message)}; }

RegistryError not_found(const std::string& name) { return RegistryError{RegistryError::Kind::NotFound, name}; }

// A store failure reads as a failed save: the user's change did not take.
RegistryError store_failed(const infra::provider::KeyStoreError& error) {
    return RegistryError{RegistryError::Kind::Save, infra::provider::message(error)};
}

// What may still be under the account once deleting it failed: a store that is there but will
// not say counts as holding one; one that cannot be reached at all may hold one once it is back.
enum class LeftToken { None, Unknown, Held };

LeftToken left_token(infra::provider::SecretStore& store, const std::string& account) {
    if (!store.probe()) return LeftToken::Unknown;
    auto token = store.get(account);
    return !token || token->has_value() ? LeftToken::Held : LeftToken::None;
}

// At most this many left tokens are deleted by one listing, so that many marks, or a store
// slow to answer, hold a listing up by no more than these; the next listings take the rest.
constexpr std::size_t left_tokens_per_listing = 16;

// A connector registered under a marked name holds the token under it now: a name is taken
// again only once the old token is gone (see add_connector), so the mark is stale.
void drop_marks_of_connectors(mcp::StoredRegistry& registry) {
    for (const mcp::StoredConnector& connector : registry.connectors) registry.tokens_left.erase(connector.name);
}

// Deletes the tokens removals left under names no connector has, a few per listing, until the
// store fails to; a mark goes once its token is deleted.
void clear_left_tokens(infra::provider::SecretStore& store, mcp::StoredRegistry& registry) {
    std::size_t tried = 0;
    for (auto mark = registry.tokens_left.begin();
         mark != registry.tokens_left.end() && tried < left_tokens_per_listing; ++tried) {
        if (!store.remove(mcp::keychain_account(*mark))) return;
        mark = registry.tokens_left.erase(mark);
    }
}

// The registry with the marks of its connectors dropped and a few left tokens deleted where the
// store allows it; the names whose token was not deleted still carry their mark. A clean-up that
// could not be saved leaves the file's marks as they were.
std::expected<mcp::StoredRegistry, RegistryError> registry_without_left_tokens(const AppState& state) {
    QLMR_TRY(loaded, mcp::load_connector_registry(state.connectors_dir));
    if (loaded.tokens_left.empty()) return loaded;
    std::optional<mcp::StoredRegistry> cleared;
    auto changed = mcp::change_connector_registry(
        state.connectors_dir, [&](mcp::StoredRegistry& registry) -> std::expected<bool, RegistryError> {
            const std::size_t marked = registry.tokens_left.size();
            drop_marks_of_connectors(registry);
            clear_left_tokens(*state.secret_store, registry);
            cleared = registry;
            return registry.tokens_left.size() != marked;
        });
    if (!changed || !cleared) {
        drop_marks_of_connectors(loaded);
        return loaded;
    }
    return std::move(*cleared);
}

std::string_view token_state(infra::provider::SecretStore& store, const std::string& name) {
    auto token = store.get(mcp::keychain_account(name));
    if (!token) return "unavailable";
    return *token ? "set" : "notSet";
}

}  // namespace

Answer add_connector(const AppState& state, const std::string& name, const std::string& url,
                     const std::optional<std::string>& token_header) {
    const std::string trimmed(domain::trim_white_space(name));
    if (trimmed.empty()) return failed(invalid("a connector needs a name"));
    if (trimmed.find(':') != std::string::npos || trimmed.find("__") != std::string::npos) {
        return failed(
            invalid("a connector name cannot contain ':' or '__' — both are separators, in the keychain "
                    "account and in the tool name"));
    }
    if (auto checked = mcp::validate_connector_url(url); !checked) {
        return failed(invalid(mcp::message(checked.error())));
    }
    std::optional<std::string> header;
    if (token_header && !domain::is_blank(*token_header)) {
        if (auto checked = mcp::check_token_header_name(*token_header); !checked) {
            return failed(invalid(mcp::message(checked.error())));
        }
        header = *token_header;
    }
    auto changed = mcp::change_connector_registry(
        state.connectors_dir, [&](mcp::StoredRegistry& registry) -> std::expected<bool, RegistryError> {
            const bool taken = std::ranges::any_of(registry.connectors,
                                                   [&](const mcp::StoredConnector& c) { return c.name == trimmed; });
            if (taken) return std::unexpected(invalid(fmt::format("there is already a connector named '{}'", trimmed)));
            // A token left by an earlier connector of this name belongs to another server: the
            // name is not taken while a removal's mark says one may still be there.
            const std::string account = mcp::keychain_account(trimmed);
            if (auto removed = state.secret_store->remove(account); !removed) {
                switch (left_token(*state.secret_store, account)) {
                    case LeftToken::Held: return std::unexpected(store_failed(removed.error()));
                    case LeftToken::Unknown:
                        if (registry.tokens_left.contains(trimmed)) {
                            return std::unexpected(store_failed(removed.error()));
                        }
                        break;
                    case LeftToken::None: registry.tokens_left.erase(trimmed); break;
                }
            } else {
                registry.tokens_left.erase(trimmed);
            }
            registry.connectors.push_back(mcp::StoredConnector{trimmed, url, true, header});
            return true;
        });
    if (!changed) return failed(changed.error());
    return null_answer();
}

Answer list_connectors(const AppState& state) {
    auto registry = registry_without_left_tokens(state);
    if (!registry) return failed(registry.error());
    jsonio::Writer w;
    w.begin_array();
    for (const mcp::StoredConnector& connector : registry->connectors) {
        w.begin_object();
        w.key("name");
        w.string(connector.name);
        w.key("url");
        w.string(connector.url);
        w.key("enabled");
        w.boolean(connector.enabled);
        w.key("tokenHeader");
        if (connector.token_header) {
            w.string(*connector.token_header);
        } else {
            w.null();
        }
        w.key("origin");
        w.string("added");
        w.key("token");
        w.string(token_state(*state.secret_store, connector.name));
        w.end_object();
    }
    w.end_array();
    return json_answer(w);
}

Answer remove_connector(const AppState& state, const std::string& name) {
    auto changed = mcp::change_connector_registry(
        state.connectors_dir,
        [&](mcp::StoredRegistry& registry) -> std::expected<bool, RegistryError> {
            if (std::erase_if(registry.connectors, [&](const mcp::StoredConnector& c) { return c.name == name; }) ==
                0) {
                return std::unexpected(not_found(name));
            }
            // Marked with the removal, so that no crash or absent store between the two can
            // hand the token to a connector added later under the name.
            registry.tokens_left.insert(name);
            return true;
        },
        [&](mcp::StoredRegistry& registry) -> std::expected<void, RegistryError> {
            // Under the lock still, so a connector added again under this name meanwhile
            // cannot lose the token it was given.
            const std::string account = mcp::keychain_account(name);
            auto removed = state.secret_store->remove(account);
            const LeftToken left = removed ? LeftToken::None : left_token(*state.secret_store, account);
            if (left == LeftToken::None) {
                registry.tokens_left.erase(name);
                // A mark this fails to drop only makes a later use delete the token again.
                (void)mcp::save_connector_registry(state.connectors_dir, registry);
            }
            if (left == LeftToken::Held) {
                return std::unexpected(
                    RegistryError{RegistryError::Kind::TokenLeft, infra::provider::message(removed.error())});
            }
            return {};
        });
    if (!changed) return failed(changed.error());
    return null_answer();
}

Answer set_connector_enabled(const AppState& state, const std::string& name, bool enabled) {
    auto changed = mcp::change_connector_registry(
        state.connectors_dir, [&](mcp::StoredRegistry& registry) -> std::expected<bool, RegistryError> {
            auto found = std::ranges::find_if(registry.connectors,
                                              [&](const mcp::StoredConnector& c) { return c.name == name; });
            if (found == registry.connectors.end()) return std::unexpected(not_found(name));
            found->enabled = enabled;
            return true;
        });
    if (!changed) return failed(changed.error());
    return null_answer();
}

Answer set_connector_token(const AppState& state, const std::string& name, const std::string& token) {
    const auto registered = [&](const mcp::StoredRegistry& registry) {
        return std::ranges::any_of(registry.connectors, [&](const mcp::StoredConnector& c) { return c.name == name; });
    };
    const auto store_token = [&]() -> std::expected<void, RegistryError> {
        if (auto stored = state.secret_store->set(mcp::keychain_account(name), token); !stored) {
            // A store may quote what it was handed; the page must not see the token.
            RegistryError refused = store_failed(stored.error());
            tavix::llm::withhold_key(refused.detail, token, "<redacted>");
            return std::unexpected(std::move(refused));
        }
        return {};
    };
    auto registry = mcp::load_connector_registry(state.connectors_dir);
    if (!registry) return failed(registry.error());
    if (!registered(*registry)) return failed(not_found(name));
    if (!registry->tokens_left.contains(name)) {
        if (auto stored = store_token(); !stored) return failed(stored.error());
        return null_answer();
    }
    // The new token replaces the one left under the name: the mark goes with it, under the lock.
    auto changed = mcp::change_connector_registry(
        state.connectors_dir, [&](mcp::StoredRegistry& locked) -> std::expected<bool, RegistryError> {
            if (!registered(locked)) return std::unexpected(not_found(name));
            QLMR_TRY_VOID(store_token());
            return locked.tokens_left.erase(name) > 0;
        });
    if (!changed) return failed(changed.error());
    return null_answer();
}

void list_connector_tools(const AppState& state, const std::string& name, Completion done) {
    list_connector_tools_over(state, name, infra::mcp::TransportOptions{}, std::move(done));
}

void list_connector_tools_over(const AppState& state, const std::string& name,
                               const infra::mcp::TransportOptions& options, Completion done) {
    std::optional<mcp::StoredConnector> connector;
    {
        auto registry = registry_without_left_tokens(state);
        if (!registry) return done(failed(registry.error()));
        auto found =
            std::ranges::find_if(registry->connectors, [&](const mcp::StoredConnector& c) { return c.name == name; });
        if (found == registry->connectors.end()) return done(failed(not_found(name)));
        connector = std::move(*found);
    }
    std::optional<std::string> token;
    if (auto stored = state.secret_store->get(mcp::keychain_account(name)); stored) {
        token = std::move(*stored);
    }
    auto tools = mcp::list_mcp_tools(*connector, token, options);
    if (!tools) return done(std::unexpected(mcp::message(tools.error())));
    jsonio::Writer w;
    w.begin_array();
    for (const auto& tool : *tools) w.string(tool->definition().name);
    w.end_array();
    done(json_answer(w));
    // `tools` holds the session; it ends here, once the answer is on its way.
}

Answer delete_connector_token(const AppState& state, const std::string& name) {
    if (auto removed = state.secret_store->remove(mcp::keychain_account(name)); !removed) {
        return failed(store_failed(removed.error()));
    }
    return null_answer();
}

}  // namespace qlmr::commands
