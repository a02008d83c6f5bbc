#pragma once
// The phone's side of pairing with a Mac: claim an invite at the pairing
// control service, keep the outcome (`Pending`), confirm the pairing with the
// Mac over the peer link and get a ready client; ask later whether the Mac
// still holds the phone's approval.
//
// Confirmation sends "pair.confirm" at most twice: again 0.4 s after a first
// failure, and only while the invite has not expired; a cancelled task sends
// nothing more. Failures: the control client's, the transport's, the
// decoder's, and IrohPairingFailure::invalidProof for a receipt of another
// claim or one that says not paired. The peer client is closed on failure.

#include <cstdint>
#include <optional>
#include <string>

#include "peer-client/projects_client.h"
#include "peer-listener/pairing_control.h"
#include "peer-protocol/pairing_records.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::peer_client {

class TolmPairingSession {
 public:
  struct Pending {
    std::string claim;
    std::string kiv;
    std::string relay;
    std::string credential;  // a secret of the pairing: never log it
    std::int64_t expires = 0;
    std::optional<std::string> invite;
    friend bool operator==(const Pending&, const Pending&) = default;
    template <class S = Pending>
    static auto jsonFields() {
      return support::FieldTable{support::field("claim", &S::claim),           support::field("kiv", &S::kiv),
                                 support::field("relay", &S::relay),           support::field("credential", &S::credential),
                                 support::field("expires", &S::expires),       support::field("invite", &S::invite)};
    }
  };

  TolmPairingSession(peer_listener::IrohPairingControl control, const support::Executor& executor,
                     ProjectsClientServices services)
      : control_(std::move(control)), executor_(executor), services_(std::move(services)) {}

  Task<Pending> claim(peer_protocol::IrohPairingInvite invite, Bytes secret, std::string claimID) const;
  Task<ProjectsClient> confirm(Pending pending, Bytes secret, bool relayOnly) const;
  Task<void> recoverApproval(Pending pending, Bytes secret, bool relayOnly) const;
  ProjectsClient projectsClient(const Pending& pending, Bytes secret, bool relayOnly) const;

  // The paired flag of a status reply about `claim`; invalidProof for another claim.
  static bool decodeApprovalStatus(support::ByteView reply, const std::string& claim);
  // Whether a "pair.confirm" reply confirms `claim`: returns, or throws
  // invalidProof for a receipt of another claim or one that is not paired.
  static void checkConfirmation(support::ByteView reply, const std::string& claim);

  // The peer link of a pending pairing.
  static peer_bindings::IRPCConfiguration configurationOf(const Pending& pending, Bytes secret, bool relayOnly);

 private:
  peer_listener::IrohPairingControl control_;
  support::Executor executor_;
  ProjectsClientServices services_;
};
VARN_DECLARE_JSON(TolmPairingSession::Pending)

}  // namespace varn::peer_client
