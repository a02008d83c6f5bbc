/*
 * Creates and reads Ed25519 key documents and builds the signed strings that depend on them.
 * Signing calls all pass through sign(), which parses the document again and derives the key pair
 * from its seed, so no key is cached and a bad document fails at each use. Registration messages
 * are a label plus colon-joined fields, and tokens carry their claim in clear beside the
 * signature. Reading a device token goes the other way, from base64url to JSON to checked members,
 * and stops at the first failure with an exception.
 */
#include "connector/transport/relay_registration.h"
#include "support/json_library.h"

#include <cmath>
#include <limits>

#include "connector/transport/relay_signing_labels.h"
#include "crypto/key_agreement.h"
#include "crypto/random_bytes.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_fwd.h"

namespace varn::connector {

// The document is compared byte for byte, so the same key written with other spacing or member
// order is unequal.
bool operator==(const SignKeyPair& a, const SignKeyPair& b) {
  return a.privateKeyJWK == b.privateKeyJWK && a.publicKeyB64 == b.publicKeyB64;
}

bool operator==(const DeviceTokenPayload& a, const DeviceTokenPayload& b) {
  return a.connectorID == b.connectorID && a.deviceID == b.deviceID && a.exp == b.exp;
}

namespace RelayRegistration {

namespace {

using support::Json;

// An Ed25519 seed and an Ed25519 public key both have this length, so one constant serves "d" and
// "x".
constexpr std::size_t kKeyBytes = 32;

// Because these two helpers never return, the code after a failed check may use the optional or
// iterator without testing it again.
[[noreturn]] void badKey(const char* what) { support::raise(RelayRegistrationError::badPrivateKeyJWK, what); }
[[noreturn]] void badToken(const char* what) { support::raise(RelayRegistrationError::badDeviceToken, what); }

// Strict base64url: the URL-safe alphabet, padding restored, no white space.
std::optional<support::Bytes> readBase64Url(std::string_view text) {
  // The decoder wants the standard alphabet in groups of four, so a 43-character text, which is 32
  // bytes without padding, gets one "=" and becomes 44 characters long.
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  return support::base64Decode(standard);
}

Json parseKeyDocument(support::ByteView jwk) {
  std::optional<Json> json = support::tryDecode([&] { return support::parseJson(support::toString(jwk)); });
  if (!json) badKey("key document is not JSON");
  if (!json->is_object()) badKey("key document is not an object");
  return std::move(*json);
}

// Missing, not a string, undecodable and wrong length all end in badPrivateKeyJWK; only the detail
// text tells the first two from the last two.
support::Bytes keyMember(const Json& document, std::string_view name) {
  const auto it = document.find(name);
  if (it == document.end() || !it->is_string()) badKey("key member missing");
  auto bytes = readBase64Url(it->get_ref<const std::string&>());
  if (!bytes || bytes->size() != kKeyBytes) badKey("key member is not 32 bytes");
  return std::move(*bytes);
}

// No separator is added after the label because the labels already end in a colon. The 64-byte
// signature becomes 88 base64 characters.
std::string signedBase64(std::string_view label, std::string_view message, support::ByteView privateKeyJWK) {
  std::string whole(label);
  whole.append(message);
  return support::base64Encode(sign(privateKeyJWK, whole));
}

// An empty part keeps its separator, so "a", "", "c" gives "a::c" and the later fields stay in
// their positions.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (const auto part : parts) {
    if (!first) out.push_back(':');
    first = false;
    out.append(part);
  }
  return out;
}

// An integer token, or a floating-point one with an integral value.
std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer()) {
    // The unsigned value is compared before the conversion, since 9223372036854775808 would not
    // fit the signed result.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return it->get<std::int64_t>();
  }
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // 1.0 gives 1, while 1.5 fails the trunc test. NaN fails it too, and infinity fails the bound.
    // The bound lies just below 2^63, about 9.223e18, so the cast cannot overflow.
    if (std::trunc(value) == value && std::fabs(value) < 9.2e18) return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

}  // namespace

