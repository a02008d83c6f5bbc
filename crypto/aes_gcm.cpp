#include "crypto/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "crypto/crypto_error.h"
#include "crypto/openssl_calls.h"
#include "crypto/sodium_init.h"

namespace varn::crypto {
namespace {

using detail::libraryFailure;

// EVP update calls take int lengths; longer inputs go through in pieces.
constexpr std::size_t kUpdateChunkBytes = std::size_t{1} << 30;

// The ciphers fetched from the default provider once: a context set up with
// the built-in cipher objects fetches the implementation again on every new
// key. Fetched ciphers live as long as the process.
const EVP_CIPHER* fetchedOr(const char* name, const EVP_CIPHER* builtIn) {
  const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, name, nullptr);
  return fetched != nullptr ? fetched : builtIn;
}

const EVP_CIPHER* gcmCipherForKey(std::size_t keyBytes) {
  static const EVP_CIPHER* const aes128 = fetchedOr("AES-128-GCM", EVP_aes_128_gcm());
  static const EVP_CIPHER* const aes192 = fetchedOr("AES-192-GCM", EVP_aes_192_gcm());
  static const EVP_CIPHER* const aes256 = fetchedOr("AES-256-GCM", EVP_aes_256_gcm());
  switch (keyBytes) {
    case 16: return aes128;
    case 24: return aes192;
    case 32: return aes256;
    default: return nullptr;
  }
}

// A cipher context of one direction on one thread, kept from call to call:
// a fresh context costs an allocation, the cipher's set-up and the key
// schedule, about as much as sealing a kilobyte. Sealing under the key of an
// earlier call sets only the nonce. The key schedule and a copy of its key
// stay in the thread's context until another key replaces them or the
// thread ends, when both are wiped.
class CachedContext {
 public:
  // The keys compared eight bytes at a time, every word of them whatever
  // differs (the AES key sizes are whole words): the contexts are searched on
  // every call, and a byte-wise CRYPTO_memcmp of a 32-byte key cost about as
  // much as the context's nonce set-up.
  static bool sameKey(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
    std::uint64_t difference = 0;
    for (std::size_t at = 0; at < bytes; at += sizeof(std::uint64_t)) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a + at, sizeof x);
      std::memcpy(&y, b + at, sizeof y);
      difference |= x ^ y;
    }
    return difference == 0;
  }

  CachedContext() = default;
  CachedContext(const CachedContext&) = delete;
  CachedContext& operator=(const CachedContext&) = delete;
  ~CachedContext() {
    EVP_CIPHER_CTX_free(ctx_);  // wipes the key schedule
    OPENSSL_cleanse(key_, sizeof key_);
  }

  bool holds(const EVP_CIPHER* cipher, ByteView key) const {
    return cipher == cipher_ && key.size() == keyBytes_ && sameKey(key.data(), key_, key.size());
  }

  // The context, ready for data under `key` and the 12-byte `nonce`.
  EVP_CIPHER_CTX* prepare(const EVP_CIPHER* cipher, bool encrypt, ByteView key, const std::uint8_t* nonce) {
    if (ctx_ == nullptr) {
      ctx_ = EVP_CIPHER_CTX_new();
      if (ctx_ == nullptr) libraryFailure("EVP_CIPHER_CTX_new");
    }
    const int direction = encrypt ? 1 : 0;
    if (holds(cipher, key)) {
      if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, direction) != 1) {
        libraryFailure("EVP_CipherInit_ex");
      }
      return ctx_;
    }
    // Forgotten first, so that a failed set-up is never taken for this key.
    cipher_ = nullptr;
    // The default nonce length of the GCM ciphers is the 12 bytes used here.
    if (EVP_CipherInit_ex(ctx_, cipher, nullptr, key.data(), nonce, direction) != 1) {
      libraryFailure("EVP_CipherInit_ex");
    }
    cipher_ = cipher;
    keyBytes_ = key.size();
    std::copy(key.begin(), key.end(), key_);
    return ctx_;
  }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
  const EVP_CIPHER* cipher_ = nullptr;
  std::size_t keyBytes_ = 0;
  std::uint8_t key_[32] = {};
};

