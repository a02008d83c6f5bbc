/*
 * Builds a paired device's record, hashing the key into its id.
 */
#include "connector/model/device_record.h"

#include <utility>

#include "crypto/fingerprint.h"

namespace varn::connector {

// Members initialise in declaration order, `deviceID_` first, so the key is hashed before it is
// moved away; `publicKey_` must stay declared after it.
DeviceRecord::DeviceRecord(support::Bytes publicKey, std::optional<std::string> deviceName, support::Date pairedAt)
    : deviceID_(fingerprint(publicKey)),
      publicKey_(std::move(publicKey)),
      deviceName_(std::move(deviceName)),
      pairedAt_(pairedAt) {}

std::string DeviceRecord::fingerprint(support::ByteView publicKey) { return crypto::sha256Fingerprint(publicKey); }

bool operator==(const DeviceRecord& a, const DeviceRecord& b) = default;

}  // namespace varn::connector
