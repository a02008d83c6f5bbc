/*
 * Decodes a relay offer, makes and agrees keys with libsodium, and seals and opens frames. A
 * client parses the offer, generates a key pair, derives the shared key from its own secret key
 * and the daemon's public key, and passes that key to `encryptFrame` and `decryptFrame`. The offer
 * keeps the daemon key as base64 text, so the caller must decode it to raw bytes before
 * `deriveSharedKey`. Failures are raised as PaseoRelayError, except a failed libsodium start,
 * which is a std::runtime_error.
 */
#include "bridges/paseo/wire/paseo_relay_e2ee.h"
#include "support/json_library.h"

#include <sodium.h>

#include <stdexcept>

#include "bridges/paseo/wire/paseo_text.h"
#include "bridges/paseo/wire/paseo_wire_codec.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/text.h"

namespace varn::paseo {

namespace {

void ensureSodiumReady() {
  // The static runs sodium_init once, even with concurrent first callers. A failure is remembered
  // too, so later calls throw again without a retry.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not initialise");
}

[[noreturn]] void malformedOffer() { support::raise(PaseoRelayError::invalidOffer, "malformed offer JSON"); }

}  // namespace

PaseoRelayE2EE::ConnectionOffer PaseoRelayE2EE::parseOffer(std::string_view text) {
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(text);
  const std::vector<std::string_view> pieces = splitOnceDroppingEmpty(trimmed, "#offer=");
  if (pieces.empty()) support::raise(PaseoRelayError::invalidOffer, "no #offer= fragment");
  // The payload is the last piece, whether or not text precedes the marker: "x#offer=abcd" splits
  // into "x" and "abcd". The URL-safe base64 alphabet is mapped to the standard one and the
  // dropped padding restored, so 6 characters gain two "=".
  std::string base64 = replaceAll(replaceAll(pieces.back(), "-", "+"), "_", "/");
  while (base64.size() % 4 != 0) base64.push_back('=');
  const std::optional<support::Bytes> decoded = support::base64Decode(base64);
  if (!decoded) malformedOffer();
  support::Json offer;
  try {
    offer = support::parseJson(support::toString(*decoded));
  } catch (const support::DecodeError&) {
    malformedOffer();
  }
  if (!offer.is_object()) malformedOffer();
  // The pointers returned lead into `offer`; the final return copies the strings before it goes
  // away.
  const auto stringAt = [](const support::Json& object, const char* key) -> const std::string* {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  const std::string* serverId = stringAt(offer, "serverId");
  const std::string* key = stringAt(offer, "daemonPublicKeyB64");
  const auto relay = offer.find("relay");
  if (!serverId || !key || relay == offer.end() || !relay->is_object()) malformedOffer();
  const std::string* endpoint = stringAt(*relay, "endpoint");
  if (!endpoint) malformedOffer();
  // TLS stays on unless "useTls" is a real boolean false; a missing key or the string "false"
  // leaves it on.
  bool useTLS = true;
  if (const auto tls = relay->find("useTls"); tls != relay->end() && tls->is_boolean()) useTLS = tls->get<bool>();
  return ConnectionOffer{*serverId, *key, *endpoint, useTLS};
}

PaseoRelayE2EE::KeyPair PaseoRelayE2EE::generateEphemeralKeypair() {
  ensureSodiumReady();
  KeyPair pair{support::Bytes(crypto_box_PUBLICKEYBYTES), support::Bytes(crypto_box_SECRETKEYBYTES)};
  if (crypto_box_keypair(pair.publicKey.data(), pair.secretKey.data()) != 0) {
    support::raise(PaseoRelayError::keyGenerationFailed);
  }
  return pair;
}

support::Bytes PaseoRelayE2EE::deriveSharedKey(support::ByteView ephemeralSecretKey, support::ByteView daemonPublicKey) {
  ensureSodiumReady();
  // libsodium takes bare pointers and reads fixed lengths, so a short key must be refused before
  // the call.
  if (ephemeralSecretKey.size() != kKeyBytes || daemonPublicKey.size() != kKeyBytes) {
    support::raise(PaseoRelayError::invalidKey);
  }
  support::Bytes shared(crypto_box_BEFORENMBYTES);
  // Fails for a public key that would give an all-zero shared secret, such as a low-order point.
  if (crypto_box_beforenm(shared.data(), daemonPublicKey.data(), ephemeralSecretKey.data()) != 0) {
    support::raise(PaseoRelayError::invalidKey);
  }
  return shared;
}

support::Bytes PaseoRelayE2EE::encryptFrame(support::ByteView sharedKey, support::ByteView plaintext) {
  ensureSodiumReady();
  if (sharedKey.size() != kKeyBytes) support::raise(PaseoRelayError::invalidKey);
  // The random nonce comes first and survives the resize, which adds room for authenticator and
  // ciphertext: 10 bytes of plaintext make 24 + 16 + 10 = 50. Each frame needs a fresh nonce,
  // since reusing one under the same key breaks the encryption.
  support::Bytes bundle = randomBytes(static_cast<long>(kNonceBytes));
  bundle.resize(kNonceBytes + kMacBytes + plaintext.size());
  if (crypto_box_easy_afternm(bundle.data() + kNonceBytes, plaintext.data(), plaintext.size(), bundle.data(),
                              sharedKey.data()) != 0) {
    support::raise(PaseoRelayError::encryptFailed);
  }
  return bundle;
}

support::Bytes PaseoRelayE2EE::decryptFrame(support::ByteView sharedKey, support::ByteView bundle) {
  ensureSodiumReady();
  if (sharedKey.size() != kKeyBytes) support::raise(PaseoRelayError::invalidKey);
  // Keeps the unsigned subtractions below from wrapping. A bundle of exactly 40 bytes passes and
  // opens to an empty plaintext.
  if (bundle.size() < kNonceBytes + kMacBytes) support::raise(PaseoRelayError::decryptFailed);
  const std::size_t sealedBytes = bundle.size() - kNonceBytes;
  support::Bytes plaintext(sealedBytes - kMacBytes);
  // Non-zero means the authenticator did not match, so the buffer is discarded and no bytes reach
  // the caller.
  if (crypto_box_open_easy_afternm(plaintext.data(), bundle.data() + kNonceBytes, sealedBytes, bundle.data(),
                                   sharedKey.data()) != 0) {
    support::raise(PaseoRelayError::decryptFailed);
  }
  return plaintext;
}

std::string PaseoRelayE2EE::helloMessage(std::string_view publicKeyB64) {
  // The doubled braces around "binaryCiphertext" make an object; a single pair would build a
  // two-element array.
  const support::Json hello = {{"type", "e2ee_hello"},
                               {"key", std::string(publicKeyB64)},
                               {"capabilities", {{"binaryCiphertext", true}}}};
  return PaseoWireCodec::writeText(hello);
}

support::Bytes PaseoRelayE2EE::randomBytes(long count) {
  // Tested before the cast, which would turn a negative count into a huge size.
  if (count <= 0) return {};
  ensureSodiumReady();
  support::Bytes bytes(static_cast<std::size_t>(count));
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace varn::paseo
