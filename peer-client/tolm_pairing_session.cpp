/*
 * Carries a pairing from a claimed invite to a usable client. The `Pending` that claim returns is
 * the input of confirm and recoverApproval, which build a client from it, send one kind of pair
 * command and check that the receipt names the same claim. The secret is not part of `Pending`, so
 * the caller passes it again to each step. On success confirm hands its client over still open,
 * while recoverApproval closes its own whatever the result.
 */
#include "peer-client/tolm_pairing_session.h"

#include "peer-listener/kiv_request.h"
#include "support/error.h"
#include "support/json_hooks_impl.h"

namespace varn::peer_client {

using peer_protocol::IrohPairingFailure;

VARN_DEFINE_FIELDS_JSON(TolmPairingSession::Pending)

peer_bindings::IRPCConfiguration TolmPairingSession::configurationOf(const Pending& pending, Bytes secret,
                                                                     bool relayOnly) {
  return peer_bindings::IRPCConfiguration{
      std::move(secret), peer_bindings::IrohDestination{pending.kiv, pending.relay, {}},
      relayOnly ? peer_bindings::IrohPathMode::relayOnly : peer_bindings::IrohPathMode::automatic};
}

Task<TolmPairingSession::Pending> TolmPairingSession::claim(peer_protocol::IrohPairingInvite invite, Bytes secret,
                                                            std::string claimID) const {
  const peer_listener::Claimed claimed = co_await control_.claim(invite, std::move(secret), claimID);
  // The relay and credential come from the control service's answer, the other fields from the
  // arguments.
  co_return Pending{claimID, invite.kiv, claimed.relay, claimed.credential, invite.expires, invite.invite};
}

bool TolmPairingSession::decodeApprovalStatus(support::ByteView reply, const std::string& claim) {
  const peer_listener::PairReceipt receipt = peer_listener::decodePairReceipt(reply);
  if (receipt.claim != claim) peer_protocol::refusePairing(IrohPairingFailure::invalidProof, "a status of another claim");
  return receipt.paired;
}

void TolmPairingSession::checkConfirmation(support::ByteView reply, const std::string& claim) {
  const peer_listener::PairReceipt receipt = peer_listener::decodePairReceipt(reply);
  if (receipt.claim != claim || !receipt.paired) {
    peer_protocol::refusePairing(IrohPairingFailure::invalidProof, "the Mac did not confirm this claim");
  }
}

ProjectsClient TolmPairingSession::projectsClient(const Pending& pending, Bytes secret, bool relayOnly) const {
  auto irpc = std::make_shared<peer_bindings::IRPCClient>(executor_, configurationOf(pending, std::move(secret), relayOnly));
  return ProjectsClient(std::move(irpc), pending.claim, services_);
}

Task<ProjectsClient> TolmPairingSession::confirm(Pending pending, Bytes secret, bool relayOnly) const {
  const ProjectsClient client = projectsClient(pending, std::move(secret), relayOnly);
  const Bytes command =
      peer_listener::encodePairCommand(peer_listener::PairCommand{"pair.confirm", pending.claim, pending.credential});
  bool retryAllowed = true;
  for (;;) {
    std::exception_ptr failure;
    try {
      // The call takes its body by move, so a copy per attempt keeps `command` intact for the
      // second one.
      Bytes body = command;
      const peer_bindings::IrohReceipt receipt = co_await client.irpc()->call(std::move(body), 15'000);
      // A throw from here lands in the same catch as a transport error, so a receipt that is not
      // paired can also lead to the second attempt.
      checkConfirmation(receipt.bytes, pending.claim);
      co_return client;
    } catch (...) {
      // A catch block cannot use co_await, so the error is kept and the pause and close happen
      // after it.
      failure = std::current_exception();
    }
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) failure = support::cancellationError();
    // Unix seconds, compared strictly: with `expires` 1000, a clock at 999.9 still allows the
    // second attempt and 1000.0 does not.
    const bool stillValid = static_cast<double>(pending.expires) > services_.clock->now().unixSeconds();
    if (!cancelled && retryAllowed && stillValid) {
      retryAllowed = false;
      std::exception_ptr sleepFailure;
      try {
        co_await services_.clock->sleep(std::chrono::milliseconds(400));
      } catch (...) {
        sleepFailure = std::current_exception();
      }
      if (!sleepFailure) continue;
      // An error from the pause replaces the one that led to it.
      failure = sleepFailure;
    }
    co_await client.close();
    std::rethrow_exception(failure);
  }
}

Task<void> TolmPairingSession::recoverApproval(Pending pending, Bytes secret, bool relayOnly) const {
  const ProjectsClient client = projectsClient(pending, std::move(secret), relayOnly);
  std::exception_ptr failure;
  try {
    // A status query goes out without the credential.
    Bytes body = peer_listener::encodePairCommand(peer_listener::PairCommand{"pair.status", pending.claim, std::nullopt});
    const peer_bindings::IrohReceipt receipt = co_await client.irpc()->call(std::move(body), 15'000);
    // Not paired is a plain false from the decoder; here it becomes an error, so a normal return
    // means the approval is held.
    if (!decodeApprovalStatus(receipt.bytes, pending.claim)) {
      peer_protocol::refusePairing(IrohPairingFailure::invalidProof, "the Mac holds no approval");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await client.close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace varn::peer_client
