// The peer client's connection, its approval recovery, and its watches.

#include "peer-client/projects_client.h"

#include "history-images/history_image_assets.h"
#include "peer-bindings/iroh_server.h"
#include "peer-client/race.h"
#include "peer-client/tolm_pairing_session.h"
#include "peer-listener/kiv_request.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/message_json_impl.h"
#include "peer-protocol/pairing_records.h"
#include "support/error.h"
#include "support/json_hooks_impl.h"

namespace varn::peer_client {

using namespace peer_protocol;
using peer_listener::ApprovalRecoveryFailure;
using peer_listener::WatchFailure;

VARN_DEFINE_FIELDS_JSON(ProjectsConfiguration)

ProjectsResult ProjectsResult::of(const IrohReceipt& receipt) {
  // The values are matched by position, so a change in the order of the result's fields has to be
  // repeated here; neighbouring times of one type could otherwise swap unnoticed.
  return ProjectsResult{receipt.bytes,
                        receipt.firstPath,
                        receipt.lastPath,
                        receipt.connectionMilliseconds,
                        receipt.requestMilliseconds,
                        receipt.nativeCompletedAtUnixMilliseconds,
                        receipt.appResumedAtUnixMilliseconds};
}

namespace {

// Closes a subscription from a synchronous context (a race's loser, a
// cancelled task), in a task of its own on `executor`.
std::function<void()> closer(const support::Executor& executor, const std::shared_ptr<IrohSubscription>& subscription) {
  // Both captures are copies, so the function can be called after its creator has returned, and
  // the subscription lives until then. The call starts the close and returns without waiting for
  // it.
  return [executor, subscription] {
    support::spawn(executor, [subscription]() -> Task<void> { co_await subscription->close(); });
  };
}

// The first frame of a watch within 15 s: streamClosed when the stream ends
// first, initialSnapshotTimedOut when the time passes first.
Task<Bytes> readInitialFrame(const std::shared_ptr<IrohSubscription>& subscription, support::Clock& clock,
                             peer_bindings::FrameReport report) {
  std::function<Task<Bytes>()> reader = [subscription, report]() -> Task<Bytes> {
    // An empty optional is the end of the stream; a frame with no bytes still counts as the first
    // frame.
    std::optional<Bytes> frame = co_await subscription->next(report);
    if (!frame) support::raise(WatchFailure::streamClosed, "the stream ended before its first frame");
    co_return std::move(*frame);
  };
  // This task has no normal result: it sleeps and then raises. It holds the clock by reference, so
  // the caller must keep the clock alive until the race is over, which both callers do through a
  // shared pointer in their body.
  std::function<Task<void>()> timer = [&clock]() -> Task<void> {
    co_await clock.sleep(ProjectsClient::initialFrameTimeout);
    support::raise(WatchFailure::initialSnapshotTimedOut, "no first frame within 15 s");
  };
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  // Gives the race a plain function for ending a read that is still waiting, since closing the
  // subscription can otherwise only be awaited.
  std::function<void()> unblock = closer(executor, subscription);
  co_return co_await detail::race<Bytes>(std::move(reader), std::move(timer), std::move(unblock));
}

// Runs `body` on an open subscription and closes it whatever happens.
template <class F>
Task<void> guarded(std::shared_ptr<IrohSubscription> subscription, F body) {
  // C++ forbids `co_await` inside a catch block, so the exception is kept and dealt with after it.
  // The same pattern returns in `authorizedConnection`.
  std::exception_ptr failure;
  try {
    // Stands inside the try so that a cancel which arrived while subscribing still leads to the
    // close below.
    co_await support::checkCancellation();
    co_await body();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const support::Executor executor = co_await boost::asio::this_coro::executor;
    // After a failure the close runs in its own task, and the first error goes on to the caller
    // without waiting for it. After a normal end the close is awaited, so the caller returns with
    // the subscription closed.
    closer(executor, subscription)();
    std::rethrow_exception(failure);
  }
  co_await subscription->close();
}

// Fills the fields that the records share. Callers add the path, relay state, code or dial fields
// where they have them.
HostAttemptDiagnostic diagnostic(const support::Uuid& attemptID, std::string event, std::string stage,
                                 std::int64_t elapsed) {
  HostAttemptDiagnostic record;
  record.attemptID = attemptID;
  record.event = std::move(event);
  record.stage = std::move(stage);
  record.elapsedMilliseconds = elapsed;
  return record;
}

}  // namespace

LinkCheckResponse ProjectsClient::linkCheckReplyOf(support::ByteView reply) {
  LinkCheckResponse response = decodeMessage<LinkCheckResponse>(reply);
  // A well-formed reply can still say no. Raising here means that callers holding a response need
  // not look at the flag again.
  if (!response.authorized) refusePairing(IrohPairingFailure::invalidProof, "the Mac does not accept this phone");
  return response;
}

ProjectsClient::ProjectsClient(const support::Executor& executor, const ProjectsConfiguration& configuration,
                               ProjectsClientServices services)
    : irpc_(std::make_shared<peer_bindings::IRPCClient>(executor, configuration.transport)),
      services_(std::move(services)) {}

// Takes a client that others may share, and optionally the claim without which
// `authorizedConnection` cannot recover an approval.
ProjectsClient::ProjectsClient(std::shared_ptr<peer_bindings::IRPCClient> irpc, std::optional<std::string> pairingClaim,
                               ProjectsClientServices services)
    : irpc_(std::move(irpc)), pairingClaim_(std::move(pairingClaim)), services_(std::move(services)) {}

// Closes the client itself, so another holder of the same pointer is left with a closed one.
Task<void> ProjectsClient::close() const { co_await irpc_->close(); }

Task<void> ProjectsClient::observeRelay(peer_bindings::RelayObserver observer) const {
  co_await irpc_->observeRelay(std::move(observer));
}

// Dials, then runs the link check beside the home hand-off, and returns once the Mac has
// authorised the phone. If the Mac rejects the check, the approval may be recovered with the
// pairing claim and the check made once more. A failure after the dial closes the connection,
// reports one final record and is rethrown.
Task<AuthorizedConnection> ProjectsClient::authorizedConnection(support::Uuid attemptID, bool recoverApproval,
                                                                std::function<Task<void>(ConnectedHomeReads)> homeReadsReady,
                                                                AttemptReport report) const {
  auto& clock = *services_.clock;
  const support::Instant attemptStart = clock.monotonicNow();
  // Two starting points are kept: the attempt's, which is fixed, and the phase's, which moves.
  // With a link check begun at 300 ms and verified at 420 ms, its start is reported as 300 and its
  // authorisation as 120.
  support::Instant phaseStart = attemptStart;
  const auto sinceAttempt = [&] { return peer_listener::elapsedMilliseconds(attemptStart, clock.monotonicNow()); };
  const auto sincePhase = [&] { return peer_listener::elapsedMilliseconds(phaseStart, clock.monotonicNow()); };
  const auto emit = [&report](HostAttemptDiagnostic record) {
    // The report is optional, and calling an empty `std::function` would throw into the attempt.
    if (report) report(record);
  };
  // A cancel counts whether it shows in the error or in the task's state, since a cancelled call
  // may fail with an ordinary error. The state comes in as an argument because this lambda is no
  // coroutine and cannot await it.
  const auto failed = [&](const std::exception_ptr& error, const std::string& stage, bool connected, bool cancelledTask) {
    const bool cancelled = cancelledTask || support::isCancellation(error);
    auto record = diagnostic(attemptID, cancelled ? "hostAttemptCancelled" : "hostAttemptFailed", stage, sincePhase());
    record.code = HostAttemptDiagnostic::failureCode(error, cancelled);
    if (connected) record.dialFields = {{"unverifiedConnectionClosed", "true"}};
    emit(record);
  };

  emit(diagnostic(attemptID, "hostAttemptStarted", "quicConnect", sinceAttempt()));
  std::shared_ptr<IrohConnection> connection;
  std::exception_ptr dialFailure;
  try {
    // These reports refer to locals of this coroutine. That holds while `connect` is being
    // awaited, and they must not be called after it.
    peer_bindings::IRPCClient::ReadinessReport ready = [&](const std::string& relay) {
      auto record = diagnostic(attemptID, "hostEndpointReady", "endpoint", sinceAttempt());
      record.relayState = relay;
      emit(record);
    };
    peer_bindings::IRPCClient::ReadinessReport finished = [&](const std::string& relay) {
      auto record = diagnostic(attemptID, "hostConnectFinished", "quicConnect", sinceAttempt());
      record.relayState = relay;
      emit(record);
    };
    peer_bindings::DialReport dialed = [&](const peer_bindings::IrohDialEvidence& evidence) {
      auto record = diagnostic(attemptID, "hostNativeDialCompleted", "quicConnect", sinceAttempt());
      record.dialFields = evidence.fields;
      emit(record);
    };
    connection = co_await irpc_->connect(dialTimeoutMs, std::move(ready), std::move(finished), std::move(dialed));
  } catch (...) {
    dialFailure = std::current_exception();
  }
  if (dialFailure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    // No connection exists yet, so there is nothing to close and the record goes without the
    // closing field.
    failed(dialFailure, "quicConnect", false, cancelled);
    std::rethrow_exception(dialFailure);
  }
  emit(diagnostic(attemptID, "quicConnected", "quicConnect", sinceAttempt()));

  // Follows the step in progress, so that the one handler at the end can name it. A cancel caught
  // straight after the dial is still reported under "quicConnect".
  std::string stage = "quicConnect";
  std::exception_ptr failure;
  std::optional<AuthorizedConnection> authorized;
  try {
    co_await support::checkCancellation();
    stage = "linkCheck";
    phaseStart = clock.monotonicNow();
    // Encoded once and kept const: each request moves from a copy of its own, because the recovery
    // may have to send the same bytes again.
    const Bytes linkCheck = encodeMessageBytes(LinkCheckRequest(true, attemptID));
    // The link check runs beside the home hand-off.
    emit(diagnostic(attemptID, "linkCheckStarted", "linkCheck", sinceAttempt()));
    const support::Executor executor = co_await boost::asio::this_coro::executor;
    // Started before the hand-off so that the two overlap. The task holds its own reference to the
    // connection.
    const auto checking = support::spawn(executor, [connection, linkCheck]() -> Task<IrohReceipt> {
      Bytes body = linkCheck;
      co_return co_await connection->requestReceipt(std::move(body), linkCheckTimeoutMs);
    });
    std::exception_ptr handoffFailure;
    try {
      ConnectedHomeReads reads(connection, services_.clock);
      // The hand-off receives the connection before the Mac has authorised anything. It is also
      // awaited to its end before the check's result is looked at, so a slow hand-off delays the
      // authorisation.
      co_await homeReadsReady(std::move(reads));
      emit(diagnostic(attemptID, "homeReadsHandoffFinished", "home", sinceAttempt()));
      // A cancel during the hand-off is treated as a failed hand-off, so the running check is
      // stopped as well.
      co_await support::checkCancellation();
    } catch (...) {
      handoffFailure = std::current_exception();
    }
    if (handoffFailure) {
      // The check would otherwise go on without anyone waiting for it. The handler at the end
      // closes the connection a second time on this path, so `close` has to bear being repeated.
      checking.cancel();
      connection->close();
      std::rethrow_exception(handoffFailure);
    }
    // Used for the first check and for the one after a recovery. A refusal raises before the
    // record is emitted, so "linkAuthorized" is not reported for a phone that was turned away.
    const auto verify = [&](const IrohReceipt& receipt) -> AuthorizedConnection {
      const LinkCheckResponse response = linkCheckReplyOf(receipt.bytes);
      // After the first check this time includes the wait for the hand-off, as the reply is
      // verified after it; `rpcMs` carries the request's own duration.
      auto record = diagnostic(attemptID, "linkAuthorized", "linkCheck", sincePhase());
      record.path = receipt.lastPath;
      record.dialFields = {{"rpcMs", std::to_string(receipt.requestMilliseconds)},
                           {"nativeCompleteUTCms", std::to_string(receipt.nativeCompletedAtUnixMilliseconds)},
                           {"appResumeUTCms", std::to_string(receipt.appResumedAtUnixMilliseconds)}};
      emit(record);
      // Capabilities that the Mac does not mention count as not offered.
      return AuthorizedConnection{connection, response.hostName, response.attachmentUpload.value_or(false),
                                  response.turnArchive.value_or(false)};
    };
    std::exception_ptr checkFailure;
    try {
      const IrohReceipt receipt = co_await checking.value();
      authorized = verify(receipt);
    } catch (...) {
      checkFailure = std::current_exception();
    }
    if (checkFailure) {
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      const bool remote = peer_bindings::diagnosticCode(checkFailure) == std::optional<std::string>("remoteRejected");
      // Recovery needs all four: no cancel, a caller that asked for it, a claim to present, and an
      // error whose code is "remoteRejected". In other cases, a timeout for instance, the first
      // error goes out unchanged.
      if (cancelled || !recoverApproval || !pairingClaim_ || !remote) std::rethrow_exception(checkFailure);
      // Recover the approval with the phone's claim, then check again.
      stage = "pair.status";
      phaseStart = clock.monotonicNow();
      emit(diagnostic(attemptID, "approvalRecoveryStarted", "pair.status", sinceAttempt()));
      std::exception_ptr recoveryFailure;
      try {
        Bytes command = peer_listener::encodePairCommand(peer_listener::PairCommand{"pair.status", *pairingClaim_, std::nullopt});
        const IrohReceipt status = co_await connection->requestReceipt(std::move(command), statusTimeoutMs);
        const bool paired = TolmPairingSession::decodeApprovalStatus(status.bytes, *pairingClaim_);
        // A clear "not paired" gets a failure of its own, because it is passed on as it is below,
        // while other failures are folded into `unconfirmed`.
        if (!paired) support::raise(ApprovalRecoveryFailure::notGranted, "the Mac holds no approval");
        co_await support::checkCancellation();
        auto confirmed = diagnostic(attemptID, "approvalRecoveryConfirmed", "pair.status", sincePhase());
        confirmed.path = status.lastPath;
        emit(confirmed);
        // The second check is timed from here, so its record does not include the status request.
        phaseStart = clock.monotonicNow();
        stage = "linkCheck";
        emit(diagnostic(attemptID, "linkCheckAfterRecoveryStarted", "linkCheck", sinceAttempt()));
        Bytes again = linkCheck;
        const IrohReceipt second = co_await connection->requestReceipt(std::move(again), linkCheckTimeoutMs);
        authorized = verify(second);
      } catch (...) {
        recoveryFailure = std::current_exception();
      }
      if (recoveryFailure) {
        // Rethrowing inside a small lambda is how the stored exception's type is examined. An
        // exception that is not a `support::Error` counts as some other failure.
        const bool notGranted = [&] {
          try {
            std::rethrow_exception(recoveryFailure);
          } catch (const support::Error& e) {
            return e.is(ApprovalRecoveryFailure::notGranted);
          } catch (...) {
            return false;
          }
        }();
        if (notGranted) std::rethrow_exception(recoveryFailure);
        const bool stopped = support::isCancelled(co_await support::cancellationState);
        // A cancel keeps its own error; turned into `unconfirmed` it could look like a failed
        // recovery to the caller.
        if (stopped || support::isCancellation(recoveryFailure)) std::rethrow_exception(recoveryFailure);
        auto record = diagnostic(attemptID, "approvalRecoveryFailed", stage, sincePhase());
        // The record takes the code of the real cause, which the error raised next no longer
        // carries. The final handler then adds a "hostAttemptFailed" record for the same attempt.
        record.code = HostAttemptDiagnostic::failureCode(recoveryFailure, false);
        emit(record);
        support::raise(ApprovalRecoveryFailure::unconfirmed, "the approval could not be recovered");
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    // Closed before the record is emitted, since that record says the connection was closed.
    connection->close();
    failed(failure, stage, true, cancelled);
    std::rethrow_exception(failure);
  }
  // One of the two `verify` calls has filled this by now, as the other ways out of the block above
  // store a failure and rethrow it.
  co_return std::move(*authorized);
}

Task<ProjectsResult> ConnectedHomeReads::projects(std::optional<support::Uuid> attemptID,
                                                  std::optional<std::uint64_t> minimumRevision) const {
  // Both options are passed on as given, absent ones included. The reply's bytes are returned
  // undecoded, together with the receipt's path and timings.
  Bytes body = encodeMessageBytes(ProjectCatalogRequest("paseo", attemptID, minimumRevision));
  const IrohReceipt receipt = co_await connection_->requestReceipt(std::move(body), 15'000);
  co_return ProjectsResult::of(receipt);
}

// Does not return normally: it runs until the stream ends, the task is cancelled or `consume`
// throws, and even an orderly end is raised as `streamClosed`. The flag given to `consume` is true
// for the first frame and false for later ones.
Task<void> ConnectedHomeReads::follow(Bytes request, std::function<Task<void>(Bytes, bool)> consume) const {
  const auto subscription = co_await connection_->subscribe(std::move(request), ProjectsClient::subscribeTimeoutMs);
  // The body gets its own reference to the clock, so it does not reach back into this object.
  auto clock = clock_;
  std::function<Task<void>()> body = [subscription, clock, consume]() -> Task<void> {
    Bytes first = co_await readInitialFrame(subscription, *clock, {});
    co_await consume(std::move(first), true);
    for (;;) {
      // The 15 s bound covers the first frame alone; no time limit is set here. The next frame is
      // not read until `consume` has finished, so frames are handled one at a time and in order.
      std::optional<Bytes> frame = co_await subscription->next();
      if (!frame) support::raise(WatchFailure::streamClosed, "the stream ended");
      // A frame that arrives after a cancel is dropped and not handed on.
      co_await support::checkCancellation();
      co_await consume(std::move(*frame), false);
    }
  };
  co_await guarded(subscription, std::move(body));
}

Task<void> ConnectedHomeReads::followHome(support::Uuid attemptID, std::function<Task<void>(Bytes, bool)> consume) const {
  Bytes request = encodeMessageBytes(HomeWatchRequest(attemptID));
  co_await follow(std::move(request), std::move(consume));
}

ProjectCatalogWatchFrame ConnectedHomeReads::projectsFrameOf(support::ByteView frame) {
  // There are two layers, the JSON frame outside and the catalog message inside, and either can
  // refuse the bytes. The body is a local because the message is decoded from it.
  const Bytes body = IRPCJSONFrame::decode(frame);
  return decodeMessage<ProjectCatalogWatchFrame>(body);
}

Task<void> ConnectedHomeReads::followProjects(support::Uuid attemptID,
                                              std::function<void(const ProjectCatalogWatchFrame&)> consume) const {
  Bytes request = encodeMessageBytes(ProjectCatalogWatchRequest(attemptID));
  std::function<Task<void>(Bytes, bool)> decoded = [consume](Bytes frame, bool) -> Task<void> {
    // A frame that does not decode throws out of `follow`, which ends the watch and closes its
    // subscription. The consumer is a plain function, so it should return quickly.
    consume(projectsFrameOf(frame));
    co_return;
  };
  co_await follow(std::move(request), std::move(decoded));
}

Task<void> ProjectsClient::withTimelineWatch(std::string agentID, support::Uuid attemptID,
                                             std::optional<bool> observesApprovalMode,
                                             std::optional<bool> observesServiceTier,
                                             std::function<void(support::Duration, const IrohSubscriptionTiming&)> reportFirstFrame,
                                             std::function<Task<void>(Bytes, std::shared_ptr<IrohSubscription>)> consume) const {
  auto clock = services_.clock;
  // Taken before the request is encoded, so `setUp` covers encoding and subscribing but not the
  // wait for the first frame.
  const support::Instant start = clock->monotonicNow();
  Bytes request = encodeMessageBytes(TimelineWatchRequest(std::move(agentID), attemptID, observesApprovalMode, observesServiceTier));
  const auto subscription = co_await irpc_->subscribe(std::move(request), subscribeTimeoutMs);
  const support::Duration setUp = clock->monotonicNow() - start;
  std::function<Task<void>()> body = [subscription, clock, setUp, reportFirstFrame, consume]() -> Task<void> {
    peer_bindings::FrameReport report;
    // Without a reporter `report` stays empty; wrapping an empty function would give a report that
    // throws when called.
    if (reportFirstFrame) {
      report = [reportFirstFrame, setUp](const IrohSubscriptionTiming& timing) { reportFirstFrame(setUp, timing); };
    }
    Bytes first = co_await readInitialFrame(subscription, *clock, report);
    co_await support::checkCancellation();
    // The consumer gets the first frame and the subscription, and reads the later frames itself.
    // The subscription is closed when it returns or throws, so it should not be kept for use
    // afterwards.
    co_await consume(std::move(first), subscription);
  };
  co_await guarded(subscription, std::move(body));
}

Task<void> ProjectsClient::withCreationWatch(std::string operationID,
                                             std::function<Task<void>(std::shared_ptr<IrohSubscription>)> consume) const {
  Bytes request = encodeMessageBytes(
      SessionCreationRPC(SessionCreationMethod::watch, std::move(operationID), std::nullopt, std::nullopt));
  const auto subscription = co_await irpc_->subscribe(std::move(request), subscribeTimeoutMs);
  // Unlike the timeline watch, this one hands over the subscription without reading from it, so
  // the 15 s bound does not apply and the consumer meets the first frame itself.
  std::function<Task<void>()> body = [subscription, consume]() -> Task<void> { co_await consume(subscription); };
  co_await guarded(subscription, std::move(body));
}

}  // namespace varn::peer_client