SignKeyPair generateSignKeyPair() {
  const support::Bytes seed = crypto::randomBytes(kKeyBytes);
  const crypto::Ed25519KeyPair pair = crypto::ed25519KeypairFromSeed(seed);
  // The document stores the seed and not the expanded secret key; signingKey() derives the pair
  // from it again.
  return SignKeyPair{jwkJSON(seed, pair.publicKey), support::base64Encode(pair.publicKey)};
}

crypto::Ed25519KeyPair signingKey(support::ByteView jwk) {
  const Json document = parseKeyDocument(jwk);
  const auto kty = document.find("kty");
  const auto crv = document.find("crv");
  if (kty == document.end() || !kty->is_string() || kty->get_ref<const std::string&>() != "OKP") {
    badKey("key type is not OKP");
  }
  if (crv == document.end() || !crv->is_string() || crv->get_ref<const std::string&>() != "Ed25519") {
    badKey("curve is not Ed25519");
  }
  return crypto::ed25519KeypairFromSeed(keyMember(document, "d"));
}

SignKeyPair signKeyPair(support::ByteView privateKeyJWK) {
  // Running signingKey() first means that a wrong type, curve or "d" is reported before any
  // problem with "x".
  const crypto::Ed25519KeyPair pair = signingKey(privateKeyJWK);
  const support::Bytes x = keyMember(parseKeyDocument(privateKeyJWK), "x");
  if (x != pair.publicKey) badKey("public key does not belong to the private key");
  return SignKeyPair{support::Bytes(privateKeyJWK.begin(), privateKeyJWK.end()), support::base64Encode(x)};
}

// The caller must pass a seed and the public key that belongs to it. Nothing here compares them,
// and signKeyPair() would refuse a mismatched document later.
support::Bytes jwkJSON(support::ByteView seed, support::ByteView pub) {
  Json document = Json::object();
  document["crv"] = "Ed25519";
  document["d"] = support::base64UrlEncode(seed);
  document["kty"] = "OKP";
  document["x"] = support::base64UrlEncode(pub);
  return support::toBytes(support::writeJson(document));
}

std::string connectorID(support::ByteView privateKeyJWK) {
  const support::Bytes x = keyMember(parseKeyDocument(privateKeyJWK), "x");
  // Sixteen hex digits are the first 8 bytes of the hash, so an id is 20 characters long. It
  // depends on the public key alone and survives a rewrite of the document's other members.
  return "cdc-" + support::hexEncode(crypto::sha256(x)).substr(0, 16);
}

support::Bytes sign(support::ByteView privateKeyJWK, std::string_view message) {
  const crypto::Ed25519KeyPair pair = signingKey(privateKeyJWK);
  return crypto::detachedSign(support::asBytes(message), pair.secretKey);
}

std::string signRegistration(std::string_view connectorID, std::string_view deviceName, std::string_view publicKeyB64,
                             std::string_view nonce, support::ByteView privateKeyJWK) {
  // For connector "c", name "n", key "k" and nonce "x" the signed text is the label followed by
  // "c:k:n:x".
  return signedBase64(RelaySigningLabels::registration, joined({connectorID, publicKeyB64, deviceName, nonce}),
                      privateKeyJWK);
}

std::string signRegistrationV2(std::string_view connectorID, std::string_view deviceName,
                               std::string_view publicKeyB64, std::string_view machineID, std::string_view nonce,
                               support::ByteView privateKeyJWK) {
  return signedBase64(RelaySigningLabels::registrationV2,
                      joined({connectorID, publicKeyB64, machineID, deviceName, nonce}), privateKeyJWK);
}

std::string signRecovery(std::string_view connectorID, std::string_view publicKeyB64, std::string_view nonce,
                         support::ByteView privateKeyJWK) {
  return signedBase64(RelaySigningLabels::recovery, joined({connectorID, publicKeyB64, nonce}), privateKeyJWK);
}

