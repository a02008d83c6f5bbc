#pragma once
// Secrets as generic-password items in the user's keyring, through the Secret
// Service: one item per host id, with the store's service and the host id as
// account, in the default (login) collection.
//
// The store holds no state of its own: two stores with one service see the
// same items. Every call talks to the keyring on the caller's thread and may
// block for the round trip. Any thread may call; calls of the whole process
// are serialised.
//
// Failures are `StatusError<IdentityError>` (IdentityError::keychain) with the
// keychain status (identity/identity_error.h). A missing item is never a
// failure.
//
// The platform keychain's accessibility classes ("after first unlock, this
// device only") have no Secret Service counterpart: items are as accessible
// as the login keyring that holds them.

#include <string>
#include <vector>

#include "identity/credential_store.h"

namespace varn::identity {

class KeychainCredentialStore final : public ExclusiveCredentialStore {
 public:
  explicit KeychainCredentialStore(std::string service) : service_(std::move(service)) {}

  const std::string& service() const { return service_; }

  // Adds the item, or replaces only the secret of the existing one (its
  // creation date stays).
  void save(std::string_view hostID, ByteView secret) override;
  // Adds the item unless one exists: true when added, false (and the old
  // secret untouched) when one was there.
  bool saveIfAbsent(std::string_view hostID, ByteView secret) override;
  std::optional<Bytes> load(std::string_view hostID) override;
  void remove(std::string_view hostID) override;
  // Whether the item of `hostID` exists, as a keychain status, without reading
  // its secret: success, itemNotFound, or the status of the failure. Never
  // throws (except std::bad_alloc).
  std::int32_t itemStatus(std::string_view hostID) const;

  // The accounts of this service that begin with `prefix` (character by
  // character, canonically equivalent texts counting as equal), newest
  // modification first; equal dates, and items without a date (last), in
  // ascending canonical order of their names.
  std::vector<std::string> accounts(std::string_view prefix);
  // Every account of this service that begins with `prefix`, with its creation
  // date, in the keyring's order.
  std::vector<AccountCreationDate> accountCreationDates(std::string_view prefix) override;
  // Deletes every item of this service (not the synchronizable ones); none
  // there is no failure.
  void removeAll();

  // The services of every item this application keeps in the keyring, each
  // once; none when there is no item.
  static std::vector<std::string> services();

 private:
  std::string service_;
};

}  // namespace varn::identity
