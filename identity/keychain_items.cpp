#include "identity/keychain_items.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "identity/identity_error.h"
#include "support/utf8.h"

namespace varn::identity::keychain {
namespace {

namespace status = keychain_status;

std::mutex& keychainLock() {
  static std::mutex lock;
  return lock;
}

// A keyring the user declined to unlock or to make is their answer for the
// rest of the run: once a call ended locked, no later one unlocks or makes a
// keyring, so its prompt does not come back. Calls still reach a keyring that
// was unlocked meanwhile. Guarded by keychainLock().
bool& unlockRefused() {
  static bool refused = false;
  return refused;
}

// The unlock flag for a search, unless the user has declined it.
int unlockFlag() { return unlockRefused() ? 0 : SECRET_SEARCH_UNLOCK; }

// Notes a status that says the keyring stayed locked; answers the status.
std::int32_t noting(std::int32_t result) {
  if (result == status::interactionNotAllowed) unlockRefused() = true;
  return result;
}

// The schema name travels as the "xdg:schema" attribute and keeps these items
// apart from every other application's.
const SecretSchema* itemSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.varnkiv.GenericPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN};
    return s;
  }();
  return &schema;
}

constexpr const char* kContentType = "application/octet-stream";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ServiceRef = std::unique_ptr<SecretService, ObjectUnref>;

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValueRef = std::unique_ptr<SecretValue, ValueUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTableRef = std::unique_ptr<GHashTable, HashTableUnref>;

// The attributes of a query; the strings stay owned by the query, which must
// outlive this table.
class QueryAttributes {
 public:
  explicit QueryAttributes(const ItemQuery& query) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    put("service", query.service.c_str());
    if (query.account) put("account", query.account->c_str());
    put("synchronizable", query.synchronizable ? "true" : "false");
  }
  GHashTable* get() const { return table_.get(); }

 private:
  void put(const char* key, const char* value) {
    g_hash_table_insert(table_.get(), const_cast<char*>(key), const_cast<char*>(value));
  }
  HashTableRef table_;
};

// The status of a failed call; frees the error.
std::int32_t statusOf(GError* error) {
  std::int32_t result = status::internal;
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED: result = status::interactionNotAllowed; break;
      case SECRET_ERROR_NO_SUCH_OBJECT: result = status::itemNotFound; break;
      case SECRET_ERROR_ALREADY_EXISTS: result = status::duplicateItem; break;
      case SECRET_ERROR_PROTOCOL: result = status::decode; break;
      default: break;
    }
  } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
    result = status::interactionNotAllowed;  // an unlock prompt was dismissed
  } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
    result = status::notAvailable;  // no session bus, or nothing owns the Secret Service name
  }
  g_error_free(error);
  return result;
}

bool carriable(std::string_view text) {
  return support::isValidUtf8(text) && text.find('\0') == std::string_view::npos;
}

bool carriable(const ItemQuery& query) {
  return carriable(query.service) && (!query.account || carriable(*query.account));
}

std::int32_t openService(ServiceRef& service) {
  GError* error = nullptr;
  SecretService* opened = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (opened == nullptr) return error ? statusOf(error) : status::notAvailable;
  service.reset(opened);
  return status::success;
}

// The items matching `attributes` (every item of the schema for an empty table).
std::int32_t searchAttributes(GHashTable* attributes, int flags, ItemList& items) {
  ServiceRef service;
  if (const std::int32_t s = openService(service); s != status::success) return s;
  GError* error = nullptr;
  GList* found = secret_service_search_sync(service.get(), itemSchema(), attributes,
                                            static_cast<SecretSearchFlags>(flags), nullptr, &error);
  if (error != nullptr) {
    g_list_free_full(found, g_object_unref);
    return statusOf(error);
  }
  items.reset(found);
  return status::success;
}

std::int32_t search(const ItemQuery& query, int flags, ItemList& items) {
  const QueryAttributes attributes(query);
  return searchAttributes(attributes.get(), flags, items);
}

// Success when the default keyring is there and unlocked; otherwise
// interactionNotAllowed (unlocking or making it would ask the user).
std::int32_t defaultCollectionOpen(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) return statusOf(error);
  if (collection == nullptr) return status::interactionNotAllowed;
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  return locked ? status::interactionNotAllowed : status::success;
}

ValueRef secretValue(ByteView secret) {
  static const char kEmpty[1] = {0};
  const char* data = secret.empty() ? kEmpty : reinterpret_cast<const char*>(secret.data());
  return ValueRef(secret_value_new(data, static_cast<gssize>(secret.size()), kContentType));
}

std::optional<support::Date> dateOf(guint64 unixSeconds) {
  // The Secret Service reports 0 for a date it does not know.
  if (unixSeconds == 0) return std::nullopt;
  return support::Date::fromUnixSeconds(static_cast<double>(unixSeconds));
}

}  // namespace

