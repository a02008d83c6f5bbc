/*
 * Keeps each item in a file of its own and turns the bytes into typed values and back, with
 * `files_` doing the reading, atomic writing and removing. A device's pairing nonce lives in its
 * JSON file while the device is stored and moves to a tombstone file on removal, so
 * `pairingNonce`, `upsert` and `remove` depend on each other's order of reads and writes. Writes
 * of keys and of the ledger let an exception reach the caller; the other writes catch it.
 */
#include "connector/keys/file_device_key_store.h"

#include <cmath>
#include <cstdlib>

#include "connector/keys/key_store_items.h"
#include "support/base64.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::connector {

using namespace keys_detail;
using observability::LogLevel;

namespace {

constexpr std::string_view fileStoreCategory = "connector.file-keystore";

// For the id 0123456789abcdef this gives `device-0123456789abcdef.json`. The id is not checked
// here, so a method that takes one from its caller checks it before building a name.
std::string deviceFile(std::string_view id) { return std::string(item::devicePrefix) + std::string(id) + ".json"; }
std::string tombstoneFile(std::string_view id) { return std::string(item::retiredNoncePrefix) + std::string(id); }
std::string markerFile(std::string_view id) { return std::string(item::revokedPrefix) + std::string(id); }


}  // namespace

FileDeviceKeyStore::FileDeviceKeyStore(std::string directory, KeyStoreSystemLog log)
    : files_(std::move(directory)), log_(std::move(log)) {}

void FileDeviceKeyStore::logFailure(std::string_view message) const {
  if (log_) log_(LogLevel::error, fileStoreCategory, message);
}

std::optional<support::Bytes> FileDeviceKeyStore::base64Item(std::string_view name) const {
  const std::optional<support::Bytes> text = files_.read(name);
  if (!text) return std::nullopt;
  return support::base64Decode(textOf(*text));
}

support::Bytes FileDeviceKeyStore::connectorPrivateKey() {
  if (std::optional<support::Bytes> key = base64Item(item::connectorPrivate); key && isAgreementKey(*key)) {
    return *key;
  }
  // Readable devices without a usable key mean that the identity is lost: the call throws rather
  // than replace the key they were paired with.
  if (!deviceRecords().empty()) {
    support::raise(KeychainError::identityLost, "the connector key is gone while devices are paired");
  }
  support::Bytes key = newAgreementKey();
  // The key is returned only once it is on disk. A failed write throws, so no caller works with a
  // key that the next call would not find.
  files_.write(item::connectorPrivate, support::asBytes(support::base64Encode(key)));
  return key;
}

// Files that cannot be read or decoded are skipped, so one damaged file does not hide the other
// devices. The ids come from the file contents, not from the file names.
std::vector<DeviceRecord> FileDeviceKeyStore::deviceRecords() {
  std::vector<DeviceRecord> records;
  for (const std::string& name : files_.list()) {
    if (!name.starts_with(item::devicePrefix) || !name.ends_with(".json")) continue;
    const std::optional<support::Bytes> bytes = files_.read(name);
    if (!bytes) continue;
    const std::optional<StoredDevice> stored = decodeStoredDevice(*bytes);
    if (!stored) continue;
    if (std::optional<DeviceRecord> record = deviceRecordOf(*stored)) records.push_back(std::move(*record));
  }
  return records;
}

// The device file is asked first. If it holds a nonce, that settles the answer, even when the
// nonce does not decode; the tombstone is read when the file is absent, unreadable or without a
// nonce.
std::optional<support::Bytes> FileDeviceKeyStore::pairingNonce(const std::string& deviceID) {
  if (!isDeviceID(deviceID)) return std::nullopt;
  if (const std::optional<support::Bytes> bytes = files_.read(deviceFile(deviceID))) {
    const std::optional<StoredDevice> stored = decodeStoredDevice(*bytes);
    if (stored && stored->pairingNonce) return support::base64Decode(*stored->pairingNonce);
  }
  return base64Item(tombstoneFile(deviceID));
}

