/*
 * Chains HMAC-SHA512 calls on OpenSSL into a key tree. Both public functions go through hmacInto,
 * which fills a 64-byte array. deriveHappyTree carries one such array down the path: its second
 * half keys the next call, and its first half is returned at the end.
 */
#include "crypto/key_tree.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "crypto/crypto_error.h"
#include "crypto/openssl_calls.h"

namespace varn::crypto {
namespace {


void hmacInto(ByteView key, ByteView data, std::uint8_t (&out)[kHmacSha512Bytes]) {
  unsigned int length = 0;
  if (HMAC(EVP_sha512(), detail::readablePointer(key), static_cast<int>(key.size()),
           detail::readablePointer(data), data.size(), out, &length) == nullptr ||
      length != kHmacSha512Bytes) {
    support::raise(PlatformCryptoError::underlyingFailure, "HMAC");
  }
}

}  // namespace

Bytes hmacSHA512(ByteView key, ByteView data) {
  std::uint8_t out[kHmacSha512Bytes];
  hmacInto(key, data, out);
  return Bytes(out, out + kHmacSha512Bytes);
}

Bytes deriveHappyTree(ByteView seed, std::string_view usage, std::span<const std::string> path) {
  const std::string label = std::string(usage) + " Master Seed";
  std::uint8_t level[kHmacSha512Bytes];  // key, then chain code
  hmacInto(support::asBytes(label), seed, level);

  Bytes message;
  for (const std::string& element : path) {
    // Starts each element afresh, so nothing of the previous one is hashed again: "ab" gives 00 61
    // 62.
    message.assign(1, 0x00);
    message.insert(message.end(), element.begin(), element.end());
    // Copied out first, because hmacInto would otherwise read its key from the array it writes.
    std::uint8_t chainCode[kKeyTreeKeyBytes];
    std::copy(level + kKeyTreeKeyBytes, level + kHmacSha512Bytes, chainCode);
    hmacInto(ByteView(chainCode, kKeyTreeKeyBytes), message, level);
    OPENSSL_cleanse(chainCode, sizeof chainCode);
  }
  Bytes key(level, level + kKeyTreeKeyBytes);
  OPENSSL_cleanse(level, sizeof level);
  return key;
}

}  // namespace varn::crypto
