/*
 * Keeps sync keys in a keychain through three replaceable calls: copy, add and remove. Queries
 * built from the account and operation name the items, and the read and remove helpers turn
 * keychain statuses into errors for the public methods. A key is read or generated, staged by an
 * add, and later promoted by a second add followed by removal of the staged item. No method checks
 * for an item and then trusts that answer when writing: the status of the add itself decides who
 * was first.
 */
#include "identity/varn_sync_key_store.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "identity/keychain_items.h"
#include "support/random.h"

namespace varn::identity {
namespace {

namespace status = keychain_status;

// Being noreturn lets the methods below end in this call without a return value.
[[noreturn]] void raiseWithStatus(VarnSyncKeyStoreError code, std::int32_t statusCode) {
  throw StatusError<VarnSyncKeyStoreError>(code, statusCode);
}

// Every account name is built from this text, so the same id finds the same item whatever case its
// text has. The lambda takes unsigned char because tolower is undefined for negative values.
std::string lowercaseText(const Uuid& id) {
  std::string text = id.text();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Carries the identity of the item only; the secret is handed to add separately.
keychain::ItemQuery itemQuery(const VarnSyncKeychainQuery& query) {
  return keychain::ItemQuery{query.service, query.account, query.synchronizable};
}

}  // namespace

VarnSyncKeychainExecutor VarnSyncKeychainExecutor::system() {
  return VarnSyncKeychainExecutor{
      [](const VarnSyncKeychainQuery& query) {
        keychain::ReadResult result = keychain::copyMatching(itemQuery(query), true);
        return CopyResult{result.status, std::move(result.data)};
      },
      [](const VarnSyncKeychainQuery& query) {
        return keychain::add(itemQuery(query), query.valueData.value_or(Bytes{}));
      },
      [](const VarnSyncKeychainQuery& query) { return keychain::remove(itemQuery(query)); },
  };
}

VarnSyncKeyStore::VarnSyncKeyStore() : VarnSyncKeyStore(VarnSyncKeychainExecutor::system(), &secureRandom) {}

VarnSyncKeyStore::VarnSyncKeyStore(VarnSyncKeychainExecutor keychain, std::function<Bytes()> random)
    : keychain_(std::move(keychain)), random_(std::move(random)) {}

VarnSyncKeychainQuery VarnSyncKeyStore::baseQuery(const Uuid& accountID) {
  return VarnSyncKeychainQuery{std::string(kSyncKeyService), lowercaseText(accountID), true, std::nullopt};
}

VarnSyncKeychainQuery VarnSyncKeyStore::stagingQuery(const Uuid& accountID, const Uuid& operationID) {
  return VarnSyncKeychainQuery{std::string(kSyncKeyStageService),
                               lowercaseText(accountID) + "." + lowercaseText(operationID), false, std::nullopt};
}

Bytes VarnSyncKeyStore::secureRandom() {
  Bytes key(kSyncKeyBytes);
  try {
    support::systemRandom().fill(key);
  } catch (const std::exception&) {
    raiseWithStatus(VarnSyncKeyStoreError::randomGenerationFailed, kRandomSourceErrorStatus);
  }
  return key;
}

Bytes VarnSyncKeyStore::readKey(const VarnSyncKeychainQuery& query) const {
  VarnSyncKeychainExecutor::CopyResult result = keychain_.copyMatching(query);
  // The missing item has a code of its own because `loadOrCreateStaging` takes it, and no other
  // failure, as leave to create a key.
  if (result.status == status::itemNotFound) support::raise(VarnSyncKeyStoreError::syncKeyUnavailable);
  if (result.status != status::success) raiseWithStatus(VarnSyncKeyStoreError::keychain, result.status);
  // Checked after the status, so invalidStoredKey means that an item was found but its data is
  // absent or not 32 bytes long.
  if (!result.data || result.data->size() != kSyncKeyBytes) support::raise(VarnSyncKeyStoreError::invalidStoredKey);
  return std::move(*result.data);
}

void VarnSyncKeyStore::removeItem(const VarnSyncKeychainQuery& query) const {
  const std::int32_t result = keychain_.remove(query);
  // A missing item counts as removed, which makes removal repeatable.
  if (result != status::success && result != status::itemNotFound) {
    raiseWithStatus(VarnSyncKeyStoreError::keychain, result);
  }
}

Bytes VarnSyncKeyStore::generatedKey() const {
  Bytes key;
  try {
    key = random_();
  } catch (const support::Error& e) {
    // Rethrown with a bare throw, which keeps the exception's full type and with it a status such
    // as -4. Errors of other kinds are replaced by the fixed status.
    if (e.as<VarnSyncKeyStoreError>()) throw;
    raiseWithStatus(VarnSyncKeyStoreError::randomGenerationFailed, kRandomSourceErrorStatus);
  } catch (const std::exception&) {
    raiseWithStatus(VarnSyncKeyStoreError::randomGenerationFailed, kRandomSourceErrorStatus);
  }
  // Checked before anything is added, so a key of the wrong length never reaches the keychain.
  if (key.size() != kSyncKeyBytes) support::raise(VarnSyncKeyStoreError::invalidGeneratedKey);
  return key;
}

Bytes VarnSyncKeyStore::load(const Uuid& accountID) const { return readKey(baseQuery(accountID)); }

void VarnSyncKeyStore::remove(const Uuid& accountID) const { removeItem(baseQuery(accountID)); }

Bytes VarnSyncKeyStore::loadStaging(const Uuid& accountID, const Uuid& operationID) const {
  return readKey(stagingQuery(accountID, operationID));
}

Bytes VarnSyncKeyStore::loadOrCreateStaging(const Uuid& accountID, const Uuid& operationID) const {
  try {
    return loadStaging(accountID, operationID);
  } catch (const support::Error& e) {
    if (!e.is(VarnSyncKeyStoreError::syncKeyUnavailable)) throw;
  }
  Bytes key = generatedKey();
  VarnSyncKeychainQuery query = stagingQuery(accountID, operationID);
  query.valueData = key;
  const std::int32_t added = keychain_.add(query);
  if (added == status::success) return key;
  // The key generated here is dropped and the stored one returned, so both callers go on with the
  // same key. Should that item be removed before this read, the call fails with
  // syncKeyUnavailable.
  if (added == status::duplicateItem) return loadStaging(accountID, operationID);  // another caller was first
  raiseWithStatus(VarnSyncKeyStoreError::keychain, added);
}

Bytes VarnSyncKeyStore::promoteStaging(const Uuid& accountID, const Uuid& operationID) const {
  Bytes staged = loadStaging(accountID, operationID);
  VarnSyncKeychainQuery query = baseQuery(accountID);
  query.valueData = staged;
  // Added before the staged item is removed: if the work stops in between, the key exists twice
  // rather than not at all, and a repeated call ends in the duplicate branch with equal keys.
  const std::int32_t added = keychain_.add(query);
  if (added == status::success) {
    // If this removal fails, the error goes to the caller although the sync key is already in
    // place.
    removeItem(stagingQuery(accountID, operationID));
    return staged;
  }
  if (added == status::duplicateItem) {
    // A stored key of the wrong size makes this read throw invalidStoredKey as well, before the
    // staged item is touched.
    Bytes stored = load(accountID);
    // Another key already in place is reported and both items stay.
    if (stored != staged) support::raise(VarnSyncKeyStoreError::invalidStoredKey);
    // Finishes an earlier promotion that added the key but left its staged item behind.
    removeItem(stagingQuery(accountID, operationID));
    return stored;
  }
  raiseWithStatus(VarnSyncKeyStoreError::keychain, added);
}

void VarnSyncKeyStore::deleteStaging(const Uuid& accountID, const Uuid& operationID) const {
  removeItem(stagingQuery(accountID, operationID));
}

}  // namespace varn::identity
