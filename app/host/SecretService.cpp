// The libsecret side of the Secret Service store; the only file that sees GLib.
#include "app/host/KeychainStages.h"
#include "app/host/KeychainStore.h"
#include "kit/SharedLibrary.h"

#include <libsecret/secret.h>
#include <memory>
#include <optional>

namespace tandrel {

namespace {

// libsecret, loaded on the first lookup rather than at start-up: it brings GIO, GObject and
// their libraries, which the window's first frame does not need. GLib itself is linked, as Qt
// loads it anyway. The table holds the functions named as libsecret and GObject name them.
struct Secret {
    decltype(&secret_service_get_sync) service_get_sync;
    decltype(&secret_service_search_sync) service_search_sync;
    decltype(&secret_item_get_attributes) item_get_attributes;
    decltype(&secret_item_set_secret_sync) item_set_secret_sync;
    decltype(&secret_value_new) value_new;
    decltype(&secret_value_unref) value_unref;
    decltype(&secret_error_get_quark) error_get_quark;
    decltype(&g_object_unref) object_unref;
    decltype(&g_dbus_error_quark) dbus_error_quark;
    decltype(&g_io_error_quark) io_error_quark;
};

// Null when libsecret cannot be loaded; the store is then unavailable.
const Secret* secret() {
    static const std::optional<Secret> loaded = []() -> std::optional<Secret> {
        quotrix::SharedLibrary shared("libsecret-1.so.0");
        Secret api{};
        if (shared.bind("secret_service_get_sync", api.service_get_sync) &&
            shared.bind("secret_service_search_sync", api.service_search_sync) &&
            shared.bind("secret_item_get_attributes", api.item_get_attributes) &&
            shared.bind("secret_item_set_secret_sync", api.item_set_secret_sync) &&
            shared.bind("secret_value_new", api.value_new) &&
            shared.bind("secret_value_unref", api.value_unref) &&
            shared.bind("secret_error_get_quark", api.error_get_quark) &&
            shared.bind("g_object_unref", api.object_unref) &&
            shared.bind("g_dbus_error_quark", api.dbus_error_quark) &&
            shared.bind("g_io_error_quark", api.io_error_quark))
            return api;
        return std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { secret()->object_unref(object); }
};
using ServiceHandle = std::unique_ptr<SecretService, ObjectUnref>;

struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, secret()->object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Table = std::unique_ptr<GHashTable, TableUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret()->value_unref(value); }
};
using ValueHandle = std::unique_ptr<SecretValue, ValueUnref>;

// libsecret and D-Bus failures turned into the store's statuses, in this one place.
std::int32_t statusOf(const GError* error) {
    if (error == nullptr)
        return KeychainError::internalError;
    if (error->domain == secret()->error_get_quark()) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return KeychainError::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return KeychainError::itemNotFound;
        default:
            return KeychainError::internalError;
        }
    }
    if (error->domain == secret()->dbus_error_quark() ||
        error->domain == secret()->io_error_quark())
        return KeychainError::storeUnavailable;
    return KeychainError::internalError;
}

// A search table over the attribute strings, which must outlive it.
Table attributes(const std::string& service, const std::string* account) {
    Table table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    if (account)
        g_hash_table_insert(table.get(), const_cast<char*>("account"),
                            const_cast<char*>(account->c_str()));
    return table;
}

// The first item carrying these attributes, in any collection; secrets are not loaded.
quotrix::Result<ItemList, std::int32_t>
search(const std::string& service, const std::string* account, SecretSearchFlags flags) {
    const Secret* api = secret();
    if (api == nullptr)
        return KeychainError::storeUnavailable;
    GError* rawError = nullptr;
    ServiceHandle secretService(api->service_get_sync(SECRET_SERVICE_NONE, nullptr, &rawError));
    ErrorHandle error(rawError);
    if (!secretService)
        return statusOf(error.get());
    Table query = attributes(service, account);
    // No schema: items of every schema match, as secret-tool finds them.
    ItemList items(api->service_search_sync(secretService.get(), nullptr, query.get(), flags,
                                            nullptr, &rawError));
    error.reset(rawError);
    if (error)
        return statusOf(error.get());
    return items;
}

} // namespace

AccountLookup SystemKeychainStore::secretServiceAccountLookup() {
    return [](const std::string& service)
               -> quotrix::Result<std::optional<std::string>, KeychainError> {
        auto found = search(service, nullptr, SECRET_SEARCH_NONE);
        if (!found)
            return KeychainError::status(found.error());
        GList* items = found.value().get();
        if (items == nullptr)
            return std::optional<std::string>();
        Table itemAttributes(secret()->item_get_attributes(static_cast<SecretItem*>(items->data)));
        const auto* account =
            itemAttributes
                ? static_cast<const char*>(g_hash_table_lookup(itemAttributes.get(), "account"))
                : nullptr;
        if (account == nullptr)
            return KeychainError::unexpectedFormat();
        return std::optional<std::string>(account);
    };
}

ValueUpdate SystemKeychainStore::secretServiceValueUpdate() {
    return [](const std::string& service, const std::string& account,
              const std::string& data) -> KeychainUpdateResult {
        // Writing needs the item unlocked; the service may ask the user to unlock it.
        auto found = search(service, &account, SECRET_SEARCH_UNLOCK);
        if (!found)
            return KeychainStages::updateFailed(found.error());
        GList* items = found.value().get();
        if (items == nullptr)
            return KeychainStages::updateFailed(KeychainError::itemNotFound);
        ValueHandle value(
            secret()->value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
        GError* rawError = nullptr;
        const gboolean replaced = secret()->item_set_secret_sync(
            static_cast<SecretItem*>(items->data), value.get(), nullptr, &rawError);
        ErrorHandle error(rawError);
        if (!replaced)
            return KeychainStages::updateFailed(statusOf(error.get()));
        return std::nullopt;
    };
}

} // namespace tandrel
