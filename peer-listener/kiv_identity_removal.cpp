#include "peer-listener/kiv_identity_removal.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "connector/engine/bridging_preferences.h"
#include "connector/keys/keychain_device_key_store.h"
#include "identity/keychain_credential_store.h"

namespace varn::peer_listener {

void KivIdentityRemoval::deleteLocalIdentity(connector::DeviceKeyManaging& keyStore,
                                             const std::filesystem::path& machineManifest,
                                             connector::UserDefaults& defaults) {
  // The manifest first: when it stays, nothing else may go, so the computer
  // is still whole and the user can try again.
  std::error_code error;
  const auto status = std::filesystem::symlink_status(machineManifest, error);
  if (status.type() == std::filesystem::file_type::none) {
    throw std::filesystem::filesystem_error("cannot look up the machine manifest", machineManifest, error);
  }
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::remove(machineManifest, error) && error) {
      throw std::filesystem::filesystem_error("cannot remove the machine manifest", machineManifest, error);
    }
  }
  if (dynamic_cast<connector::KeychainDeviceKeyStore*>(&keyStore) != nullptr) deleteKivKeychainItems();
  keyStore.resetIdentity();
  defaults.remove(lineageDefaultsKey);
}

void KivIdentityRemoval::deleteKivKeychainItems() {
  std::vector<std::string> services{std::string(connectorKeysService)};
  try {
    for (std::string& service : identity::KeychainCredentialStore::services()) {
      if (service.starts_with(connectorServicePrefix) &&
          std::find(services.begin(), services.end(), service) == services.end()) {
        services.push_back(std::move(service));
      }
    }
  } catch (const std::exception&) {
    // A keyring that cannot list its items still gets the keys service's deletion.
  }
  for (const std::string& service : services) {
    try {
      identity::KeychainCredentialStore(service).removeAll();
    } catch (const std::exception&) {
      // Deletions that fail are not reported: a second removal tries again.
    }
  }
}

}  // namespace varn::peer_listener
