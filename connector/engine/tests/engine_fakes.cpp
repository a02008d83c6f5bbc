/*
 * Fakes the engine's collaborators so that tests can drive a ConnectorEngine on one io_context and
 * a manual clock. Harness::build hands the engine these fakes, or the maker an option gives in
 * place of one, and keeps pointers to them. The fakes note the calls they get, mostly under a
 * mutex, and answer from fields or queues the test fills. A test acts, calls poll or advance to
 * run the ready coroutines, and then reads what was noted. EngineProbe and addSession skip the
 * protocol and work on the engine's state directly.
 */
#include "connector/engine/tests/engine_fakes.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <stdexcept>

#include "connector/engine/engine_state.h"
#include "connector/lane/core/creation_options_read_work.h"
#include "connector/lane/core/lane_read_budget.h"
#include "connector/pairing/pairing_book.h"
#include "connector/peer/peer_operations.h"
#include "connector/requests/paseo_plan_writes.h"
#include "connector/requests/push_control.h"
#include "connector/streams/host_setup_state.h"
#include "connector/streams/timeline_streams.h"
#include "net/fault_leg.h"
#include "net/tolm_net_scheduler.h"
#include "support/error.h"
#include "support/text.h"

namespace engine_fakes {

// --- log ---------------------------------------------------------------------------------------

void RecordingLogSink::write(const observability::LogRecord& record) {
  if (keepRecords) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  // Called for every record, even when none are kept, and after the lock is released, so the hook
  // may itself call records().
  if (onWrite) onWrite(record);
}

std::vector<observability::LogRecord> RecordingLogSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<observability::LogRecord> RecordingLogSink::withEvent(std::string_view event) const {
  std::vector<observability::LogRecord> out;
  // Filters a copy, so the lock is not held during the search. Records without an event never
  // match.
  for (const auto& record : records()) {
    if (record.event && *record.event == event) out.push_back(record);
  }
  return out;
}

// --- legs and transports ------------------------------------------------------------------------

FakeLeg::FakeLeg() {
  // The leg holds both ends: frames() hands out the reading end, while deliver and end use the
  // writing end as the far side would.
  auto [stream, input] = support::makeAsyncStream<RelayLegFrame>();
  stream_.emplace(std::move(stream));
  input_ = std::move(input);
}

support::Task<void> FakeLeg::send(pairing::RelayFrameHeader header, support::Bytes payload) {
  (void)header, (void)payload;
  // Outbound frames are discarded; the send completes without waiting.
  co_return;
}

support::AsyncStream<RelayLegFrame>& FakeLeg::frames() { return *stream_; }

support::Task<void> FakeLeg::close() {
  // Every call is counted, a repeated one too. Finishing the input makes a reader such as pumpLeg
  // get an empty frame and return.
  ++closes_;
  input_.finish();
  co_return;
}

void FakeLeg::deliver(RelayLegFrame frame) { input_.yield(std::move(frame)); }

// Ends the frames without counting a close, so a test can tell a leg that ended by itself from one
// the engine closed.
void FakeLeg::end() { input_.finish(); }

// Queues an answer for the next attempt and wakes the take that waits for one. An answer pushed
// before any attempt stays in the queue until a take fetches it.
void FakeTransport::push(Queue& queue, Answer answer) {
  std::optional<support::StreamContinuation<int>> waiter;
  {
    std::lock_guard lock(mutex_);
    queue.answers.push_back(std::move(answer));
    // The waiter is taken out under the lock, so a later push cannot wake it again, and it is
    // woken only after the unlock because the woken take needs this mutex.
    waiter = std::exchange(queue.waiter, std::nullopt);
  }
  if (waiter) waiter->yield(1);
}

// Returns the oldest queued answer, or waits for a push and looks again. The wake carries no
// answer, only the news that the queue has one, hence the loop.
support::Task<std::shared_ptr<RelayLeg>> FakeTransport::take(Queue& queue) {
  for (;;) {
    Answer answer;
    std::optional<support::AsyncStream<int>> wait;
    {
      std::lock_guard lock(mutex_);
      if (!queue.answers.empty()) {
        answer = std::move(queue.answers.front());
        queue.answers.pop_front();
      } else {
        // The waiter is registered under the same lock that found the queue empty, so no push can
        // slip in between. A wake that comes before next() is reached is kept in the one-element
        // buffer. A queue holds one waiter, so only one take may wait on it at a time.
        auto [stream, input] = support::makeAsyncStream<int>(support::StreamBuffering::newest(1));
        queue.waiter = input;
        wait.emplace(std::move(stream));
      }
    }
    // Runs after the lock is released. An answer that throws makes the attempt fail, which is how
    // a test scripts a refused connection.
    if (answer) co_return answer();
    const std::optional<int> woke = co_await wait->next();
    // The stream ended without a wake, which counts as a cancelled attempt.
    if (!woke) support::throwCancellation();
  }
}

support::Task<std::shared_ptr<RelayLeg>> FakeTransport::connectorLeg() {
  // Counted before the wait, so attempts that are still pending are included.
  ++connectorAttempts_;
  if (!deafClock) co_return co_await take(connector_);
  bool cancelled = false;
  try {
    co_return co_await take(connector_);
  } catch (const std::exception& e) {
    // Scripted failures pass through unchanged; only a cancellation leads to the deaf wait below.
    if (!support::isCancellation(e)) throw;
    // C++ does not allow co_await inside a catch handler, so the handler merely falls through to
    // the wait after it.
    cancelled = true;
  }
  // Deaf to cancellation: it keeps waiting.
  co_await boost::asio::this_coro::reset_cancellation_state();
  // The reset above keeps the cancellation already received from ending this sleep. It lasts until
  // deafClock has moved on by an hour, and the attempt then ends as cancelled.
  co_await deafClock->sleep(std::chrono::hours(1));
  (void)cancelled;
  support::throwCancellation();
}

support::Task<std::shared_ptr<RelayLeg>> FakeTransport::readRelayV2Leg(std::optional<ReadRelayV2Ticket> ticket) {
  (void)ticket;
  ++readRelayAttempts_;
  co_return co_await take(readRelay_);
}

support::Task<std::shared_ptr<RelayLeg>> FakeTransport::agentModelConnectorLeg() {
  ++laneAttempts_;
  // The attempt is still counted, but it resolves at once with a null leg instead of waiting for
  // an answer.
  if (noLane) co_return nullptr;
  co_return co_await take(lane_);
}

support::Task<std::shared_ptr<RelayLeg>> FakeTransport::connectDevice(std::string deviceID) {
  (void)deviceID;
  support::raise(RelayTransportError::legUnavailable);
  // Never reached, but the co_return makes the function a coroutine, so the error reaches the
  // caller through the task like any other failed connection.
  co_return nullptr;
}

support::Task<std::shared_ptr<RelayLeg>> FakeCloudTransport::connectorLeg() {
  support::raise(RelayTransportError::legUnavailable);
  co_return nullptr;
}

support::Task<std::shared_ptr<RelayLeg>> FakeCloudTransport::connectDevice(std::string deviceID) {
  (void)deviceID;
  support::raise(RelayTransportError::legUnavailable);
  co_return nullptr;
}

// Tokens are numbered by successful signings: token-1, then token-2, so two signings never give
// equal text. A failed signing is counted apart and uses up no number.
std::string FakeCloudTransport::signToken() const {
  if (failSigning) {
    ++signingFailures;
    throw std::runtime_error("cannot sign");
  }
  ++tokensSigned;
  return "token-" + std::to_string(tokensSigned.load());
}

// --- transports -----------------------------------------------------------------------------------

void FakeTransports::attachLegObservation(const std::shared_ptr<RelayLeg>&) {}

support::Task<void> FakeTransports::enqueueSessionResets(std::uint64_t legGeneration) {
  std::lock_guard lock(mutex);
  // Only the generation is noted; no session is actually reset.
  resetGenerations.push_back(legGeneration);
  co_return;
}

support::Task<void> FakeTransports::pumpLeg(std::shared_ptr<RelayLeg> leg, std::uint64_t generation) {
  {
    // The inner scope releases the mutex before the first co_await, so it is not held while the
    // coroutine is suspended.
    std::lock_guard lock(mutex);
    pumpedGenerations.push_back(generation);
  }
  // The reference points into the leg, which the shared_ptr parameter keeps alive for as long as
  // the pump runs.
  support::AsyncStream<RelayLegFrame>& frames = leg->frames();
  for (;;) {
    std::optional<RelayLegFrame> frame = co_await frames.next();
    // Frames are read and dropped, so the pump lasts exactly until the leg's stream ends.
    if (!frame) co_return;
  }
}

std::optional<support::TaskHandle<void>> FakeTransports::retireControlReplayWork(const support::Uuid& connID) {
  return core_.withState([&](EngineBox& box) -> std::optional<support::TaskHandle<void>> {
    // Work of a session that is still registered is left alone; close the session first. Otherwise
    // the entry is removed and its task goes to the caller, so a second call finds nothing.
    if (box.sessions.count(connID) != 0) return std::nullopt;
    auto it = box.controlReplayWork.find(connID);
    if (it == box.controlReplayWork.end()) return std::nullopt;
    std::optional<support::TaskHandle<void>> task = it->second.task;
    box.controlReplayWork.erase(it);
    return task;
  });
}

void FakeTransports::emitSessionClosed(const support::Uuid& connID, const DisconnectReason& reason,
                                       RetirementTrigger trigger, std::uint64_t legGeneration) {
  {
    std::lock_guard lock(mutex);
    closed.push_back(Closed{connID, reason, trigger, legGeneration});
  }
  // Published after the lock is released, so a subscriber may read closed, and the record is
  // already there when the event arrives.
  core_.publish(engine_event::Disconnected{connID, reason});
}

void FakeTransports::handleHeartbeatGiveUp(const support::Uuid&) {}

std::shared_ptr<net::TolmNetLeg> FakeTransports::makeTolmNetSendLeg() {
  // Built on the engine's own executor and clock, so the leg's timers move with the harness clock.
  return net::FaultLeg::create(core_.executor(), std::make_shared<net::ClockScheduler>(core_.clock()));
}

support::Task<void> FakeTransports::serveAgentModelLeg(std::shared_ptr<RelayLeg> leg,
                                                       std::optional<support::Uuid> connID) {
  const std::uint64_t generation = core_.withAgentModelLeg([&](AgentModelLegState& lane) {
    // Every served leg takes a new generation, but only one without a connID becomes the lane's
    // current leg and settles the first attempt.
    ++lane.generation;
    if (!connID) {
      lane.leg = leg;
      lane.firstAttemptResolved = true;
    }
    return lane.generation;
  });
  {
    std::lock_guard lock(mutex);
    lanesServed.push_back(generation);
  }
  support::AsyncStream<RelayLegFrame>& frames = leg->frames();
  for (;;) {
    std::optional<RelayLegFrame> frame = co_await frames.next();
    if (!frame) co_return;
  }
}

support::Task<void> FakeTransports::uplink(domain::TolmChange change, Ecosystem eco) {
  // A hook replaces the recording: with onUplink set, uplinked stays empty. The hook runs without
  // the mutex held.
  if (onUplink) {
    onUplink(change, eco);
    co_return;
  }
  std::lock_guard lock(mutex);
  uplinked.emplace_back(std::move(change), eco);
  co_return;
}

support::Task<void> FakeTransports::broadcastPlaintext(support::Bytes plaintext) {
  std::lock_guard lock(mutex);
  broadcasts.push_back(std::move(plaintext));
  co_return;
}

support::Task<void> FakeTransports::sendSealedToSession(IngressBinding, support::Uuid connID,
                                                        std::vector<support::Bytes> plaintexts) {
  std::lock_guard lock(mutex);
  // The plaintexts of one call stay together as one entry, so a test can see how they were
  // batched.
  sealed.emplace_back(connID, std::move(plaintexts));
  co_return;
}

support::Task<void> FakeTransports::broadcastSealed(std::vector<support::Bytes> plaintexts) {
  std::lock_guard lock(mutex);
  // Goes into the same list as broadcastPlaintext, one entry for each plaintext, which keeps the
  // order across both kinds of broadcast.
  for (auto& plaintext : plaintexts) broadcasts.push_back(std::move(plaintext));
  co_return;
}

support::Task<void> FakeTransports::sendOnLeg(IngressBinding, pairing::RelayFrameHeader, support::Bytes,
                                              std::optional<std::uint64_t>, std::function<bool()>) {
  co_return;
}

support::Task<void> FakeTransports::sendOrdered(pairing::RelayFrameHeader, support::Bytes, OutboundSendOrder::Priority,
                                                std::uint64_t, support::Uuid, std::function<bool()>) {
  co_return;
}

void FakeTransports::submitControl(pairing::RelayFrameHeader, support::Bytes, std::uint64_t, WriteDone done) {
  // Completion is reported before submitControl returns, so the caller must be ready for done to
  // run inside its own call.
  if (done) done(nullptr);
}

void FakeTransports::retireLegIfCurrent(std::uint64_t legGeneration, bool) {
  core_.withLegs([&](LegBox& legs) {
    // Acts only on the generation named. If the current one is 4, retiring 4 drops the leg and
    // moves on to 5, and a second call with 4 then does nothing.
    if (legs.generation != legGeneration) return;
    legs.leg.reset();
    ++legs.generation;
  });
}

support::Task<bool> FakeTransports::closeSession(support::Uuid connID, RetirementTrigger trigger,
                                                 std::optional<support::Uuid> sessionGeneration) {
  std::optional<std::uint64_t> leg = core_.withState([&](EngineBox& box) -> std::optional<std::uint64_t> {
    auto it = box.sessions.find(connID);
    // A given session generation must match, so a late close cannot end a newer session that took
    // the same connID. Without one, whichever session is registered is closed.
    if (it == box.sessions.end() || (sessionGeneration && it->second.generation != *sessionGeneration)) {
      return std::nullopt;
    }
    // Copied out before the erase, because the report below still needs it.
    const std::uint64_t legGeneration = it->second.legGeneration;
    box.sessions.erase(it);
    return legGeneration;
  });
  if (!leg) co_return false;
  // Sent outside withState, once the session is gone from the map. The reason is PeerClosed for
  // every close made here; what varies is the trigger.
  emitSessionClosed(connID, disconnect_reason::PeerClosed{}, trigger, *leg);
  co_return true;
}

support::Task<void> FakeTransports::notifyDeviceSessionReset(IngressBinding, support::Uuid) { co_return; }

support::Task<void> FakeTransports::broadcastControlReprojection(std::string trigger) {
  std::lock_guard lock(mutex);
  // Shared with scheduleControlReprojection, so a test sees the triggers of both in one order.
  reprojections.push_back(std::move(trigger));
  co_return;
}

void FakeTransports::scheduleControlReprojection(const support::Uuid&, std::string trigger, bool) {
  std::lock_guard lock(mutex);
  reprojections.push_back(std::move(trigger));
}

void FakeTransports::logDownlinkSessionGone(const support::Uuid& connID) {
  // Logged through the engine's real log, where a test can find it with
  // RecordingLogSink::withEvent.
  core_.log(observability::LogLevel::debug, "relay.data", "directed downlink dropped; session no longer registered",
            std::string("downlinkSessionGone"), {{"connID", observability::public_(connID.text())}}, connID.text());
}

// Nothing is checked or written when the job is made. The checks run inside operation, so a job
// that waited is judged by the state at the time it runs. Both callbacks hold this, so the fake
// must outlive the job.
OutboundSendOrder::Job FakeTransports::makeDownlinkJob(const IngressBinding&, const support::Uuid& connID,
                                                       const support::Uuid& generation, support::Bytes plaintext,
                                                       OutboundSendOrder::Priority priority,
                                                       std::optional<GitDownlinkTrace>, std::optional<ReadTrace>,
                                                       std::optional<GitNoticeScope> gitScope,
                                                       std::function<bool()> isCurrent, bool) {
  OutboundSendOrder::Job job;
  job.connectionID = connID;
  job.priority = priority;
  // Read before the plaintext is moved into the operation below.
  job.plaintextBytes = static_cast<std::int64_t>(plaintext.size());
  job.onAbandon = [this] {
    std::lock_guard lock(mutex);
    // The job was given up without running. In abandoned, requestExpired thus stands apart from
    // requestRetired and sessionGone, which a run records.
    abandoned.push_back("requestExpired");
  };
  // The captures live in the function object, not in the coroutine's frame, so the job must be
  // kept until the task has finished.
  job.operation = [this, connID, generation, plaintext = std::move(plaintext), gitScope,
                   isCurrent]() -> support::Task<void> {
    // The writer's checks, in its order.
    std::string dropped;
    // Checked first, so a retired request is noted as requestRetired even when its session is gone
    // as well.
    if (isCurrent && !isCurrent()) {
      dropped = "requestRetired";
    } else {
      const bool present = core_.withState([&](EngineBox& box) {
        auto it = box.sessions.find(connID);
        // A session that reused the connID with another generation counts as gone, and what was
        // meant for the old one is not written to it.
        if (it == box.sessions.end() || !(it->second.generation == generation)) return false;
        // A job with a git scope is written only while the session still has that same scope;
        // without a scope this check passes.
        return !gitScope || it->second.gitNoticeScope == gitScope;
      });
      if (!present) dropped = "sessionGone";
    }
    // Taken only after withState has returned, so the fake's mutex and the engine's state are not
    // held together.
    std::lock_guard lock(mutex);
    if (!dropped.empty()) {
      abandoned.push_back(dropped);
    } else {
      written.push_back(Written{connID, plaintext, gitScope});
    }
    co_return;
  };
  return job;
}

// --- lane reads, pairing ------------------------------------------------------------------------

support::Task<void> FakeLaneReads::admitAgentModelRead(pairing::RelayFrameHeader header, support::Bytes,
                                                       std::shared_ptr<AgentModelAttachment> attachment) {
  std::lock_guard lock(mutex);
  // Keeps the header and the attachment's generation; the payload is not recorded.
  admitted.emplace_back(header, attachment->generation);
  co_return;
}

void FakeLaneReads::logReadV2Ticket(const ReadRelayV2Ticket&, std::string, std::string outcome,
                                    std::optional<std::string>) {
  std::lock_guard lock(mutex);
  ticketLogs.push_back(std::move(outcome));
}

support::Task<void> FakeLaneReads::connectReadRelayV2Data(ReadRelayV2Ticket ticket,
                                                          std::shared_ptr<RelayTransporting> transport,
                                                          std::shared_ptr<ReadRelayV2Connections> connections,
                                                          std::optional<std::string> noticeID) {
  (void)transport, (void)connections, (void)noticeID;
  {
    std::lock_guard lock(mutex);
    dataStarted.push_back(ticket);
  }
  // Serves until cancelled.
  auto [stream, input] = support::makeAsyncStream<int>();
  // Nothing yields into this stream, so the wait lasts until the task is cancelled. The input
  // stays in scope for that whole time.
  try {
    (void)co_await stream.next();
  } catch (...) {
    // Cancelled: the end it waits for.
  }
  // The catch above swallows the cancellation so that this line is reached: a ticket in
  // dataStarted but not in dataEnded is still being served.
  std::lock_guard lock(mutex);
  dataEnded.push_back(ticket);
}

namespace {

// Runs until cancelled.
support::Task<void> untilCancelled(std::atomic<int>& running) {
  // Counts the coroutines now waiting. The counter is held by reference and must outlive them.
  ++running;
  auto [stream, input] = support::makeAsyncStream<int>();
  try {
    (void)co_await stream.next();
  } catch (...) {
    // Cancelled: the end it waits for.
  }
  // Runs after a cancellation too, because the catch does not rethrow.
  --running;
}

}  // namespace

support::Task<void> FakePairing::runResumablePairing(std::shared_ptr<RelayOperationChannel>,
                                                     std::shared_ptr<CloudRelayTransporting>) {
  // Shares its counter with runCloudRevocations, so cloudTasksRunning is 2 while both run.
  co_await untilCancelled(cloudTasksRunning);
}

support::Task<void> FakePairing::runCloudRevocations(std::shared_ptr<CloudRelayTransporting>) {
  co_await untilCancelled(cloudTasksRunning);
}

support::Task<DeviceRevocation> FakePairing::revoke(std::string deviceID) {
  std::lock_guard guard(mutex);
  revoked.push_back(std::move(deviceID));
  co_return DeviceRevocation{};
}

support::Task<std::optional<support::Bytes>> FakePairing::confirmCloudPairing(CloudPairingClaim claim,
                                                                             std::string connectorID) {
  (void)claim;
  (void)connectorID;
  co_return std::nullopt;
}

void FakePairing::noteSessionProven(const support::Uuid& connID, const support::Uuid& generation) {
  (void)connID;
  (void)generation;
}

support::Task<void> FakePairing::handleHello(RelaySignal::DeviceHello hello, support::Uuid connID,
                                             std::uint64_t legGeneration, support::Uuid attempt,
                                             std::uint64_t authEpoch,
                                             std::function<support::Task<void>()> releaseIdentity) {
  // Everything but releaseIdentity goes into the record. The local copy stays in the coroutine's
  // frame, so the reference given to onHello is good until the hook's task ends.
  HelloCall call{std::move(hello), connID, legGeneration, attempt, authEpoch};
  {
    std::lock_guard lock(mutex);
    hellos.push_back(call);
  }
  // With a hook set, releasing the identity is the hook's job, which lets a test hold it back.
  // Without one it is released at once.
  if (onHello) {
    co_await onHello(call, std::move(releaseIdentity));
  } else {
    co_await releaseIdentity();
  }
}

// --- host page cache ------------------------------------------------------------------------------

support::Task<CreationReservation> FakeCreationFence::reserve(std::string scope, std::string operationID,
                                                              support::Bytes payload) {
  // The first claim of a scope and operation wins. After payload A is reserved, A again gives
  // alreadyReserved and B gives conflicting, while A stays stored. The payload is copied in, since
  // it is compared again below.
  auto [it, inserted] = claims.emplace(std::pair{std::move(scope), std::move(operationID)}, payload);
  if (inserted) co_return CreationReservation::reserved;
  co_return it->second == payload ? CreationReservation::alreadyReserved : CreationReservation::conflicting;
}

support::Task<bool> FakeCreationFence::matches(std::string scope, std::string operationID, support::Bytes payload) {
  auto it = claims.find(std::pair{std::move(scope), std::move(operationID)});
  // Looks without claiming: false both for an operation nobody reserved and for one reserved with
  // other bytes.
  co_return it != claims.end() && it->second == payload;
}

void FakeHostPageCache::drop(std::string eco, std::optional<std::uint64_t> activeSourceID) {
  {
    std::lock_guard lock(mutex);
    calls.push_back("drop:" + eco + ":" + (activeSourceID ? std::to_string(*activeSourceID) : std::string("-")));
  }
  // Called after the unlock, so the hook may look at calls, which already holds this drop.
  if (onDrop) onDrop();
}

void FakeHostPageCache::invalidateOptions(std::string eco, std::uint64_t epoch) {
  std::lock_guard lock(mutex);
  calls.push_back("invalidate:" + eco + ":" + std::to_string(epoch));
}

void FakeHostPageCache::bumpOptionRead(std::string eco, std::optional<std::string> provider,
                                       std::optional<std::string> directory) {
  std::lock_guard lock(mutex);
  // An absent provider or directory is written as a dash, so a bump for all of paseo reads
  // bump:paseo:-:-.
  calls.push_back("bump:" + eco + ":" + provider.value_or("-") + ":" + directory.value_or("-"));
}

void FakeHostPageCache::noteAuthoritativeDirectoryChanged(std::string eco, std::uint64_t sourceID) {
  std::lock_guard lock(mutex);
  calls.push_back("authoritative:" + eco + ":" + std::to_string(sourceID));
}

void FakeHostPageCache::recordGitSignal(std::string canonicalPath) {
  std::lock_guard lock(mutex);
  calls.push_back("gitSignal:" + canonicalPath);
}

void FakeHostPageCache::noteWatchEvent(git::HostGitWatchEvent event) {
  std::lock_guard lock(mutex);
  calls.push_back("watch:" + std::string(support::rawValue(event)));
}

support::Task<void> FakeHostPageCache::noteObservedProjectIDs(std::string eco, std::set<std::string> ids) {
  std::lock_guard lock(mutex);
  // Only the number of IDs is kept: two different sets of three give the same entry.
  calls.push_back("projectIDs:" + eco + ":" + std::to_string(ids.size()));
  co_return;
}

support::Task<void> FakeHostPageCache::noteDirectorySet(std::string eco, std::set<std::string> ids) {
  std::lock_guard lock(mutex);
  calls.push_back("directorySet:" + eco + ":" + std::to_string(ids.size()));
  co_return;
}

support::Task<void> FakeHostPageCache::noteMachinesChanged(std::string eco) {
  std::lock_guard lock(mutex);
  calls.push_back("machines:" + eco);
  co_return;
}

std::optional<std::uint64_t> FakeHostPageCache::noteProviderSnapshot(std::uint64_t sourceID, std::uint64_t epoch,
                                                                     ProviderNotice notice) {
  std::lock_guard lock(mutex);
  calls.push_back("providerSnapshot:" + std::to_string(sourceID) + ":" + std::to_string(epoch));
  providerNotices.push_back(std::move(notice));
  // The answer is whatever the test put in the field; it does not depend on the notice.
  return providerRevisionToAnswer;
}

support::Task<ThreadCatalogFactsWire> FakeHostPageCache::serveDirectory(std::string eco, std::uint64_t sourceID,
                                                                        bool force,
                                                                        std::optional<support::Instant> readCutoff) {
  (void)readCutoff;
  std::function<void()> hook;
  ThreadCatalogFactsWire answer;
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex);
    calls.push_back("serveDirectory:" + eco + ":" + std::to_string(sourceID) + (force ? ":force" : ""));
    // Hook, answer and error are all copied under the lock, and the hook then runs without it. A
    // hook that changes served therefore affects the next call, not this one.
    hook = onServe;
    answer = served;
    error = serveError;
  }
  if (hook) hook();
  // An error wins over the answer, but the call has been recorded and the hook has run by then.
  if (error) std::rethrow_exception(error);
  co_return answer;
}

