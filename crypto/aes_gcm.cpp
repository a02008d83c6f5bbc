#include "crypto/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "crypto/crypto_error.h"
#include "crypto/openssl_calls.h"
#include "crypto/random_bytes.h"

namespace varn::crypto {
namespace {

using detail::libraryFailure;

// EVP update calls take int lengths; longer inputs go through in pieces.
constexpr std::size_t kUpdateChunkBytes = std::size_t{1} << 30;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const EVP_CIPHER* gcmCipherForKey(std::size_t keyBytes) {
  switch (keyBytes) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

CipherCtx newContext(const EVP_CIPHER* cipher, bool encrypt, ByteView key, ByteView nonce) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) libraryFailure("EVP_CIPHER_CTX_new");
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
    libraryFailure("EVP_CipherInit_ex");
  }
  return ctx;
}

void addAuthenticatedData(EVP_CIPHER_CTX* ctx, ByteView data) {
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), kUpdateChunkBytes);
    int written = 0;
    if (EVP_CipherUpdate(ctx, nullptr, &written, data.data(), static_cast<int>(n)) != 1) {
      libraryFailure("EVP_CipherUpdate");
    }
    data = data.subspan(n);
  }
}

void transform(EVP_CIPHER_CTX* ctx, ByteView in, std::uint8_t* out) {
  while (!in.empty()) {
    const std::size_t n = std::min(in.size(), kUpdateChunkBytes);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out, &written, in.data(), static_cast<int>(n)) != 1) {
      libraryFailure("EVP_CipherUpdate");
    }
    out += written;
    in = in.subspan(n);
  }
}

// Encrypts `plaintext` into `ciphertext` (as long as the plaintext) and writes
// the tag; the key's size is checked by the caller.
void encryptInto(const EVP_CIPHER* cipher, ByteView plaintext, ByteView key, ByteView nonce, ByteView authenticating,
                 std::uint8_t* ciphertext, std::uint8_t* tag) {
  CipherCtx ctx = newContext(cipher, true, key, nonce);
  addAuthenticatedData(ctx.get(), authenticating);
  transform(ctx.get(), plaintext, ciphertext);
  std::uint8_t finalBlock[16];  // GCM writes nothing at the end
  int written = 0;
  if (EVP_CipherFinal_ex(ctx.get(), finalBlock, &written) != 1) libraryFailure("EVP_CipherFinal_ex");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagBytes), tag) != 1) {
    libraryFailure("EVP_CTRL_GCM_GET_TAG");
  }
}

// Decrypts and verifies; throws authenticationFailure and returns nothing
// when the tag does not verify.
Bytes decrypt(const EVP_CIPHER* cipher, ByteView ciphertext, ByteView key, ByteView nonce, ByteView authenticating,
              ByteView expectedTag) {
  // EVP takes the expected tag through a non-const pointer; give it a copy.
  std::uint8_t tag[kAesGcmTagBytes];
  std::copy(expectedTag.begin(), expectedTag.end(), tag);

  Bytes plaintext(ciphertext.size());
  CipherCtx ctx = newContext(cipher, false, key, nonce);
  addAuthenticatedData(ctx.get(), authenticating);
  transform(ctx.get(), ciphertext, plaintext.data());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagBytes), tag) != 1) {
    libraryFailure("EVP_CTRL_GCM_SET_TAG");
  }
  std::uint8_t finalBlock[16];  // GCM writes nothing at the end; the call only checks the tag
  int written = 0;
  if (EVP_CipherFinal_ex(ctx.get(), finalBlock, &written) != 1) {
    // Nothing unauthenticated leaves this function.
    if (!plaintext.empty()) OPENSSL_cleanse(plaintext.data(), plaintext.size());
    support::raise(PlatformCryptoError::authenticationFailure);
  }
  return plaintext;
}

const EVP_CIPHER* cipherOrRaise(ByteView key) {
  const EVP_CIPHER* cipher = gcmCipherForKey(key.size());
  if (cipher == nullptr) support::raise(PlatformCryptoError::incorrectKeySize);
  return cipher;
}

Bytes seal(ByteView plaintext, ByteView key, ByteView authenticating) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  const Bytes nonce = randomBytes(kAesGcmNonceBytes);

  Bytes envelope(kDataKeyEnvelopeOverhead + plaintext.size());
  envelope[0] = dataKeyVersionBytes;
  std::copy(nonce.begin(), nonce.end(), envelope.begin() + 1);
  std::uint8_t* ciphertext = envelope.data() + 1 + kAesGcmNonceBytes;
  encryptInto(cipher, plaintext, key, nonce, authenticating, ciphertext, ciphertext + plaintext.size());
  return envelope;
}