std::string signDeregister(std::string_view connectorID, std::string_view publicKeyB64, std::string_view machineID,
                           std::string_view nonce, support::ByteView privateKeyJWK) {
  return signedBase64(RelaySigningLabels::deregistration, joined({connectorID, publicKeyB64, machineID, nonce}),
                      privateKeyJWK);
}

std::string signConnectorToken(std::string_view connectorID, support::ByteView privateKeyJWK, std::int64_t exp) {
  // The same claim text is signed and sent, so a verifier can put the label before the received
  // text without formatting the number again.
  const std::string claim = joined({connectorID, std::to_string(exp)});
  std::string message(RelaySigningLabels::connectorLegToken);
  message.append(claim);
  return claim + ":" + support::hexEncode(sign(privateKeyJWK, message));
}

std::string signDeviceToken(std::string_view connectorID, std::string_view deviceID, support::ByteView privateKeyJWK,
                            std::int64_t exp) {
  // The signature covers the encoded text and not the JSON, so a verifier works on the received
  // characters and need not reproduce the JSON byte for byte.
  const std::string payload = support::base64UrlEncode(support::asBytes(deviceTokenPayloadJSON(connectorID, deviceID, exp)));
  std::string message(RelaySigningLabels::deviceLegToken);
  message.append(payload);
  return payload + "." + support::base64UrlEncode(sign(privateKeyJWK, message));
}

std::string deviceTokenPayloadJSON(std::string_view connectorID, std::string_view deviceID, std::int64_t exp) {
  // Both ids are escaped, so a quotation mark in a device id cannot end its string early and
  // change the members that follow.
  return "{\"v\":1,\"connectorID\":\"" + jsonEscape(connectorID) + "\",\"deviceID\":\"" + jsonEscape(deviceID) +
         "\",\"exp\":" + std::to_string(exp) + "}";
}

DeviceTokenPayload deviceTokenPayload(std::string_view token) {
  const auto dot = token.find('.');
  // Exactly one dot is accepted: "a" and "a.b.c" are both refused. What follows the dot is not
  // looked at here.
  if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos) {
    badToken("a device token has two parts");
  }
  const auto bytes = readBase64Url(token.substr(0, dot));
  if (!bytes || bytes->empty()) badToken("payload is not base64url");
  const std::optional<Json> parsed =
      support::tryDecode([&] { return support::parseJson(support::toString(*bytes)); });
  if (!parsed) badToken("payload is not JSON");
  const Json& json = *parsed;
  if (!json.is_object()) badToken("payload is not an object");
  // A missing or non-integral "v" gives an empty optional, which is unequal to 1, so it is refused
  // like a wrong version. The number 1.0 passes; the string "1" does not.
  if (integerMember(json, "v") != 1) badToken("payload version is not 1");
  const auto connector = json.find("connectorID");
  if (connector == json.end() || !connector->is_string()) badToken("connectorID missing");
  const auto device = json.find("deviceID");
  if (device == json.end() || !device->is_string()) badToken("deviceID missing");
  const auto exp = integerMember(json, "exp");
  if (!exp) badToken("exp missing");
  // The expiry is returned as read, even when it is past or negative; comparing it with the clock
  // is left to the caller.
  return DeviceTokenPayload{connector->get<std::string>(), device->get<std::string>(), *exp};
}

std::string jsonEscape(std::string_view text) {
  // The JSON writer escapes exactly this set when it leaves "/" alone; its
  // quotation marks are cut off. (Invalid UTF-8 becomes U+FFFD there, as in
  // any text the platform holds.)
  const std::string quoted = support::writeJson(support::Json(std::string(text)));
  // For a"b the writer gives six characters, "a\"b", and the middle four, a\"b, remain. Empty text
  // is written as two quotation marks and leaves an empty result.
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace RelayRegistration

}  // namespace varn::connector
