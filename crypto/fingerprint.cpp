/*
 * Hashes with sha256 and hex-encodes a digest prefix: 16 digits halved is 8 bytes.
 */
#include "crypto/fingerprint.h"

#include "crypto/key_agreement.h"

namespace varn::crypto {

std::string sha256Fingerprint(support::ByteView bytes) {
  const support::Bytes digest = sha256(bytes);
  return support::hexEncode(support::ByteView(digest).first(kFingerprintDigits / 2));
}

}  // namespace varn::crypto
