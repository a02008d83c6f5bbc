/*
 * Derives the version and the key of an image, and seals and opens its bytes with AES-GCM. The
 * version goes into the key derivation and again into the seal and open calls, so both ends must
 * use the same one. The functions keep no state.
 */
#include "history-images/history_image_cipher.h"

#include "crypto/aes_gcm.h"
#include "crypto/key_agreement.h"
#include "peer-protocol/history_image_messages.h"
#include "peer-protocol/pairing_records.h"
#include "support/error.h"

namespace varn::history_images::IrohHistoryImageCipher {

using peer_protocol::HistoryImageTransferFailure;

// The same timeline reference gives the same version, which makes the result fit to serve as a map
// key for shared uploads and previews.
std::string version(const peer_protocol::IrohHistoryImageReference& reference) {
  std::string text(kHistoryImageVersionLabel);
  text += reference.timelineReference();
  return peer_protocol::pairingHex(crypto::sha256(support::asBytes(text)));
}

// Repeatable: equal secrets and versions give equal keys, while images of different versions get
// different keys from one secret.
support::Bytes key(support::ByteView secret, std::string_view version) {
  return crypto::hkdfSHA256(secret, support::asBytes(kHistoryImageKeyLabel), support::asBytes(version),
                            crypto::kAesGcmKeyBytes);
}

support::Bytes seal(support::ByteView image, support::ByteView key, std::string_view version) {
  support::Bytes sealed = crypto::aesGCMSealCombined(image, key, support::asBytes(version));
  if (sealed.size() != image.size() + sealOverhead) {
    support::raise(HistoryImageTransferFailure::integrity, "the sealed image has the wrong length");
  }
  return sealed;
}

support::Bytes open(support::ByteView sealed, support::ByteView key, std::string_view version) {
  // Shorter input has no room for the nonce and the tag. Input of exactly sealOverhead bytes
  // passes, as that is what an empty image seals to.
  if (sealed.size() < sealOverhead || key.size() != crypto::kAesGcmKeyBytes) {
    support::raise(HistoryImageTransferFailure::integrity, "the sealed image cannot be opened");
  }
  try {
    return crypto::aesGCMOpenCombined(sealed, key, support::asBytes(version));
  } catch (const support::Error&) {
    // Replaces the crypto library's error, so that callers meet the same integrity failure here as
    // for a wrong length.
    support::raise(HistoryImageTransferFailure::integrity, "the sealed image does not open");
  }
}

}  // namespace varn::history_images::IrohHistoryImageCipher
