/*
 * Stores keys, paired devices, nonces and review state as keychain items, going through four
 * private helpers: read, write, erase and accounts. Reads turn failures into absence, except the
 * ledger's, which reports them. Writes of key material and the ledger throw to the caller, while
 * failed writes of device, nonce, marker and review items end in writeFault and the call returns
 * normally. Device items, retired nonces and revocation markers are tied together by the device id
 * in their account names, so pairing nonces can outlive the device item they came from.
 */
#include "connector/keys/keychain_device_key_store.h"

#include <cmath>
#include <cstdlib>

#include "connector/keys/key_store_items.h"
#include "crypto/key_agreement.h"
#include "identity/identity_error.h"
#include "identity/keychain_credential_store.h"
#include "observability/log_store.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/error_description.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::connector {

using namespace keys_detail;
using observability::LogLevel;

namespace {

constexpr std::string_view keychainCategory = "connector.keychain";

// The three account forms differ in their prefix, so one id can have all three items at once:
// "abc" gives "device-abc", "retired-nonce-abc" and "revoked-abc". Listing by prefix depends on no
// prefix being the start of another.
std::string deviceAccount(std::string_view id) { return std::string(item::devicePrefix) + std::string(id); }
std::string tombstoneAccount(std::string_view id) { return std::string(item::retiredNoncePrefix) + std::string(id); }
std::string markerAccount(std::string_view id) { return std::string(item::revokedPrefix) + std::string(id); }


// Changes the error type and keeps the status number, so callers of the store see KeychainError as
// they do from write.
[[noreturn]] void rethrowAsKeychain(const identity::StatusError<identity::IdentityError>& error) {
  throw identity::StatusError<KeychainError>(KeychainError::status, error.status());
}

// Gives the bare number for either status error, since write can throw the KeychainError form and
// direct calls on items_ the IdentityError form. Other exceptions have no status and give their
// message instead.
std::string statusText(const std::exception& error) {
  if (const auto* status = dynamic_cast<const identity::StatusError<identity::IdentityError>*>(&error)) {
    return std::to_string(status->status());
  }
  if (const auto* status = dynamic_cast<const identity::StatusError<KeychainError>*>(&error)) {
    return std::to_string(status->status());
  }
  return error.what();
}

}  // namespace

KeychainDeviceKeyStore::KeychainDeviceKeyStore(std::string service, Options options)
    : items_(std::make_unique<identity::KeychainCredentialStore>(std::move(service))), options_(std::move(options)) {}

// Defined here because the header only forward-declares KeychainCredentialStore, and the
// unique_ptr needs the complete type to delete it.
KeychainDeviceKeyStore::~KeychainDeviceKeyStore() = default;

const std::string& KeychainDeviceKeyStore::service() const { return items_->service(); }