std::optional<ThreadCatalogFactsWire> FakeHostPageCache::directorySnapshot(std::string) {
  std::lock_guard lock(mutex);
  // The ecosystem is ignored: every one gets the same snapshot.
  return snapshot;
}

void FakeHostPageCache::releaseGates() {
  std::lock_guard lock(mutex);
  // A running count, so a test compares the values before and after the step it cares about.
  ++gatesReleased;
}

void FakeHostPageCache::close() {
  std::lock_guard lock(mutex);
  closed = true;
}

// --- host setup -----------------------------------------------------------------------------------

support::Task<std::vector<support::Bytes>> FakeHostSetup::configs() {
  std::lock_guard lock(mutex);
  co_return storedConfigs;
}

support::Task<bool> FakeHostSetup::updateConfigs(std::vector<support::Bytes> frames) {
  std::lock_guard lock(mutex);
  // Equal frames are no change: the call answers false and publications stays as it was.
  if (frames == storedConfigs) co_return false;
  storedConfigs = std::move(frames);
  ++publications;
  co_return true;
}

support::Task<void> FakeHostSetup::publish() {
  std::lock_guard lock(mutex);
  // Counts unconditionally, unlike the update methods, which skip content that is already held.
  ++publications;
  co_return;
}

support::Task<void> FakeHostSetup::invalidate(pairing::HostSetupWire::Invalidation invalidation) {
  std::lock_guard lock(mutex);
  if (!invalidation.isValid()) co_return;
  // Taken before the invalidation is moved into the map.
  const std::string key = invalidation.key();
  auto it = invalidations.find(key);
  // One invalidation is held for each key, and it gives way only to one that supersedes it. An
  // older or invalid one is dropped without counting as a publication.
  if (it == invalidations.end() || it->second.isSupersededBy(invalidation)) {
    invalidations[key] = std::move(invalidation);
    ++publications;
  }
  co_return;
}

