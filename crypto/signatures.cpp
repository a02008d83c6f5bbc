/*
 * Makes Ed25519 key pairs, signs and verifies with libsodium. A pair made from a seed supplies the
 * secret key for signing and the public key for verifying. Seeds, keys and signatures are measured
 * before libsodium gets them as bare pointers; a wrong size raises an error when making keys or
 * signing, but is a plain false when verifying.
 */
#include "crypto/signatures.h"

#include <sodium.h>

#include "crypto/crypto_error.h"
#include "crypto/sodium_init.h"

namespace varn::crypto {

static_assert(kEd25519SeedBytes == crypto_sign_SEEDBYTES);
static_assert(kEd25519PublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(kEd25519SecretKeyBytes == crypto_sign_SECRETKEYBYTES);
static_assert(kEd25519SignatureBytes == crypto_sign_BYTES);

Ed25519KeyPair ed25519KeypairFromSeed(ByteView seed) {
  if (seed.size() != kEd25519SeedBytes) {
    support::raise(CryptoError::malformedBundle, "invalid signing seed length");
  }
  detail::ensureSodium();
  Ed25519KeyPair pair{Bytes(kEd25519PublicKeyBytes), Bytes(kEd25519SecretKeyBytes)};
  // Deterministic and without a failing path for a seed of the right size.
  crypto_sign_seed_keypair(pair.publicKey.data(), pair.secretKey.data(), seed.data());
  return pair;
}

Bytes detachedSign(ByteView message, ByteView secretKey) {
  if (secretKey.size() != kEd25519SecretKeyBytes) {
    support::raise(CryptoError::malformedBundle, "invalid signing key length");
  }
  detail::ensureSodium();
  Bytes signature(kEd25519SignatureBytes);
  // The null argument is where libsodium would store the signature's length, which is 64 bytes
  // anyway.
  if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secretKey.data()) != 0) {
    support::raise(CryptoError::malformedBundle, "crypto_sign_detached failed");
  }
  return signature;
}

bool detachedVerify(ByteView signature, ByteView message, ByteView publicKey) {
  if (signature.size() != kEd25519SignatureBytes || publicKey.size() != kEd25519PublicKeyBytes) return false;
  detail::ensureSodium();
  // libsodium returns 0 for a valid signature and -1 otherwise.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

}  // namespace varn::crypto
