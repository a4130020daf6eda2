// The connector commands: register a Model Context Protocol server by name and address, list
// the registered ones with the state of their tokens, remove one, switch one on or off, store
// or delete its token. The registry is the file in the application data directory; each
// change holds the registry's lock from its load to its save, so changes made at once are all
// kept. Tokens go to the secret store only, under "mcp:" and the name; none is ever logged,
// returned or put in an error text. Bodies block their task on the file and the store.
#pragma once

#include <optional>
#include <string>

#include "commands/context.h"
#include "infra/mcp/session.h"

namespace qlmr::commands {

// Checks the name, the address and the header name, removes any token left under the name,
// then appends the connector. The token state starts "notSet".
[[nodiscard]] Answer add_connector(const AppState& state, const std::string& name, const std::string& url,
                                   const std::optional<std::string>& token_header);
// [{"name", "url", "enabled", "tokenHeader" (null when none), "origin": "added", "token":
// "set" | "notSet" | "unavailable"}] in registry order.
[[nodiscard]] Answer list_connectors(const AppState& state);
// Removes every connector of that name, then its token; a token that could not be deleted is
// reported.
[[nodiscard]] Answer remove_connector(const AppState& state, const std::string& name);
[[nodiscard]] Answer set_connector_enabled(const AppState& state, const std::string& name, bool enabled);
// Stores the token as given for a registered connector.
[[nodiscard]] Answer set_connector_token(const AppState& state, const std::string& name, const std::string& token);
// Needs no registered connector; deleting a missing token succeeds.
[[nodiscard]] Answer delete_connector_token(const AppState& state, const std::string& name);

// Connects to the connector's server and answers with the qualified names of its tools
// ("{connector}__{tool}", the first page, in the server's order); the session is ended after
// the answer has gone. The enabled flag is not consulted; a failing secret store means no token.
void list_connector_tools(const AppState& state, const std::string& name, Completion done);
// The same over other transport options: for tests, which reach their own loopback server so.
void list_connector_tools_over(const AppState& state, const std::string& name,
                               const infra::mcp::TransportOptions& options, Completion done);

}  // namespace qlmr::commands
