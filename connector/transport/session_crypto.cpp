#include "connector/transport/session_crypto.h"

#include "crypto/aes_gcm.h"
#include "support/error.h"

namespace varn::connector::SessionCrypto {

static_assert(overheadBytes == crypto::kAesGcmCombinedOverhead);

support::Bytes seal(support::ByteView plaintext, support::ByteView key) {
  return crypto::aesGCMSealCombined(plaintext, key, {});
}

support::Bytes open(support::ByteView sealed, support::ByteView key) {
  try {
    return crypto::aesGCMOpenCombined(sealed, key, {});
  } catch (const std::exception&) {
    support::raise(SessionCryptoError::openFailed);
  }
}

}  // namespace varn::connector::SessionCrypto
