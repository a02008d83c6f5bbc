/*
 * Sets up the state that all copies of a pairing session share, and answers what grant a phone
 * holds. A lookup tries the authorization cache first, then reads the approval store in a separate
 * task whose result goes back through the cache. The helpers in session_detail lean on this: the
 * grant recheck calls the same lookup, so it too can wait on a cold read.
 */
#include "peer-listener/kiv_pairing_session.h"

#include "history-images/history_image_http.h"
#include "peer-listener/kiv_session_state.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::peer_listener {

namespace session_detail {

// The context is held by reference across the wait, so the caller must keep it alive until the
// task ends.
Task<SharedPeerEngine> awaitBusiness(const KivHandlerContext& handlers) { co_return co_await handlers.gate->wait(); }

Task<void> requireSameGrant(const KivPairingSession& session, const std::string& tolm, const std::string& expected) {
  // No grant counts as a changed one. If "A" was expected and the lookup yields nothing, be it
  // revoked or a cold read past its limit, the call is refused just as it is for "B".
  const std::optional<std::string> now = co_await session.grant(tolm);
  if (!now || *now != expected) refuse("the phone's grant changed");
}

void Report::operator()(std::string event, std::optional<std::string> code, std::optional<std::int64_t> byteOffset,
                        std::optional<std::int64_t> byteCount, std::map<std::string, std::string> dialFields) const {
  // Without a callback the report ends here, before the clock is read or a diagnostic built.
  if (!shared.attemptReport) return;
  HostAttemptDiagnostic diagnostic;
  diagnostic.attemptID = attemptID;
  diagnostic.event = std::move(event);
  diagnostic.stage = stage;
  // Elapsed time comes from the monotonic clock, so setting the wall clock does not distort it;
  // start must be a reading of that same clock.
  diagnostic.elapsedMilliseconds = elapsedMilliseconds(start, shared.clock->monotonicNow());
  diagnostic.code = std::move(code);
  diagnostic.byteOffset = byteOffset;
  diagnostic.byteCount = byteCount;
  diagnostic.dialFields = std::move(dialFields);
  shared.attemptReport(diagnostic);
}

}  // namespace session_detail

KivPairingSession::KivPairingSession(KivPairingSessionConfiguration configuration,
                                     std::shared_ptr<history_images::IrohHistoryImageHTTP> objectStore,
                                     const support::Executor& executor, std::shared_ptr<support::Clock> clock) {
  // The values are matched by position, so a member added to or moved within Shared needs the same
  // change here. objectStore and clock are copied, not moved, because several entries use them.
  auto shared = std::make_shared<Shared>(Shared{
      observability::Logger{"pairing"},
      std::move(configuration.control),
      std::move(configuration.signingKey),
      std::move(configuration.endpoint),
      std::move(configuration.token),
      std::move(configuration.computerName),
      std::move(configuration.enrollmentSecret),
      std::make_shared<KivAuthorizationState>(executor),
      std::make_shared<history_images::IrohImageStaging>(executor, clock),
      std::make_shared<history_images::IrohHistoryImageAssets>(executor, objectStore, clock),
      objectStore,
      std::make_shared<history_images::WorkQueue>("varn.iroh.credentials", 4),
      std::move(configuration.readApproval),
      std::move(configuration.writeApproval),
      std::move(configuration.attemptReport),
      clock,
      executor,
      std::make_shared<KivStatusGate>(clock),
  });
  // From here the state is reached through a pointer to const: its members cannot be replaced,
  // though the objects they point to still change.
  shared_ = std::move(shared);
}

const std::string& KivPairingSession::endpoint() const { return shared_->endpoint; }
std::shared_ptr<KivAuthorizationState> KivPairingSession::authorization() const { return shared_->authorization; }
std::shared_ptr<history_images::IrohImageStaging> KivPairingSession::images() const { return shared_->images; }
std::shared_ptr<history_images::IrohHistoryImageAssets> KivPairingSession::historyAssets() const {
  return shared_->historyAssets;
}

Task<std::optional<std::string>> KivPairingSession::grant(std::string endpointID) const {
  // The local pointer keeps the state alive across the suspensions below, even if this session
  // object goes first.
  auto shared = shared_;
  const KivAuthorizationState::Snapshot before = co_await shared->authorization->snapshot(endpointID);
  // A cached value settles the call without a store read, also when it stands for no grant, as a
  // cached "revoked" does.
  if (before.value) co_return KivAuthorizationState::grantOf(before.value);
  shared->log.debug("grantColdReadStarted", std::nullopt, {{"subsystem", observability::public_("com.brindlewax.varntolm.iroh")}});
  // The read runs on its own: a store that keeps it (the keyring, its prompt
  // open) holds the phone's request for `grantReadLimit` at most, which then
  // grants nothing; the grant the read finds later is cached for the next.
  const support::TaskHandle<std::optional<std::string>> read =
      support::spawn(shared->executor, [shared, endpointID, before]() -> Task<std::optional<std::string>> {
        // The callable and the id are captured by value because the read can outlast the call that
        // started it.
        const auto approval = shared->readApproval;
        std::function<std::optional<std::string>()> reading = [approval, endpointID] { return approval(endpointID); };
        std::optional<std::string> stored = co_await shared->credentialIO->perform(std::move(reading));
        shared->log.debug(stored ? "grantColdReadFinished present=1" : "grantColdReadFinished present=0", std::nullopt,
                          {{"subsystem", observability::public_("com.brindlewax.varntolm.iroh")}});
        // Caching belongs inside this task. With a read of 12 s the caller leaves at 10 s with
        // nothing, and only this line can still keep the result. The snapshot taken before the
        // read goes along, and the cache's answer, not the raw stored value, is returned.
        co_return co_await shared->authorization->cache(std::move(stored), endpointID, before);
      });
  std::optional<std::optional<std::string>> grant =
      co_await support::withTimeout(*shared->clock, grantReadLimit, read.value());
  // The outer optional is empty only on a timeout; a read that finished and found no grant gives a
  // full outer optional around an empty inner one.
  if (!grant) {
    shared->log.debug("grantColdReadOverdue", std::nullopt,
                      {{"subsystem", observability::public_("com.brindlewax.varntolm.iroh")}});
    co_return std::nullopt;
  }
  co_return std::move(*grant);
}

Task<InviteStatus> KivPairingSession::invitationStatus(std::string id) const {
  auto shared = shared_;
  // Endpoint and token are copied first, so the moves below empty the copies and not the shared
  // state.
  std::string kiv = shared->endpoint;
  std::string token = shared->token;
  co_return co_await shared->control.inviteStatus(std::move(kiv), std::move(id), std::move(token));
}

}  // namespace varn::peer_listener
