#include "infra/provider/keychain_store.h"

#include <libsecret/secret.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "result/try.h"

namespace infra::provider {

namespace {

// Calls into the secret library take turns. Its secure memory is shared by the whole process:
// one thread copying a secret it read raced another's removal wiping that memory.
std::mutex library_turn;

// What went wrong, before each operation decides which `KeyStoreError` kind it is.
struct Failure {
    enum class Kind {
        Service,  // the store service failed
        Access,   // the store cannot be reached or refuses access
        Other,    // the entry itself: its attributes, its secret, several matches
    };
    Kind kind = Kind::Other;
    std::string detail;
};

class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (error_ != nullptr) g_error_free(error_);
    }
    GError** out() { return &error_; }
    GError* get() const { return error_; }

    // The service's own words, without the D-Bus error name GLib puts before them.
    std::string text() const {
        if (error_ == nullptr) return "unknown error";
        if (g_dbus_error_is_remote_error(error_)) g_dbus_error_strip_remote_error(error_);
        return error_->message != nullptr ? std::string(error_->message) : std::string("unknown error");
    }

private:
    GError* error_ = nullptr;
};

Failure access_failure(std::string_view why) {
    return {Failure::Kind::Access, fmt::format("Couldn't access platform secure storage: {}", why)};
}

// A refused unlock, a locked entry, a service that left the bus: access, not a service fault.
bool refuses_access(const GError* error) {
    return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED);
}

Failure operation_failure(const ErrorSlot& error) {
    if (refuses_access(error.get())) return access_failure(error.text());
    return {Failure::Kind::Service, fmt::format("Platform secure storage failure: {}", error.text())};
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// The secret service, opened afresh for one operation on GLib's shared session connection.
// That connection would by default end the whole process once the bus goes away; a store
// that cannot be reached must be an answer instead. Once closed, GLib forgets it, so the next
// operation connects to whatever bus the environment then names.
std::expected<std::unique_ptr<SecretService, ObjectUnref>, Failure> open_service() {
    ErrorSlot error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (bus == nullptr) return std::unexpected(access_failure(error.text()));
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (service == nullptr) return std::unexpected(access_failure(error.text()));
    return std::unique_ptr<SecretService, ObjectUnref>(service);
}

// The attributes of one entry; the table borrows the texts, which must outlive it.
class Attributes {
public:
    Attributes(const std::string& service, const std::string& account)
        : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table_, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(table_); }
    GHashTable* table() const { return table_; }

private:
    GHashTable* table_;
};

// Attribute values travel as D-Bus strings: UTF-8 without NUL, or GLib refuses the message.
std::expected<void, Failure> check_attribute(std::string_view name, std::string_view value) {
    if (value.find('\0') != std::string_view::npos) {
        return std::unexpected(
            Failure{Failure::Kind::Other, fmt::format("Attribute {} is invalid: it contains a NUL character", name)});
    }
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
        return std::unexpected(
            Failure{Failure::Kind::Other, fmt::format("Attribute {} is invalid: it is not UTF-8", name)});
    }
    return {};
}

struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

std::expected<std::optional<std::string>, Failure> read_secret(const std::string& service_name,
                                                               std::string_view account) {
    const std::lock_guard turn(library_turn);
    const std::string account_text(account);
    QLMR_TRY_VOID(check_attribute("account", account_text));
    QLMR_TRY(service, open_service());
    Attributes attributes(service_name, account_text);
    ErrorSlot error;
    ItemList found;
    found.items = secret_service_search_sync(
        service.get(), nullptr, attributes.table(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        error.out());
    if (error.get() != nullptr) return std::unexpected(operation_failure(error));
    const guint count = g_list_length(found.items);
    if (count == 0) return std::optional<std::string>();
    if (count > 1) {
        std::string matches;
        for (GList* at = found.items; at != nullptr; at = at->next) {
            if (!matches.empty()) matches += ", ";
            matches += g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data));
        }
        return std::unexpected(
            Failure{Failure::Kind::Other, fmt::format("Entry is matched by {} credentials: [{}]", count, matches)});
    }
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(SECRET_ITEM(found.items->data)));
    // Searched with unlocking asked for: a secret still not loaded is an entry left locked.
    if (!value) return std::unexpected(access_failure("the entry is locked"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        return std::unexpected(Failure{Failure::Kind::Other, "Data is not UTF-8 encoded"});
    }
    return std::optional<std::string>(std::string(bytes, length));
}

KeyStoreError as_error(KeyStoreError::Kind kind, Failure failure) { return {kind, std::move(failure.detail)}; }

}  // namespace

std::expected<void, KeyStoreError> KeychainStore::set(std::string_view account, std::string_view secret) {
    const std::lock_guard turn(library_turn);
    constexpr auto backend = KeyStoreError::Kind::Backend;
    const std::string account_text(account);
    if (auto checked = check_attribute("account", account_text); !checked) {
        return std::unexpected(as_error(backend, std::move(checked.error())));
    }
    auto service = open_service();
    if (!service) return std::unexpected(as_error(backend, std::move(service.error())));
    Attributes attributes(service_, account_text);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = fmt::format("{} ({})", account_text, service_);
    ErrorSlot error;
    // Without a schema no attribute but the two is written; the service replaces an entry
    // with the same attributes.
    if (!secret_service_store_sync(service->get(), nullptr, attributes.table(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, error.out())) {
        return std::unexpected(as_error(backend, operation_failure(error)));
    }
    return {};
}

std::expected<std::optional<std::string>, KeyStoreError> KeychainStore::get(std::string_view account) {
    auto found = read_secret(service_, account);
    if (found) return std::move(*found);
    const auto kind =
        found.error().kind == Failure::Kind::Other ? KeyStoreError::Kind::Backend : KeyStoreError::Kind::Unavailable;
    return std::unexpected(as_error(kind, std::move(found.error())));
}

std::expected<void, KeyStoreError> KeychainStore::remove(std::string_view account) {
    const std::lock_guard turn(library_turn);
    constexpr auto backend = KeyStoreError::Kind::Backend;
    const std::string account_text(account);
    if (auto checked = check_attribute("account", account_text); !checked) {
        return std::unexpected(as_error(backend, std::move(checked.error())));
    }
    auto service = open_service();
    if (!service) return std::unexpected(as_error(backend, std::move(service.error())));
    Attributes attributes(service_, account_text);
    ErrorSlot error;
    // False without an error: there was nothing to delete, which is no failure.
    if (!secret_service_clear_sync(service->get(), nullptr, attributes.table(), nullptr, error.out()) &&
        error.get() != nullptr) {
        return std::unexpected(as_error(backend, operation_failure(error)));
    }
    return {};
}

std::expected<void, KeyStoreError> KeychainStore::probe() {
    auto found = read_secret(service_, "__probe__");
    if (found) return {};
    return std::unexpected(as_error(KeyStoreError::Kind::Unavailable, std::move(found.error())));
}

}  // namespace infra::provider
