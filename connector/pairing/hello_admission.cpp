#include "connector/pairing/hello_admission.h"

#include "pairing/pairing_crypto.h"

namespace varn::connector {

namespace {

bool names(const std::optional<support::Bytes>& nonce, const std::string& fingerprint) {
  return nonce && pairing::PairingCrypto::nonceFingerprint(*nonce) == fingerprint;
}

std::string fingerprintOrNil(const std::optional<support::Bytes>& nonce) {
  return nonce ? pairing::PairingCrypto::nonceFingerprint(*nonce) : std::string("nil");
}

}  // namespace

HelloNonceChoice chooseHelloNonce(const HelloNonces& nonces, const std::optional<std::string>& fingerprint,
                                  bool revoked, support::Date now) {
  if (fingerprint) {
    if (names(nonces.review, *fingerprint)) {
      for (const support::Bytes& rejected : nonces.rejected) {
        if (rejected == *nonces.review) return HelloReviewClosed{};
      }
      if (nonces.reviewDeadline && now < *nonces.reviewDeadline) {
        return HelloNonceChosen{*nonces.review, false, false};
      }
      return HelloReviewClosed{};
    }
    for (const support::Bytes& rejected : nonces.rejected) {
      if (pairing::PairingCrypto::nonceFingerprint(rejected) == *fingerprint) return HelloReviewClosed{};
    }
    // A revoked device re-admitted itself with its old tombstone nonce while
    // any pairing code was open: only the new pending nonce re-admits it.
    if (names(nonces.known, *fingerprint) && !revoked) return HelloNonceChosen{*nonces.known, false, false};
    if (names(nonces.pending, *fingerprint)) return HelloNonceChosen{*nonces.pending, true, false};
    return HelloNonceMismatch{fingerprintOrNil(nonces.pending), fingerprintOrNil(nonces.known)};
  }
  if (!revoked && nonces.known) return HelloNonceChosen{*nonces.known, false, false};
  if (!nonces.pending) return HelloNoWindow{};
  // A revoked device with a tombstone keeps the code open for others, as the
  // pairing it re-makes is its own.
  const bool consumes = !(revoked && nonces.known);
  return HelloNonceChosen{*nonces.pending, consumes, true};
}

}  // namespace varn::connector
