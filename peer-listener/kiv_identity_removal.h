#pragma once
// The local deletion of this computer's connector identity, once the relay
// service confirmed (or reported gone) the computer the user removed from
// the product: the machine manifest, the connector's keychain items and key
// store contents, and the lineage of its earlier keys. The listener identity,
// the phones' approvals and the endpoint lock files stay.
//
// Running it twice is harmless: keychain deletions that fail or find nothing
// are not reported.

#include <filesystem>
#include <string_view>

namespace varn::connector {
class DeviceKeyManaging;
class UserDefaults;
}  // namespace varn::connector

namespace varn::peer_listener {

struct KivIdentityRemoval {
  // The keychain service of the connector's keys; every service named
  // "varn-tolm.connector." and more (the per-ecosystem credentials) goes too.
  static constexpr std::string_view connectorKeysService = "varn-tolm.connector.keys";
  static constexpr std::string_view connectorServicePrefix = "varn-tolm.connector.";
  // Where the lineage of earlier connector keys is kept in the user defaults.
  static constexpr std::string_view lineageDefaultsKey = "varn-tolm.connector.lineage";

  // In this order: removes the manifest file when one is there (a failure is
  // thrown at once, as its std::filesystem::filesystem_error, and nothing
  // else is deleted); the connector's keychain items when `keyStore` is the
  // keychain's; the key store's identity (`resetIdentity`); the lineage entry
  // of `defaults`.
  static void deleteLocalIdentity(connector::DeviceKeyManaging& keyStore, const std::filesystem::path& machineManifest,
                                  connector::UserDefaults& defaults);
  // Deletes every item of the connector's keys service and of every service
  // the keyring holds under the connector's prefix. Never fails.
  static void deleteKivKeychainItems();
};

}  // namespace varn::peer_listener
