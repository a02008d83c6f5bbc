#pragma once
// Pairing a phone with the Mac's peer listener: the invitation shown as a QR
// text, the claim a phone signs over a challenge, the credential the pairing
// control service signs and the listener verifies, and the failure vocabulary
// that the whole peer message set uses.
//
//   QR text:     varn-iroh://pair?ticket=<standard base64 of the invitation's JSON>
//   claim:       compact JSON array [claim label, kiv, tolm, invite, claim, challenge id,
//                nonce, challenge expires], "/" unescaped; Ed25519-signed by the phone
//   credential:  <lower-case hex of payload>.<lower-case hex of 64-byte signature>
//                payload = JSON array [credential label, kiv, tolm, invite, claim, expires]
//
// Identities, keys and signatures are lower-case hex; upper case is refused
// everywhere here (support::hexDecode would take it). Points in time are Unix
// seconds; `now` is passed in, with its fraction.
//
// Values and pure functions; any thread. The invitation's `secret` is the
// invitation's access token and the claim's `secret` a phone's endpoint key:
// never log either.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "support/bytes.h"
#include "support/error.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::peer_protocol {

// Why pairing, or a peer request, was refused. `invalidProof` is also the
// general refusal of a peer request.
VARN_ENUM(IrohPairingFailure, rejected, invalidInvite, expired, invalidProof, untrustedControl)

// `rejected`: the pairing control service answered with another HTTP status
// than 200.
class IrohPairingRejection : public support::Error {
 public:
  IrohPairingRejection(std::int64_t status, std::string code);
  std::int64_t status() const noexcept { return status_; }
  // The service's error code, or "controlUnavailable" when its body named none.
  const std::string& rejectionCode() const noexcept { return rejectionCode_; }

 private:
  std::int64_t status_;
  std::string rejectionCode_;
};

[[noreturn]] void refusePairing(IrohPairingFailure failure, std::string detail = {});

// The fixed labels that keep claim and credential signatures apart from
// every other signature of the system. The phone, the listener and the
// pairing control service use the same bytes: never change them.
inline constexpr std::string_view kIrohClaimLabel = "varn-tolm iroh claim1";
inline constexpr std::string_view kIrohCredentialLabel = "varn-tolm iroh credential1";
static_assert(kIrohClaimLabel.size() == 21, "the claim label is 21 ASCII characters");
static_assert(kIrohCredentialLabel.size() == 26, "the credential label is 26 ASCII characters");

// Lower-case hex, two characters a byte.
std::string pairingHex(support::ByteView bytes);
// No value for odd length or any character outside 0-9 and a-f; "" gives no bytes.
std::optional<support::Bytes> bytesFromPairingHex(std::string_view text);
// True when `text` is the lower-case hex of exactly `byteCount` bytes.
bool isPairingHex(std::string_view text, std::size_t byteCount);

struct IrohPairingChallenge;

struct IrohPairingInvite {
  static constexpr std::string_view scheme = "varn-iroh";
  static constexpr std::string_view host = "pair";
  static constexpr std::string_view ticketName = "ticket";
  static constexpr std::size_t maximumTicketBytes = 800;

  std::int64_t version = 1;
  std::string invite;  // hex of 16 bytes
  std::string secret;  // hex of 32 bytes: the invitation's access token
  std::string kiv;     // the listener's endpoint identity
  std::int64_t expires = 0;

  // The QR text. Throws IrohPairingFailure::invalidInvite when none can be formed.
  std::string qrCode() const;

  // Reads and checks a scanned text: invalidInvite for anything that is not a
  // valid invitation, expired when `now` is not before `expires`.
  static IrohPairingInvite scanned(std::string_view text, double nowUnixSeconds);

  friend bool operator==(const IrohPairingInvite&, const IrohPairingInvite&) = default;
  template <class S = IrohPairingInvite>
  static auto jsonFields() {
    return support::FieldTable{support::field("version", &S::version), support::field("invite", &S::invite),
                               support::field("secret", &S::secret), support::field("kiv", &S::kiv),
                               support::field("expires", &S::expires)};
  }
};
VARN_DECLARE_JSON(IrohPairingInvite)

struct IrohPairingChallenge {
  std::string id;     // hex of 16 bytes
  std::string nonce;  // hex of 32 bytes
  std::int64_t expires = 0;

  // The bytes a phone signs: the claim message (see the header comment).
  static std::string claimMessage(const IrohPairingInvite& invite, std::string_view tolm, std::string_view claim,
                                  const IrohPairingChallenge& challenge);

  // The phone's claim signature as lower-case hex (128 characters).
  // invalidProof for a malformed challenge, tolm or claim, a challenge that
  // outlives the invitation, or a secret whose identity is not `tolm`; the
  // crypto library's error for a secret that is no Ed25519 seed.
  std::string signature(const IrohPairingInvite& invite, std::string_view tolm, std::string_view claim,
                        support::ByteView secret) const;

  friend bool operator==(const IrohPairingChallenge&, const IrohPairingChallenge&) = default;
  template <class S = IrohPairingChallenge>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("nonce", &S::nonce),
                               support::field("expires", &S::expires)};
  }
};
VARN_DECLARE_JSON(IrohPairingChallenge)

struct IrohPairingCredential {
  static constexpr std::size_t maximumPayloadHexCharacters = 1'024;

  std::string kiv;
  std::string tolm;
  std::string invite;
  std::string claim;
  std::int64_t expires = 0;

  // The signed payload: the credential label and the five members as a
  // compact JSON array (what the pairing control service signs).
  std::string payload() const;

  // Verifies a credential's text form, as the listener does on "pair.confirm":
  // invalidProof for any format, label, identity or signature fault, expired
  // when `now` is not before its `expires`; the crypto library's error for a
  // signing key that is not 32 bytes, the JSON parser's for a signed payload
  // that is not JSON.
  static IrohPairingCredential verify(std::string_view encoded, support::ByteView signingKey,
                                      std::string_view authenticatedTolm, std::string_view localKiv,
                                      double nowUnixSeconds);

  friend bool operator==(const IrohPairingCredential&, const IrohPairingCredential&) = default;
};

}  // namespace varn::peer_protocol
