// The connector registry: the file "connectors.json" in the application data directory that
// lists the registered Model Context Protocol servers (never their tokens, which live in the
// secret store), its records and error. Nothing is cached: each caller loads the file, works
// on its copy and saves it whole. A save writes "connectors.json.tmp", flushes it to the disk,
// renames it over the registry and flushes the folder, so a reader sees the old or the new
// file whole, also after a crash.
//
// Blocking file I/O on the calling thread. `change_connector_registry` holds one lock from its
// load to the end of its save, across threads and processes, so two changes made at once both
// survive; plain loads take no lock.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace infra::mcp {

struct StoredConnector {
    std::string name;
    std::string url;  // as the user typed it
    bool enabled = true;
    std::optional<std::string> token_header = {};  // none: the token goes as a bearer token
    friend bool operator==(const StoredConnector&, const StoredConnector&) = default;
};

struct StoredRegistry {
    std::vector<StoredConnector> connectors = {};  // in the order they were added
    std::set<std::string> disabled_required = {};  // carried through unchanged
    // Names whose connector was removed while its token could not be deleted: a token of
    // another server may be left under the name until it is. Written as "tokens_left" only when
    // there is one, which an earlier program ignores.
    std::set<std::string> tokens_left = {};
    friend bool operator==(const StoredRegistry&, const StoredRegistry&) = default;
};

struct RegistryError {
    enum class Kind { Read, Save, Invalid, NotFound, TokenLeft };
    Kind kind = Kind::Read;
    std::string detail = {};  // the cause, the message, or the name asked for
};

// "could not read the connector registry: {}", "could not save the connector registry: {}",
// "{}", "no connector named '{}'", "the connector was removed, but its token could not be
// deleted from the secret store: {}".
[[nodiscard]] std::string message(const RegistryError& error);

inline constexpr std::string_view registry_file_name = "connectors.json";
inline constexpr std::string_view registry_temporary_name = "connectors.json.tmp";

[[nodiscard]] std::filesystem::path connector_registry_path(const std::filesystem::path& dir);

// A missing file is an empty registry. An empty `dir` (the data directory is unknown) fails
// rather than reading the working directory.
[[nodiscard]] std::expected<StoredRegistry, RegistryError> load_connector_registry(const std::filesystem::path& dir);

// Creates `dir` with its parents when missing. An empty `dir` fails.
[[nodiscard]] std::expected<void, RegistryError> save_connector_registry(const std::filesystem::path& dir,
                                                                         const StoredRegistry& registry);

// The file's exact text: two-space indentation, no final line break.
[[nodiscard]] std::string serialize_connector_registry(const StoredRegistry& registry);
[[nodiscard]] std::expected<StoredRegistry, RegistryError> parse_connector_registry(std::string_view text);

// Loads, hands the copy to `change` and saves it when `change` answers true, then runs
// `after_save` on the saved copy (when given and saved), all under the registry's lock; the
// first failure ends it and is returned, and nothing is saved after a failed `change`.
// `after_save` may save the copy again itself.
using RegistryChange = std::function<std::expected<bool, RegistryError>(StoredRegistry&)>;
using AfterSave = std::function<std::expected<void, RegistryError>(StoredRegistry&)>;
[[nodiscard]] std::expected<void, RegistryError> change_connector_registry(const std::filesystem::path& dir,
                                                                           const RegistryChange& change,
                                                                           const AfterSave& after_save = {});

}  // namespace infra::mcp
