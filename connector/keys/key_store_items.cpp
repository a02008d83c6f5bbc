/*
 * Turns stored items into bytes and back for the key stores, and checks ids and keys. The decoders
 * answer none for input they cannot use, in two stages for devices and signing pairs: first the
 * JSON shape, then the base64 and what it holds. The system log writer, which the file store takes
 * by default, is made here too.
 */
#include "connector/keys/key_store_items.h"
#include "support/json_library.h"

#include <syslog.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "connector/keys/device_key_storing.h"
#include "connector/keys/system_log.h"
#include "crypto/key_agreement.h"
#include "crypto/random_bytes.h"
#include "crypto/signatures.h"
#include "support/base64.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::connector {

// Characters are tested by range, without locale functions, so upper case, slashes and dots fail:
// `0123456789ABCDEF` has the right length and is still refused.
bool isDeviceID(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void requireDeviceID(std::string_view text) {
  if (!isDeviceID(text)) support::raise(DeviceKeyStoreError::invalidDeviceID, "a device id is 16 lower-case hex digits");
}

KeyStoreSystemLog systemLog() {
  return [](observability::LogLevel level, std::string_view category, std::string_view message) {
    // One flag serves every logger this function returns, so this `openlog` call runs once in the
    // process. `openlog` may keep the pointer to its name, which suits a string literal because it
    // lives as long as the program.
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("com.brindlewax.varntolm", LOG_PID, LOG_USER); });
    const int priority = level == observability::LogLevel::fault ? LOG_CRIT : LOG_ERR;
    // The views need not end in a zero byte, which `%s` relies on, so the line is built as a
    // string. Passed as an argument, percent signs in a message are not read as formats.
    const std::string line = std::string(category) + ": " + std::string(message);
    ::syslog(priority, "%s", line.c_str());
  };
}

}  // namespace varn::connector

