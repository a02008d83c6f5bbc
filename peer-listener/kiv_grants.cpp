// Invitations, grant updates, the link check, and pairing confirmation and
// status: how a phone's grant comes into being, is restored and is checked.

#include "peer-listener/kiv_pairing_session.h"
#include "peer-listener/kiv_session_state.h"
#include "peer-protocol/message_json_impl.h"

namespace varn::peer_listener {

using peer_protocol::IrohPairingCredential;
using peer_protocol::IrohPairingFailure;
using peer_protocol::LinkCheckRequest;
using peer_protocol::LinkCheckResponse;
using session_detail::refuse;

namespace {

// "grantUpdateFailed domain=<error kind> code=<case number>": the error's
// kind and case, never its text (it may name a claim).
void logUpdateFailure(const observability::Logger& log, const std::exception_ptr& error) {
  std::string domain = "std::exception";
  long long code = 0;
  try {
    std::rethrow_exception(error);
  } catch (const support::Error& e) {
    domain = e.domain();
    code = e.value();
  } catch (...) {
    // Any other failure is logged with the defaults above.
  }
  log.error("grantUpdateFailed domain=" + domain + " code=" + std::to_string(code), std::nullopt,
            {{"subsystem", observability::public_("com.brindlewax.varntolm.iroh")}});
}

}  // namespace

// Works on a local copy of the shared state, so nothing after a suspension reads a member through
// `this`.
Task<peer_protocol::IrohPairingInvite> KivPairingSession::issueInvitation() const {
  auto shared = shared_;
  // The secret is not cleared here, so each invitation enrols again while it is set. An enrolment
  // that throws ends the call before any invitation is issued.
  if (shared->enrollmentSecret) {
    Bytes secret = *shared->enrollmentSecret;
    std::string token = shared->token;
    co_await shared->control.enrollKiv(std::move(secret), std::move(token));
  }
  std::string kiv = shared->endpoint;
  std::string token = shared->token;
  peer_protocol::IrohPairingInvite invite = co_await shared->control.issue(std::move(kiv), std::move(token));
  // The gate learns the expiry only after the control service has issued the invitation; a failed
  // issue leaves the gate as it was.
  shared->statusGate->invitationIssued(invite.expires);
  co_return invite;
}

// The common tail of confirmPairing and pairingStatus, which differ only in `resolve`, the
// question put to the control service. Once beginMutation has succeeded, the mutation has to end
// in finishMutation or abandonMutation, or the phone's later changes would find one still in
// progress.
Task<Bytes> KivPairingSession::updateGrant(std::string tolm, std::string claim, Resolve resolve) const {
  auto shared = shared_;
  const std::optional<std::string> current = co_await grant(tolm);
  // An absent grant equals no claim, so this returns early only when the phone already holds
  // exactly this claim. `resolve` is then never called.
  if (current == claim) co_return encodePairReceipt(PairReceipt{true, claim});
  const bool began = co_await shared->authorization->beginMutation(tolm);
  if (!began) refuse("a change of the phone's grant is in progress, or it is revoked");
  std::exception_ptr failure;
  bool stored = false;
  Bytes receipt;
  try {
    const ControlStatus status = co_await resolve();
    if (status.claim != claim) refuse("the control service answered about another claim");
    // An unpaired answer is a normal result, not a failure: the mutation is given up and the
    // receipt says false.
    if (!status.paired) {
      std::string id = tolm;
      co_await shared->authorization->abandonMutation(std::move(id));
      co_return encodePairReceipt(PairReceipt{false, claim});
    }
    const auto write = shared->writeApproval;
    // The references point at this coroutine's own parameters, which live in its frame while
    // `perform` is awaited. Neither string may be moved from before that, hence the separate
    // copies passed to the calls below.
    std::function<void()> writing = [write, &tolm, &claim] { write(tolm, claim); };
    // The approval is written before finishMutation makes the grant current. If the write throws,
    // the mutation is abandoned and the earlier grant stands.
    co_await shared->credentialIO->perform(std::move(writing));
    std::optional<std::string> value = claim;
    std::string id = tolm;
    co_await shared->authorization->finishMutation(std::move(value), std::move(id));
    stored = true;
    receipt = encodePairReceipt(PairReceipt{true, claim});
  } catch (...) {
    // A catch handler cannot contain co_await, so the error is kept and the clean-up runs after
    // the block.
    failure = std::current_exception();
  }
  if (failure) {
    // Once `stored` is true the mutation is already finished and only encoding the receipt can
    // still fail, so there is nothing left to abandon.
    if (!stored) {
      std::string id = tolm;
      co_await shared->authorization->abandonMutation(std::move(id));
    }
    logUpdateFailure(shared->log, failure);
    std::rethrow_exception(failure);
  }
  co_return receipt;
}

Task<Bytes> KivPairingSession::checkLink(LinkCheckRequest request, std::string tolm, bool uploadsEnabled,
                                         bool turnArchiveEnabled) const {
  auto shared = shared_;
  // Without an attempt ID the report gets a default Uuid; `reporting` then keeps every event of
  // this call from being sent under it.
  const session_detail::Report report{*shared, request.attemptID.value_or(support::Uuid{}), "linkCheck",
                                      shared->clock->monotonicNow()};
  const bool reporting = request.attemptID.has_value();
  if (reporting) report("linkCheckReceived");
  std::exception_ptr failure;
  Bytes answer;
  try {
    const std::optional<std::string> granted = co_await grant(tolm);
    if (!granted) refuse("the phone holds no grant");
    if (request.includeHostName.value_or(false)) {
      LinkCheckResponse response{true, shared->computerName, std::nullopt, std::nullopt};
      // A feature that is off stays unset in the response instead of being set to false.
      if (uploadsEnabled) response.attachmentUpload = true;
      if (turnArchiveEnabled) response.turnArchive = true;
      answer = peer_protocol::encodeMessageBytes(response);
    } else {
      // A request that does not ask for the host name gets the bare JSON literal, not a response
      // object.
      answer = support::toBytes("true");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (reporting) report("linkCheckFailed", HostAttemptDiagnostic::failureCode(failure, cancelled));
    std::rethrow_exception(failure);
  }
  if (reporting) report("linkCheckResponding");
  co_return answer;
}

Task<Bytes> KivPairingSession::confirmPairing(std::string tolm, std::string claim, std::string credential) const {
  auto shared = shared_;
  shared->log.info("confirmReceived", std::nullopt, {{"subsystem", observability::public_("com.brindlewax.varntolm.iroh")}});
  const double now = shared->clock->now().unixSeconds();
  // The credential is checked locally against the signing key, this phone, this endpoint and the
  // present time, before the gate or the control service hears of the claim.
  const IrohPairingCredential verified =
      IrohPairingCredential::verify(credential, shared->signingKey, tolm, shared->endpoint, now);
  // A valid credential proves only the claim it carries, so it must not confirm a different one
  // sent beside it.
  if (verified.claim != claim) refuse("the credential names another claim");
  shared->statusGate->claimShown(tolm, claim, verified.expires);
  shared->log.info("confirmProofVerified", std::nullopt,
                   {{"subsystem", observability::public_("com.brindlewax.varntolm.iroh")}});
  // Captures by value because it runs inside updateGrant, which owns the closure as a parameter
  // for as long as the returned task needs it. It does not run at all when the phone already holds
  // the claim.
  Resolve approve = [shared, verified]() -> Task<ControlStatus> {
    std::string token = shared->token;
    const ControlStatus status = co_await shared->control.approve(verified, std::move(token));
    // Unlike in a status request, an unpaired answer is an error here, so updateGrant abandons the
    // mutation and throws.
    if (!status.paired) refuse("the control service approved without pairing");
    co_return status;
  };
  co_return co_await updateGrant(std::move(tolm), std::move(claim), std::move(approve));
}

Task<Bytes> KivPairingSession::pairingStatus(std::string tolm, std::string claim) const {
  auto shared = shared_;
  // A grant under the claim answers at once (the grant update's own rule),
  // before the gate counts anything.
  if (co_await grant(tolm) == claim) co_return encodePairReceipt(PairReceipt{true, claim});
  // Only `ask` goes on to the control service; `notPaired` is answered from the gate's own
  // knowledge.
  switch (shared->statusGate->decide(tolm, claim)) {
    case KivStatusGate::Verdict::ask:
      break;
    case KivStatusGate::Verdict::notPaired:
      co_return encodePairReceipt(PairReceipt{false, claim});
    case KivStatusGate::Verdict::refuse:
      refuse("the control service is asked about this phone again later");
  }
  Resolve ask = [shared, tolm, claim]() -> Task<ControlStatus> {
    std::string kiv = shared->endpoint;
    std::string phone = tolm;
    std::string asked = claim;
    std::string token = shared->token;
    ControlStatus status =
        co_await shared->control.status(std::move(kiv), std::move(phone), std::move(asked), std::move(token));
    // An answer about another claim must not count in the gate for this one. updateGrant refuses
    // that same answer as soon as it gets it.
    if (status.claim == claim) shared->statusGate->answered(tolm, claim, status.paired);
    co_return status;
  };
  co_return co_await updateGrant(std::move(tolm), std::move(claim), std::move(ask));
}

}  // namespace varn::peer_listener
