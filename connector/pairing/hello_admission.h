#pragma once
// Who may say hello and with which pairing nonce: the choice of a hello's
// nonce from what the key store holds, as a pure function, so every branch
// is tested without an engine.
//
//   with "nf"     the review nonce, then each rejected review nonce, then the
//                 effective pending nonce are searched for the fingerprint: a
//                 rejected one, or the review nonce past (or without) its
//                 deadline, is closed; the review nonce in time is taken;
//                 else the known nonce when it matches (never a revoked
//                 device's tombstone: only a new pending nonce re-admits it),
//                 else the pending one (consumed), else a mismatch.
//   without "nf"  a device that is not revoked takes its known nonce, else the
//                 pending one (consumed); a revoked device takes the pending
//                 one (consumed only when it has no tombstone); no pending
//                 nonce: no window.
//
// A hello that takes the pending nonce without naming it ("nf") has not
// shown that it holds the nonce: it is `provisional`, and its device is
// persisted, the pending nonce consumed and a revocation lifted only once a
// frame sealed under the new session key arrives (device_pairing.h).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/bytes.h"
#include "support/date.h"

namespace varn::connector {

struct HelloNonces {
  std::optional<support::Bytes> known;    // the device's pairing (or tombstone) nonce
  std::optional<support::Bytes> pending;  // effective: none while the window is invalidated
  std::optional<support::Bytes> review;
  std::optional<support::Date> reviewDeadline;
  std::vector<support::Bytes> rejected;
};

struct HelloNonceChosen {
  support::Bytes nonce;
  bool consumesPending = false;
  bool provisional = false;  // took the pending nonce without naming it
  friend bool operator==(const HelloNonceChosen&, const HelloNonceChosen&) = default;
};
struct HelloReviewClosed {
  friend bool operator==(const HelloReviewClosed&, const HelloReviewClosed&) = default;
};
struct HelloNoWindow {
  friend bool operator==(const HelloNoWindow&, const HelloNoWindow&) = default;
};
struct HelloNonceMismatch {
  std::string pendingFingerprint;  // "nil" without a nonce
  std::string knownFingerprint;
  friend bool operator==(const HelloNonceMismatch&, const HelloNonceMismatch&) = default;
};
using HelloNonceChoice = std::variant<HelloNonceChosen, HelloReviewClosed, HelloNoWindow, HelloNonceMismatch>;

// The choice for a device (revoked or not) announcing `fingerprint` (or none), at `now`.
HelloNonceChoice chooseHelloNonce(const HelloNonces& nonces, const std::optional<std::string>& fingerprint,
                                  bool revoked, support::Date now);

}  // namespace varn::connector