void FileDeviceKeyStore::upsert(const DeviceRecord& device) {
  requireDeviceID(device.deviceID());
  // The write replaces the whole file, nonce included, so the nonce is fetched first and carried
  // over. A device paired again after `remove` gets its nonce back from the tombstone this way.
  const std::optional<support::Bytes> nonce = pairingNonce(device.deviceID());
  try {
    files_.write(deviceFile(device.deviceID()), support::asBytes(encodeStoredDevice(storedDevice(device, nonce))));
  } catch (const std::exception&) {
    logFailure("upsert device failed");
  }
}

void FileDeviceKeyStore::remove(const std::string& deviceID) {
  requireDeviceID(deviceID);
  // The tombstone is written before the device file goes, because that file may hold the only copy
  // of the nonce. A process stopped in between leaves both, and `pairingNonce` then reads the
  // device file.
  if (const std::optional<support::Bytes> nonce = pairingNonce(deviceID)) {
    try {
      files_.write(tombstoneFile(deviceID), support::asBytes(support::base64Encode(*nonce)));
    } catch (const std::exception&) {
      // A tombstone that cannot be written is not reported.
    }
  }
  files_.remove(deviceFile(deviceID));
}

std::optional<support::Bytes> FileDeviceKeyStore::pendingPairingNonce() { return base64Item(item::pairingNonce); }

void FileDeviceKeyStore::setPendingPairingNonce(std::optional<support::Bytes> nonce) {
  if (!nonce) {
    files_.remove(item::pairingNonce);
    return;
  }
  try {
    files_.write(item::pairingNonce, support::asBytes(support::base64Encode(*nonce)));
  } catch (const std::exception&) {
    logFailure("file set nonce failed");
  }
}

void FileDeviceKeyStore::storePairingNonce(const std::string& deviceID, support::ByteView nonce) {
  requireDeviceID(deviceID);
  // Changes one member and writes the others back as decoded. Without a readable device file
  // nothing is stored, since a nonce alone would not decode as a device.
  const std::optional<support::Bytes> bytes = files_.read(deviceFile(deviceID));
  if (!bytes) return;
  std::optional<StoredDevice> stored = decodeStoredDevice(*bytes);
  if (!stored) return;
  stored->pairingNonce = support::base64Encode(nonce);
  try {
    files_.write(deviceFile(deviceID), support::asBytes(encodeStoredDevice(*stored)));
  } catch (const std::exception&) {
    // Not reported.
  }
}

void FileDeviceKeyStore::markRevoked(const std::string& deviceID) {
  requireDeviceID(deviceID);
  try {
    files_.write(markerFile(deviceID), support::asBytes(std::string_view("1")));
  } catch (const std::exception&) {
    // Not reported.
  }
}

std::vector<std::string> FileDeviceKeyStore::revokedMarkerDeviceIDs() {
  std::vector<std::string> ids;
  for (const std::string& name : files_.list()) {
    // `revoked-0123456789abcdef` yields `0123456789abcdef`; the content is not read, as the file's
    // presence is the mark.
    if (name.starts_with(item::revokedPrefix)) ids.push_back(name.substr(item::revokedPrefix.size()));
  }
  return ids;
}

void FileDeviceKeyStore::clearRevokedMarker(const std::string& deviceID) {
  requireDeviceID(deviceID);
  files_.remove(markerFile(deviceID));
}

std::optional<support::Bytes> FileDeviceKeyStore::cloudPairingLedger() {
  // Uses the throwing read so that a caller does not mistake an unreadable ledger for a missing
  // one.
  return files_.readOrThrow(item::cloudPairingLedger);
}

void FileDeviceKeyStore::saveCloudPairingLedger(support::Bytes document) {
  files_.write(item::cloudPairingLedger, document);
}

std::optional<support::Bytes> FileDeviceKeyStore::reviewPairingNonce() { return base64Item(item::reviewPairingNonce); }

void FileDeviceKeyStore::setReviewPairingNonce(std::optional<support::Bytes> nonce) {
  if (!nonce) {
    files_.remove(item::reviewPairingNonce);
    return;
  }
  try {
    files_.write(item::reviewPairingNonce, support::asBytes(support::base64Encode(*nonce)));
  } catch (const std::exception&) {
    logFailure("file set review nonce failed");
  }
}