support::Task<void> FakeHostSetup::updateNeeds(support::Bytes bytes) {
  std::lock_guard lock(mutex);
  if (needs == bytes) co_return;
  needs = std::move(bytes);
  ++publications;
  co_return;
}

support::Task<void> FakeHostSetup::updateDirectory(support::Bytes bytes) {
  std::lock_guard lock(mutex);
  if (directory == bytes) co_return;
  directory = std::move(bytes);
  ++publications;
  co_return;
}

support::Task<std::optional<std::string>> FakeHostSetup::latestReadyDevice() {
  std::lock_guard lock(mutex);
  co_return readyDevice;
}

support::Task<void> FakeHostSetup::request(std::string id, support::Bytes frame, std::string device) {
  std::lock_guard lock(mutex);
  // An id is either pending or cancelled, never both: a new request clears its old cancellation,
  // and retire goes the other way. Requesting an id that is already pending replaces its frame and
  // device.
  cancellations.erase(id);
  pending[id] = {std::move(frame), std::move(device)};
  ++publications;
  co_return;
}

support::Task<void> FakeHostSetup::revoke(std::string device) {
  std::lock_guard guard(mutex);
  revokedDevices.push_back(std::move(device));
  co_return;
}

support::Task<void> FakeHostSetup::retire(std::string id, support::Bytes cancel) {
  std::lock_guard lock(mutex);
  auto it = pending.find(id);
  // An unknown id, or one retired before, stores no cancellation and publishes nothing.
  if (it == pending.end()) co_return;
  pending.erase(it);
  cancellations[id] = std::move(cancel);
  ++publications;
  co_return;
}