namespace varn::connector::keys_detail {

namespace {

using Json = nlohmann::json;

std::optional<Json> parseObject(support::ByteView bytes) {
  // With the last argument false, a syntax error gives a discarded value instead of an exception.
  // Valid JSON that is not an object, such as `[]` or `3`, is refused as well.
  Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string encodeStoredDevice(const StoredDevice& device) {
  Json out = Json::object();
  out["publicKey"] = device.publicKey;
  // Absent optionals are left out rather than written as null; the decoder accepts both.
  if (device.deviceName) out["deviceName"] = *device.deviceName;
  out["pairedAt"] = device.pairedAt;
  if (device.pairingNonce) out["pairingNonce"] = *device.pairingNonce;
  return out.dump();
}

std::optional<StoredDevice> decodeStoredDevice(support::ByteView bytes) {
  const std::optional<Json> object = parseObject(bytes);
  if (!object) return std::nullopt;
  StoredDevice device;
  const std::optional<std::string> publicKey = stringMember(*object, "publicKey");
  auto pairedAt = object->find("pairedAt");
  if (!publicKey || pairedAt == object->end() || !pairedAt->is_number()) return std::nullopt;
  device.publicKey = *publicKey;
  device.pairedAt = pairedAt->get<double>();
  if (object->contains("deviceName")) {
    device.deviceName = stringMember(*object, "deviceName");
    // `stringMember` answers none for null and for a wrong type alike, so this line separates
    // them: null counts as no name, while a number such as 5 refuses the whole device.
    if (!device.deviceName && !(*object)["deviceName"].is_null()) return std::nullopt;
  }
  if (object->contains("pairingNonce")) {
    device.pairingNonce = stringMember(*object, "pairingNonce");
    if (!device.pairingNonce && !(*object)["pairingNonce"].is_null()) return std::nullopt;
  }
  return device;
}

StoredDevice storedDevice(const DeviceRecord& record, const std::optional<support::Bytes>& nonce) {
  StoredDevice device;
  device.publicKey = support::base64Encode(record.publicKey());
  device.deviceName = record.deviceName();
  device.pairedAt = record.pairedAt().unixSeconds();
  if (nonce) device.pairingNonce = support::base64Encode(*nonce);
  return device;
}

std::optional<DeviceRecord> deviceRecordOf(const StoredDevice& device) {
  std::optional<support::Bytes> key = support::base64Decode(device.publicKey);
  if (!key) return std::nullopt;
  return DeviceRecord(std::move(*key), device.deviceName, support::Date::fromUnixSeconds(device.pairedAt));
}

std::string encodeStoredSignKeyPair(const SignKeyPair& pair) {
  Json out = Json::object();
  out["privateKeyJWK"] = support::base64Encode(pair.privateKeyJWK);
  out["publicKeyB64"] = pair.publicKeyB64;
  return out.dump();
}

std::optional<StoredSignKeyPair> decodeStoredSignKeyPair(support::ByteView bytes) {
  const std::optional<Json> object = parseObject(bytes);
  if (!object) return std::nullopt;
  std::optional<std::string> jwk = stringMember(*object, "privateKeyJWK");
  std::optional<std::string> publicKey = stringMember(*object, "publicKeyB64");
  if (!jwk || !publicKey) return std::nullopt;
  return StoredSignKeyPair{std::move(*jwk), std::move(*publicKey)};
}

std::optional<SignKeyPair> validatedSignKeyPair(const StoredSignKeyPair& stored) {
  std::optional<support::Bytes> document = support::base64Decode(stored.privateKeyJWK);
  std::optional<support::Bytes> publicKey = support::base64Decode(stored.publicKeyB64);
  if (!document || !publicKey || publicKey->size() != 32) return std::nullopt;
  try {
    // Checks the document's type, curve and seed, and that its "x" is the
    // public key of its seed.
    const SignKeyPair fromDocument = RelayRegistration::signKeyPair(*document);
    // Compares decoded bytes, not texts. `publicKey` holds a value by now, so a failed decode on
    // the left is unequal and refuses the pair.
    if (support::base64Decode(fromDocument.publicKeyB64) != publicKey) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return SignKeyPair{std::move(*document), stored.publicKeyB64};
}

std::string deadlineText(support::Date deadline) {
  const double seconds = std::trunc(deadline.unixSeconds());
  // Truncation goes toward zero, so 1700000000.9 becomes `1700000000`. The bound lies below the
  // largest `long long`, about 9.22e18, past which the cast would be undefined; NaN, infinities
  // and values beyond the bound give `0`.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9e18) return "0";
  return std::to_string(static_cast<long long>(seconds));
}

std::optional<support::Date> parseDeadline(support::ByteView bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!support::isValidUtf8(raw)) return std::nullopt;
  const std::string text(support::trimWhitespaceAndNewlines(raw));
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // `strtod` stops at the first character it cannot use, so its end must match the end of the
  // text: `12abc` and a text with a zero byte inside are refused, while `1e3` reads as 1000.
  if (end != text.c_str() + text.size() || !std::isfinite(seconds)) return std::nullopt;
  return support::Date::fromUnixSeconds(seconds);
}

std::vector<support::Bytes> parseRejectedNonces(support::ByteView bytes) {
  std::vector<support::Bytes> nonces;
  // Each line stands alone: a damaged line (one that is not UTF-8 included)
  // is skipped, not the whole list, which the next rejection writes back.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::string_view line : support::splitOn(text, '\n')) {
    if (line.empty()) continue;
    if (std::optional<support::Bytes> nonce = support::base64Decode(line)) nonces.push_back(std::move(*nonce));
  }
  return nonces;
}

std::string rejectedNoncesText(std::vector<support::Bytes> rejected, support::Bytes nonce) {
  rejected.push_back(std::move(nonce));
  const std::size_t cap = DeviceKeyStoring::maximumRejectedReviewNonces;
  // Keeps the newest `cap` entries: with exactly `cap` already stored, the size is `cap` + 1,
  // `first` is 1 and the oldest is left out.
  const std::size_t first = rejected.size() > cap ? rejected.size() - cap : 0;
  std::string text;
  for (std::size_t i = first; i < rejected.size(); ++i) {
    if (i > first) text += '\n';
    text += support::base64Encode(rejected[i]);
  }
  return text;
}

support::Bytes newAgreementKey() { return crypto::x25519GenerateKeyPair().privateKey; }

bool isAgreementKey(support::ByteView key) {
  // The right length is not enough: deriving the public key has to succeed too. An exception there
  // counts as no key, so `FileDeviceKeyStore::connectorPrivateKey` treats such an item as missing.
  if (key.size() != 32) return false;
  try {
    (void)crypto::x25519PublicKey(key);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

SignKeyPair newSigningKeyPair() { return RelayRegistration::generateSignKeyPair(); }

}  // namespace varn::connector::keys_detail