// The contexts of one direction on one thread, one per key of the last few
// used: a thread that serves several sessions in turn (the connector's
// devices, a benchmark beside its floor) keeps their key schedules instead of
// making one on every call. A new key takes the context used longest ago.
class CachedContexts {
 public:
  EVP_CIPHER_CTX* prepare(const EVP_CIPHER* cipher, bool encrypt, ByteView key, const std::uint8_t* nonce) {
    Entry* chosen = last_;
    if (chosen == nullptr || !chosen->context.holds(cipher, key)) {
      chosen = &entries_[0];
      for (Entry& entry : entries_) {
        if (entry.context.holds(cipher, key)) {
          chosen = &entry;
          break;
        }
        if (entry.lastUse < chosen->lastUse) chosen = &entry;
      }
    }
    chosen->lastUse = ++uses_;
    last_ = chosen;
    return chosen->context.prepare(cipher, encrypt, key, nonce);
  }

 private:
  static constexpr std::size_t kKeys = 32;
  struct Entry {
    CachedContext context;
    std::uint64_t lastUse = 0;
  };
  Entry entries_[kKeys];
  Entry* last_ = nullptr;
  std::uint64_t uses_ = 0;
};

EVP_CIPHER_CTX* contextFor(const EVP_CIPHER* cipher, bool encrypt, ByteView key, const std::uint8_t* nonce) {
  thread_local CachedContexts sealing;
  thread_local CachedContexts opening;
  return (encrypt ? sealing : opening).prepare(cipher, encrypt, key, nonce);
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

// Encrypts `plaintext` into `ciphertext` (as long as the plaintext) under the
// 12-byte nonce and writes the tag; the key's size is checked by the caller.
void encryptInto(const EVP_CIPHER* cipher, ByteView plaintext, ByteView key, const std::uint8_t* nonce,
                 ByteView authenticating, std::uint8_t* ciphertext, std::uint8_t* tag) {
  EVP_CIPHER_CTX* ctx = contextFor(cipher, true, key, nonce);
  addAuthenticatedData(ctx, authenticating);
  transform(ctx, plaintext, ciphertext);
  std::uint8_t finalBlock[16];  // GCM writes nothing at the end
  int written = 0;
  if (EVP_CipherFinal_ex(ctx, finalBlock, &written) != 1) libraryFailure("EVP_CipherFinal_ex");
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagBytes), tag) != 1) {
    libraryFailure("EVP_CTRL_GCM_GET_TAG");
  }
}

// Decrypts into `plaintext` (as long as the ciphertext) and verifies; throws
// authenticationFailure, with `plaintext` wiped, when the tag does not verify.
void decryptInto(const EVP_CIPHER* cipher, ByteView ciphertext, ByteView key, const std::uint8_t* nonce,
                 ByteView authenticating, ByteView expectedTag, std::uint8_t* plaintext) {
  // EVP takes the expected tag through a non-const pointer; give it a copy.
  std::uint8_t tag[kAesGcmTagBytes];
  std::copy(expectedTag.begin(), expectedTag.end(), tag);

  EVP_CIPHER_CTX* ctx = contextFor(cipher, false, key, nonce);
  addAuthenticatedData(ctx, authenticating);
  transform(ctx, ciphertext, plaintext);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagBytes), tag) != 1) {
    libraryFailure("EVP_CTRL_GCM_SET_TAG");
  }
  std::uint8_t finalBlock[16];  // GCM writes nothing at the end; the call only checks the tag
  int written = 0;
  if (EVP_CipherFinal_ex(ctx, finalBlock, &written) != 1) {
    // Nothing unauthenticated leaves this function.
    if (!ciphertext.empty()) OPENSSL_cleanse(plaintext, ciphertext.size());
    support::raise(PlatformCryptoError::authenticationFailure);
  }
}

void requireSize(std::span<std::uint8_t> out, std::size_t bytes, const char* what) {
  if (out.size() != bytes) support::raise(PlatformCryptoError::incorrectParameterSize, what);
}

const EVP_CIPHER* cipherOrRaise(ByteView key) {
  const EVP_CIPHER* cipher = gcmCipherForKey(key.size());
  if (cipher == nullptr) support::raise(PlatformCryptoError::incorrectKeySize);
  return cipher;
}

