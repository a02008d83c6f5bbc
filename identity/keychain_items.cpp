#include "identity/keychain_items.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "identity/identity_error.h"
#include "support/utf8.h"

namespace varn::identity::keychain {
namespace {

namespace status = keychain_status;

std::timed_mutex& keychainLock() {
  static std::timed_mutex lock;
  return lock;
}

// A caller waits for the calls before it as long as one call may take at
// most: a keyring that keeps the call under way (its prompt up, waiting for
// the user) answers the others notAnswering then, without making that the
// run's answer.
class KeychainTurn {
 public:
  KeychainTurn() : lock_(keychainLock(), std::defer_lock) { held_ = lock_.try_lock_for(callTimeout); }
  explicit operator bool() const { return held_; }

 private:
  std::unique_lock<std::timed_mutex> lock_;
  bool held_ = false;
};

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ServiceRef = std::unique_ptr<SecretService, ObjectUnref>;
using CancellableRef = std::unique_ptr<GCancellable, ObjectUnref>;

// The run's answers, under a lock of their own: `stopWaiting` and `askAgain`
// change them while a call waits under keychainLock().
//
// A keyring the user declined to unlock or to make is their answer for the
// rest of the run: once a call ended locked or without a keyring, no later
// one unlocks or makes a keyring, so its prompt does not come back. Calls
// still reach a keyring that was unlocked meanwhile. A keyring that did not
// answer is the run's answer too: later calls answer at once.
struct RunAnswers {
  std::mutex mutex;
  bool refused = false;
  bool unanswered = false;
  bool serviceRefused = false;        // the service answered with a refusal of its own
  std::string refusingOwner;          // the bus name that refused, while `serviceRefused`
  bool reopen = false;                // the next call opens the service anew
  std::uint64_t generation = 0;       // counts `askAgain`s
  GCancellable* current = nullptr;    // the call under way, if any
  std::chrono::steady_clock::time_point callSince{};
  bool prompting = false;             // the keyring's own prompt is on screen
};

RunAnswers& answers() {
  static RunAnswers* run = new RunAnswers;  // kept to the end: a call may still wait then
  return *run;
}

// The unique name that owns the Secret Service's name on the session bus
// now; empty when none does, or there is no session bus. The bus itself
// answers: the service is not asked.
std::string secretServiceOwner() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return {};
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return {};
  }
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string name = owner ? owner : "";
  g_variant_unref(reply);
  return name;
}

// One call's view of the run's answers, taken as it starts under
// keychainLock(); it notes how it ended.
class Call {
 public:
  Call() : cancellable_(g_cancellable_new()) {
    std::string refusingOwner;
    {
      RunAnswers& run = answers();
      std::lock_guard guard(run.mutex);
      refused_ = run.refused;
      unanswered_ = run.unanswered;
      reopen_ = std::exchange(run.reopen, false);
      generation_ = run.generation;
      run.current = cancellable_.get();
      run.callSince = std::chrono::steady_clock::now();
      if (run.serviceRefused) refusingOwner = run.refusingOwner;
    }
    // A service that refused keeps its answer while it keeps its name; one
    // that left the bus (or another in its place) is opened anew.
    if (!refusingOwner.empty()) {
      if (secretServiceOwner() == refusingOwner) {
        serviceRefused_ = true;
      } else {
        RunAnswers& run = answers();
        std::lock_guard guard(run.mutex);
        if (run.generation == generation_) {
          run.serviceRefused = false;
          run.refusingOwner.clear();
        }
        reopen_ = true;
      }
    }
  }
  ~Call() {
    RunAnswers& run = answers();
    std::lock_guard guard(run.mutex);
    if (run.current == cancellable_.get()) run.current = nullptr;
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool refused() const { return refused_; }
  bool unanswered() const { return unanswered_; }
  // The service refused a call of this run and still owns its name.
  bool serviceRefused() const { return serviceRefused_; }
  bool reopen() const { return reopen_; }
  GCancellable* cancellable() const { return cancellable_.get(); }
  // The unlock flag for a search, unless the user has declined it.
  int unlockFlag() const { return refused_ ? 0 : SECRET_SEARCH_UNLOCK; }

  // Notes a status that is an answer for the run; answers the status. An
  // `askAgain` since this call began keeps its fresh start.
  std::int32_t noting(std::int32_t result) {
    const bool refusal = result == status::interactionNotAllowed || result == status::noDefaultKeychain;
    if (result == status::refused) {
      // Who refused: the same owner keeps the answer, another is asked anew.
      std::string owner = secretServiceOwner();
      RunAnswers& run = answers();
      std::lock_guard guard(run.mutex);
      if (run.generation != generation_ || owner.empty()) return result;
      run.serviceRefused = serviceRefused_ = true;
      run.refusingOwner = std::move(owner);
      return result;
    }
    if (!refusal && result != status::notAnswering) return result;
    RunAnswers& run = answers();
    std::lock_guard guard(run.mutex);
    if (run.generation != generation_) return result;
    if (refusal) {
      run.refused = refused_ = true;
    } else {
      run.unanswered = unanswered_ = true;
    }
    return result;
  }

 private:
  CancellableRef cancellable_;
  bool refused_ = false;
  bool unanswered_ = false;
  bool serviceRefused_ = false;
  bool reopen_ = false;
  std::uint64_t generation_ = 0;
};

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

// The service of the run, with its session. Guarded by keychainLock().
ServiceRef& runService() {
  static ServiceRef* service = new ServiceRef;  // kept to the end, like the answers
  return *service;
}

// A bus that lost the service (nothing owns its name any more): the next
// call opens it anew.
bool serviceGone(const GError* error) {
  return error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_DISCONNECTED);
}