ReadResult copyMatching(const ItemQuery& query, bool returnData) {
  if (!carriable(query)) return {status::param, std::nullopt};
  std::lock_guard guard(keychainLock());
  ItemList items;
  const int flags = unlockFlag() | (returnData ? SECRET_SEARCH_LOAD_SECRETS : 0);
  if (const std::int32_t s = search(query, flags, items); s != status::success) return {noting(s), std::nullopt};
  if (!items) return {status::itemNotFound, std::nullopt};
  SecretItem* item = SECRET_ITEM(items->data);
  if (secret_item_get_locked(item)) return {noting(status::interactionNotAllowed), std::nullopt};
  ReadResult result{status::success, std::nullopt};
  if (returnData) {
    if (ValueRef value{secret_item_get_secret(item)}) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      result.data = Bytes(reinterpret_cast<const std::uint8_t*>(bytes),
                          reinterpret_cast<const std::uint8_t*>(bytes) + length);
    }
  }
  return result;
}

std::int32_t add(const ItemQuery& query, ByteView secret) {
  if (!carriable(query)) return status::param;
  std::lock_guard guard(keychainLock());
  ItemList items;
  if (const std::int32_t s = search(query, SECRET_SEARCH_NONE, items); s != status::success) return s;
  if (items) return status::duplicateItem;

  ServiceRef service;
  if (const std::int32_t s = openService(service); s != status::success) return s;
  // Storing unlocks the default keyring, or makes one, asking the user:
  // not again once they declined.
  if (unlockRefused()) {
    if (const std::int32_t s = defaultCollectionOpen(service.get()); s != status::success) return s;
  }
  const QueryAttributes attributes(query);
  const std::string label = query.service + " " + query.account.value_or("");
  const ValueRef value = secretValue(secret);
  GError* error = nullptr;
  // Nothing matches (checked above, under the lock), so the store adds.
  if (!secret_service_store_sync(service.get(), itemSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), nullptr, &error)) {
    const std::int32_t failed = error ? statusOf(error) : status::internal;
    // A prompt turned down ends the store without saying so: the default
    // keyring still missing or locked says it.
    if (defaultCollectionOpen(service.get()) == status::interactionNotAllowed) {
      return noting(status::interactionNotAllowed);
    }
    return failed;
  }
  return status::success;
}

std::int32_t update(const ItemQuery& query, ByteView secret) {
  if (!carriable(query)) return status::param;
  std::lock_guard guard(keychainLock());
  ItemList items;
  if (const std::int32_t s = search(query, SECRET_SEARCH_ALL | unlockFlag(), items); s != status::success) {
    return noting(s);
  }
  if (!items) return status::itemNotFound;
  const ValueRef value = secretValue(secret);
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    SecretItem* item = SECRET_ITEM(node->data);
    if (secret_item_get_locked(item)) return noting(status::interactionNotAllowed);
    GError* error = nullptr;
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, &error)) {
      return error ? statusOf(error) : status::internal;
    }
  }
  return status::success;
}

std::int32_t remove(const ItemQuery& query) {
  if (!carriable(query)) return status::param;
  std::lock_guard guard(keychainLock());
  ServiceRef service;
  if (const std::int32_t s = openService(service); s != status::success) return s;
  const QueryAttributes attributes(query);
  GError* error = nullptr;
  if (secret_service_clear_sync(service.get(), itemSchema(), attributes.get(), nullptr, &error)) {
    return status::success;
  }
  return error ? statusOf(error) : status::itemNotFound;
}

ListResult list(const ItemQuery& query) {
  if (!carriable(query.service)) return {status::param, {}};
  std::lock_guard guard(keychainLock());
  ItemQuery serviceOnly = query;
  serviceOnly.account.reset();
  ItemList items;
  if (const std::int32_t s = search(serviceOnly, SECRET_SEARCH_ALL | unlockFlag(), items); s != status::success) {
    return {noting(s), {}};
  }
  if (!items) return {status::itemNotFound, {}};
  ListResult result;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    SecretItem* item = SECRET_ITEM(node->data);
    ItemAttributes attributes;
    const HashTableRef table(secret_item_get_attributes(item));
    if (table) {
      if (const auto* account = static_cast<const char*>(g_hash_table_lookup(table.get(), "account"))) {
        attributes.account = account;
      }
    }
    attributes.creationDate = dateOf(secret_item_get_created(item));
    attributes.modificationDate = dateOf(secret_item_get_modified(item));
    result.items.push_back(std::move(attributes));
  }
  return result;
}

ServicesResult services() {
  std::lock_guard guard(keychainLock());
  const HashTableRef none(g_hash_table_new(g_str_hash, g_str_equal));
  ItemList items;
  // Attributes need no unlock: the services of locked items are named too.
  if (const std::int32_t s = searchAttributes(none.get(), SECRET_SEARCH_ALL, items); s != status::success) {
    return {s, {}};
  }
  if (!items) return {status::itemNotFound, {}};
  ServicesResult result;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    const HashTableRef table(secret_item_get_attributes(SECRET_ITEM(node->data)));
    if (!table) continue;
    const auto* service = static_cast<const char*>(g_hash_table_lookup(table.get(), "service"));
    if (service == nullptr) continue;
    if (std::find(result.services.begin(), result.services.end(), service) == result.services.end()) {
      result.services.emplace_back(service);
    }
  }
  return result;
}

}  // namespace varn::identity::keychain