// A fresh random nonce at `out`, then the ciphertext and the tag after it.
void sealWithFreshNonce(const EVP_CIPHER* cipher, ByteView plaintext, ByteView key, ByteView authenticating,
                        std::uint8_t* out) {
  detail::fillRandom(out, kAesGcmNonceBytes);
  std::uint8_t* ciphertext = out + kAesGcmNonceBytes;
  encryptInto(cipher, plaintext, key, out, authenticating, ciphertext, ciphertext + plaintext.size());
}

// `nonce` (12 bytes) and the size of `out` are checked by the caller.
void sealWithNonce(const EVP_CIPHER* cipher, ByteView plaintext, ByteView key, ByteView authenticating,
                   ByteView nonce, std::uint8_t* out) {
  std::copy(nonce.begin(), nonce.end(), out);
  std::uint8_t* ciphertext = out + kAesGcmNonceBytes;
  encryptInto(cipher, plaintext, key, out, authenticating, ciphertext, ciphertext + plaintext.size());
}

// The envelope's size is checked by the caller.
void sealEnvelopeInto(ByteView plaintext, ByteView key, ByteView authenticating, std::uint8_t* envelope) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  envelope[0] = dataKeyVersionBytes;
  sealWithFreshNonce(cipher, plaintext, key, authenticating, envelope + 1);
}

// The envelope's size and version byte are checked by the caller, and so is
// the size of `plaintext` (the envelope's less 29 bytes).
void openEnvelopeInto(ByteView envelope, ByteView key, ByteView authenticating, std::uint8_t* plaintext) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  const ByteView ciphertext = envelope.subspan(1 + kAesGcmNonceBytes, envelope.size() - kDataKeyEnvelopeOverhead);
  decryptInto(cipher, ciphertext, key, envelope.data() + 1, authenticating, envelope.last(kAesGcmTagBytes),
              plaintext);
}

bool wellFormedEnvelope(ByteView envelope, std::size_t minimumBytes) {
  return envelope.size() >= minimumBytes && envelope[0] == dataKeyVersionBytes;
}

void checkSealable(ByteView plaintext) {
  // The open without additional data refuses the 29-byte envelope of an empty
  // plaintext, and so do the service's other clients; refuse to make one.
  if (plaintext.empty()) support::raise(CryptoError::malformedBundle, "empty plaintext");
}

void checkAes256Key(ByteView key) {
  if (key.size() != kAesGcmKeyBytes) support::raise(CryptoError::malformedBundle, "invalid AES-256 key");
}

void checkEnvelope(ByteView envelope, std::size_t minimumBytes) {
  if (!wellFormedEnvelope(envelope, minimumBytes)) support::raise(CryptoError::malformedBundle, "dataKey envelope");
}

}  // namespace

Bytes aesGCMSeal(ByteView plaintext, ByteView key) {
  checkSealable(plaintext);
  Bytes envelope(kDataKeyEnvelopeOverhead + plaintext.size());
  sealEnvelopeInto(plaintext, key, {}, envelope.data());
  return envelope;
}

Bytes aesGCMSeal(ByteView plaintext, ByteView key, ByteView authenticating) {
  checkAes256Key(key);
  Bytes envelope(kDataKeyEnvelopeOverhead + plaintext.size());
  sealEnvelopeInto(plaintext, key, authenticating, envelope.data());
  return envelope;
}

void aesGCMSealInto(ByteView plaintext, ByteView key, std::span<std::uint8_t> out) {
  checkSealable(plaintext);
  cipherOrRaise(key);
  requireSize(out, kDataKeyEnvelopeOverhead + plaintext.size(), "envelope buffer");
  sealEnvelopeInto(plaintext, key, {}, out.data());
}

void aesGCMSealInto(ByteView plaintext, ByteView key, ByteView authenticating, std::span<std::uint8_t> out) {
  checkAes256Key(key);
  requireSize(out, kDataKeyEnvelopeOverhead + plaintext.size(), "envelope buffer");
  sealEnvelopeInto(plaintext, key, authenticating, out.data());
}

Bytes aesGCMOpen(ByteView envelope, ByteView key) {
  checkEnvelope(envelope, kDataKeyEnvelopeOverhead + 1);
  Bytes plaintext(envelope.size() - kDataKeyEnvelopeOverhead);
  openEnvelopeInto(envelope, key, {}, plaintext.data());
  return plaintext;
}

