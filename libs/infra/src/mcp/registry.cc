/*
 * Keeps the list of connectors as a JSON file in a given folder. Loading opens the file, limits
 * its size and passes the text through jsonio::parse and read_registry, which refuse wrong types
 * and repeated keys. Saving writes the whole registry to a temporary file and renames it over the
 * old one. change_connector_registry joins the two: it loads, lets a callback edit the registry in
 * memory, saves if the callback asks for it, and then runs an optional follow-up. Failures carry a
 * kind, which message turns into a sentence.
 */
#include "infra/mcp/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "jsonio/codec.h"
#include "jsonio/value.h"
#include "jsonio/writer.h"
#include "result/try.h"

namespace infra::mcp {
namespace {

constexpr std::string_view unknown_directory = "the application data directory is unknown";

// A registry holds a few connectors: a file far larger is no registry.
constexpr std::size_t max_registry_bytes = std::size_t{1} << 20;
constexpr std::string_view registry_too_large = "the file is larger than 1 MiB";
constexpr std::string_view registry_not_a_file = "it is not a regular file";

RegistryError read_error(std::string cause) { return RegistryError{RegistryError::Kind::Read, std::move(cause)}; }
RegistryError save_error(std::string cause) { return RegistryError{RegistryError::Kind::Save, std::move(cause)}; }

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    // Gives up ownership: the member becomes -1, so the destructor leaves the descriptor to
    // whoever took it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A key given twice in one object makes the whole file unreadable rather than silently
// picking one of them.
std::expected<void, jsonio::Error> refuse_duplicate_keys(const jsonio::Value& object) {
    const auto& members = object.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Each key is compared with those before it, which takes quadratic time but suits the
        // handful of keys in these objects. Only the given object is checked, so each nested
        // object needs its own call.
        for (std::size_t j = 0; j < i; ++j) {
            if (members[j].key == members[i].key) return std::unexpected(jsonio::duplicate_field(members[i].key));
        }
    }
    return {};
}

// Reads one connector. Name and url must be present, while the other fields keep their
// StoredConnector defaults when missing. Unknown keys are ignored, and as they are not stored, the
// next save drops them.
std::expected<StoredConnector, jsonio::Error> read_connector(const jsonio::Value& v) {
    if (!v.is_object()) return std::unexpected(jsonio::invalid_type(v, "struct StoredConnector"));
    QLMR_TRY_VOID(refuse_duplicate_keys(v));
    StoredConnector connector;
    bool has_name = false;
    bool has_url = false;
    for (const jsonio::Member& member : v.members()) {
        // Picks the codec from the type of the field being filled, and assigns only after the read
        // succeeded.
        const auto into = [&]<class T>(T& target) -> std::expected<void, jsonio::Error> {
            QLMR_TRY(value, jsonio::Codec<T>::read(member.value));
            target = std::move(value);
            return {};
        };
        if (member.key == "name") {
            QLMR_TRY_VOID(into(connector.name));
            has_name = true;
        } else if (member.key == "url") {
            QLMR_TRY_VOID(into(connector.url));
            has_url = true;
        } else if (member.key == "enabled") {
            QLMR_TRY_VOID(into(connector.enabled));  // null is a type error, not the default
        } else if (member.key == "token_header") {
            QLMR_TRY_VOID(into(connector.token_header));
        }
    }
    if (!has_name) return std::unexpected(jsonio::missing_field("name"));
    if (!has_url) return std::unexpected(jsonio::missing_field("url"));
    return connector;
}

// No key is required here, so "{}" gives a registry with its defaults. One connector that cannot
// be read fails the whole load, which keeps a later save from writing the file back without it.
std::expected<StoredRegistry, jsonio::Error> read_registry(const jsonio::Value& v) {
    if (!v.is_object()) return std::unexpected(jsonio::invalid_type(v, "struct StoredRegistry"));
    QLMR_TRY_VOID(refuse_duplicate_keys(v));
    StoredRegistry registry;
    for (const jsonio::Member& member : v.members()) {
        if (member.key == "connectors") {
            if (member.value.kind() != jsonio::Value::Kind::Array) {
                return std::unexpected(jsonio::invalid_type(member.value, "a sequence"));
            }
            for (const jsonio::Value& item : member.value.items()) {
                QLMR_TRY(connector, read_connector(item));
                registry.connectors.push_back(std::move(connector));
            }
        } else if (member.key == "disabled_required") {
            QLMR_TRY(names, jsonio::Codec<std::vector<std::string>>::read(member.value));
            // The names go into a set, so a name listed twice in the file is held once.
            registry.disabled_required.insert(names.begin(), names.end());
        } else if (member.key == "tokens_left") {
            QLMR_TRY(names, jsonio::Codec<std::vector<std::string>>::read(member.value));
            registry.tokens_left.insert(names.begin(), names.end());
        }
    }
    return registry;
}

void append_string(std::string& out, std::string_view text) { jsonio::append_escaped(out, text); }

// An array of names at the registry's second level, one a line.
void append_names(std::string& out, const std::set<std::string>& names) {
    if (names.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    std::size_t i = 0;
    for (const std::string& name : names) {
        out += "    ";
        append_string(out, name);
        // The counter is raised before the comparison, so with two names the first gives 1 < 2 and
        // a comma, and the last gives 2 < 2 and none, as JSON allows no trailing comma.
        out += ++i < names.size() ? ",\n" : "\n";
    }
    out += "  ]";
}

// A write may take only part of the bytes, so the loop drops what was written and goes on with the
// rest. An interrupted call is repeated with the same bytes.
std::expected<void, RegistryError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(save_error(system_text(errno)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Held from a change's load to the end of its save: an exclusive lock on the registry's
// folder, which every process and thread opening the folder contends for.
class FolderLock {
public:
    // Creates the folder if needed, since there must be a directory to open before it can be
    // locked. The flock call waits while another holder has the lock and is repeated if a signal
    // interrupts it. Failures are reported as Save errors, although nothing has been written yet.
    static std::expected<FolderLock, RegistryError> take(const std::filesystem::path& dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return std::unexpected(save_error(ec.message()));
        Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) return std::unexpected(save_error(system_text(errno)));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return std::unexpected(save_error(system_text(errno)));
        }
        return FolderLock(fd.release());
    }
    // The source is left with -1, so destroying it does not close the descriptor, which would
    // release the lock under the new owner.
    FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace

// What detail holds depends on the kind: the cause for Read, Save and TokenLeft, the connector's
// name for NotFound, and the complete sentence for Invalid. Code that builds an error must fill it
// to match.
std::string message(const RegistryError& error) {
    switch (error.kind) {
        case RegistryError::Kind::Read: return "could not read the connector registry: " + error.detail;
        case RegistryError::Kind::Save: return "could not save the connector registry: " + error.detail;
        case RegistryError::Kind::Invalid: return error.detail;
        case RegistryError::Kind::NotFound: return fmt::format("no connector named '{}'", error.detail);
        case RegistryError::Kind::TokenLeft:
            return "the connector was removed, but its token could not be deleted from the secret store: " +
                   error.detail;
    }
    return error.detail;
}

std::filesystem::path connector_registry_path(const std::filesystem::path& dir) { return dir / registry_file_name; }

// Syntax errors and errors of shape both become Read errors, so a caller sees one kind for a file
// that cannot be understood.
std::expected<StoredRegistry, RegistryError> parse_connector_registry(std::string_view text) {
    auto value = jsonio::parse(text);
    if (!value) return std::unexpected(read_error(message(value.error())));
    auto registry = read_registry(*value);
    if (!registry) return std::unexpected(read_error(message(registry.error())));
    return std::move(*registry);
}

std::expected<StoredRegistry, RegistryError> load_connector_registry(const std::filesystem::path& dir) {
    if (dir.empty()) return std::unexpected(read_error(std::string(unknown_directory)));
    // Not blocking: opening a FIFO put in its place must not wait for a writer.
    Fd fd(::open(connector_registry_path(dir).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        // A missing file is the normal state before the first save and gives a default registry.
        // Other open failures stay errors: treating them as empty would let the next change
        // overwrite connectors that could not be read.
        if (errno == ENOENT) return StoredRegistry{};
        return std::unexpected(read_error(system_text(errno)));
    }
    struct stat file {};
    if (::fstat(fd.get(), &file) != 0) return std::unexpected(read_error(system_text(errno)));
    // The check is made on the open descriptor rather than the path, so it describes the very file
    // that is read below.
    if (!S_ISREG(file.st_mode)) return std::unexpected(read_error(std::string(registry_not_a_file)));
    if (static_cast<std::uintmax_t>(file.st_size) > max_registry_bytes) {
        return std::unexpected(read_error(std::string(registry_too_large)));
    }
    std::string text;
    char buffer[16 * 1024];
    while (true) {
        // The size is checked again while reading because the file may grow after fstat. The test
        // comes before each read, so text never exceeds the limit by more than one 16 KiB buffer,
        // and a file of exactly 1 MiB is still accepted.
        if (text.size() > max_registry_bytes) return std::unexpected(read_error(std::string(registry_too_large)));
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(read_error(system_text(errno)));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return parse_connector_registry(text);
}

// Lays the JSON out by hand with fixed key order and indentation, so equal registries give equal
// bytes. The keys must match those in read_registry, which would silently ignore one it does not
// know.
std::string serialize_connector_registry(const StoredRegistry& registry) {
    std::string out = "{\n  \"connectors\": ";
    if (registry.connectors.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < registry.connectors.size(); ++i) {
            const StoredConnector& c = registry.connectors[i];
            out += "    {\n      \"name\": ";
            append_string(out, c.name);
            out += ",\n      \"url\": ";
            append_string(out, c.url);
            out += ",\n      \"enabled\": ";
            out += c.enabled ? "true" : "false";
            out += ",\n      \"token_header\": ";
            if (c.token_header) {
                append_string(out, *c.token_header);
            } else {
                out += "null";
            }
            out += i + 1 < registry.connectors.size() ? "\n    },\n" : "\n    }\n";
        }
        out += "  ]";
    }
    out += ",\n  \"disabled_required\": ";
    append_names(out, registry.disabled_required);
    // Written only when there is something to list; read_registry takes a missing key as an empty
    // set, so nothing is lost.
    if (!registry.tokens_left.empty()) {
        out += ",\n  \"tokens_left\": ";
        append_names(out, registry.tokens_left);
    }
    out += "\n}";
    return out;
}

// Replaces the registry file as a whole. The order is write, fsync, close, rename, fsync the
// folder; a failure before the rename leaves the old registry in place.
std::expected<void, RegistryError> save_connector_registry(const std::filesystem::path& dir,
                                                           const StoredRegistry& registry) {
    if (dir.empty()) return std::unexpected(save_error(std::string(unknown_directory)));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(save_error(ec.message()));
    const std::string bytes = serialize_connector_registry(registry);
    // The temporary file lies in the same folder because rename cannot cross file systems, and
    // within one it swaps the name atomically: a reader opens either the old file or the new one.
    // One left by a failed save is truncated by the next.
    const std::filesystem::path temporary = dir / registry_temporary_name;
    {
        Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0) return std::unexpected(save_error(system_text(errno)));
        if (auto written = write_all(fd.get(), bytes); !written) return written;
        // On the disk before the rename, or a crash could leave an empty registry behind it.
        if (::fsync(fd.get()) != 0) return std::unexpected(save_error(system_text(errno)));
        // Closed by hand because close can report a late write error, which the destructor would
        // ignore. The descriptor is released first so that it is not closed twice.
        if (::close(fd.release()) != 0) return std::unexpected(save_error(system_text(errno)));
    }
    if (::rename(temporary.c_str(), connector_registry_path(dir).c_str()) != 0) {
        return std::unexpected(save_error(system_text(errno)));
    }
    // The rename itself is durable only once the folder is.
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An error here does not undo the rename: the new registry is already in place, though it
    // might not survive a crash.
    if (folder.get() < 0 || ::fsync(folder.get()) != 0) return std::unexpected(save_error(system_text(errno)));
    return {};
}

// Loads the registry, passes it to change for editing, and saves it if change returns true. An
// error from the load or from change returns before anything is written to the registry file.
std::expected<void, RegistryError> change_connector_registry(const std::filesystem::path& dir,
                                                             const RegistryChange& change,
                                                             const AfterSave& after_save) {
    if (dir.empty()) return std::unexpected(read_error(std::string(unknown_directory)));
    // The folder lock orders processes; this one also orders this process's threads in a way
    // the thread checkers see, so what a change touches besides the file is ordered too.
    static std::mutex in_process;
    // The mutex is shared by all folders and held until this function returns, callbacks included.
    // Neither change nor after_save may call this function again on the same thread, as std::mutex
    // is not recursive.
    std::lock_guard ordered(in_process);
    QLMR_TRY_VOID(FolderLock::take(dir));
    QLMR_TRY(registry, load_connector_registry(dir));
    QLMR_TRY(save, change(registry));
    // False means there is nothing to save: this is a success, the file stays untouched and
    // after_save is not run.
    if (!save) return {};
    if (auto saved = save_connector_registry(dir, registry); !saved) return saved;
    // Runs only after a successful save, for work that must not happen unless the change is
    // stored. Its error becomes the result, but the saved registry is not rolled back, so a
    // failure from here does not mean the file is unchanged.
    if (after_save) return after_save(registry);
    return {};
}

}  // namespace infra::mcp
