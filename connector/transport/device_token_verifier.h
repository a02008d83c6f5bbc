#pragma once
// Checks a device-leg token (connector/transport/relay_registration.h)
// against the connector's Ed25519 signing public key: the LAN relay admits a
// device's socket only with a valid one.
//
// Steps of `verify`: exactly two "."-separated pieces, else `malformed`; the
// second piece must read as base64url, else `malformed`; the first must read
// as a token payload, else `malformed`; `expired` when exp (Unix seconds,
// whole) <= `now`; then the signature over the device-leg
// label followed by the first piece, else `badSignature`; otherwise `valid`
// with the token's device and connector ids.
//
// A value; `verify` has no side effects, never throws and never logs (the
// token is a credential).

#include <string>
#include <string_view>
#include <variant>

#include "support/bytes.h"
#include "support/date.h"

namespace varn::connector {

struct DeviceTokenValid {
  std::string deviceID;
  std::string connectorID;
  friend bool operator==(const DeviceTokenValid&, const DeviceTokenValid&) = default;
};
struct DeviceTokenMalformed {
  friend bool operator==(const DeviceTokenMalformed&, const DeviceTokenMalformed&) = default;
};
struct DeviceTokenExpired {
  friend bool operator==(const DeviceTokenExpired&, const DeviceTokenExpired&) = default;
};
struct DeviceTokenBadSignature {
  friend bool operator==(const DeviceTokenBadSignature&, const DeviceTokenBadSignature&) = default;
};
using DeviceTokenVerdict =
    std::variant<DeviceTokenValid, DeviceTokenMalformed, DeviceTokenExpired, DeviceTokenBadSignature>;

struct DeviceTokenVerifier {
  support::Bytes connectorPublicKey;  // 32 bytes

  DeviceTokenVerdict verify(std::string_view token, support::Date now) const;
};

}  // namespace varn::connector
