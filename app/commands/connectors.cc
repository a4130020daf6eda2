#include "commands/connectors.h"

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/text.h"
#include "infra/mcp/registry.h"
#include "infra/mcp/rules.h"
#include "infra/provider/key_store.h"
#include "jsonio/writer.h"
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

// Whether a token may still be under the account once deleting it failed. A store that cannot
// be reached at all holds none that could be read either, so a connector without a token needs
// no secret store; one that is there but will not say counts as holding one.
bool token_may_be_left(infra::provider::SecretStore& store, const std::string& account) {
    if (!store.probe()) return false;
    auto token = store.get(account);
    return !token || token->has_value();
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
            // A token left by an earlier connector of this name belongs to another server.
            const std::string account = mcp::keychain_account(trimmed);
            if (auto removed = state.secret_store->remove(account);
                !removed && token_may_be_left(*state.secret_store, account)) {
                return std::unexpected(store_failed(removed.error()));
            }
            registry.connectors.push_back(mcp::StoredConnector{trimmed, url, true, header});
            return true;
        });
    if (!changed) return failed(changed.error());
    return null_answer();
}

Answer list_connectors(const AppState& state) {
    auto registry = mcp::load_connector_registry(state.connectors_dir);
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
            return true;
        },
        [&]() -> std::expected<void, RegistryError> {
            // Under the lock still, so a connector added again under this name meanwhile
            // cannot lose the token it was given.
            const std::string account = mcp::keychain_account(name);
            if (auto removed = state.secret_store->remove(account);
                !removed && token_may_be_left(*state.secret_store, account)) {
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
    auto registry = mcp::load_connector_registry(state.connectors_dir);
    if (!registry) return failed(registry.error());
    if (std::ranges::none_of(registry->connectors, [&](const mcp::StoredConnector& c) { return c.name == name; })) {
        return failed(not_found(name));
    }
    if (auto stored = state.secret_store->set(mcp::keychain_account(name), token); !stored) {
        // A store may quote what it was handed; the page must not see the token.
        std::string refused = mcp::message(store_failed(stored.error()));
        tavix::llm::withhold_key(refused, token, "<redacted>");
        return std::unexpected(std::move(refused));
    }
    return null_answer();
}

void list_connector_tools(const AppState& state, const std::string& name, Completion done) {
    list_connector_tools_over(state, name, infra::mcp::TransportOptions{}, std::move(done));
}

void list_connector_tools_over(const AppState& state, const std::string& name,
                               const infra::mcp::TransportOptions& options, Completion done) {
    std::optional<mcp::StoredConnector> connector;
    {
        auto registry = mcp::load_connector_registry(state.connectors_dir);
        if (!registry) return done(failed(registry.error()));
        auto found =
            std::ranges::find_if(registry->connectors, [&](const mcp::StoredConnector& c) { return c.name == name; });
        if (found == registry->connectors.end()) return done(failed(not_found(name)));
        connector = std::move(*found);
    }
    std::optional<std::string> token;
    if (auto stored = state.secret_store->get(mcp::keychain_account(name)); stored) token = std::move(*stored);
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
