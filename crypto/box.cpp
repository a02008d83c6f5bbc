/*
 * Seals and opens X25519 boxes through libsodium, and packs them into bundles that carry their own
 * sender key and nonce. boxSeal makes a throwaway key pair and a nonce, calls boxSealRaw and joins
 * the parts; boxSealOpen slices a bundle at the same offsets and hands the views to boxOpenRaw.
 * The raw functions check sizes and pointers before libsodium sees them.
 */
#include "crypto/box.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "crypto/crypto_error.h"
#include "crypto/openssl_calls.h"
#include "crypto/random_bytes.h"
#include "crypto/sodium_init.h"

namespace varn::crypto {

static_assert(kBoxPublicKeyBytes == crypto_box_PUBLICKEYBYTES);
static_assert(kBoxSecretKeyBytes == crypto_box_SECRETKEYBYTES);
static_assert(kBoxNonceBytes == crypto_box_NONCEBYTES);
static_assert(kBoxTagBytes == crypto_box_MACBYTES);
// x25519KeypairFromSeed passes a box secret key to crypto_scalarmult_base as the scalar, so the
// two sizes must agree.
static_assert(kBoxSecretKeyBytes == crypto_scalarmult_SCALARBYTES);

BoxKeyPair boxGenerateKeypair() {
  detail::ensureSodium();
  BoxKeyPair pair{Bytes(kBoxPublicKeyBytes), Bytes(kBoxSecretKeyBytes)};
  crypto_box_keypair(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

// Keeps digest bytes 0 to 31 as the secret key and drops bytes 32 to 63. libsodium clamps its own
// copy of the scalar while multiplying, so the stored key can stay unclamped and still match the
// public key.
BoxKeyPair x25519KeypairFromSeed(ByteView seed) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestBytes = 0;
  if (EVP_Digest(detail::readablePointer(seed), seed.size(), digest, &digestBytes, EVP_sha512(), nullptr) != 1 ||
      digestBytes != 64) {
    support::raise(PlatformCryptoError::underlyingFailure, "EVP_Digest");
  }
  detail::ensureSodium();
  BoxKeyPair pair{Bytes(kBoxPublicKeyBytes), Bytes(digest, digest + kBoxSecretKeyBytes)};
  // Half of this buffer is the secret key; a plain memset just before it goes out of scope could
  // be optimised away.
  OPENSSL_cleanse(digest, sizeof digest);
  // The status only reports an all-zero result, which no scalar of this kind gives.
  crypto_scalarmult_base(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

Bytes boxSealRaw(ByteView message, ByteView nonce, ByteView recipientPublicKey, ByteView senderSecretKey) {
  if (nonce.size() != kBoxNonceBytes || recipientPublicKey.size() != kBoxPublicKeyBytes ||
      senderSecretKey.size() != kBoxSecretKeyBytes) {
    support::raise(CryptoError::malformedBundle, "invalid box dimensions");
  }
  if (nonce.data() == nullptr || recipientPublicKey.data() == nullptr || senderSecretKey.data() == nullptr) {
    support::raise(CryptoError::malformedBundle, "missing cryptographic buffer");
  }
  detail::ensureSodium();
  Bytes out(message.size() + kBoxTagBytes);
  // libsodium refuses when the key agreement gives an all-zero secret, as a low-order recipient
  // key does.
  if (crypto_box_easy(out.data(), message.data(), message.size(), nonce.data(), recipientPublicKey.data(),
                      senderSecretKey.data()) != 0) {
    support::raise(CryptoError::malformedBundle, "crypto_box_easy failed");
  }
  return out;
}

Bytes boxOpenRaw(ByteView box, ByteView nonce, ByteView senderPublicKey, ByteView recipientSecretKey) {
  if (box.size() < kBoxTagBytes || nonce.size() != kBoxNonceBytes || senderPublicKey.size() != kBoxPublicKeyBytes ||
      recipientSecretKey.size() != kBoxSecretKeyBytes) {
    support::raise(CryptoError::malformedBundle, "invalid box dimensions");
  }
  if (box.data() == nullptr || nonce.data() == nullptr || senderPublicKey.data() == nullptr ||
      recipientSecretKey.data() == nullptr) {
    support::raise(CryptoError::malformedBundle, "missing cryptographic buffer");
  }
  detail::ensureSodium();
  // Cannot wrap below zero, since the size check above demands the 16 tag bytes; a box of exactly
  // 16 gives an empty message.
  Bytes out(box.size() - kBoxTagBytes);
  if (crypto_box_open_easy(out.data(), box.data(), box.size(), nonce.data(), senderPublicKey.data(),
                           recipientSecretKey.data()) != 0) {
    support::raise(CryptoError::openFailed);
  }
  return out;
}

Bytes boxSeal(ByteView message, ByteView recipientPublicKey) {
  // The open refuses the 72-byte bundle of an empty message, and so do the
  // service's other clients; refuse to make one.
  if (message.empty()) support::raise(CryptoError::malformedBundle, "empty message");
  const Bytes nonce = randomBytes(kBoxNonceBytes);
  BoxKeyPair ephemeral = boxGenerateKeypair();
  const Bytes box = boxSealRaw(message, nonce, recipientPublicKey, ephemeral.secretKey);
  sodium_memzero(ephemeral.secretKey.data(), ephemeral.secretKey.size());

  // boxSealOpen slices by position, so this order is the format. A 1-byte message gives 32 + 24 +
  // 17 = 73 bytes, the shortest bundle it accepts.
  Bytes bundle;
  bundle.reserve(kBoxPublicKeyBytes + kBoxNonceBytes + box.size());
  bundle.insert(bundle.end(), ephemeral.publicKey.begin(), ephemeral.publicKey.end());
  bundle.insert(bundle.end(), nonce.begin(), nonce.end());
  bundle.insert(bundle.end(), box.begin(), box.end());
  return bundle;
}

Bytes boxSealOpen(ByteView bundle, ByteView recipientSecretKey) {
  // Also guards the slicing below, which takes 56 bytes off the front; the key's size is left to
  // boxOpenRaw.
  if (bundle.size() < kBoxBundleOverhead + 1) support::raise(CryptoError::malformedBundle, "box bundle too short");
  const ByteView ephemeralPublicKey = bundle.first(kBoxPublicKeyBytes);
  const ByteView nonce = bundle.subspan(kBoxPublicKeyBytes, kBoxNonceBytes);
  const ByteView box = bundle.subspan(kBoxPublicKeyBytes + kBoxNonceBytes);
  return boxOpenRaw(box, nonce, ephemeralPublicKey, recipientSecretKey);
}

}  // namespace varn::crypto