Bytes aesGCMOpen(ByteView envelope, ByteView key, ByteView authenticating) {
  checkAes256Key(key);
  checkEnvelope(envelope, kDataKeyEnvelopeOverhead);
  Bytes plaintext(envelope.size() - kDataKeyEnvelopeOverhead);
  openEnvelopeInto(envelope, key, authenticating, plaintext.data());
  return plaintext;
}

void aesGCMOpenInto(ByteView envelope, ByteView key, std::span<std::uint8_t> out) {
  checkEnvelope(envelope, kDataKeyEnvelopeOverhead + 1);
  cipherOrRaise(key);
  requireSize(out, envelope.size() - kDataKeyEnvelopeOverhead, "plaintext buffer");
  openEnvelopeInto(envelope, key, {}, out.data());
}

void aesGCMOpenInto(ByteView envelope, ByteView key, ByteView authenticating, std::span<std::uint8_t> out) {
  checkAes256Key(key);
  checkEnvelope(envelope, kDataKeyEnvelopeOverhead);
  requireSize(out, envelope.size() - kDataKeyEnvelopeOverhead, "plaintext buffer");
  openEnvelopeInto(envelope, key, authenticating, out.data());
}

Bytes aesGCMSealCombined(ByteView plaintext, ByteView key, ByteView authenticating) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);  // the key is checked before a nonce is drawn
  Bytes sealed(kAesGcmCombinedOverhead + plaintext.size());
  sealWithFreshNonce(cipher, plaintext, key, authenticating, sealed.data());
  return sealed;
}

Bytes aesGCMSealCombined(ByteView plaintext, ByteView key, ByteView authenticating, ByteView nonce) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  if (nonce.size() != kAesGcmNonceBytes) support::raise(PlatformCryptoError::incorrectParameterSize, "nonce");
  Bytes sealed(kAesGcmCombinedOverhead + plaintext.size());
  sealWithNonce(cipher, plaintext, key, authenticating, nonce, sealed.data());
  return sealed;
}

void aesGCMSealCombinedInto(ByteView plaintext, ByteView key, ByteView authenticating, ByteView nonce,
                            std::span<std::uint8_t> out) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  if (nonce.size() != kAesGcmNonceBytes) support::raise(PlatformCryptoError::incorrectParameterSize, "nonce");
  requireSize(out, kAesGcmCombinedOverhead + plaintext.size(), "combined box buffer");
  sealWithNonce(cipher, plaintext, key, authenticating, nonce, out.data());
}

void aesGCMSealCombinedInto(ByteView plaintext, ByteView key, ByteView authenticating, std::span<std::uint8_t> out) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  requireSize(out, kAesGcmCombinedOverhead + plaintext.size(), "combined box buffer");
  sealWithFreshNonce(cipher, plaintext, key, authenticating, out.data());
}

namespace {

// The key and the box's size are checked by the caller, and so is the size of
// `plaintext` (the box's less 28 bytes).
void openCombinedInto(const EVP_CIPHER* cipher, ByteView sealed, ByteView key, ByteView authenticating,
                      std::uint8_t* plaintext) {
  const ByteView ciphertext = sealed.subspan(kAesGcmNonceBytes, sealed.size() - kAesGcmCombinedOverhead);
  decryptInto(cipher, ciphertext, key, sealed.data(), authenticating, sealed.last(kAesGcmTagBytes), plaintext);
}

void checkCombinedBox(ByteView sealed) {
  if (sealed.size() < kAesGcmCombinedOverhead) {
    support::raise(PlatformCryptoError::incorrectParameterSize, "combined box");
  }
}

}  // namespace

Bytes aesGCMOpenCombined(ByteView sealed, ByteView key, ByteView authenticating) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  checkCombinedBox(sealed);
  Bytes plaintext(sealed.size() - kAesGcmCombinedOverhead);
  openCombinedInto(cipher, sealed, key, authenticating, plaintext.data());
  return plaintext;
}

void aesGCMOpenCombinedInto(ByteView sealed, ByteView key, ByteView authenticating, std::span<std::uint8_t> out) {
  const EVP_CIPHER* cipher = cipherOrRaise(key);
  checkCombinedBox(sealed);
  requireSize(out, sealed.size() - kAesGcmCombinedOverhead, "plaintext buffer");
  openCombinedInto(cipher, sealed, key, authenticating, out.data());
}

}  // namespace varn::crypto
