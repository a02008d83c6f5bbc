#pragma once
// The client of the pairing control service: one trusted HTTPS origin, ten
// endpoints, each a POST of a JSON object answered by a JSON object
// (peer-listener/CONTROL_API.md). The Mac enrols, issues invites, asks an
// invite's state, approves and queries a phone's claim, revokes a phone and
// obtains signed object-storage requests through it; a phone claims an invite.
//
// Requests: "Content-Type: application/json", "Authorization: Bearer
// <token>" only where an endpoint names a token, a compact JSON body that
// always holds "version": 1, a 10 s time-out, no cache. The origin's host is
// pinned (a setting: the one host the client trusts, checked when the client
// is made), the URL is the origin with the endpoint's path, and redirects are
// never followed: a 3xx is an answer like any other.
//
// Answers: 200 (and only 200) decodes the endpoint's reply record (a wrong
// key or type is the decoder's error). Any other status fails with
// IrohPairingRejection (IrohPairingFailure::rejected) carrying the status and
// the body's {"error": text}, or "controlUnavailable" when the body holds
// none. A reply that is not an HTTP reply is `untrustedControl`. Network
// failures are net::URLTransportError, passed on; only the enrolment retries
// the transient ones (twice, after 0.5 s and 1 s). Reply bodies are bounded
// to 65,536 bytes: a longer 200 answer fails with
// net::HTTPClientError::bodyTooLarge, a longer answer of any other status is
// its rejection with "controlUnavailable".
//
// A value; copies share the sender. Any task may call any operation.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "net/tls_trust.h"
#include "peer-protocol/history_image_messages.h"
#include "peer-protocol/pairing_records.h"
#include "support/clock.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::net {
struct HTTPRequest;
}

namespace varn::peer_listener {

// The fixed label of enrolment signatures, agreed with the service: never
// change it.
inline constexpr std::string_view kKivEnrollmentLabel = "varn-tolm kiv enr1";
static_assert(kKivEnrollmentLabel.size() == 18, "the enrolment label is 18 ASCII characters");

// Where the pairing control service is: the one host trusted, and the trust
// of its certificate (the system's, plus extra anchors for a test CA).
struct PairingControlSettings {
  std::string host;
  net::TlsTrust trust{};
};

struct KivEnrollment {
  std::string signingKey;  // hex of the service's Ed25519 public key
  std::string relay;
  friend bool operator==(const KivEnrollment&, const KivEnrollment&) = default;
  template <class S = KivEnrollment>
  static auto jsonFields() {
    return support::FieldTable{support::field("signingKey", &S::signingKey), support::field("relay", &S::relay)};
  }
};
VARN_DECLARE_JSON(KivEnrollment)

enum class InviteState { ready, pairing, paired, expired };
VARN_ENUM_NAMES(InviteState, ready, pairing, paired, expired)

struct InviteStatus {
  InviteState state = InviteState::ready;
  std::int64_t expires = 0;
  friend bool operator==(const InviteStatus&, const InviteStatus&) = default;
  template <class S = InviteStatus>
  static auto jsonFields() {
    return support::FieldTable{support::field("state", &S::state), support::field("expires", &S::expires)};
  }
};
VARN_DECLARE_JSON(InviteStatus)

struct Claimed {
  std::string credential;
  std::string relay;
  friend bool operator==(const Claimed&, const Claimed&) = default;
  template <class S = Claimed>
  static auto jsonFields() {
    return support::FieldTable{support::field("credential", &S::credential), support::field("relay", &S::relay)};
  }
};
VARN_DECLARE_JSON(Claimed)

struct ControlStatus {
  bool paired = false;
  std::string claim;
  friend bool operator==(const ControlStatus&, const ControlStatus&) = default;
  template <class S = ControlStatus>
  static auto jsonFields() {
    return support::FieldTable{support::field("paired", &S::paired), support::field("claim", &S::claim)};
  }
};
VARN_DECLARE_JSON(ControlStatus)

class IrohPairingControl {
 public:
  // One field of a request body: a JSON text or integer.
  using FieldValue = std::variant<std::string, std::int64_t>;
  using Fields = std::vector<std::pair<std::string, FieldValue>>;

  // What the sender answers: the HTTP status (none when the answer was not
  // an HTTP reply) and the body.
  struct Reply {
    std::optional<int> status;
    support::Bytes body;
  };
  using Send = std::function<support::Task<Reply>(net::HTTPRequest request)>;

  static constexpr std::size_t maximumReplyBytes = 65'536;

  // Checks the origin against `controlHost` (untrustedControl unless: scheme
  // exactly "https", host exactly the control host, no user, password, query
  // or fragment, path "" or "/"; the port is not examined).
  IrohPairingControl(std::string origin, std::string_view controlHost, Send send, std::shared_ptr<support::Clock> clock);

  // With the default sender: an HTTPS session trusting `settings.trust`.
  static IrohPairingControl make(std::string origin, const PairingControlSettings& settings,
                                 const support::Executor& executor, std::shared_ptr<support::Clock> clock);

  support::Task<KivEnrollment> enrollKiv(support::Bytes secret, std::string kivToken) const;
  support::Task<peer_protocol::IrohPairingInvite> issue(std::string kiv, std::string kivToken) const;
  support::Task<InviteStatus> inviteStatus(std::string kiv, std::string invite, std::string kivToken) const;
  // The phone's claim of an invite: a challenge, then the signed claim.
  support::Task<Claimed> claim(peer_protocol::IrohPairingInvite invite, support::Bytes secret, std::string claimID) const;
  support::Task<ControlStatus> approve(peer_protocol::IrohPairingCredential credential, std::string kivToken) const;
  support::Task<ControlStatus> status(std::string kiv, std::string tolm, std::string claim, std::string kivToken) const;
  // invalidProof when the service answers that it did not revoke.
  support::Task<void> revoke(std::string kiv, std::string tolm, std::string kivToken) const;

  // One exchange: the reply body of a 200 answer (see the header comment).
  // `path` is one of the service's constant paths ("/pairing/v1/status").
  support::Task<support::Bytes> submit(std::string_view path, Fields fields, std::optional<std::string> token) const;
  // The exchange decoded as a reply record (instantiated in the .cpp for the
  // records of the service).
  template <class R>
  support::Task<R> submitFor(std::string_view path, Fields fields, std::optional<std::string> token) const;

  // The enrolment message signed for "/pairing/v1/kiv/enroll".
  static std::string enrollmentMessage(std::string_view kiv, std::string_view nonce, std::int64_t expires,
                                       std::string_view kivToken);

  const std::string& origin() const { return origin_; }

 private:
  support::Task<KivEnrollment> enrollOnce(support::ByteView seed, const std::string& kivToken) const;

  std::string origin_;
  Send send_;
  std::shared_ptr<support::Clock> clock_;
};

}  // namespace varn::peer_listener
