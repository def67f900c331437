// The libsecret side of the Secret Service store; the only file that sees GLib.
#include "app/host/KeychainStages.h"
#include "app/host/KeychainStore.h"

#include <libsecret/secret.h>
#include <memory>

namespace tandrel {

namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServiceHandle = std::unique_ptr<SecretService, ObjectUnref>;

struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Table = std::unique_ptr<GHashTable, TableUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValueHandle = std::unique_ptr<SecretValue, ValueUnref>;

// libsecret and D-Bus failures turned into the store's statuses, in this one place.
std::int32_t statusOf(const GError* error) {
    if (error == nullptr)
        return KeychainError::internalError;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return KeychainError::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return KeychainError::itemNotFound;
        default:
            return KeychainError::internalError;
        }
    }
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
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
    GError* rawError = nullptr;
    ServiceHandle secretService(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &rawError));
    ErrorHandle error(rawError);
    if (!secretService)
        return statusOf(error.get());
    Table query = attributes(service, account);
    // No schema: items of every schema match, as secret-tool finds them.
    ItemList items(secret_service_search_sync(secretService.get(), nullptr, query.get(), flags,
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
        Table itemAttributes(secret_item_get_attributes(SECRET_ITEM(items->data)));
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
            secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
        GError* rawError = nullptr;
        const gboolean replaced =
            secret_item_set_secret_sync(SECRET_ITEM(items->data), value.get(), nullptr, &rawError);
        ErrorHandle error(rawError);
        if (!replaced)
            return KeychainStages::updateFailed(statusOf(error.get()));
        return std::nullopt;
    };
}

} // namespace tandrel