// --- discovery, keys, bridges ---------------------------------------------------------------------

support::Task<std::vector<EcosystemStatus>> FakeDiscovery::discover() const {
  std::lock_guard lock(mutex_);
  co_return statuses_;
}

void FakeDiscovery::set(std::vector<EcosystemStatus> statuses) {
  std::lock_guard lock(mutex_);
  statuses_ = std::move(statuses);
}

support::Bytes FakeKeyStore::connectorPrivateKey() {
  // A store without a key throws instead of returning empty bytes.
  if (!privateKey) throw std::runtime_error("no connector key");
  return *privateKey;
}

std::optional<support::Bytes> FakeKeyStore::cloudPairingLedger() {
  // Every read counts, including those that find no ledger.
  ++ledgerReads;
  return ledger;
}

void FakeKeyStore::upsert(const DeviceRecord& device) {
  // The old record is erased before the new one is appended, so a device ID appears once and an
  // updated device moves to the end.
  std::erase_if(devices, [&](const DeviceRecord& d) { return d.deviceID() == device.deviceID(); });
  devices.push_back(device);
}

void FakeKeyStore::remove(const std::string& deviceID) {
  std::erase_if(devices, [&](const DeviceRecord& d) { return d.deviceID() == deviceID; });
}

void FakeKeyStore::markRevoked(const std::string& deviceID) {
  // Marking a device twice leaves a single marker, so revoked can be compared as a plain list.
  if (std::find(revoked.begin(), revoked.end(), deviceID) == revoked.end()) revoked.push_back(deviceID);
}

