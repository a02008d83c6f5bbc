/*
 * Turns store operations into calls on the keychain functions and sorts the status that comes back
 * into success, absence or a thrown error. Calls for one item build their query from the store's
 * service and a host id; listing and bulk removal give no account, so the query covers the whole
 * service. The two listings share one filter and differ in the date they attach and in whether
 * they sort.
 */
#include "identity/keychain_credential_store.h"

#include "identity/account_listing.h"
#include "identity/identity_error.h"
#include "identity/keychain_items.h"

namespace varn::identity {
namespace {

namespace status = keychain_status;

keychain::ItemQuery itemQuery(const std::string& service, std::string_view hostID) {
  return keychain::ItemQuery{service, std::string(hostID), false};
}

// The items of `service` whose account begins with `prefix`, in keyring order.
std::vector<keychain::ItemAttributes> listed(const std::string& service, std::string_view prefix) {
  const keychain::ListResult result = keychain::list(keychain::ItemQuery{service, std::nullopt, false});
  if (result.status == status::itemNotFound) return {};
  if (result.status != status::success) raiseKeychain(result.status);
  std::vector<keychain::ItemAttributes> kept;
  for (const keychain::ItemAttributes& item : result.items) {
    // Items without an account are dropped here, which is what lets both callers dereference the
    // account unchecked.
    if (item.account && detail::hasCanonicalPrefix(*item.account, prefix)) kept.push_back(item);
  }
  return kept;
}

}  // namespace

void KeychainCredentialStore::save(std::string_view hostID, ByteView secret) {
  const keychain::ItemQuery query = itemQuery(service_, hostID);
  // Looks the item up without asking for its secret. Not found leads to an add and success to an
  // update; any other status, such as -25308 for a locked keyring, skips both writes and is raised
  // below.
  const std::int32_t found = keychain::copyMatching(query, false).status;
  std::int32_t written = found;
  if (found == status::itemNotFound) {
    written = keychain::add(query, secret);
  } else if (found == status::success) {
    written = keychain::update(query, secret);
  }
  if (written != status::success) raiseKeychain(written);
}

bool KeychainCredentialStore::saveIfAbsent(std::string_view hostID, ByteView secret) {
  // No lookup comes first: the add's own status tells whether an item was there, and -25299
  // becomes false instead of an error.
  const std::int32_t result = keychain::add(itemQuery(service_, hostID), secret);
  if (result == status::success) return true;
  if (result == status::duplicateItem) return false;
  raiseKeychain(result);
}

std::optional<Bytes> KeychainCredentialStore::load(std::string_view hostID) {
  keychain::ReadResult result = keychain::copyMatching(itemQuery(service_, hostID), true);
  if (result.status == status::itemNotFound) return std::nullopt;
  if (result.status != status::success) raiseKeychain(result.status);
  // A member of a local is not moved implicitly on return, so without the move the secret would be
  // copied.
  return std::move(result.data);
}

std::int32_t KeychainCredentialStore::itemStatus(std::string_view hostID) const {
  return keychain::copyMatching(itemQuery(service_, hostID), false).status;
}

void KeychainCredentialStore::remove(std::string_view hostID) {
  const std::int32_t result = keychain::remove(itemQuery(service_, hostID));
  if (result != status::success && result != status::itemNotFound) raiseKeychain(result);
}

void KeychainCredentialStore::removeAll() {
  const std::int32_t result = keychain::remove(keychain::ItemQuery{service_, std::nullopt, false});
  if (result != status::success && result != status::itemNotFound) raiseKeychain(result);
}

std::vector<std::string> KeychainCredentialStore::services() {
  keychain::ServicesResult result = keychain::services();
  if (result.status == status::itemNotFound) return {};
  if (result.status != status::success) raiseKeychain(result.status);
  return std::move(result.services);
}

std::vector<std::string> KeychainCredentialStore::accounts(std::string_view prefix) {
  std::vector<detail::DatedName> entries;
  // The temporary vector lives until the loop ends, so its names can be moved out.
  for (keychain::ItemAttributes& item : listed(service_, prefix)) {
    entries.push_back(detail::DatedName{std::move(*item.account), item.modificationDate});
  }
  return detail::namesNewestFirst(std::move(entries));
}

std::vector<AccountCreationDate> KeychainCredentialStore::accountCreationDates(std::string_view prefix) {
  std::vector<AccountCreationDate> result;
  for (keychain::ItemAttributes& item : listed(service_, prefix)) {
    result.push_back(AccountCreationDate{std::move(*item.account), item.creationDate});
  }
  return result;
}

}  // namespace varn::identity