// The bus could not carry the call, or could not start the service: no
// answer of the service's own.
bool busFailure(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_NO_MEMORY:
    case G_DBUS_ERROR_IO_ERROR:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_LIMITS_EXCEEDED:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_ADDRESS_IN_USE: return true;
    default: return error->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED && error->code <= G_DBUS_ERROR_SPAWN_NO_MEMORY;
  }
}

// The status of a failed call; frees the error. A call that `stopWaiting`
// or its time bound ended is unanswered, whatever libsecret made of it.
// Called under keychainLock().
std::int32_t statusOf(GError* error, const Call& call) {
  std::int32_t result = status::internal;
  if (g_cancellable_is_cancelled(call.cancellable())) {
    result = status::notAnswering;
  } else if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED: result = status::interactionNotAllowed; break;
      case SECRET_ERROR_NO_SUCH_OBJECT: result = status::itemNotFound; break;
      case SECRET_ERROR_ALREADY_EXISTS: result = status::duplicateItem; break;
      case SECRET_ERROR_PROTOCOL: result = status::decode; break;
      default: break;
    }
  } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
    result = status::interactionNotAllowed;  // an unlock prompt was dismissed
  } else if ((error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) ||
             (error->domain == G_DBUS_ERROR &&
              (error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
               error->code == G_DBUS_ERROR_TIMED_OUT))) {
    result = status::notAnswering;
  } else if (serviceGone(error) || busFailure(error)) {
    result = status::notAvailable;  // nothing owns the Secret Service name, and none could be started
  } else if (error->domain == G_DBUS_ERROR || (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_DBUS_ERROR)) {
    result = status::refused;  // the service answered, with an error of its own
  } else if (error->domain == G_IO_ERROR) {
    result = status::notAvailable;  // no session bus
  }
  if (result == status::notAnswering || serviceGone(error)) runService().reset();
  g_error_free(error);
  return result;
}

bool carriable(std::string_view text) {
  return support::isValidUtf8(text) && text.find('\0') == std::string_view::npos;
}

bool carriable(const ItemQuery& query) {
  return carriable(query.service) && (!query.account || carriable(*query.account));
}

constexpr int kCallTimeoutMilliseconds = static_cast<int>(std::chrono::milliseconds(callTimeout).count());

// The Secret Service as libsecret runs it, noting while the keyring's own
// prompt (a password to unlock or to make a keyring) is on screen: from the
// prompt's start until it completes or is dismissed.
struct PromptClosure {
  GAsyncReadyCallback callback;
  gpointer data;
};

SecretServiceClass* parentServiceClass = nullptr;

void notePrompting(bool prompting) {
  RunAnswers& run = answers();
  std::lock_guard guard(run.mutex);
  run.prompting = prompting;
}

void onPromptDone(GObject* source, GAsyncResult* result, gpointer data) {
  notePrompting(false);
  const std::unique_ptr<PromptClosure> closure(static_cast<PromptClosure*>(data));
  closure->callback(source, result, closure->data);
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data) {
  notePrompting(true);
  parentServiceClass->prompt_async(self, prompt, returnType, cancellable, onPromptDone,
                                   new PromptClosure{callback, data});
}

GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                     const GVariantType* returnType, GError** error) {
  notePrompting(true);
  GVariant* result = parentServiceClass->prompt_sync(self, prompt, cancellable, returnType, error);
  notePrompting(false);
  return result;
}

void promptNotingClassInit(gpointer klass, gpointer) {
  parentServiceClass = static_cast<SecretServiceClass*>(g_type_class_peek_parent(klass));
  auto* service = static_cast<SecretServiceClass*>(klass);
  service->prompt_async = promptAsync;
  service->prompt_sync = promptSync;
}

