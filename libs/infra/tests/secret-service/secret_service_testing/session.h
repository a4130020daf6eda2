// A desktop secret store of a test's own: a private D-Bus session bus and, on it, an unlocked
// gnome-keyring serving the Secret Service, both started from nothing in a scratch folder (its
// own HOME and XDG folders, so no real keyring is ever touched) and stopped again when the
// session object goes. While it lives, DBUS_SESSION_BUS_ADDRESS of this process names the
// private bus, so the program's store and any child process started meanwhile (the headless
// driver, the window) use it.
//
//   auto session = secret_service_testing::SecretServiceSession::start();
//   ASSERT_TRUE(session) << session.error();
//
// `ServiceClient` talks to that service directly, for a test that looks at the entries or
// plants some beside the store under test.
//
// `NoSessionBus` instead points the variable at a socket nobody listens on, for the "store
// unavailable" paths. Both change the process environment: use them from the test's own thread
// and never from tests that run in parallel in one process (each ctest entry is a process of
// its own). Header-only; links libsecret and gio (target `secret_service_test_support`).
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace secret_service_testing {

namespace detail {

// Restores one environment variable when it goes.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) value_ = value;
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;
    ~SavedVariable() {
        if (value_) {
            ::setenv(name_, value_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

inline void stop_process(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// Starts `argv` with `env`; `stdin_fd`, `out_fd` (standard output and error) and `extra_fd`
// (given to the child as descriptor 3) are optional. The child is ended when the thread that
// started it ends, so a test that crashes leaves no daemon behind.
inline std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env, int stdin_fd, int out_fd,
                                               int extra_fd) {
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> vars = env;
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected("cannot start " + args[0]);
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
        if (out_fd >= 0) {
            ::dup2(out_fd, 1);
            ::dup2(out_fd, 2);
        }
        if (extra_fd == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else if (extra_fd >= 0) {
            ::dup2(extra_fd, 3);
        }
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Reads one line from `fd` within the time limit.
inline std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

// Whether the bus at `address` has a Secret Service whose default collection exists, that is
// a keyring ready to store into.
inline bool default_collection_ready(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        g_error_free(error);
        return false;
    }
    bool ready = false;
    GVariant* owner =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (owner != nullptr) {
        gboolean has_owner = FALSE;
        g_variant_get(owner, "(b)", &has_owner);
        g_variant_unref(owner);
        if (has_owner) {
            GVariant* alias = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                          "org.freedesktop.Secret.Service", "ReadAlias",
                                                          g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
            if (alias != nullptr) {
                const gchar* path = nullptr;
                g_variant_get(alias, "(&o)", &path);
                ready = path != nullptr && std::string(path) != "/";
                g_variant_unref(alias);
            }
        }
    }
    if (error != nullptr) g_error_free(error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return ready;
}

}  // namespace detail

class SecretServiceSession {
public:
    // Starts the bus and the keyring and points DBUS_SESSION_BUS_ADDRESS at the bus. Fails
    // with a text saying what did not start.
    static std::expected<std::unique_ptr<SecretServiceSession>, std::string> start() {
        std::unique_ptr<SecretServiceSession> session(new SecretServiceSession());
        if (auto started = session->launch(); !started) return std::unexpected(std::move(started.error()));
        return session;
    }

    ~SecretServiceSession() {
        saved_address_.reset();
        detail::stop_process(keyring_pid_);
        detail::stop_process(bus_pid_);
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // The private bus's address, as DBUS_SESSION_BUS_ADDRESS now holds it.
    [[nodiscard]] const std::string& address() const { return address_; }
    // "DBUS_SESSION_BUS_ADDRESS=<address>", for the environment of a child started by hand.
    [[nodiscard]] std::string environment_entry() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
    // The keyring's own log (its standard output and error), for a failing test's message.
    [[nodiscard]] std::filesystem::path keyring_log() const { return folder_ / "keyring.log"; }

    // Ends the keyring while the bus stays: the store then has no service to talk to.
    void stop_keyring() { detail::stop_process(keyring_pid_); }

private:
    SecretServiceSession() = default;

    std::vector<std::string> child_environment() const {
        std::vector<std::string> env = {
            "HOME=" + (folder_ / "home").string(),
            "XDG_DATA_HOME=" + (folder_ / "data").string(),
            "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
            "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
            "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
            "LANG=C",
        };
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        if (!address_.empty()) env.push_back(environment_entry());
        return env;
    }

    std::expected<void, std::string> launch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-secrets.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("cannot make a scratch folder"));
        folder_ = pattern;
        for (const char* sub : {"home", "data", "config", "cache", "runtime"}) {
            std::filesystem::create_directory(folder_ / sub);
        }
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);

        // A bus of its own configuration: no service directories, so nothing is started on
        // demand beside the keyring below (the desktop's own keyring files included).
        const std::filesystem::path config = folder_ / "bus.conf";
        {
            std::ofstream out(config);
            out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path="
                << (folder_ / "bus").string()
                << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n";
        }
        int address_pipe[2];
        if (::pipe2(address_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("cannot make a pipe"));
        const int bus_log = ::open((folder_ / "bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto bus = detail::spawn(
            {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=3"},
            child_environment(), -1, bus_log, address_pipe[1]);
        ::close(address_pipe[1]);
        if (bus_log >= 0) ::close(bus_log);
        if (!bus) {
            ::close(address_pipe[0]);
            return std::unexpected(std::move(bus.error()));
        }
        bus_pid_ = *bus;
        // The limits here are guards against a daemon that never comes up, not its pace.
        auto line = detail::read_line(address_pipe[0], std::chrono::seconds(60));
        ::close(address_pipe[0]);
        if (!line || line->empty())
            return std::unexpected(
                std::string("the private session bus did not start (is dbus-daemon installed? run scripts/setup.sh)"));
        address_ = *line;

        int password_pipe[2];
        if (::pipe2(password_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("cannot make a pipe"));
        const int log = ::open(keyring_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto keyring = detail::spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                     child_environment(), password_pipe[0], log, -1);
        ::close(password_pipe[0]);
        if (log >= 0) ::close(log);
        if (!keyring) {
            ::close(password_pipe[1]);
            return std::unexpected(std::move(keyring.error()));
        }
        keyring_pid_ = *keyring;
        // The keyring reads its password up to the end of its input; the login keyring it then
        // creates becomes the default collection.
        const std::string password = "quillmere-test";
        [[maybe_unused]] const ssize_t written = ::write(password_pipe[1], password.data(), password.size());
        ::close(password_pipe[1]);

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!detail::default_collection_ready(address_)) {
            if (std::chrono::steady_clock::now() > end) {
                return std::unexpected(
                    "the keyring did not come up on the private bus (is gnome-keyring installed?); see " +
                    keyring_log().string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        saved_address_.emplace("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        return {};
    }

    std::filesystem::path folder_;
    std::string address_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    std::optional<detail::SavedVariable> saved_address_;
};

class ServiceClient {
public:
    // Opens the Secret Service on the bus DBUS_SESSION_BUS_ADDRESS names.
    static std::expected<std::unique_ptr<ServiceClient>, std::string> open() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) return std::unexpected(take(error));
        // The shared connection would otherwise end the process when the session stops.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
        SecretService* service =
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (service == nullptr) return std::unexpected(take(error));
        return std::unique_ptr<ServiceClient>(new ServiceClient(service));
    }
    ~ServiceClient() { g_object_unref(service_); }
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    [[nodiscard]] SecretService* service() const { return service_; }

    // The attributes of every entry whose attributes include `query`.
    [[nodiscard]] std::expected<std::vector<std::map<std::string, std::string>>, std::string> entries(
        const std::map<std::string, std::string>& query) const {
        GError* error = nullptr;
        GHashTable* table = attribute_table(query);
        GList* items = secret_service_search_sync(service_, nullptr, table, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(table);
        if (error != nullptr) return std::unexpected(take(error));
        std::vector<std::map<std::string, std::string>> found;
        for (GList* at = items; at != nullptr; at = at->next) {
            GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(at->data));
            std::map<std::string, std::string> entry;
            GHashTableIter iter;
            gpointer name = nullptr;
            gpointer value = nullptr;
            g_hash_table_iter_init(&iter, attributes);
            while (g_hash_table_iter_next(&iter, &name, &value)) {
                entry.emplace(static_cast<const char*>(name), static_cast<const char*>(value));
            }
            g_hash_table_unref(attributes);
            found.push_back(std::move(entry));
        }
        g_list_free_full(items, g_object_unref);
        return found;
    }

    // Stores `bytes` under exactly `attributes` in the default collection.
    [[nodiscard]] std::expected<void, std::string> store(const std::map<std::string, std::string>& attributes,
                                                         std::string_view bytes) const {
        GError* error = nullptr;
        GHashTable* table = attribute_table(attributes);
        SecretValue* value =
            secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
        const gboolean stored = secret_service_store_sync(service_, nullptr, table, SECRET_COLLECTION_DEFAULT,
                                                          "planted by a test", value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(table);
        if (!stored) return std::unexpected(take(error));
        return {};
    }

private:
    explicit ServiceClient(SecretService* service) : service_(service) {}

    static std::string take(GError* error) {
        std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return text;
    }
    // Borrows the texts of `attributes`.
    static GHashTable* attribute_table(const std::map<std::string, std::string>& attributes) {
        GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
        for (const auto& [name, value] : attributes) {
            g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
        }
        return table;
    }

    SecretService* service_;
};

// No session bus at all while it lives: DBUS_SESSION_BUS_ADDRESS names a socket path that
// does not exist, so every connection attempt fails at once.
class NoSessionBus {
public:
    NoSessionBus() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test-bus", 1); }
    NoSessionBus(const NoSessionBus&) = delete;
    NoSessionBus& operator=(const NoSessionBus&) = delete;

private:
    detail::SavedVariable saved_{"DBUS_SESSION_BUS_ADDRESS"};
};

}  // namespace secret_service_testing
