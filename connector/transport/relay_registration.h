#pragma once
// The connector's Ed25519 signing key and what is signed with it: the stored
// key document (a JSON Web Key of type "OKP"), the connector id derived from
// it, the signed registration strings, and the tokens that authorise WebSocket
// legs. Formats and examples in connector/transport/WIRE.md.
//
// Encodings: base64 is the standard alphabet with padding; base64url the
// URL-safe alphabet without "="; reading base64url restores the padding and
// decodes strictly. hex is lower case.
//
// Secrets: the key document holds the private seed. Nothing here logs, and no
// error text ever holds a key, a signature or a token; callers must not log
// them either. Failures are `support::Error` with a `RelayRegistrationError`
// code and a fixed detail text.
//
// Pure functions; thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/signatures.h"
#include "support/bytes.h"
#include "support/enum_names.h"

namespace varn::connector {

VARN_ENUM(RelayRegistrationError, badPrivateKeyJWK, badDeviceToken)

// A key document and the base64 (44 characters) of its public key.
struct SignKeyPair {
  support::Bytes privateKeyJWK;
  std::string publicKeyB64;
  friend bool operator==(const SignKeyPair&, const SignKeyPair&);
};

// What a device-leg token names.
struct DeviceTokenPayload {
  std::string connectorID;
  std::string deviceID;
  std::int64_t exp = 0;  // whole seconds since 1970 (the verifier's reading)
  friend bool operator==(const DeviceTokenPayload&, const DeviceTokenPayload&);
};

namespace RelayRegistration {

// A new key from the system's random source.
SignKeyPair generateSignKeyPair();

// The key pair of a document: "kty" "OKP", "crv" "Ed25519" and a "d" of 32
// bytes are required; "x" is not read.
crypto::Ed25519KeyPair signingKey(support::ByteView jwk);
// The document unchanged with the base64 of its "x". Besides what
// `signingKey` checks, "x" must be 32 bytes and be the public key of "d": a
// document whose "x" names another key would publish a public key the
// connector cannot sign for.
SignKeyPair signKeyPair(support::ByteView privateKeyJWK);
// {"crv":"Ed25519","d":<base64url seed>,"kty":"OKP","x":<base64url pub>}
support::Bytes jwkJSON(support::ByteView seed, support::ByteView pub);
// "cdc-" and the first 16 hex digits of SHA-256 of "x" (only "x" is read).
std::string connectorID(support::ByteView privateKeyJWK);
// The 64-byte signature of the message's bytes.
support::Bytes sign(support::ByteView privateKeyJWK, std::string_view message);

// base64 signatures of the registration messages (label, then the fields
// joined by ":"; note the message order differs from the argument order).
std::string signRegistration(std::string_view connectorID, std::string_view deviceName, std::string_view publicKeyB64,
                             std::string_view nonce, support::ByteView privateKeyJWK);
std::string signRegistrationV2(std::string_view connectorID, std::string_view deviceName,
                               std::string_view publicKeyB64, std::string_view machineID, std::string_view nonce,
                               support::ByteView privateKeyJWK);
std::string signRecovery(std::string_view connectorID, std::string_view publicKeyB64, std::string_view nonce,
                         support::ByteView privateKeyJWK);
std::string signDeregister(std::string_view connectorID, std::string_view publicKeyB64, std::string_view machineID,
                           std::string_view nonce, support::ByteView privateKeyJWK);

// connectorID ":" exp ":" 128 hex digits of the signature.
std::string signConnectorToken(std::string_view connectorID, support::ByteView privateKeyJWK, std::int64_t exp);
// P "." S: P the base64url of the payload JSON, S of the signature over the
// device-leg label followed by P.
std::string signDeviceToken(std::string_view connectorID, std::string_view deviceID, support::ByteView privateKeyJWK,
                            std::int64_t exp);
// {"v":1,"connectorID":"…","deviceID":"…","exp":…}, written by hand in that order.
std::string deviceTokenPayloadJSON(std::string_view connectorID, std::string_view deviceID, std::int64_t exp);
// Reads the payload piece of a device-leg token (the signature is not checked
// here); throws `badDeviceToken`.
DeviceTokenPayload deviceTokenPayload(std::string_view token);
// The text escaped for use inside a JSON string literal: \b \t \n \f \r \" \\,
// other controls below U+0020 as \u00xx; everything else unchanged ("/" too;
// invalid UTF-8 becomes U+FFFD).
std::string jsonEscape(std::string_view text);

}  // namespace RelayRegistration

}  // namespace varn::connector