GType promptNotingServiceType() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "VarnKivPromptNotingService", sizeof(SecretServiceClass), promptNotingClassInit,
      sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

struct OpenWait {
  GCancellable* cancellable = nullptr;
  SecretService* service = nullptr;
  GError* error = nullptr;
  bool done = false;
};

void onServiceOpened(GObject*, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<OpenWait*>(data);
  wait->service = secret_service_open_finish(result, &wait->error);
  wait->done = true;
}

gboolean onOpenTimedOut(gpointer data) {
  g_cancellable_cancel(static_cast<OpenWait*>(data)->cancellable);
  return G_SOURCE_REMOVE;
}

// Opens the Secret Service within the time bound: the proxy's first reading
// of the service's properties waits as long as the bus lets it (25 s) unless
// its wait is bounded here, on a main context of this call's own.
std::int32_t openBounded(const Call& call, ServiceRef& opened) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  OpenWait wait;
  wait.cancellable = call.cancellable();
  secret_service_open(promptNotingServiceType(), nullptr, SECRET_SERVICE_NONE, call.cancellable(), onServiceOpened,
                      &wait);
  GSource* timer = g_timeout_source_new(static_cast<guint>(kCallTimeoutMilliseconds));
  g_source_set_callback(timer, onOpenTimedOut, &wait, nullptr);
  g_source_attach(timer, context);
  while (!wait.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (wait.service == nullptr) return wait.error ? statusOf(wait.error, call) : status::notAvailable;
  opened.reset(wait.service);
  if (wait.error != nullptr) g_error_free(wait.error);
  return status::success;
}

// The run's service, opened with its session on the first call (or the first
// after `askAgain`); every later call of the run reuses it.
std::int32_t openService(Call& call, SecretService*& service) {
  ServiceRef& kept = runService();
  if (call.reopen()) kept.reset();
  if (!kept) {
    ServiceRef opened;
    if (const std::int32_t s = openBounded(call, opened); s != status::success) return call.noting(s);
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(opened.get()), kCallTimeoutMilliseconds);
    GError* error = nullptr;
    if (!secret_service_ensure_session_sync(opened.get(), call.cancellable(), &error)) {
      return call.noting(error ? statusOf(error, call) : status::notAvailable);
    }
    kept = std::move(opened);
  }
  service = kept.get();
  return status::success;
}

// A failed call's status, noted as the run's answer where it is one.
std::int32_t failed(Call& call, std::int32_t result) { return call.noting(result); }

// The items matching `attributes` (every item of the schema for an empty table).
std::int32_t searchAttributes(Call& call, GHashTable* attributes, int flags, ItemList& items) {
  SecretService* service = nullptr;
  if (const std::int32_t s = openService(call, service); s != status::success) return s;
  GError* error = nullptr;
  GList* found = secret_service_search_sync(service, itemSchema(), attributes, static_cast<SecretSearchFlags>(flags),
                                            call.cancellable(), &error);
  if (error != nullptr) {
    g_list_free_full(found, g_object_unref);
    return failed(call, statusOf(error, call));
  }
  items.reset(found);
  return status::success;
}

std::int32_t search(Call& call, const ItemQuery& query, int flags, ItemList& items) {
  const QueryAttributes attributes(query);
  return searchAttributes(call, attributes.get(), flags, items);
}

// Success when the default keyring is there and unlocked; otherwise
// noDefaultKeychain (there is none: making one would ask the user) or
// interactionNotAllowed (it is locked: unlocking it would).
std::int32_t defaultCollectionOpen(Call& call, SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, call.cancellable(), &error);
  if (error != nullptr) return failed(call, statusOf(error, call));
  if (collection == nullptr) return status::noDefaultKeychain;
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
  const KeychainTurn turn;
  if (!turn) return {status::notAnswering, std::nullopt};
  Call call;
  if (call.unanswered()) return {status::notAnswering, std::nullopt};
  if (call.serviceRefused()) return {status::refused, std::nullopt};
  ItemList items;
  const int flags = call.unlockFlag() | (returnData ? SECRET_SEARCH_LOAD_SECRETS : 0);
  if (const std::int32_t s = search(call, query, flags, items); s != status::success) return {s, std::nullopt};
  if (!items) return {status::itemNotFound, std::nullopt};
  SecretItem* item = SECRET_ITEM(items->data);
  if (secret_item_get_locked(item)) return {call.noting(status::interactionNotAllowed), std::nullopt};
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
  const KeychainTurn turn;
  if (!turn) return status::notAnswering;
  Call call;
  if (call.unanswered()) return status::notAnswering;
  if (call.serviceRefused()) return status::refused;
  ItemList items;
  if (const std::int32_t s = search(call, query, SECRET_SEARCH_NONE, items); s != status::success) return s;
  if (items) return status::duplicateItem;

  SecretService* service = nullptr;
  if (const std::int32_t s = openService(call, service); s != status::success) return s;
  // Storing unlocks the default keyring, or makes one, asking the user:
  // not again once they declined.
  if (call.refused()) {
    if (const std::int32_t s = defaultCollectionOpen(call, service); s != status::success) return s;
  }
  const QueryAttributes attributes(query);
  const std::string label = query.service + " " + query.account.value_or("");
  const ValueRef value = secretValue(secret);
  GError* error = nullptr;
  // Nothing matches (checked above, under the lock), so the store adds.
  if (!secret_service_store_sync(service, itemSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.get(), call.cancellable(), &error)) {
    const std::int32_t failure = error ? statusOf(error, call) : status::internal;
    if (failure == status::notAnswering) return failed(call, failure);
    // A prompt turned down ends the store without saying so: the default
    // keyring still missing or locked says it.
    const std::int32_t keyring = defaultCollectionOpen(call, service);
    if (keyring == status::noDefaultKeychain || keyring == status::interactionNotAllowed) return call.noting(keyring);
    return failure;
  }
  return status::success;
}

