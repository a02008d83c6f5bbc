#pragma once
// The connector's key store as the engine sees it. `DeviceKeyStoring` is
// implemented by the key stores (keychain, file, memory); the engine is handed
// one at construction. The cloud pairing ledger it keeps is read and written
// as a document here and understood by connector/pairing/.

#include <optional>
#include <string>
#include <vector>

#include "connector/model/device_record.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/error.h"

namespace varn::connector {

// Thrown by the default `saveCloudPairingLedger`.
VARN_ENUM(DeviceKeyStoreError, unsupported)

class DeviceKeyStoring {
 public:
  virtual ~DeviceKeyStoring() = default;
  // Device ids holding a persistent revocation marker; never fails.
  virtual std::vector<std::string> revokedMarkerDeviceIDs() = 0;
  // The connector's raw 32-byte X25519 private key; throws when the store
  // cannot read it. Never logged.
  virtual support::Bytes connectorPrivateKey() = 0;
  // The paired devices, in the store's order.
  virtual std::vector<DeviceRecord> deviceRecords() = 0;
  // The stored ledger document, or none. Default: none.
  virtual std::optional<support::Bytes> cloudPairingLedger() { return std::nullopt; }
  // Replaces the stored ledger document; throws when it cannot be written.
  // Default: fails (the store keeps no ledger).
  virtual void saveCloudPairingLedger(support::Bytes document) {
    (void)document;
    support::raise(DeviceKeyStoreError::unsupported, "this key store keeps no cloud pairing ledger");
  }
  // The review pairing nonce. Default: none.
  virtual std::optional<support::Bytes> reviewPairingNonce() { return std::nullopt; }
  // The nonce stored when the device was paired, or none. Never logged.
  // Default: none.
  virtual std::optional<support::Bytes> pairingNonce(const std::string& deviceID) {
    (void)deviceID;
    return std::nullopt;
  }
};

}  // namespace varn::connector
