/*
 * Wraps OpenSSL for X25519 key agreement, HKDF, SHA-256 and HMAC. The X25519 functions check key
 * sizes first, then turn raw bytes into EVP_PKEY objects that live for one call. Owning pointers
 * free the OpenSSL objects when an error is raised midway. Only sha256 keeps anything between
 * calls: one digest object for the process and one context per thread.
 */
#include "crypto/key_agreement.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>

#include "crypto/crypto_error.h"
#include "crypto/openssl_calls.h"
#include "crypto/random_bytes.h"

namespace varn::crypto {
namespace {

using detail::libraryFailure;

const std::uint8_t* pointerOf(ByteView bytes) { return detail::readablePointer(bytes); }

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;


// Runs before OpenSSL sees the key, so a wrong length is reported as incorrectKeySize and not as a
// library failure.
void requireKeySize(ByteView key) {
  if (key.size() != kX25519KeyBytes) support::raise(PlatformCryptoError::incorrectKeySize);
}

Pkey privateKeyOf(ByteView raw) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
  if (!key) libraryFailure("EVP_PKEY_new_raw_private_key");
  return key;
}

}  // namespace

X25519KeyPair x25519GenerateKeyPair() {
  // Every 32-byte string is a valid private key.
  Bytes privateKey = randomBytes(kX25519KeyBytes);
  Bytes publicKey = x25519PublicKey(privateKey);
  return X25519KeyPair{std::move(privateKey), std::move(publicKey)};
}

// OpenSSL derives the public key from the raw private key, and the getter copies it out. Its
// length argument is the buffer's capacity going in and the bytes written coming out.
Bytes x25519PublicKey(ByteView privateKey) {
  requireKeySize(privateKey);
  const Pkey key = privateKeyOf(privateKey);
  Bytes publicKey(kX25519KeyBytes);
  std::size_t length = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1 || length != kX25519KeyBytes) {
    libraryFailure("EVP_PKEY_get_raw_public_key");
  }
  return publicKey;
}

Bytes x25519SharedSecret(ByteView privateKey, ByteView peerPublicKey) {
  requireKeySize(privateKey);
  requireKeySize(peerPublicKey);
  const Pkey ours = privateKeyOf(privateKey);
  const Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
  if (!theirs) libraryFailure("EVP_PKEY_new_raw_public_key");

  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, ours.get(), nullptr));
  // The last argument, 0, skips OpenSSL's validation of the peer key; low-order keys are caught by
  // the check on the derived secret instead.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), theirs.get(), 0) != 1) {
    libraryFailure("EVP_PKEY_derive_init");
  }
  Bytes secret(kX25519KeyBytes);
  std::size_t length = secret.size();
  // OpenSSL itself refuses to derive the all-zero secret; the check after the
  // call holds whatever the library version does.
  const bool derived = EVP_PKEY_derive(ctx.get(), secret.data(), &length) == 1 && length == kX25519KeyBytes;
  const bool allZero = std::all_of(secret.begin(), secret.end(), [](std::uint8_t b) { return b == 0; });
  if (!derived || allZero) {
    OPENSSL_cleanse(secret.data(), secret.size());
    support::raise(PlatformCryptoError::keyAgreementFailure, "all-zero shared secret");
  }
  return secret;
}

// Extracts and expands in one call, since no mode parameter is set. Output comes in 32-byte
// blocks: a length of 42 is one whole block and 10 bytes of a second. HKDF allows 255 blocks, 8160
// bytes with SHA-256.
Bytes hkdfSHA256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
  if (length == 0 || length > kHkdfSha256MaxOutputBytes) {
    support::raise(PlatformCryptoError::incorrectParameterSize, "HKDF output length");
  }
  const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) libraryFailure("EVP_KDF_fetch");
  const std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) libraryFailure("EVP_KDF_CTX_new");

  // A writable array because the parameter constructor takes a non-const pointer; the size 0
  // passed with it makes OpenSSL measure the string.
  char digest[] = "SHA256";
  // OSSL_PARAM takes non-const pointers; OpenSSL only reads these buffers.
  auto octets = [](ByteView bytes) { return const_cast<std::uint8_t*>(pointerOf(bytes)); };
  // These entries hold pointers, not copies, so digest and the caller's buffers must stay alive
  // until EVP_KDF_derive returns.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(inputKeyMaterial), inputKeyMaterial.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) libraryFailure("EVP_KDF_derive");
  return out;
}

Bytes sha256(ByteView data) {
  // The digest is fetched from its provider once, and each thread keeps one
  // context: the one-shot EVP_Digest with EVP_sha256() looks the
  // implementation up again (locks, a property query) on every call, which
  // cost ten times the hashing of a short input.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  // One per thread because a context holds the running hash state, which two threads must not
  // update at once.
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                      &EVP_MD_CTX_free);
  Bytes digest(kSha256Bytes);
  unsigned int length = 0;
  EVP_MD_CTX* ctx = context.get();
  // Reached when the fetch or the allocation failed. Both results are kept, so later calls that
  // see the same null take this path too; the digest is the same, only slower to get.
  if (md == nullptr || ctx == nullptr) {
    if (EVP_Digest(pointerOf(data), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != kSha256Bytes) {
      libraryFailure("EVP_Digest");
    }
    return digest;
  }
  // The init resets the context, so nothing from the thread's previous call, even a failed one,
  // reaches this digest.
  if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, pointerOf(data), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != kSha256Bytes) {
    libraryFailure("EVP_Digest");
  }
  return digest;
}

// HMAC pads a key under 64 bytes with zeros and hashes a longer one first. A 32-byte key and the
// same key with a zero byte appended therefore give the same MAC.
Bytes hmacSHA256(ByteView key, ByteView data) {
  Bytes mac(kSha256Bytes);
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), detail::readablePointer(key), static_cast<int>(key.size()), detail::readablePointer(data),
           data.size(), mac.data(), &length) == nullptr ||
      length != kSha256Bytes) {
    support::raise(PlatformCryptoError::underlyingFailure, "HMAC");
  }
  return mac;
}

}  // namespace varn::crypto
