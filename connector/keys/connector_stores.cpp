/*
 * Chooses the stores according to whether an instance directory is given, and obtains the push
 * signing pair through whichever device key store was chosen. Both branches hand the same log to
 * the push slot and organisation state stores.
 */
#include "connector/keys/connector_stores.h"

#include "connector/keys/file_device_key_store.h"
#include "connector/keys/push_slot_stores.h"
#include "support/path.h"

namespace varn::connector {

ConnectorStores makeConnectorStores(const std::optional<std::string>& instanceDirectory,
                                    KeychainDeviceKeyStore::Options keychain) {
  ConnectorStores stores;
  if (instanceDirectory) {
    const std::string keys = support::appendingPathComponent(*instanceDirectory, "keychain");
    stores.deviceKeys = std::make_shared<FileDeviceKeyStore>(keys, keychain.systemLog);
    stores.pushSlots = std::make_shared<FilePushSlotStore>(keys, keychain.systemLog);
    stores.orgState = std::make_shared<OrgStateStore>(support::appendingPathComponent(*instanceDirectory, "org-state"),
                                                      keychain.systemLog);
    return stores;
  }
  // Copied before the options are moved into the device key store on the next line, because the
  // two stores built after it still need the log.
  KeyStoreSystemLog log = keychain.systemLog;
  stores.deviceKeys = std::make_shared<KeychainDeviceKeyStore>(std::string(connectorKeychainService), std::move(keychain));
  stores.pushSlots = std::make_shared<KeychainPushSlotStore>(std::string(connectorKeychainService), log);
  stores.orgState = std::make_shared<OrgStateStore>(OrgStateStore::defaultDirectory(), log);
  return stores;
}

std::optional<SignKeyPair> ensurePushSigningKeyPair(DeviceKeyManaging& keys) {
  // This read is outside the try block, so an exception from it reaches the caller; only a failure
  // to make or save a new pair becomes none.
  if (std::optional<SignKeyPair> stored = keys.pushSigningKeyPair()) return stored;
  try {
    SignKeyPair made = RelayRegistration::generateSignKeyPair();
    // Saving comes before returning, so a pair that could not be stored is never handed out.
    keys.savePushSigningKeyPair(made);
    return made;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace varn::connector