std::optional<support::Date> FileDeviceKeyStore::reviewPairingDeadline() {
  const std::optional<support::Bytes> bytes = files_.read(item::reviewPairingDeadline);
  if (!bytes) return std::nullopt;
  return parseDeadline(*bytes);
}

void FileDeviceKeyStore::setReviewPairingDeadline(std::optional<support::Date> deadline) {
  if (!deadline) {
    files_.remove(item::reviewPairingDeadline);
    return;
  }
  const std::string text = deadlineText(*deadline);
  try {
    files_.write(item::reviewPairingDeadline, support::asBytes(text));
  } catch (const std::exception&) {
    logFailure("file set review deadline failed");
  }
}

std::vector<support::Bytes> FileDeviceKeyStore::rejectedReviewNonces() {
  const std::optional<support::Bytes> bytes = files_.read(item::reviewRejectedNonces);
  if (!bytes) return {};
  return parseRejectedNonces(*bytes);
}

void FileDeviceKeyStore::rejectReviewPairingNonce() {
  // The nonce joins the rejected list before it stops being pending. If that write fails, the
  // method returns early and leaves nonce and deadline in place, so the rejection can be tried
  // again. Without a readable nonce only the two removals at the end run.
  if (const std::optional<support::Bytes> nonce = reviewPairingNonce()) {
    const std::string text = rejectedNoncesText(rejectedReviewNonces(), *nonce);
    try {
      files_.write(item::reviewRejectedNonces, support::asBytes(text));
    } catch (const std::exception&) {
      logFailure("file reject review nonce failed");
      return;
    }
  }
  files_.remove(item::reviewPairingNonce);
  setReviewPairingDeadline(std::nullopt);
}

IdentityKeyDates FileDeviceKeyStore::identityKeyDates() {
  return IdentityKeyDates{files_.modified(item::connectorPrivate), files_.modified(item::connectorSigning)};
}

SignKeyPair FileDeviceKeyStore::signingKeyPair() {
  // A document that is missing, unreadable or refused by `signKeyPair` leads to a new pair. Paired
  // devices are not consulted, unlike in `connectorPrivateKey`.
  if (const std::optional<support::Bytes> document = files_.read(item::connectorSigning)) {
    try {
      return RelayRegistration::signKeyPair(*document);
    } catch (const std::exception&) {
      // An unusable document is replaced below.
    }
  }
  SignKeyPair pair = newSigningKeyPair();
  files_.write(item::connectorSigning, pair.privateKeyJWK);
  return pair;
}

std::optional<SignKeyPair> FileDeviceKeyStore::pushSigningKeyPair() {
  const std::optional<support::Bytes> bytes = files_.read(item::pushHostSigning);
  if (!bytes) return std::nullopt;
  const std::optional<StoredSignKeyPair> stored = decodeStoredSignKeyPair(*bytes);
  if (!stored) return std::nullopt;
  return validatedSignKeyPair(*stored);
}

void FileDeviceKeyStore::savePushSigningKeyPair(const SignKeyPair& pair) {
  files_.write(item::pushHostSigning, support::asBytes(encodeStoredSignKeyPair(pair)));
}

void FileDeviceKeyStore::resetIdentity() {
  for (std::string_view name : {item::connectorPrivate, item::connectorSigning, item::pushHostSigning,
                                item::pairingNonce, item::cloudPairingLedger, item::reviewPairingNonce,
                                item::reviewPairingDeadline, item::reviewRejectedNonces}) {
    files_.remove(name);
  }
  // Runs while the device files still exist, because the ids come from reading them.
  for (const DeviceRecord& record : deviceRecords()) {
    files_.remove(deviceFile(record.deviceID()));
    files_.remove(tombstoneFile(record.deviceID()));
  }
  // Reaches the tombstones of devices removed earlier, which have no record left. `list` returns a
  // finished vector, so deleting files inside the loop does not disturb the iteration.
  for (const std::string& name : files_.list()) {
    if (name.starts_with(item::retiredNoncePrefix) || name.starts_with(item::revokedPrefix)) files_.remove(name);
  }
}

}  // namespace varn::connector