void FakeKeyStore::clearRevokedMarker(const std::string& deviceID) { std::erase(revoked, deviceID); }

void FakeKeyStore::saveCloudPairingLedger(support::Bytes document) {
  // Throws before the assignment, so the ledger saved earlier stays as it was.
  if (failSave) throw std::runtime_error("disk full");
  ledger = std::move(document);
}

support::Task<domain::CommandReceipt> FakeBridge::handle(domain::DomainCommand command) {
  (void)command;
  co_return domain::CommandReceipt{};
}

// Each call opens a stream of its own, and emit reaches all of them. A stream opened after an emit
// does not get that change.
support::AsyncStream<domain::TolmChange> FakeBridge::changes() {
  auto [stream, input] = support::makeAsyncStream<domain::TolmChange>();
  ++opened_;
  std::lock_guard lock(mutex_);
  outputs_.push_back(input);
  // A structured binding is not moved implicitly on return, so the move has to be written out.
  return std::move(stream);
}

void FakeBridge::emit(domain::TolmChange change) {
  std::lock_guard lock(mutex_);
  for (auto& output : outputs_) output.yield(change);
}

void FakeBridge::finish() {
  std::lock_guard lock(mutex_);
  for (auto& output : outputs_) output.finish();
}

// Puts a session straight into the engine's state, as if its handshake were done, and returns a
// copy. Later changes in the engine do not show in that copy; read them through
// EngineProbe::session.
Session addSession(EngineCore& core, const std::function<void(Session&)>& configure) {
  SessionHello hello;
  hello.connID = support::Uuid::random();
  hello.deviceID = "device-" + hello.connID.text().substr(0, 8);
  hello.key = SessionKey(support::Bytes(32, 7));
  hello.establishedAt = core.now();
  Session session = Session::establish(std::move(hello), SessionAllowances{true, true});
  // Set before configure runs, so a test can turn it off again for a session that is not ready.
  session.handshakeReady = true;
  if (configure) configure(session);
  core.withState([&](EngineBox& box) { box.sessions.insert_or_assign(session.connID, session); });
  return session;
}

