// The client's content cryptography: the content key pair, the unwrapping of
// session and machine data keys, blob keys and sealed JSON.
#include "bridges/happy/client/happy_client.h"
#include "crypto/key_tree.h"
#include "support/base64.h"
#include "support/json_fwd.h"
#include "support/json_library.h"

namespace varn::happy {

using support::Bytes;

namespace {

// The path has one element, so a key depends on the seed, the usage text and that element.
// Changing any of the three strings in use gives other keys, and data sealed under the old ones no
// longer opens.
Bytes derive(support::ByteView seed, std::string_view usage, std::string element) {
  const std::string path[] = {std::move(element)};
  return crypto::deriveHappyTree(seed, usage, path);
}

enum class Unwrap { legacy, unwrapped, badVersion, failed };

struct Unwrapped {
  Unwrap outcome;
  Bytes key;
};

// Sorts a wrapped key into four outcomes instead of throwing, because sessions and machines react
// differently to the same failure. An absent key and text that is not base64 both count as legacy.
Unwrapped unwrapDataKey(const std::optional<std::string>& wrapped, const HappyClient& client) {
  if (!wrapped) return {Unwrap::legacy, {}};
  const std::optional<Bytes> bytes = support::base64Decode(*wrapped);
  if (!bytes) return {Unwrap::legacy, {}};
  // The layout is a 00 version byte followed by the sealed box. A lone 00 is refused because no
  // box follows it, and testing the size first keeps front() off an empty buffer.
  if (bytes->size() < 2 || bytes->front() != 0x00) return {Unwrap::badVersion, {}};
  try {
    const crypto::BoxKeyPair content = client.contentKeypair();
    return {Unwrap::unwrapped, crypto::boxSealOpen(support::ByteView(*bytes).subspan(1), content.secretKey)};
  } catch (const std::exception&) {
    return {Unwrap::failed, {}};
  }
}

}  // namespace

crypto::BoxKeyPair HappyClient::contentKeypair() const {
  return crypto::x25519KeypairFromSeed(derive(secret_, "Happy EnCoder", "content"));
}

// A session whose key is present but unusable throws here, and only the legacy outcome falls back
// to the account secret.
SessionEncryption HappyClient::encryption(const HappySession& session) const {
  Unwrapped unwrapped = unwrapDataKey(session.dataEncryptionKey, *this);
  switch (unwrapped.outcome) {
    case Unwrap::legacy: return SessionEncryption::legacy(secret_);
    case Unwrap::badVersion: throw HappyError::malformed("dataEncryptionKey version byte");
    case Unwrap::failed: throw HappyError::cryptoFailed(std::string(kUnwrapFailure));
    case Unwrap::unwrapped: break;
  }
  return SessionEncryption::dataKey(std::move(unwrapped.key));
}

// Unlike a session, a machine falls back to the legacy secret on every outcome but a successful
// unwrap, so a bad version byte raises no error here.
SessionEncryption HappyClient::machineEncryption(const HappyMachine& machine) const {
  Unwrapped unwrapped = unwrapDataKey(machine.dataEncryptionKey, *this);
  if (unwrapped.outcome != Unwrap::unwrapped) return SessionEncryption::legacy(secret_);
  return SessionEncryption::dataKey(std::move(unwrapped.key));
}

Bytes HappyClient::blobKey(const SessionEncryption& encryption) const {
  if (encryption.isLegacy()) return derive(secret_, "Happy Blobs", "master");
  return derive(encryption.key(), "Happy Blobs", "session");
}

support::Json HappyClient::decryptJSON(std::string_view base64, const SessionEncryption& encryption) const {
  const std::optional<Bytes> sealed = support::base64Decode(base64);
  if (!sealed) throw HappyError::malformed("base64");
  const Bytes plaintext = encryption.open(*sealed);
  return openedObject(support::toString(plaintext));
}

// Valid JSON that is not an object, such as [1], fails with the same error as text that does not
// parse.
support::Json HappyClient::openedObject(std::string_view plaintext) {
  support::Json json;
  try {
    json = support::parseJson(plaintext);
  } catch (const support::Error&) {
    throw HappyError::malformed("JSON after decrypt");
  }
  if (!json.is_object()) throw HappyError::malformed("JSON after decrypt");
  return json;
}

}  // namespace varn::happy