std::int32_t update(const ItemQuery& query, ByteView secret) {
  if (!carriable(query)) return status::param;
  const KeychainTurn turn;
  if (!turn) return status::notAnswering;
  Call call;
  if (call.unanswered()) return status::notAnswering;
  if (call.serviceRefused()) return status::refused;
  ItemList items;
  if (const std::int32_t s = search(call, query, SECRET_SEARCH_ALL | call.unlockFlag(), items); s != status::success) {
    return s;
  }
  if (!items) return status::itemNotFound;
  const ValueRef value = secretValue(secret);
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    SecretItem* item = SECRET_ITEM(node->data);
    if (secret_item_get_locked(item)) return call.noting(status::interactionNotAllowed);
    GError* error = nullptr;
    if (!secret_item_set_secret_sync(item, value.get(), call.cancellable(), &error)) {
      return error ? failed(call, statusOf(error, call)) : status::internal;
    }
  }
  return status::success;
}

std::int32_t remove(const ItemQuery& query) {
  if (!carriable(query)) return status::param;
  const KeychainTurn turn;
  if (!turn) return status::notAnswering;
  Call call;
  if (call.unanswered()) return status::notAnswering;
  if (call.serviceRefused()) return status::refused;
  SecretService* service = nullptr;
  if (const std::int32_t s = openService(call, service); s != status::success) return s;
  const QueryAttributes attributes(query);
  GError* error = nullptr;
  if (secret_service_clear_sync(service, itemSchema(), attributes.get(), call.cancellable(), &error)) {
    return status::success;
  }
  return error ? failed(call, statusOf(error, call)) : status::itemNotFound;
}

ListResult list(const ItemQuery& query) {
  if (!carriable(query.service)) return {status::param, {}};
  const KeychainTurn turn;
  if (!turn) return {status::notAnswering, {}};
  Call call;
  if (call.unanswered()) return {status::notAnswering, {}};
  if (call.serviceRefused()) return {status::refused, {}};
  ItemQuery serviceOnly = query;
  serviceOnly.account.reset();
  ItemList items;
  if (const std::int32_t s = search(call, serviceOnly, SECRET_SEARCH_ALL | call.unlockFlag(), items);
      s != status::success) {
    return {s, {}};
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
  const KeychainTurn turn;
  if (!turn) return {status::notAnswering, {}};
  Call call;
  if (call.unanswered()) return {status::notAnswering, {}};
  if (call.serviceRefused()) return {status::refused, {}};
  const HashTableRef none(g_hash_table_new(g_str_hash, g_str_equal));
  ItemList items;
  // Attributes need no unlock: the services of locked items are named too.
  if (const std::int32_t s = searchAttributes(call, none.get(), SECRET_SEARCH_ALL, items); s != status::success) {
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

void stopWaiting() {
  RunAnswers& run = answers();
  std::lock_guard guard(run.mutex);
  run.unanswered = true;
  if (run.current != nullptr) g_cancellable_cancel(run.current);
}

Activity activity() {
  RunAnswers& run = answers();
  std::lock_guard guard(run.mutex);
  return Activity{run.current != nullptr, run.prompting, run.callSince};
}

void askAgain() {
  RunAnswers& run = answers();
  std::lock_guard guard(run.mutex);
  ++run.generation;
  run.refused = false;
  run.unanswered = false;
  run.serviceRefused = false;
  run.refusingOwner.clear();
  run.reopen = true;
}

}  // namespace varn::identity::keychain