ConnectorStats EngineProbe::stats() {
  return core_.withState([](EngineBox& box) { return box.stats; });
}

std::size_t EngineProbe::sessionCount() {
  return core_.withState([](EngineBox& box) { return box.sessions.size(); });
}

bool EngineProbe::hasSession(const support::Uuid& connID) {
  return core_.withState([&](EngineBox& box) { return box.sessions.contains(connID); });
}

Session EngineProbe::session(const support::Uuid& connID) {
  // Returns a copy, and at throws for a connID that is not registered; call hasSession first when
  // unsure.
  return core_.withState([&](EngineBox& box) { return box.sessions.at(connID); });
}

void EngineProbe::putSession(Session session) {
  core_.withState([&](EngineBox& box) { box.sessions.insert_or_assign(session.connID, std::move(session)); });
}

void EngineProbe::editSession(const support::Uuid& connID, const std::function<void(Session&)>& edit) {
  // Edits the stored session itself, inside withState. An unknown connID throws instead of adding
  // a session.
  core_.withState([&](EngineBox& box) { edit(box.sessions.at(connID)); });
}

void EngineProbe::eachSession(const std::function<void(const support::Uuid&, Session&)>& visit) {
  core_.withState([&](EngineBox& box) {
    for (auto& [connID, session] : box.sessions) visit(connID, session);
  });
}

