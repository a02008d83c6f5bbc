#pragma once
// What every push event the connector posts carries besides its fields: an
// Ed25519 signature made with this Mac's push host key over the signature
// message, and the identifier of that key. The push worker verifies the same
// bytes with the same label.
//
// The signature message is the label followed by eight fields joined by ":":
//
//   <label><event id>:<occurred at, decimal>:<host id>:<thread id>:<kind>:<title>:<body>:<app state>
//
// an absent title or body written as the empty text. No escaping: a ":"
// within a field goes in raw, so events that differ only in where a ":"
// sits produce the same signed bytes.
// The push worker verifies exactly these bytes, so the form stays as it is.
//
// The key id is the first 16 lower-case hex digits of SHA-256 of the public
// key's bytes. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/enum_names.h"

namespace varn::connector {

// `badPublicKeyB64`: the public key text is not strict base64.
VARN_ENUM(PushHostSigningError, badPublicKeyB64)

namespace PushHostSigning {

// 30 ASCII characters ending in ":".
inline constexpr std::string_view signatureLabel = "varn-tolm push event sign v01:";
static_assert(signatureLabel.size() == 30);

std::string signatureMessage(std::string_view eventID, std::int64_t occurredAtUnix, std::string_view hostID,
                             std::string_view threadID, std::string_view kind, const std::optional<std::string>& title,
                             const std::optional<std::string>& body, std::string_view appState);
// The signature in standard base64 (88 characters); throws
// `RelayRegistrationError::badPrivateKeyJWK` for a document that is no usable
// Ed25519 key.
std::string sign(std::string_view message, support::ByteView privateKeyJWK);
// Throws `PushHostSigningError::badPublicKeyB64`.
std::string keyID(std::string_view publicKeyB64);

}  // namespace PushHostSigning

}  // namespace varn::connector
