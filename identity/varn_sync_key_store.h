#pragma once
// One 32-byte sync key per account, kept in the keychain.
//
// A new key takes two steps. First it is staged: kept on this device only,
// under one operation. Then it is promoted to the account's sync key. When
// the promotion finds a key in place, the same key counts as done (a retry,
// or a second caller), and a different key is an error; it is never
// replaced.
//
// Items (generic passwords; UUIDs in lower-case hyphenated text):
//   sync key of an account:   service "varn-tolm.sync-key",       account "<account>",
//                             synchronizable
//   staged key of an operation: service "varn-tolm.sync-key-stage", account "<account>.<operation>"
//
// On Linux no keyring synchronises items across devices: the synchronizable
// mark is kept with the item (so it stays apart from unmarked items), and the
// sync key lives in the local login keyring like every other item.
//
// Every keychain call goes through a `VarnSyncKeychainExecutor`, so another
// keychain (a dictionary in tests) can take the Secret Service's place. The
// store holds no state and no lock; concurrent callers are ordered by the
// keychain's duplicate check on add. Calls run on the caller's thread.
//
// Failures are `support::Error` with a `VarnSyncKeyStoreError` code; the cases
// with a status (randomGenerationFailed, keychain) are thrown as
// `StatusError<VarnSyncKeyStoreError>`. A key is never left half written:
// each item goes in whole, in a single add.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "identity/identity_error.h"
#include "support/bytes.h"
#include "support/uuid.h"

namespace varn::identity {

using support::Bytes;
using support::ByteView;
using support::Uuid;

VARN_ENUM(VarnSyncKeyStoreError, randomGenerationFailed, keychain, syncKeyUnavailable, invalidStoredKey,
          invalidGeneratedKey)

inline constexpr std::size_t kSyncKeyBytes = 32;
inline constexpr std::string_view kSyncKeyService = "varn-tolm.sync-key";
inline constexpr std::string_view kSyncKeyStageService = "varn-tolm.sync-key-stage";
// The status of randomGenerationFailed when the random source fails with an
// error that carries no status of its own.
inline constexpr std::int32_t kRandomSourceErrorStatus = -67671;

// One keychain item as the executor sees it.
struct VarnSyncKeychainQuery {
  std::string service;
  std::string account;
  bool synchronizable = false;
  std::optional<Bytes> valueData;  // the secret, on add only
  friend bool operator==(const VarnSyncKeychainQuery&, const VarnSyncKeychainQuery&) = default;
};

struct VarnSyncKeychainExecutor {
  struct CopyResult {
    std::int32_t status = 0;
    std::optional<Bytes> data;
  };
  // The data of one matching item: status 0, or -25300 when none matches.
  std::function<CopyResult(const VarnSyncKeychainQuery&)> copyMatching;
  // Adds the item with `valueData`: status 0, or -25299 when it exists.
  std::function<std::int32_t(const VarnSyncKeychainQuery&)> add;
  // Deletes the matching items: status 0, or -25300 when none matched.
  std::function<std::int32_t(const VarnSyncKeychainQuery&)> remove;

  // The user's keyring through the Secret Service.
  static VarnSyncKeychainExecutor system();
};

class VarnSyncKeyStore {
 public:
  // The system executor and `secureRandom`.
  VarnSyncKeyStore();
  VarnSyncKeyStore(VarnSyncKeychainExecutor keychain, std::function<Bytes()> random);

  // The account's sync key. Fails with syncKeyUnavailable when there is none,
  // invalidStoredKey when the stored value is not 32 bytes, keychain(status).
  Bytes load(const Uuid& accountID) const;
  // Removes the account's sync key; nothing to remove is no failure. Fails
  // only with keychain(status).
  void remove(const Uuid& accountID) const;

  // The key staged for the operation; fails like `load`.
  Bytes loadStaging(const Uuid& accountID, const Uuid& operationID) const;
  // The staged key, made and staged when there is none (when another caller
  // stages first, its key is returned). Fails as `loadStaging` and with the
  // random source's failures (randomGenerationFailed, invalidGeneratedKey).
  Bytes loadOrCreateStaging(const Uuid& accountID, const Uuid& operationID) const;
  // Makes the staged key the account's sync key and removes the staged item;
  // returns the sync key. When the account already holds the same key the
  // staged item is removed and that key returned; when it holds another key,
  // fails with invalidStoredKey and changes nothing. Fails with
  // syncKeyUnavailable when nothing is staged.
  Bytes promoteStaging(const Uuid& accountID, const Uuid& operationID) const;
  // Removes the staged key; nothing to remove is no failure. Fails only with
  // keychain(status).
  void deleteStaging(const Uuid& accountID, const Uuid& operationID) const;

  // 32 fresh bytes from the system's generator; fails with
  // randomGenerationFailed.
  static Bytes secureRandom();

  static VarnSyncKeychainQuery baseQuery(const Uuid& accountID);
  static VarnSyncKeychainQuery stagingQuery(const Uuid& accountID, const Uuid& operationID);

 private:
  Bytes readKey(const VarnSyncKeychainQuery& query) const;
  void removeItem(const VarnSyncKeychainQuery& query) const;
  Bytes generatedKey() const;

  VarnSyncKeychainExecutor keychain_;
  std::function<Bytes()> random_;
};

}  // namespace varn::identity