void EngineProbe::eraseSession(const support::Uuid& connID) {
  core_.withState([&](EngineBox& box) { box.sessions.erase(connID); });
}

void EngineProbe::tombstone(const support::Uuid& connID) {
  // Adds only the marker; a session registered under this connID stays in place.
  core_.withState([&](EngineBox& box) { box.tombstonedConnIDs.insert(connID); });
}

void EngineProbe::setSwitch(Ecosystem eco, std::optional<bool> on) {
  // Three states: on, off, and no entry at all. Passing nullopt removes the entry, which is not
  // the same as storing false.
  core_.withState([&](EngineBox& box) {
    if (on) {
      box.userEnabled[eco] = *on;
    } else {
      box.userEnabled.erase(eco);
    }
  });
}

void EngineProbe::refuseHellos() {
  core_.withState([](EngineBox& box) { box.rejectHellos = true; });
}

std::shared_ptr<RelayLeg> EngineProbe::agentModelLeg() {
  return core_.withAgentModelLeg([](AgentModelLegState& lane) { return lane.leg; });
}

std::int64_t EngineProbe::agentModelReads(bool project) {
  return core_.withAgentModelLeg([&](AgentModelLegState& lane) { return project ? lane.projectReads : lane.reads; });
}

// Takes back the flag that serveAgentModelLeg sets, so a test can start from the state before the
// first lane attempt has resolved.
void EngineProbe::unresolveFirstAgentModelAttempt() {
  core_.withAgentModelLeg([](AgentModelLegState& lane) { lane.firstAttemptResolved = false; });
}

domain::TolmChange controlChange(const std::string& agentID) {
  return domain::change::ControlChanged{agentID, domain::ThreadControlState{}};
}

// --- creation --------------------------------------------------------------------------------------

support::Task<ThreadCatalogFactsWire> IdleCreationSource::catalog() { throw std::logic_error("not used"); }
// The body has no co_await or co_return, so this is a plain function and the error is thrown by
// the call itself, not when the task is awaited. The source is for tests that only need one to be
// bound.
support::Task<domain::HostCreationResult> IdleCreationSource::create(std::string, domain::ThreadSelection) {
  throw std::logic_error("not used");
}
support::Task<domain::HostCreationResult> IdleCreationSource::lookup(std::string, std::optional<std::string>) {
  throw std::logic_error("not used");
}
support::Task<domain::HostCreationCancellationResult> IdleCreationSource::cancel(std::string,
                                                                                 std::optional<std::string>) {
  throw std::logic_error("not used");
}

// --- the harness ------------------------------------------------------------------------------------

Harness::Harness() : Harness(Options{}) {}

// The clock starts at a fixed date and moves only when it is advanced, which keeps times the same
// from run to run.
Harness::Harness(Options options) : clock(std::make_shared<support::ManualClock>(support::Date{1000})) {
  build(std::move(options));
}

Harness::~Harness() {
  // The engine goes first, while the fakes and the io_context still exist; the polls then let the
  // handlers it left behind finish.
  engine.reset();
  for (int i = 0; i < 20; ++i) poll();
}