// The envelope's size and version byte are checked by the caller.
Bytes open(ByteView envelope, ByteView key, ByteView authenticating) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  const ByteView nonce = envelope.subspan(1, kAesGcmNonceBytes);
  const ByteView ciphertext = envelope.subspan(1 + kAesGcmNonceBytes, envelope.size() - kDataKeyEnvelopeOverhead);
  return decrypt(cipher, ciphertext, key, nonce, authenticating, envelope.last(kAesGcmTagBytes));
}

bool wellFormedEnvelope(ByteView envelope, std::size_t minimumBytes) {
  return envelope.size() >= minimumBytes && envelope[0] == dataKeyVersionBytes;
}

}  // namespace

Bytes aesGCMSeal(ByteView plaintext, ByteView key) {
  // The open without additional data refuses the 29-byte envelope of an empty
  // plaintext, and so do the service's other clients; refuse to make one.
  if (plaintext.empty()) support::raise(CryptoError::malformedBundle, "empty plaintext");
  return seal(plaintext, key, {});
}

Bytes aesGCMSeal(ByteView plaintext, ByteView key, ByteView authenticating) {
  if (key.size() != kAesGcmKeyBytes) support::raise(CryptoError::malformedBundle, "invalid AES-256 key");
  return seal(plaintext, key, authenticating);
}

Bytes aesGCMOpen(ByteView envelope, ByteView key) {
  if (!wellFormedEnvelope(envelope, kDataKeyEnvelopeOverhead + 1)) {
    support::raise(CryptoError::malformedBundle, "dataKey envelope");
  }
  return open(envelope, key, {});
}

Bytes aesGCMOpen(ByteView envelope, ByteView key, ByteView authenticating) {
  if (key.size() != kAesGcmKeyBytes) support::raise(CryptoError::malformedBundle, "invalid AES-256 key");
  if (!wellFormedEnvelope(envelope, kDataKeyEnvelopeOverhead)) {
    support::raise(CryptoError::malformedBundle, "dataKey envelope");
  }
  return open(envelope, key, authenticating);
}

Bytes aesGCMSealCombined(ByteView plaintext, ByteView key, ByteView authenticating) {
  cipherOrRaise(key);  // the key is checked before a nonce is drawn
  return aesGCMSealCombined(plaintext, key, authenticating, randomBytes(kAesGcmNonceBytes));
}

Bytes aesGCMSealCombined(ByteView plaintext, ByteView key, ByteView authenticating, ByteView nonce) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  if (nonce.size() != kAesGcmNonceBytes) support::raise(PlatformCryptoError::incorrectParameterSize, "nonce");
  Bytes sealed(kAesGcmCombinedOverhead + plaintext.size());
  std::copy(nonce.begin(), nonce.end(), sealed.begin());
  std::uint8_t* ciphertext = sealed.data() + kAesGcmNonceBytes;
  encryptInto(cipher, plaintext, key, nonce, authenticating, ciphertext, ciphertext + plaintext.size());
  return sealed;
}

void aesGCMSealCombinedInto(ByteView plaintext, ByteView key, ByteView authenticating, std::span<std::uint8_t> out) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  if (out.size() != kAesGcmCombinedOverhead + plaintext.size()) {
    support::raise(PlatformCryptoError::incorrectParameterSize, "combined box buffer");
  }
  const Bytes nonce = randomBytes(kAesGcmNonceBytes);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  std::uint8_t* ciphertext = out.data() + kAesGcmNonceBytes;
  encryptInto(cipher, plaintext, key, nonce, authenticating, ciphertext, ciphertext + plaintext.size());
}

Bytes aesGCMOpenCombined(ByteView sealed, ByteView key, ByteView authenticating) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  if (sealed.size() < kAesGcmCombinedOverhead) {
    support::raise(PlatformCryptoError::incorrectParameterSize, "combined box");
  }
  const ByteView nonce = sealed.first(kAesGcmNonceBytes);
  const ByteView ciphertext = sealed.subspan(kAesGcmNonceBytes, sealed.size() - kAesGcmCombinedOverhead);
  return decrypt(cipher, ciphertext, key, nonce, authenticating, sealed.last(kAesGcmTagBytes));
}

}  // namespace varn::crypto
