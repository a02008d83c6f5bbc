#include "connector/transport/device_token_verifier.h"

#include "connector/transport/relay_registration.h"
#include "connector/transport/relay_signing_labels.h"
#include "crypto/signatures.h"
#include "support/base64.h"
#include "support/error.h"

namespace varn::connector {

DeviceTokenVerdict DeviceTokenVerifier::verify(std::string_view token, support::Date now) const {
  const auto dot = token.find('.');
  if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos) {
    return DeviceTokenMalformed{};
  }
  const std::string_view payloadPiece = token.substr(0, dot);
  // The signature piece as standard base64: "-" and "_" mapped, padded to a
  // multiple of four, then read strictly (a piece already padded, or written
  // with "+" and "/", reads the same).
  std::string standard(token.substr(dot + 1));
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  const auto signature = support::base64Decode(standard);
  if (!signature) return DeviceTokenMalformed{};
  DeviceTokenPayload payload;
  try {
    payload = RelayRegistration::deviceTokenPayload(token);
  } catch (const support::Error&) {
    return DeviceTokenMalformed{};
  }
  if (static_cast<double>(payload.exp) <= now.unixSeconds()) return DeviceTokenExpired{};
  std::string message(RelaySigningLabels::deviceLegToken);
  message.append(payloadPiece);
  if (!crypto::detachedVerify(*signature, support::asBytes(message), connectorPublicKey)) {
    return DeviceTokenBadSignature{};
  }
  return DeviceTokenValid{std::move(payload.deviceID), std::move(payload.connectorID)};
}

}  // namespace varn::connector
