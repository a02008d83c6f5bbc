/*
 * Encrypts and authenticates with libsodium's crypto_secretbox. The bundle functions are thin
 * layers over the raw ones: sealing draws a nonce and puts it before the box, opening cuts it off
 * again. The raw functions check the key and nonce sizes themselves, because libsodium takes both
 * as bare pointers without a length.
 */
#include "crypto/secret_box.h"

#include <sodium.h>

#include <algorithm>

#include "crypto/crypto_error.h"
#include "crypto/random_bytes.h"
#include "crypto/sodium_init.h"

namespace varn::crypto {

// The size checks below use these constants in place of libsodium's, so a mismatch has to stop the
// build.
static_assert(kSecretBoxKeyBytes == crypto_secretbox_KEYBYTES);
static_assert(kSecretBoxNonceBytes == crypto_secretbox_NONCEBYTES);
static_assert(kSecretBoxTagBytes == crypto_secretbox_MACBYTES);

Bytes secretBoxSeal(ByteView plaintext, ByteView key) {
  const Bytes nonce = randomBytes(kSecretBoxNonceBytes);
  const Bytes box = secretBoxSealRaw(plaintext, nonce, key);
  // A 5-byte plaintext gives a 21-byte box and a 45-byte bundle: nonce at 0 to 23, box from 24.
  Bytes bundle(nonce.size() + box.size());
  const auto boxStart = std::copy(nonce.begin(), nonce.end(), bundle.begin());
  std::copy(box.begin(), box.end(), boxStart);
  return bundle;
}

Bytes secretBoxSealRaw(ByteView plaintext, ByteView nonce, ByteView key) {
  if (nonce.size() != kSecretBoxNonceBytes || key.size() != kSecretBoxKeyBytes) {
    support::raise(CryptoError::malformedBundle, "invalid secretbox dimensions");
  }
  if (nonce.data() == nullptr || key.data() == nullptr) {
    support::raise(CryptoError::malformedBundle, "missing cryptographic buffer");
  }
  detail::ensureSodium();
  Bytes out(plaintext.size() + kSecretBoxTagBytes);
  if (crypto_secretbox_easy(out.data(), plaintext.data(), plaintext.size(), nonce.data(), key.data()) != 0) {
    support::raise(CryptoError::malformedBundle, "crypto_secretbox_easy failed");
  }
  return out;
}

Bytes secretBoxOpen(ByteView bundle, ByteView key) {
  // Guards the two cuts below. A bundle of exactly 40 bytes leaves a 16-byte box, the tag of an
  // empty plaintext.
  if (bundle.size() < kSecretBoxBundleOverhead) {
    support::raise(CryptoError::malformedBundle, "secretbox too short");
  }
  return secretBoxOpenRaw(bundle.subspan(kSecretBoxNonceBytes), bundle.first(kSecretBoxNonceBytes), key);
}

Bytes secretBoxOpenRaw(ByteView box, ByteView nonce, ByteView key) {
  if (box.size() < kSecretBoxTagBytes || nonce.size() != kSecretBoxNonceBytes || key.size() != kSecretBoxKeyBytes) {
    support::raise(CryptoError::malformedBundle, "invalid secretbox dimensions");
  }
  if (box.data() == nullptr || nonce.data() == nullptr || key.data() == nullptr) {
    support::raise(CryptoError::malformedBundle, "missing cryptographic buffer");
  }
  detail::ensureSodium();
  // The size check above keeps this subtraction from wrapping around.
  Bytes out(box.size() - kSecretBoxTagBytes);
  if (crypto_secretbox_open_easy(out.data(), box.data(), box.size(), nonce.data(), key.data()) != 0) {
    support::raise(CryptoError::openFailed);
  }
  return out;
}

}  // namespace varn::crypto