// Each part first gets its fake and is then replaced if the options bring a maker of their own.
// The pointers to fakes are set when the fake's maker runs, so an overridden part leaves its
// pointer untouched.
void Harness::build(Options options) {
  bridging->switches = options.switches;
  EngineCollaborators collaborators;
  collaborators.discovery = discovery;
  collaborators.transport = options.transport;
  collaborators.bridges = options.bridges;
  collaborators.log = log;
  collaborators.bridging = bridging;
  collaborators.keyStore = options.keyStore ? options.keyStore : keyStore;
  collaborators.pathWatch = options.pathWatch;
  collaborators.clock = clock;
  // All the engine's work goes to this one io_context, so its handlers run only while the harness
  // drives it.
  collaborators.executor = ioc.get_executor();
  // Read afresh on every call, so a test may change jitter while the engine runs.
  collaborators.random = [this] { return jitter; };
  collaborators.relayClients =
      options.relayClientsOn ? options.relayClientsOn(ioc.get_executor(), clock) : options.relayClients;
  EngineParts parts;
  parts.transports = [this](EngineCore& core) {
    auto made = std::make_unique<FakeTransports>(core);
    // The engine owns the fake through the returned unique_ptr; this raw pointer is good only
    // while the engine lives.
    transports = made.get();
    return made;
  };
  if (options.transports) parts.transports = options.transports;
  parts.ingress = [](EngineCore&) { return std::make_unique<FakeIngress>(); };
  if (options.ingress) parts.ingress = options.ingress;
  parts.requestHandlers = [](EngineCore&) { return std::make_unique<FakeRequestHandlers>(); };
  if (options.requestHandlers) parts.requestHandlers = options.requestHandlers;
  parts.laneReads = [this](EngineCore& core) {
    auto made = std::make_unique<FakeLaneReads>(core.executor(), core.sharedClock());
    laneReads = made.get();
    return made;
  };
  if (options.laneReads) parts.laneReads = options.laneReads;
  parts.pairing = [this](EngineCore&) {
    auto made = std::make_unique<FakePairing>();
    pairing = made.get();
    return made;
  };
  if (options.pairing) parts.pairing = std::move(options.pairing);
  parts.hostPageCache = [this](EngineCore&, const HostPageCacheConfig& config) {
    // Shared with the engine, so the cache and its records can still be read after the engine is
    // gone. The config passed on here carries what the engine gave the cache.
    cache = std::make_shared<FakeHostPageCache>(config);
    return cache;
  };
  if (options.hostPageCache) parts.hostPageCache = options.hostPageCache;

  parts.httpActionTasks = [this](int capacity) {
    auto made = std::make_shared<FakeHTTPActionTasks>(capacity);
    // Kept in the order they are made, so a test can reach each of them by index.
    actionTasks.push_back(made);
    return made;
  };
  parts.creationExecutionFence = [](const std::filesystem::path& directory) {
    return std::make_shared<FakeCreationFence>(directory);
  };
  if (options.creationExecutionFence) parts.creationExecutionFence = options.creationExecutionFence;
  parts.terminalSessions = std::move(options.terminalSessions);
  // The services hold only state of their own: the real ones.
  slots = options.slots;
  // The timeline stream table and the host-setup state: the given makers',
  // else the fakes.
  const bool realStreams = static_cast<bool>(options.timelineStreams);
  EngineServiceMaker streams = [this](EngineCore&) -> std::shared_ptr<EngineService> { return timelineStreams; };
  // Whether a maker was given was noted beforehand, because a moved-from std::function is left in
  // an unspecified state.
  if (realStreams) streams = slots.timelineStreams.filledBy(std::move(options.timelineStreams));
  const bool realSetup = static_cast<bool>(options.hostSetup);
  EngineServiceMaker setup = [this](EngineCore&) -> std::shared_ptr<EngineService> { return hostSetup; };
  if (realSetup) setup = slots.hostSetup.filledBy(std::move(options.hostSetup));
  parts.services = {std::move(streams), std::move(setup), slots.pairing.filledBy(PairingBook::maker()),
                    slots.paseoPlanWrites.filledBy(PaseoPlanWrites::maker()),
                    slots.optionsReads.filledBy(CreationOptionsReadWork::maker()),
                    slots.readBudget.filledBy(LaneReadBudget::maker())};
  // The slots are read when the engine asks for the faces, not while the parts are being put
  // together.
  parts.serviceFaces = [this, slots = slots, realStreams, realSetup] {
    // The same flags chose the service makers above, so the face and the service are one object,
    // fake or real.
    ConnectorTimelineStreams* streams =
        realStreams ? static_cast<ConnectorTimelineStreams*>(slots.timelineStreams.get()) : timelineStreams.get();
    ConnectorHostSetup* setup =
        realSetup ? static_cast<ConnectorHostSetup*>(slots.hostSetup.get()) : hostSetup.get();
    // The pairing slot is passed twice, since one service fills two of the faces.
    return EngineServiceFaces{slots.peer.get(),    slots.push.get(),    slots.readBudget.get(),
                              slots.pairing.get(), slots.pairing.get(), streams,
                              setup};
  };
  // Extra services come after the built-in ones in the list.
  for (auto& maker : options.services) parts.services.push_back(std::move(maker));
  parts.httpsOperations = std::move(options.httpsOperations);
  if (options.httpActionTasksOn) parts.httpActionTasks = options.httpActionTasksOn(ioc.get_executor());
  // Runs last before the engine is made, so it sees the finished parts and can replace any of
  // them.
  if (options.production) options.production(parts);
  engine = std::make_unique<ConnectorEngine>(std::move(options.config), std::move(collaborators), std::move(parts));
}

void Harness::poll() {
  for (int i = 0; i < 100; ++i) {
    // An io_context that has run out of work is stopped, and poll would return 0 at once without
    // this restart.
    ioc.restart();
    // A round that ran no handler means nothing is ready; work that waits for the clock stays
    // waiting. The loop gives up after 100 rounds.
    if (ioc.poll() == 0) return;
  }
}

void Harness::waitUntil(const std::function<bool()>& done) {
  // Measured in real time, since the harness clock does not move by itself. This wait suits work
  // that is finished by other threads.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  poll();
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    ioc.restart();
    // With nothing ready, blocks for up to 5 ms for a handler to arrive instead of spinning, and
    // then checks the condition again.
    if (ioc.poll() == 0) ioc.run_one_for(std::chrono::milliseconds(5));
  }
  // Only a hang gets here: a wait that outlasts its bound fails the test
  // (an exception out of its body), not a slow pass.
  if (!done()) throw std::runtime_error("the condition waited for did not hold within 120 s");
}

void Harness::advance(support::Duration by) {
  // Lets pending work run first, so timers it sets are in place before the clock moves; the second
  // poll runs what the move made due.
  poll();
  clock->advance(by);
  poll();
}

void Harness::stop() { run(engine->stop()); }

std::vector<std::string> taskNames(EngineCore& core) {
  return core.withLegs([](LegBox& legs) {
    std::vector<std::string> names;
    // The names are copied inside withLegs, in the order the tasks are held, so the result stays
    // good after the tasks change.
    for (const auto& task : legs.tasks) names.push_back(task.name);
    return names;
  });
}

}  // namespace engine_fakes