// None stands for a missing item and for a failed load alike; a caller that must tell them apart
// has to use items_ directly, as cloudPairingLedger does.
std::optional<support::Bytes> KeychainDeviceKeyStore::read(std::string_view account) const {
  try {
    return items_->load(account);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Tries a save, then an erase and a second save. If the first save fails with status 5 and the
// second with status 7, the caller gets a KeychainError with status 5. Exceptions other than the
// identity status error pass through at once, without the second attempt.
void KeychainDeviceKeyStore::write(std::string_view account, support::ByteView data) const {
  std::int32_t first = 0;
  try {
    items_->save(account, data);
    return;
  } catch (const identity::StatusError<identity::IdentityError>& error) {
    first = error.status();
  }
  // An item that cannot be updated is deleted and added anew; when that fails
  // too, the first failure is the one reported.
  erase(account);
  try {
    items_->save(account, data);
  } catch (const identity::StatusError<identity::IdentityError>&) {
    throw identity::StatusError<KeychainError>(KeychainError::status, first);
  }
}

void KeychainDeviceKeyStore::cleanupOwnedService() {
  support::raise(OwnedKeychainCleanupError::ownerUnavailable, "no owner can clean up this keychain service");
}

void KeychainDeviceKeyStore::erase(std::string_view account) const {
  try {
    items_->remove(account);
  } catch (const std::exception&) {
    // Deletions report nothing.
  }
}

// Returns full account names, prefix included, so they can be passed straight to read or erase. A
// failed listing gives an empty list.
std::vector<std::string> KeychainDeviceKeyStore::accounts(std::string_view prefix) const {
  std::vector<std::string> names;
  try {
    for (identity::AccountCreationDate& entry : items_->accountCreationDates(prefix)) {
      names.push_back(std::move(entry.name));
    }
  } catch (const std::exception&) {
    names.clear();
  }
  return names;
}

void KeychainDeviceKeyStore::writeFault(std::string message, std::string account, std::string status) const {
  // This call has to come before the record is filled, because message is moved into the record
  // further down. It also runs when no log sink was given.
  if (options_.systemLog) options_.systemLog(LogLevel::fault, keychainCategory, message);
  if (!options_.log) return;
  observability::LogRecord record;
  record.ts = support::systemClock()->now();
  record.level = LogLevel::fault;
  record.category = "pairing.device";
  record.message = std::move(message);
  record.event = "keychainWriteFault";
  record.fields = {{"account", observability::public_(std::move(account))},
                   {"status", observability::public_(std::move(status))}};
  options_.log->write(record);
}

// Returns the stored key if it decodes and is usable, otherwise makes one. A new key is written
// before it is returned, and a failed write throws, so the caller does not get a key that was not
// saved.
support::Bytes KeychainDeviceKeyStore::connectorPrivateKey() {
  if (const std::optional<support::Bytes> text = read(item::connectorPrivate)) {
    std::optional<support::Bytes> key = support::base64Decode(textOf(*text));
    if (key && isAgreementKey(*key)) return *key;
  }
  // Text that is present but does not decode to a usable key gets here too, just like a missing
  // item. Listed device items then stop the creation of a new key, since those devices were paired
  // with the old one.
  if (!accounts(item::devicePrefix).empty()) {
    support::raise(KeychainError::identityLost, "the connector key is gone while devices are paired");
  }
  support::Bytes key = newAgreementKey();
  write(item::connectorPrivate, support::asBytes(support::base64Encode(key)));
  // Runs after the write, so a key whose save failed leaves no lineage entry. The lineage receives
  // the fingerprint of the public key, not the private bytes.
  if (options_.lineage) options_.lineage->record(DeviceRecord::fingerprint(crypto::x25519PublicKey(key)));
  return key;
}

// An item that is unreadable, does not decode or yields no record is skipped, so one bad item does
// not hide the other devices.
std::vector<DeviceRecord> KeychainDeviceKeyStore::deviceRecords() {
  std::vector<DeviceRecord> records;
  for (const std::string& account : accounts(item::devicePrefix)) {
    const std::optional<support::Bytes> bytes = read(account);
    if (!bytes) continue;
    const std::optional<StoredDevice> stored = decodeStoredDevice(*bytes);
    if (!stored) continue;
    if (std::optional<DeviceRecord> record = deviceRecordOf(*stored)) records.push_back(std::move(*record));
  }
  return records;
}

// Looks in the device item first and then in the tombstone, which still answers after remove. The
// device item holds the nonce as base64 inside JSON, the tombstone as raw bytes, hence the decode
// on one path only. A nonce in the device item that fails to decode gives none without a look at
// the tombstone.
std::optional<support::Bytes> KeychainDeviceKeyStore::pairingNonce(const std::string& deviceID) {
  if (!isDeviceID(deviceID)) return std::nullopt;
  if (const std::optional<support::Bytes> bytes = read(deviceAccount(deviceID))) {
    const std::optional<StoredDevice> stored = decodeStoredDevice(*bytes);
    if (stored && stored->pairingNonce) return support::base64Decode(*stored->pairingNonce);
  }
  return read(tombstoneAccount(deviceID));
}

void KeychainDeviceKeyStore::upsert(const DeviceRecord& device) {
  requireDeviceID(device.deviceID());
  // The DeviceRecord brings no nonce to storedDevice, so the known one is fetched and written
  // back; without this an update would drop it. For a device that was removed and is added again,
  // the nonce comes from the tombstone.
  const std::optional<support::Bytes> nonce = pairingNonce(device.deviceID());
  const std::string account = deviceAccount(device.deviceID());
  try {
    write(account, support::asBytes(encodeStoredDevice(storedDevice(device, nonce))));
  } catch (const std::exception& error) {
    writeFault("keychain upsert device failed: " + std::string(error.what()), account, statusText(error));
  }
}

void KeychainDeviceKeyStore::remove(const std::string& deviceID) {
  requireDeviceID(deviceID);
  // The nonce must be copied to the tombstone before the device item goes, because that item may
  // be its sole source. If the tombstone is already the source, the same bytes are written again.
  if (const std::optional<support::Bytes> nonce = pairingNonce(deviceID)) {
    try {
      write(tombstoneAccount(deviceID), *nonce);
    } catch (const std::exception& error) {
      writeFault("keychain retired nonce tombstone failed", tombstoneAccount(deviceID), statusText(error));
    }
  }
  try {
    // Calls items_ directly instead of erase, which would swallow the failure before it could be
    // logged.
    items_->remove(deviceAccount(deviceID));
  } catch (const identity::StatusError<identity::IdentityError>& error) {
    writeFault("keychain remove device failed", deviceAccount(deviceID), std::to_string(error.status()));
  }
}

std::optional<support::Bytes> KeychainDeviceKeyStore::pendingPairingNonce() { return read(item::pairingNonce); }

void KeychainDeviceKeyStore::setPendingPairingNonce(std::optional<support::Bytes> nonce) {
  if (!nonce) {
    erase(item::pairingNonce);
    return;
  }
  try {
    write(item::pairingNonce, *nonce);
  } catch (const std::exception& error) {
    writeFault("keychain set nonce failed: " + std::string(error.what()), std::string(item::pairingNonce),
               statusText(error));
  }
}

// Changes the nonce inside an existing device item and writes the other decoded fields back as
// they were. Without a readable item nothing is stored, so the device has to be upserted first.
void KeychainDeviceKeyStore::storePairingNonce(const std::string& deviceID, support::ByteView nonce) {
  requireDeviceID(deviceID);
  const std::string account = deviceAccount(deviceID);
  const std::optional<support::Bytes> bytes = read(account);
  if (!bytes) return;
  std::optional<StoredDevice> stored = decodeStoredDevice(*bytes);
  if (!stored) return;
  stored->pairingNonce = support::base64Encode(nonce);
  try {
    write(account, support::asBytes(encodeStoredDevice(*stored)));
  } catch (const std::exception& error) {
    writeFault("keychain store pairing nonce failed: " + std::string(error.what()), account, statusText(error));
  }
}

void KeychainDeviceKeyStore::markRevoked(const std::string& deviceID) {
  requireDeviceID(deviceID);
  try {
    // The presence of the item is the mark: revokedMarkerDeviceIDs goes by account names and does
    // not read this value.
    write(markerAccount(deviceID), support::asBytes(std::string_view("1")));
  } catch (const std::exception& error) {
    writeFault("keychain mark revoked failed: " + std::string(error.what()), markerAccount(deviceID),
               statusText(error));
  }
}

std::vector<std::string> KeychainDeviceKeyStore::revokedMarkerDeviceIDs() {
  std::vector<std::string> ids;
  // Cuts off the prefix to get the id back: "revoked-" has 8 characters, so "revoked-abc" gives
  // "abc".
  for (const std::string& account : accounts(item::revokedPrefix)) ids.push_back(account.substr(item::revokedPrefix.size()));
  return ids;
}

void KeychainDeviceKeyStore::clearRevokedMarker(const std::string& deviceID) {
  requireDeviceID(deviceID);
  erase(markerAccount(deviceID));
}

// Skips read so that a refused load is not taken for an empty ledger; a caller that did so could
// save a new ledger over the existing one.
std::optional<support::Bytes> KeychainDeviceKeyStore::cloudPairingLedger() {
  try {
    return items_->load(item::cloudPairingLedger);
  } catch (const identity::StatusError<identity::IdentityError>& error) {
    rethrowAsKeychain(error);
  }
}

// A failed write throws here instead of going to writeFault, so the caller learns that the ledger
// was not saved.
void KeychainDeviceKeyStore::saveCloudPairingLedger(support::Bytes document) {
  write(item::cloudPairingLedger, document);
}

std::optional<support::Bytes> KeychainDeviceKeyStore::reviewPairingNonce() { return read(item::reviewPairingNonce); }

void KeychainDeviceKeyStore::setReviewPairingNonce(std::optional<support::Bytes> nonce) {
  if (!nonce) {
    erase(item::reviewPairingNonce);
    return;
  }
  try {
    write(item::reviewPairingNonce, *nonce);
  } catch (const std::exception& error) {
    writeFault("keychain set review nonce failed: " + std::string(error.what()),
               std::string(item::reviewPairingNonce), statusText(error));
  }
}

std::optional<support::Date> KeychainDeviceKeyStore::reviewPairingDeadline() {
  const std::optional<support::Bytes> bytes = read(item::reviewPairingDeadline);
  if (!bytes) return std::nullopt;
  return parseDeadline(*bytes);
}

// Fractions are lost on the way: a deadline 100.9 seconds after 1970 is stored as "100" and read
// back as 100.
void KeychainDeviceKeyStore::setReviewPairingDeadline(std::optional<support::Date> deadline) {
  if (!deadline) {
    erase(item::reviewPairingDeadline);
    return;
  }
  const std::string text = deadlineText(*deadline);
  try {
    write(item::reviewPairingDeadline, support::asBytes(text));
  } catch (const std::exception& error) {
    writeFault("keychain set review deadline failed: " + std::string(error.what()),
               std::string(item::reviewPairingDeadline), statusText(error));
  }
}

std::vector<support::Bytes> KeychainDeviceKeyStore::rejectedReviewNonces() {
  const std::optional<support::Bytes> bytes = read(item::reviewRejectedNonces);
  if (!bytes) return {};
  return parseRejectedNonces(*bytes);
}

// Moves the current review nonce to the rejected list, then clears it and its deadline. The list
// is written first, so the nonce is not forgotten before its rejection is on record.
void KeychainDeviceKeyStore::rejectReviewPairingNonce() {
  if (const std::optional<support::Bytes> nonce = reviewPairingNonce()) {
    const std::string text = rejectedNoncesText(rejectedReviewNonces(), *nonce);
    try {
      write(item::reviewRejectedNonces, support::asBytes(text));
    } catch (const std::exception& error) {
      writeFault("keychain reject review nonce failed: " + std::string(error.what()),
                 std::string(item::reviewRejectedNonces), statusText(error));
      // With the rejection unsaved, the nonce and deadline stay in place and a later call can try
      // again.
      return;
    }
  }
  // Also reached when no nonce is stored, which clears a deadline left on its own.
  erase(item::reviewPairingNonce);
  erase(item::reviewPairingDeadline);
}

IdentityKeyDates KeychainDeviceKeyStore::identityKeyDates() {
  IdentityKeyDates dates;
  const auto dateOf = [&](std::string_view account) -> std::optional<support::Date> {
    try {
      for (const identity::AccountCreationDate& entry : items_->accountCreationDates(account)) {
        // The lookup takes a prefix and may return longer names as well, so the exact name is
        // checked before its date is used.
        if (entry.name == account) return entry.createdAt;
      }
    } catch (const std::exception&) {
      // A date the keychain cannot read is no date.
    }
    return std::nullopt;
  };
  dates.pairing = dateOf(item::connectorPrivate);
  dates.signing = dateOf(item::connectorSigning);
  return dates;
}

// A stored pair that does not decode or fails validation is replaced by a new one under the same
// account. The new pair is returned only after its write succeeded.
SignKeyPair KeychainDeviceKeyStore::signingKeyPair() {
  if (const std::optional<support::Bytes> bytes = read(item::connectorSigning)) {
    if (const std::optional<StoredSignKeyPair> stored = decodeStoredSignKeyPair(*bytes)) {
      if (std::optional<SignKeyPair> pair = validatedSignKeyPair(*stored)) return *pair;
    }
  }
  SignKeyPair pair = newSigningKeyPair();
  write(item::connectorSigning, support::asBytes(encodeStoredSignKeyPair(pair)));
  return pair;
}

// Unlike signingKeyPair, this makes no pair of its own: a missing or invalid item gives none until
// savePushSigningKeyPair stores one.
std::optional<SignKeyPair> KeychainDeviceKeyStore::pushSigningKeyPair() {
  const std::optional<support::Bytes> bytes = read(item::pushHostSigning);
  if (!bytes) return std::nullopt;
  const std::optional<StoredSignKeyPair> stored = decodeStoredSignKeyPair(*bytes);
  if (!stored) return std::nullopt;
  return validatedSignKeyPair(*stored);
}

void KeychainDeviceKeyStore::savePushSigningKeyPair(const SignKeyPair& pair) {
  write(item::pushHostSigning, support::asBytes(encodeStoredSignKeyPair(pair)));
}

void KeychainDeviceKeyStore::resetIdentity() {
  for (std::string_view account : {item::connectorPrivate, item::pairingNonce, item::cloudPairingLedger,
                                   item::reviewPairingNonce, item::reviewPairingDeadline, item::reviewRejectedNonces}) {
    erase(account);
  }
  // Device items have to go along with the agreement key, because connectorPrivateKey raises
  // identityLost when the key is missing and a device item is still listed. They are erased
  // directly, not through remove, which would leave new tombstones behind.
  std::vector<std::string> gathered = accounts(item::devicePrefix);
  for (std::string_view prefix : {item::retiredNoncePrefix, item::revokedPrefix}) {
    std::vector<std::string> more = accounts(prefix);
    gathered.insert(gathered.end(), more.begin(), more.end());
  }
  for (const std::string& account : gathered) erase(account);
}

}  // namespace varn::connector
