#pragma once
// The stores the application builds at launch, picked here alone. Given an
// instance directory: file stores for device keys and push slots in its
// "keychain" folder, and the organisation state in its "org-state" folder.
// Without one: the keychain stores of the service
// "varn-tolm.connector.keys", and the organisation state in its default
// folder. Nothing is read or written before a store is used.

#include <memory>
#include <optional>
#include <string>

#include "connector/keys/keychain_device_key_store.h"
#include "connector/keys/org_state_store.h"

namespace varn::connector {

class PushCapabilityStoring;

inline constexpr std::string_view connectorKeychainService = "varn-tolm.connector.keys";

struct ConnectorStores {
  std::shared_ptr<DeviceKeyManaging> deviceKeys;
  std::shared_ptr<PushCapabilityStoring> pushSlots;
  std::shared_ptr<OrgStateStore> orgState;
};

ConnectorStores makeConnectorStores(const std::optional<std::string>& instanceDirectory,
                                    KeychainDeviceKeyStore::Options keychain);

// The push host key pair: the stored one when it is usable, else a new one,
// saved. None when a new one cannot be saved (the application then runs
// without push dispatch).
std::optional<SignKeyPair> ensurePushSigningKeyPair(DeviceKeyManaging& keys);

}  // namespace varn::connector
