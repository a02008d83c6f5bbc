/*
 * Runs one leg of a relay over a WebSocket: it sends the role hello, in enabled mode waits for the
 * peer's readiness text and starts probes, then carries frames both ways. Writes become tickets in
 * one queue that drainWrite hands to the socket one at a time, under deadlines. readLoop puts
 * decoded binary messages in a bounded frame queue, which pumpFrames empties into the consumer's
 * stream on demand, and steps the probe machine with text. Failures and closes meet in sealLocked,
 * which ends pending writes, and closeOnce, which tears down the rest. Await open before calling
 * frames, since both read the connection.
 */
#include "connector/transport/url_session_relay_leg.h"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "connector/transport/read_relay_v2.h"
#include "connector/transport/relay_frame_fifo.h"
#include "net/callback_completion.h"
#include "net/url_transport_error.h"
#include "net/websocket_connection.h"
#include "support/error.h"
#include "support/error_description.h"
#include "support/task_handle.h"

namespace varn::connector {

using net::LegProbeFailure;
using net::LegProbeID;
using net::LegProbeMode;
using support::Instant;
using support::Task;

namespace {

// A probe write still unfinished at its deadline.
struct RelayWriteDeadline : std::runtime_error {
  RelayWriteDeadline() : std::runtime_error("relay probe write deadline") {}
};
// The role hello or the readiness wait ran past its deadline.
struct RelayLocalDeadline : std::runtime_error {
  RelayLocalDeadline() : std::runtime_error("relay local deadline") {}
};

// Decides what an expired write costs. A transport write that has not reached the socket only
// loses its own place; once submitted, or for a probe or role write at either stage, expiry seals
// the whole leg.
enum class LegDeadlineKind { transport, probe, role };

std::string legMillisText(support::Duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

std::string legPrefix12(std::string_view text) { return std::string(text.substr(0, 12)); }

// Used for trace fields only; deadlines run on the monotonic clock, which a change of the system
// time does not move.
std::int64_t legWallMillis(const support::Clock& clock) {
  return static_cast<std::int64_t>(clock.now().unixSeconds() * 1000);
}

bool legIsCancellation(const std::exception_ptr& error) { return support::isCancellation(error); }

using LegRace = net::CallbackCompletion<bool>;

// One write, shared by its caller, the queue, its deadline timer and the
// native send.
struct LegWriteTicket {
  // Moves forward only: queued, submitted when drainWrite takes the message, finished. A deadline,
  // a cancelled caller or a seal can take a queued write straight to finished.
  enum class Phase { queued, submitted, finished };

  Instant deadline;
  std::string label;
  std::string timeoutMs;
  std::optional<LegProbeID> probeID;
  LegDeadlineKind kind = LegDeadlineKind::transport;
  // The outcome that sendMessage awaits. The native callback, the deadline, a seal and a cancelled
  // caller compete for it through claim, and deliver is called only by a path whose claim returned
  // true.
  std::shared_ptr<LegRace> race = std::make_shared<LegRace>();

  std::mutex phaseLock;  // guards the three below
  Phase phase = Phase::queued;
  std::optional<net::WebSocketMessage> message;
  support::TaskHandle<void> timer;

  // Releases the payload (a frame may be 32 MiB) and stops the timer.
  void dropPayload() {
    // The handle is moved out and cancelled after unlocking, so cancel does not run with phaseLock
    // held; the timer's own path takes that lock.
    support::TaskHandle<void> stopped;
    {
      std::lock_guard lock(phaseLock);
      message.reset();
      stopped = std::move(timer);
    }
    if (stopped) stopped.cancel();
  }
  void setFinished() {
    std::lock_guard lock(phaseLock);
    phase = Phase::finished;
  }
};
using LegTicketPtr = std::shared_ptr<LegWriteTicket>;

// What a seal took: applied after the write lock is released, completions
// delivered last.
struct LegRevocation {
  std::vector<LegTicketPtr> tickets;
  std::vector<std::shared_ptr<LegRace>> writes;

  void dropPayloads() const {
    for (const auto& ticket : tickets) ticket->dropPayload();
  }
  // Call this last and with no lock held: a caller woken before closeOnce has run would see a leg
  // that is sealed but still connected.
  void deliver() const {
    for (const auto& write : writes) write->deliver();
  }
};

template <class T>
bool legHolds(const net::LegProbePhase& phase) {
  return std::holds_alternative<T>(phase);
}

}  // namespace

// State shared by the leg and its tasks. The reader, pump, timers and stream callbacks hold it
// weakly, so a receive that never returns does not keep it alive. Lock order: writeLock comes
// before streamLock and before a ticket's phaseLock; taking writeLock while holding either could
// deadlock. Observation hooks and deliveries run after unlocking.
struct URLSessionRelayLeg::State : std::enable_shared_from_this<State> {
  State(support::Executor ex, std::shared_ptr<net::WebSocketConnection> conn, LegProbeMode m, net::LegProbeTiming t,
        std::shared_ptr<RelayConnectionObservation> obs, std::shared_ptr<support::Clock> c)
      : executor(std::move(ex)),
        connection(std::move(conn)),
        mode(m),
        timing(t),
        observation(std::move(obs)),
        clock(c ? std::move(c) : support::systemClock()),
        probe(1, m, t, 3) {
    // Unbounded, but only the pump yields, once per demand: the buffer stays
    // empty and the frame queue keeps the backlog.
    auto made = support::makeAsyncStream<RelayLegFrame>(support::StreamBuffering::unbounded());
    stream.emplace(std::move(made.first));
    continuation = std::move(made.second);
  }

  const support::Executor executor;
  const std::shared_ptr<net::WebSocketConnection> connection;
  const LegProbeMode mode;
  const net::LegProbeTiming timing;
  const std::shared_ptr<RelayConnectionObservation> observation;
  const std::shared_ptr<support::Clock> clock;

  std::mutex probeLock;
  net::LegProbeMachine probe;

  std::mutex probeTaskLock;  // guards the two below
  support::TaskHandle<void> probeTask;
  std::shared_ptr<LegRace> probeWait;

  std::mutex streamLock;  // guards the two below
  bool streamClosed = false;
  bool readerStarted = false;

  RelayFrameFIFO fifo;
  std::optional<support::AsyncStream<RelayLegFrame>> stream;
  support::StreamContinuation<RelayLegFrame> continuation;
  support::TaskHandle<void> reader;
  support::TaskHandle<void> pump;

  std::mutex demandLock;  // guards the two below
  bool demanded = false;
  std::shared_ptr<LegRace> demandWait;

  std::mutex resumeLock;  // guards the two below
  // Only grows. Comparing it with an earlier reading tells pauseReader whether the queue came back
  // within its bound in the meantime.
  std::uint64_t belowBoundCount = 0;
  std::shared_ptr<LegRace> resumeReader;

  std::mutex writeLock;  // guards everything below
  // Set by the first seal and not cleared again. Failure paths seal first and call closeOnce
  // afterwards, so the socket close is tracked apart in didInvalidate; with one flag, closeOnce
  // would find the leg closed and leave the socket open.
  bool legClosed = false;
  bool didInvalidate = false;
  std::deque<LegTicketPtr> writeQueue;
  // True from the moment a caller takes over an idle queue until drainWrite finds it empty, so one
  // drain chain runs and one message at a time is with the socket.
  bool writeBusy = false;
  LegTicketPtr inflight;

  mutable std::mutex observeLock;
  ObservationHook onObservation;

  // --- reports -----------------------------------------------------------------

  void report(const std::string& event, const ObservationFields& fields) const {
    // The hook is copied and called unlocked, so it may itself call setObservationHook without
    // deadlock.
    ObservationHook observe;
    {
      std::lock_guard lock(observeLock);
      observe = onObservation;
    }
    if (observe) observe(event, fields);
  }

  void trace(const std::string& event, ObservationFields fields, std::optional<Instant> at = std::nullopt) const {
    if (observation) observation->trace(event, std::move(fields), at);
  }

  void noteProbeFailure(LegProbeFailure failure) const {
    if (observation) observation->noteTermination("probe:" + std::string(support::rawValue(failure)));
    switch (failure) {
      case LegProbeFailure::roleHandshakeTimeout:
        report("roleHandshakeTimeout", {{"timeoutMs", legMillisText(timing.roleHandshake)}});
        break;
      case LegProbeFailure::unsupported:
        report("relayProbeUnsupported", {{"timeoutMs", "0"}});
        break;
      case LegProbeFailure::probeTimeout:
        report("relayProbeTimeout", {{"timeoutMs", legMillisText(timing.round)}});
        break;
      // Reached for an outgoing probe too large to encode or an oversized text during open; the
      // termination note above is all it leaves.
      case LegProbeFailure::oversized:
        break;
    }
  }

  // --- seal and tear-down --------------------------------------------------------

  // `writeLock` held.
  LegRevocation sealLocked(const LegTicketPtr& winner, const std::exception_ptr& error) {
    // Noted at the first seal only, so the code is that of the failure that closed the leg and not
    // of a later closeOnce. This runs with writeLock held, so noteTermination must not call back
    // into anything that takes that lock.
    if (!legClosed && observation) {
      observation->noteTermination("transport:" + RelayConnectionObservation::errorCode(error));
    }
    legClosed = true;
    {
      std::lock_guard lock(streamLock);
      streamClosed = true;
    }
    LegRevocation revocation;
    revocation.tickets.assign(writeQueue.begin(), writeQueue.end());
    // The winner is often inflight as well, or still in the queue when a probe or role deadline
    // passes before submission; the search keeps it from being listed twice.
    const auto add = [&](const LegTicketPtr& ticket) {
      if (ticket && std::find(revocation.tickets.begin(), revocation.tickets.end(), ticket) == revocation.tickets.end()) {
        revocation.tickets.push_back(ticket);
      }
    };
    add(inflight);
    add(winner);
    writeQueue.clear();
    inflight.reset();
    writeBusy = false;
    // The winner's caller gets the real error, the others a cancellation. With one write on the
    // socket and two queued, a timeout on the first gives its caller the timeout and the other two
    // a cancellation.
    for (const auto& ticket : revocation.tickets) {
      ticket->setFinished();
      const bool claimed = ticket->race->claim(ticket == winner ? error : support::cancellationError());
      if (claimed) revocation.writes.push_back(ticket->race);
    }
    return revocation;
  }

  // Tears down the leg and may be called repeatedly, from several paths. On an open leg it seals
  // with cancellation; after a failure has already sealed it, the seal finds no writes left to end
  // and the steps below still run. didInvalidate makes the socket close happen once.
  void closeOnce() {
    LegRevocation revocation;
    bool wasInvalidated = false;
    {
      std::lock_guard lock(writeLock);
      wasInvalidated = std::exchange(didInvalidate, true);
      revocation = sealLocked(nullptr, support::cancellationError());
    }
    revocation.dropPayloads();
    if (!wasInvalidated) {
      if (observation) observation->closing();
      connection->close(net::webSocketCloseGoingAway);
    }
    fifo.retire();
    noteDemand();  // the pump finds the queue retired and ends the stream
    {
      std::lock_guard lock(probeLock);
      if (probe.generation() == 1 && !legHolds<net::LegProbePhaseRetired>(probe.phase())) probe.retire(1);
    }
    support::TaskHandle<void> loop;
    {
      std::lock_guard lock(probeTaskLock);
      // Moved out under the lock and cancelled outside it, because the loop takes probeTaskLock
      // itself on its way out of waitForProbeSchedule.
      loop = std::move(probeTask);
    }
    if (loop) loop.cancel();
    revocation.deliver();
  }

  // Seals with `error` (a failure found outside a write), then tears down.
  void failWith(const std::exception_ptr& error) {
    // Sealing before closeOnce is what gets the error into the termination note; closeOnce alone
    // would note a cancellation. There is no winner here, so pending writes still see a
    // cancellation. Does nothing when another path sealed the leg first.
    LegRevocation revocation;
    {
      std::lock_guard lock(writeLock);
      if (legClosed) return;
      revocation = sealLocked(nullptr, error);
    }
    revocation.dropPayloads();
    closeOnce();
    revocation.deliver();
  }

  // --- write path ----------------------------------------------------------------

  bool expireUnsubmittedWrite(const LegTicketPtr& ticket, const std::exception_ptr& error) {
    {
      std::lock_guard lock(writeLock);
      // drainWrite sets submitted and inflight under this same lock, so a ticket that is not
      // inflight is either waiting or finished, and a write already on the socket cannot be
      // withdrawn. False tells onDeadline to seal the leg instead.
      if (inflight == ticket) return false;
      std::lock_guard phase(ticket->phaseLock);
      if (ticket->phase == LegWriteTicket::Phase::finished) return true;
      ticket->phase = LegWriteTicket::Phase::finished;
      std::erase(writeQueue, ticket);
    }
    ticket->dropPayload();
    if (ticket->race->claim(error)) ticket->race->deliver();
    return true;
  }

  // Ends the ticket with the error and seals the leg, or returns nothing when the ticket has
  // already finished, as when the native callback came just before the deadline. The phase check
  // and the seal share one hold of writeLock, so the two cannot both win.
  std::optional<LegRevocation> finishAndRevoke(const LegTicketPtr& ticket, const std::exception_ptr& error) {
    LegRevocation revocation;
    {
      std::lock_guard lock(writeLock);
      {
        std::lock_guard phase(ticket->phaseLock);
        if (ticket->phase == LegWriteTicket::Phase::finished) {
          ticket->message.reset();
          return std::nullopt;
        }
        ticket->phase = LegWriteTicket::Phase::finished;
      }
      // phaseLock must be released by now: sealLocked takes it again through setFinished, and the
      // mutex is not recursive.
      revocation = sealLocked(ticket, error);
    }
    revocation.dropPayloads();
    return revocation;
  }

  void onDeadline(const LegTicketPtr& ticket) {
    std::exception_ptr error;
    switch (ticket->kind) {
      case LegDeadlineKind::transport:
        if (expireUnsubmittedWrite(ticket, std::make_exception_ptr(support::Error(
                                               RelayUnsubmittedWriteTimeout::writeNotSubmitted, ticket->label)))) {
          return;
        }
        error = std::make_exception_ptr(
            net::URLTransportError::url(net::URLTransportError::timedOut, "The request timed out."));
        break;
      case LegDeadlineKind::probe:
        error = std::make_exception_ptr(RelayWriteDeadline{});
        break;
      case LegDeadlineKind::role:
        error = std::make_exception_ptr(RelayLocalDeadline{});
        break;
    }
    auto revocation = finishAndRevoke(ticket, error);
    if (!revocation) return;
    if (ticket->probeID) {
      trace("probeWriteDeadline", {{"timeoutMs", ticket->timeoutMs}, {"probeID", legPrefix12(ticket->probeID->hex)}});
    }
    report("relaySendTimeout", {{"connID", ticket->label}, {"timeoutMs", ticket->timeoutMs}});
    if (ticket->probeID) {
      bool waitedForIt = false;
      {
        std::lock_guard lock(probeLock);
        if (const auto* inFlight = std::get_if<net::LegProbePhaseInFlight>(&probe.phase())) {
          // A round due no later than the write has run out as well. With a write deadline at 10
          // s, a round due at 10 s is also reported as a probe timeout; one due at 12 s is not,
          // and the send timeout stands alone.
          waitedForIt = inFlight->id == *ticket->probeID && inFlight->deadline <= ticket->deadline;
        }
      }
      if (waitedForIt) noteProbeFailure(LegProbeFailure::probeTimeout);
    }
    closeOnce();
    revocation->deliver();
  }

  // Takes the socket's result for one write. Success finishes the ticket and moves the queue on;
  // an error seals the leg with this write as the winner. After a seal the caller's outcome is
  // already settled, so only the payload and the timer are released.
  void applyNativeSend(const LegTicketPtr& ticket, const std::exception_ptr& error) {
    bool claimed = false;
    {
      std::unique_lock lock(writeLock);
      if (legClosed) {
        ticket->setFinished();
        if (inflight == ticket) inflight.reset();
        lock.unlock();
        ticket->dropPayload();
        return;
      }
      if (error) {
        LegRevocation revocation = sealLocked(ticket, error);
        lock.unlock();
        revocation.dropPayloads();
        closeOnce();
        revocation.deliver();
        return;
      }
      // Cleared in the same hold that finishes the phase; otherwise expireUnsubmittedWrite could
      // take a write already sent for one still waiting.
      if (inflight == ticket) inflight.reset();
      std::lock_guard phase(ticket->phaseLock);
      if (ticket->phase == LegWriteTicket::Phase::finished) return;
      ticket->phase = LegWriteTicket::Phase::finished;
      claimed = ticket->race->claim(true);
    }
    ticket->dropPayload();
    // The next write goes out before this caller is woken. writeBusy has stayed set, so a new
    // sendMessage meanwhile only queues.
    drainWrite();
    if (claimed) ticket->race->deliver();
  }

  // Entered with `writeBusy` set: hands the oldest queued write to the socket.
  void drainWrite() {
    LegTicketPtr ticket;
    net::WebSocketMessage message;
    {
      std::lock_guard lock(writeLock);
      for (;;) {
        if (legClosed || writeQueue.empty()) {
          // Given up under the lock that saw the queue empty: a ticket pushed later finds it false
          // and starts a new drain, so none is left waiting.
          writeBusy = false;
          inflight.reset();
          return;
        }
        LegTicketPtr next = std::move(writeQueue.front());
        writeQueue.pop_front();
        std::lock_guard phase(next->phaseLock);
        if (next->phase != LegWriteTicket::Phase::queued || !next->message) continue;
        next->phase = LegWriteTicket::Phase::submitted;
        message = std::move(*next->message);
        next->message.reset();
        ticket = std::move(next);
        break;
      }
      inflight = ticket;
    }
    if (ticket->probeID) {
      trace("probeNativeSubmit",
            {{"atUnixMs", std::to_string(legWallMillis(*clock))}, {"probeID", legPrefix12(ticket->probeID->hex)}},
            clock->monotonicNow());
    }
    // The send task owns the connection and the ticket but not the leg. If the leg is gone when
    // the socket answers, the task settles the ticket itself with a cancellation.
    std::weak_ptr<State> weak = weak_from_this();
    support::spawn(executor, [weak, ticket, connection = connection, clock = clock, observation = observation,
                              message = std::move(message)]() mutable -> Task<void> {
      std::exception_ptr error;
      try {
        support::Bytes data = std::move(message.data);
        const bool text = message.text;
        co_await connection->send(std::move(data), text);
      } catch (...) {
        error = std::current_exception();
      }
      auto self = weak.lock();
      if (self) {
        self->applyNativeSend(ticket, error);
      } else {
        ticket->setFinished();
        ticket->dropPayload();
        if (ticket->race->claim(support::cancellationError())) ticket->race->deliver();
      }
      if (ticket->probeID && observation) {
        observation->trace("probeNativeCallback",
                           {{"outcome", error ? "failed" : "accepted"},
                            {"atUnixMs", std::to_string(legWallMillis(*clock))},
                            {"probeID", legPrefix12(ticket->probeID->hex)}},
                           clock->monotonicNow());
      }
    });
  }

  // Queues a message and suspends until its outcome is claimed: a normal return once
  // connection->send has completed, or else the claimed error. The ticket is queued before its
  // timer is armed, so that an expiry finds it there to remove. A closed leg throws a cancellation
  // at once.
  Task<void> sendMessage(net::WebSocketMessage message, Instant deadline, std::string label, std::string timeoutMs,
                         LegDeadlineKind kind, std::optional<LegProbeID> probeID) {
    co_await support::checkCancellation();
    auto self = shared_from_this();
    auto ticket = std::make_shared<LegWriteTicket>();
    ticket->deadline = deadline;
    ticket->label = std::move(label);
    ticket->timeoutMs = std::move(timeoutMs);
    ticket->probeID = std::move(probeID);
    ticket->kind = kind;
    ticket->message = std::move(message);
    {
      std::lock_guard lock(writeLock);
      if (legClosed) std::rethrow_exception(support::cancellationError());
      writeQueue.push_back(ticket);
    }
    if (ticket->probeID) trace("probeQueued", {{"probeID", legPrefix12(ticket->probeID->hex)}}, clock->monotonicNow());
    if (deadline > clock->monotonicNow()) {
      std::weak_ptr<State> weakSelf = self;
      std::weak_ptr<LegWriteTicket> weakTicket = ticket;
      // The timer refers to both the leg and the ticket weakly, so neither is kept alive until the
      // deadline.
      auto timer = support::spawn(executor, [weakSelf, weakTicket, clock = clock, deadline]() -> Task<void> {
        co_await clock->sleepUntil(deadline);
        auto leg = weakSelf.lock();
        auto expired = weakTicket.lock();
        if (!expired) co_return;
        if (!leg) {
          expired->message.reset();
          co_return;
        }
        leg->onDeadline(expired);
      });
      std::lock_guard phase(ticket->phaseLock);
      // The write may have ended between the spawn and here, and dropPayload may have run with no
      // timer to stop, so it is stopped now.
      if (ticket->phase == LegWriteTicket::Phase::finished) {
        timer.cancel();
      } else {
        ticket->timer = std::move(timer);
      }
    } else {
      // A deadline already reached is applied on the spot; a transport ticket still in the queue
      // then fails without touching the socket.
      onDeadline(ticket);
    }
    bool start = false;
    {
      std::lock_guard lock(writeLock);
      start = !writeBusy && !legClosed;
      if (start) writeBusy = true;
    }
    if (start) drainWrite();
    std::exception_ptr failure;
    try {
      co_await ticket->race->wait();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A caller cancelled while its write waits gives up its slot; one on the
      // socket stays there under its deadline.
      if (legIsCancellation(failure)) expireUnsubmittedWrite(ticket, failure);
      std::rethrow_exception(failure);
    }
  }

  // --- receive path --------------------------------------------------------------

  enum class TextFate { dropped, handled, fatal };

  // Steps the probe machine with one text message and tells the reader what to do: report it as
  // dropped, go on, or close the leg. In legacy mode text is not even decoded.
  TextFate classify(std::string_view text, const std::optional<RelayConnectionObservation::ReceiveMark>& mark) {
    if (mode == LegProbeMode::legacy) return TextFate::dropped;
    const net::LegProbeText decoded = net::LegProbeCodec::decode(text);
    std::optional<LegProbeID> inFlightID;
    net::LegProbeStep step;
    {
      std::lock_guard lock(probeLock);
      // Read before inbound, which may leave the in-flight phase; the traces below need the id of
      // the round that was open.
      if (const auto* inFlight = std::get_if<net::LegProbePhaseInFlight>(&probe.phase())) inFlightID = inFlight->id;
      step = probe.inbound(decoded, clock->monotonicNow(), 1);
    }
    if (const auto* ack = std::get_if<net::LegProbeTextAck>(&decoded); ack && observation) {
      ObservationFields fields;
      if (mark) {
        fields["nativeReceivedAtMs"] = std::to_string(mark->unixMs);
        const auto uptime = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock->monotonicNow().time_since_epoch()).count());
        // The subtraction is unsigned and then cast back, so a mark stamped slightly later than
        // this reading gives a small negative number: 100 - 105 wraps around and reads as -5.
        fields["nativeToClassifyMs"] = std::to_string(static_cast<std::int64_t>(uptime - mark->uptimeMs));
      }
      fields["probeID"] = legPrefix12(ack->id.hex);
      trace(std::holds_alternative<net::LegProbeStepConfirmed>(step) ? "probeAckMatched" : "probeAckIgnored",
            std::move(fields));
    }
    if (std::holds_alternative<net::LegProbeTextOversized>(decoded)) {
      report("relayFrameDropped", {{"reason", "oversized"}, {"bytes", std::to_string(text.size())}});
      return TextFate::fatal;
    }
    if (std::holds_alternative<net::LegProbeStepNone>(step)) {
      // Protocol texts that move nothing, such as an acknowledgement that confirms no round, are
      // consumed quietly; other text is reported as dropped by the reader.
      const bool protocol = std::holds_alternative<net::LegProbeTextProbe>(decoded) ||
                            std::holds_alternative<net::LegProbeTextAck>(decoded) ||
                            std::holds_alternative<net::LegProbeTextRelayReady>(decoded);
      return protocol ? TextFate::handled : TextFate::dropped;
    }
    if (std::holds_alternative<net::LegProbeStepSendProbe>(step)) {
      if (inFlightID) trace("probeAckMiss", {{"probeID", legPrefix12(inFlightID->hex)}});
      return TextFate::handled;
    }
    if (std::holds_alternative<net::LegProbeStepConfirmed>(step)) {
      wakeProbeLoop();
      return TextFate::handled;
    }
    // By elimination this is a failure. std::get throws for any other alternative, so a new kind
    // of step needs its own branch above.
    const LegProbeFailure failure = std::get<net::LegProbeStepFailed>(step).failure;
    if (failure == LegProbeFailure::probeTimeout && inFlightID) {
      trace("probeAckDeadline", {{"probeID", legPrefix12(inFlightID->hex)}});
    }
    noteProbeFailure(failure);
    return TextFate::fatal;
  }

  void wakeProbeLoop() {
    std::shared_ptr<LegRace> wait;
    {
      std::lock_guard lock(probeTaskLock);
      // Empty when the loop is not sleeping. Nothing is lost then, because waitForProbeSchedule
      // looks at the machine again before it sleeps.
      wait = probeWait;
    }
    if (wait && wait->claim(false)) wait->deliver();
  }

  // Queues one binary message as a frame; false when the queue is now over
  // its bound.
  bool acceptFrame(const support::Bytes& data, const std::optional<RelayConnectionObservation::ReceiveMark>& mark) {
    auto decoded = pairing::RelayFrame::decode(data);
    auto* frame = std::get_if<pairing::DecodedRelayFrame>(&decoded);
    if (!frame) {
      report("relayFrameDropped", {{"reason", "undecodable"}, {"bytes", std::to_string(data.size())}});
      // An undecodable message is reported and skipped. It adds nothing to the queue, so the
      // reader need not pause.
      return true;
    }
    std::optional<ReadRelayV2Announcement> announcement;
    if (mark && observation && observation->tracesReadV2Control()) {
      // Has to come before the push, which moves the payload away.
      announcement = decodeReadRelayV2Ticket(frame->header, frame->payload);
    }
    const auto queuedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock->monotonicNow().time_since_epoch()).count();
    const bool withinBound = fifo.push(frame->header, std::move(frame->payload));
    if (announcement && announcement->noticeID) {
      trace("readV2TicketQueued", {{"noticeID", *announcement->noticeID},
                                   {"nativeReceivedAtMs", std::to_string(mark->unixMs)},
                                   {"nativeReceivedUptimeMs", std::to_string(mark->uptimeMs)},
                                   {"queuedUptimeMs", std::to_string(queuedMs)}});
    }
    return withinBound;
  }

  bool isStreamClosed() {
    std::lock_guard lock(streamLock);
    return streamClosed;
  }

  // Receives until the connection fails or the leg closes. It owns the connection but takes the
  // leg only while handling a message. A failure that arrives after another path sealed the leg
  // ends the loop without a report.
  static Task<void> readLoop(std::weak_ptr<State> weak, std::shared_ptr<net::WebSocketConnection> connection,
                             ObservationHook observe) {
    for (;;) {
      std::exception_ptr failure;
      std::optional<net::WebSocketMessage> received;
      try {
        net::WebSocketMessage message = co_await connection->receive();
        received.emplace(std::move(message));
      } catch (...) {
        failure = std::current_exception();
      }
      std::shared_ptr<LegRace> resume;
      {
        auto self = weak.lock();
        if (!self) co_return;
        if (failure) {
          bool sealedHere = false;
          LegRevocation revocation;
          {
            std::lock_guard lock(self->writeLock);
            if (!self->legClosed) {
              sealedHere = true;
              revocation = self->sealLocked(nullptr, failure);
            }
          }
          if (!sealedHere) co_return;
          revocation.dropPayloads();
          self->closeOnce();
          if (!isBenignClose(failure) && observe) observe("relayReceiveEnded", {{"err", observationErr(failure)}});
          revocation.deliver();
          co_return;
        }
        if (self->isStreamClosed()) co_return;
        std::optional<RelayConnectionObservation::ReceiveMark> mark;
        if (self->observation && (received->text || self->observation->tracesReadV2Control())) {
          mark = self->observation->makeReceiveMark();
        }
        if (!received->text) {
          if (self->observation) self->observation->nativeDataReceived(received->data);
          // Read before the push so that a quick consumer is not missed. If this reads 4, the push
          // goes over the bound and the consumer then drains the queue, the count becomes 5;
          // pauseReader(4) returns null and reading goes on instead of waiting for a signal
          // already given.
          const std::uint64_t seen = self->belowBoundSeen();
          if (!self->acceptFrame(received->data, mark)) resume = self->pauseReader(seen);
        } else {
          const std::string_view text(reinterpret_cast<const char*>(received->data.data()), received->data.size());
          switch (self->classify(text, mark)) {
            case TextFate::dropped:
              if (observe) observe("relayFrameDropped", {{"reason", "text"}, {"bytes", std::to_string(text.size())}});
              break;
            case TextFate::handled:
              break;
            case TextFate::fatal:
              self->closeOnce();
              co_return;
          }
        }
      }
      // Back-pressure: while paused, no further message is taken off the connection. The strong
      // reference ended with the block above, so this wait does not keep the leg alive.
      if (resume) co_await resume->wait();
      auto self = weak.lock();
      if (!self || self->isStreamClosed()) co_return;
    }
  }

  std::uint64_t belowBoundSeen() {
    std::lock_guard lock(resumeLock);
    return belowBoundCount;
  }

  // The completion that the queue's return within its bound fires; null when
  // it already came back since `seen`.
  std::shared_ptr<LegRace> pauseReader(std::uint64_t seen) {
    auto resume = std::make_shared<LegRace>();
    std::lock_guard lock(resumeLock);
    if (belowBoundCount != seen) return nullptr;
    resumeReader = resume;
    return resume;
  }

  // Called by the frame queue through setOnBelowBound. The count rises even when no reader is
  // paused; that is how a reader between its push and its pause notices.
  void readerMayResume() {
    std::shared_ptr<LegRace> resume;
    {
      std::lock_guard lock(resumeLock);
      ++belowBoundCount;
      resume = std::move(resumeReader);
    }
    if (resume && resume->claim(true)) resume->deliver();
  }

  // The consumer's demand for a frame, handed from the stream to the pump.
  void noteDemand() {
    std::shared_ptr<LegRace> wake;
    {
      std::lock_guard lock(demandLock);
      if (demandWait) {
        wake = std::move(demandWait);
      } else {
        demanded = true;
      }
    }
    if (wake && wake->claim(true)) wake->deliver();
  }

  // The completion that the next demand fires; null when one is already in.
  std::shared_ptr<LegRace> awaitDemand() {
    std::lock_guard lock(demandLock);
    if (std::exchange(demanded, false)) return nullptr;
    demandWait = std::make_shared<LegRace>();
    return demandWait;
  }

  // Moves one frame from the queue to the consumer each time it waits for
  // one, so the queue's bound covers everything the consumer has not taken.
  // The stream is finished when the queue is retired.
  static Task<void> pumpFrames(std::weak_ptr<State> weak) {
    for (;;) {
      std::shared_ptr<LegRace> demand;
      {
        auto self = weak.lock();
        if (!self) co_return;
        demand = self->awaitDemand();
      }
      if (demand) (void)co_await demand->wait();
      support::StreamContinuation<RelayLegFrame> continuation;
      Task<std::optional<RelayLegFrame>> next;
      {
        auto self = weak.lock();
        if (!self) co_return;
        continuation = self->continuation;
        next = self->fifo.next();
      }
      std::optional<RelayLegFrame> frame = co_await std::move(next);
      if (!frame) {
        continuation.finish();
        co_return;
      }
      // The consumer waits: the frame goes straight to it, unless it has
      // gone meanwhile.
      const auto result = continuation.yield(std::move(*frame));
      if (std::holds_alternative<support::YieldTerminated>(result)) co_return;
    }
  }

  // --- opening and readiness -----------------------------------------------------

  Task<void> waitForReady(Instant started) {
    // Counted from before the hello was written, so both share one budget. If the handshake were
    // given 10 s and the hello took 3 s, 7 s would remain for the readiness text, and messages
    // arriving meanwhile do not extend it.
    const Instant deadline = support::addSaturating(started, timing.roleHandshake);
    // Ends by throwing. The machine is ticked first so that a failure it reports itself is the one
    // raised.
    const auto timeoutFailure = [this](Instant now) {
      net::LegProbeStep step;
      {
        std::lock_guard lock(probeLock);
        step = probe.tick(now, 1);
      }
      const auto* failed = std::get_if<net::LegProbeStepFailed>(&step);
      support::raise(failed ? failed->failure : LegProbeFailure::roleHandshakeTimeout);
    };
    for (;;) {
      const Instant now = clock->monotonicNow();
      if (now >= deadline) timeoutFailure(deadline);
      std::optional<net::WebSocketMessage> message;
      std::exception_ptr failure;
      try {
        message = co_await support::withTimeout(*clock, deadline - now, connection->receive());
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        // Seals with the connection's own error, so the termination note names it; the later close
        // in open finds the leg sealed. A cancellation is left to open, which closes the leg
        // itself.
        if (!legIsCancellation(failure)) failWith(failure);
        std::rethrow_exception(failure);
      }
      if (!message) {
        if (observation) observation->noteTermination("roleHandshakeDeadline");
        timeoutFailure(clock->monotonicNow());
      }
      if (!message->text) {
        // Frames may arrive ahead of readiness. They are queued, and the consumer gets them once
        // frames() has started the pump.
        acceptFrame(message->data, std::nullopt);
        continue;
      }
      const std::string_view text(reinterpret_cast<const char*>(message->data.data()), message->data.size());
      const net::LegProbeText decoded = net::LegProbeCodec::decode(text);
      net::LegProbeStep step;
      {
        std::lock_guard lock(probeLock);
        step = probe.inbound(decoded, clock->monotonicNow(), 1);
      }
      // A step asking for the first probe is the sign of readiness. Nothing is sent here; open
      // calls startProbes next.
      if (std::holds_alternative<net::LegProbeStepSendProbe>(step)) co_return;
      if (const auto* failed = std::get_if<net::LegProbeStepFailed>(&step)) support::raise(failed->failure);
      if (std::holds_alternative<net::LegProbeTextOversized>(decoded)) support::raise(LegProbeFailure::oversized);
    }
  }

  // --- probe loop ------------------------------------------------------------------

  struct ActSend {
    LegProbeID id;
    std::optional<LegProbeID> afterMiss;
  };
  struct ActWait {
    Instant until;
  };
  struct ActStop {
    LegProbeFailure failure;
    // The round left unanswered; empty when decide merely finds the machine already in its failed
    // phase.
    std::optional<LegProbeID> id;
  };
  struct ActHalt {};
  using ProbeAct = std::variant<ActSend, ActWait, ActStop, ActHalt>;

  // Moves the machine to the given instant and turns the result into one action. tick and
  // beginRound share one hold of probeLock, so an inbound text cannot step the machine between the
  // request for a probe and the opening of its round.
  ProbeAct decide(Instant now) {
    std::lock_guard lock(probeLock);
    std::optional<LegProbeID> inFlightID;
    if (const auto* inFlight = std::get_if<net::LegProbePhaseInFlight>(&probe.phase())) inFlightID = inFlight->id;
    const net::LegProbeStep step = probe.tick(now, 1);
    if (std::holds_alternative<net::LegProbeStepSendProbe>(step)) {
      LegProbeID id = LegProbeID::random();
      probe.beginRound(id, now, 1);
      return ActSend{std::move(id), std::move(inFlightID)};
    }
    if (const auto* failed = std::get_if<net::LegProbeStepFailed>(&step)) return ActStop{failed->failure, inFlightID};
    if (const auto wake = probe.nextWake(); wake && *wake > now) return ActWait{*wake};
    if (const auto* failed = std::get_if<net::LegProbePhaseFailed>(&probe.phase())) {
      return ActStop{failed->failure, std::nullopt};
    }
    return ActHalt{};
  }

  // Sleeps until `until`, or less when an acknowledgement moves the machine.
  Task<void> waitForProbeSchedule(Instant until) {
    auto wake = std::make_shared<LegRace>();
    auto sleeper = support::spawn(executor, [wake, clock = clock, until]() -> Task<void> {
      co_await clock->sleepUntil(until);
      if (wake->claim(true)) wake->deliver();
    });
    {
      std::lock_guard lock(probeTaskLock);
      probeWait = wake;
    }
    bool moved = false;
    {
      std::lock_guard lock(probeLock);
      // Must follow the publishing of probeWait. An acknowledgement that came after decide but
      // before that point found no wait to wake; the changed wake time shows it here. In the other
      // order it could slip between the two and the loop would sleep the full time.
      moved = probe.nextWake() != until;
    }
    if (moved && wake->claim(false)) wake->deliver();
    std::exception_ptr failure;
    try {
      co_await wake->wait();
    } catch (...) {
      failure = std::current_exception();
    }
    sleeper.cancel();
    {
      std::lock_guard lock(probeTaskLock);
      if (probeWait == wake) probeWait.reset();
    }
    if (failure) std::rethrow_exception(failure);
  }

  // Repeats decide and its action until a failure, a cancellation or a machine with nothing
  // scheduled. A probe's acknowledgement is not awaited after its write: the loop returns to
  // decide, and the answer comes in through classify on the reader.
  static Task<void> probeLoop(std::weak_ptr<State> weak) {
    for (;;) {
      co_await support::checkCancellation();
      auto self = weak.lock();
      if (!self) co_return;
      const Instant now = self->clock->monotonicNow();
      ProbeAct act = self->decide(now);
      if (auto* send = std::get_if<ActSend>(&act)) {
        if (send->afterMiss) self->trace("probeAckMiss", {{"probeID", legPrefix12(send->afterMiss->hex)}});
        auto encoded = net::LegProbeCodec::encodeProbe(send->id);
        if (!encoded) {
          self->noteProbeFailure(LegProbeFailure::oversized);
          self->closeOnce();
          co_return;
        }
        // The write gets no more time than its round or the general cap, whichever is shorter: a 5
        // s round under an 8 s cap would give 5 s.
        const support::Duration timeout = std::min<support::Duration>(self->timing.round, roleHelloWriteTimeout);
        net::WebSocketMessage probeText{std::move(*encoded), true};
        const Instant deadline = support::addSaturating(now, timeout);
        std::string label = "probe";
        std::string timeoutText = legMillisText(timeout);
        std::optional<LegProbeID> probeID = send->id;
        std::exception_ptr failure;
        try {
          co_await self->sendMessage(std::move(probeText), deadline, std::move(label), std::move(timeoutText),
                                     LegDeadlineKind::probe, std::move(probeID));
        } catch (...) {
          failure = std::current_exception();
        }
        if (!failure) continue;
        try {
          std::rethrow_exception(failure);
        } catch (const RelayWriteDeadline&) {
          // onDeadline reported this and closed the leg before it delivered the exception.
          co_return;
        } catch (...) {
          if (!legIsCancellation(failure)) self->closeOnce();
          co_return;
        }
      } else if (auto* wait = std::get_if<ActWait>(&act)) {
        const Instant until = wait->until;
        self.reset();
        auto again = weak.lock();
        if (!again) co_return;
        co_await again->waitForProbeSchedule(until);
      } else if (auto* stop = std::get_if<ActStop>(&act)) {
        if (stop->failure == LegProbeFailure::probeTimeout && stop->id) {
          self->trace("probeAckDeadline", {{"probeID", legPrefix12(stop->id->hex)}});
        }
        self->noteProbeFailure(stop->failure);
        self->closeOnce();
        co_return;
      } else {
        co_return;
      }
    }
  }

  void startProbes() {
    std::weak_ptr<State> weak = weak_from_this();
    auto task = support::spawn(executor, [weak]() -> Task<void> {
      try {
        co_await probeLoop(weak);
      } catch (...) {
        if (legIsCancellation(std::current_exception())) co_return;
        if (auto self = weak.lock()) self->closeOnce();
      }
    });
    std::lock_guard lock(probeTaskLock);
    // A loop already in place stays and the new one is cancelled, so two are not left driving one
    // machine.
    if (probeTask) {
      task.cancel();
    } else {
      probeTask = std::move(task);
    }
  }
};

// --- the leg -------------------------------------------------------------------------

URLSessionRelayLeg::URLSessionRelayLeg(support::Executor executor,
                                       std::shared_ptr<net::WebSocketConnection> connection, LegProbeMode mode,
                                       net::LegProbeTiming timing,
                                       std::shared_ptr<RelayConnectionObservation> observation,
                                       std::shared_ptr<support::Clock> clock)
    : state_(std::make_shared<State>(std::move(executor), std::move(connection), mode, timing,
                                     std::move(observation), std::move(clock))) {
  // These callbacks are stored in members of the state, so capturing it strongly would make it own
  // itself and never be freed.
  std::weak_ptr<State> weak = state_;
  state_->fifo.setOnBelowBound([weak] {
    if (auto self = weak.lock()) self->readerMayResume();
  });
  state_->continuation.setOnDemand([weak] {
    if (auto self = weak.lock()) self->noteDemand();
  });
  state_->continuation.setOnTermination([weak](support::StreamTermination why) {
    // A consumer that gave up on the frames gives up the leg.
    if (why != support::StreamTermination::cancelled) return;
    if (auto self = weak.lock()) {
      // Handed to a task so that closeOnce does not run inside the stream's own callback. A plain
      // finish is ignored above because the leg itself causes it.
      support::spawn(self->executor, [weak]() -> Task<void> {
        if (auto leg = weak.lock()) leg->closeOnce();
        co_return;
      });
    }
  });
}

URLSessionRelayLeg::~URLSessionRelayLeg() {
  // Needed because a pending send or the probe loop may hold the state strongly; dropping state_
  // alone would not end them.
  state_->closeOnce();
  // Ends the stream even when frames() was not called, so that no pump exists to do it.
  state_->continuation.finish();
  if (state_->reader) state_->reader.cancel();
  if (state_->pump) state_->pump.cancel();
}

// Sends the hello as a text message and, in enabled mode, waits for readiness and starts the
// probes; other modes return once the hello is written. On failure the leg is closed before the
// error leaves, so a new leg is needed for another attempt.
Task<void> URLSessionRelayLeg::open(support::Bytes hello) {
  // The local copy keeps the state alive across the awaits even if the leg object is destroyed
  // meanwhile.
  auto state = state_;
  if (state->observation) state->observation->enterPhase("resume");
  const Instant started = state->clock->monotonicNow();
  {
    std::lock_guard lock(state->probeLock);
    state->probe.helloStarted(started);
  }
  const bool enabled = state->mode == LegProbeMode::enabled;
  const support::Duration timeout =
      enabled ? std::min<support::Duration>(state->timing.roleHandshake, roleHelloWriteTimeout)
              : support::Duration(roleHelloWriteTimeout);
  std::exception_ptr failure;
  try {
    net::WebSocketMessage helloText{std::move(hello), true};
    const Instant deadline = support::addSaturating(started, timeout);
    std::string label = "role-hello";
    std::string timeoutText = legMillisText(timeout);
    // As a role write, a late hello seals the leg even before submission and surfaces below as
    // roleHandshakeTimeout. As a transport write it follows the ordinary timeout path.
    const LegDeadlineKind kind = enabled ? LegDeadlineKind::role : LegDeadlineKind::transport;
    std::optional<LegProbeID> noProbe;
    co_await state->sendMessage(std::move(helloText), deadline, std::move(label), std::move(timeoutText), kind,
                                std::move(noProbe));
    if (state->observation) state->observation->enterPhase("roleHelloSent");
    if (enabled) {
      co_await state->waitForReady(started);
      if (state->observation) state->observation->enterPhase("relayReady");
      state->startProbes();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (legIsCancellation(failure)) {
    state->closeOnce();
    std::rethrow_exception(failure);
  }
  try {
    std::rethrow_exception(failure);
  } catch (const support::Error& error) {
    // An error holding something else, such as an unsubmitted write timeout, falls through to the
    // common ending below.
    if (auto probeFailure = error.as<LegProbeFailure>()) {
      state->noteProbeFailure(*probeFailure);
      state->closeOnce();
      throw;
    }
  } catch (const RelayLocalDeadline&) {
    state->noteProbeFailure(LegProbeFailure::roleHandshakeTimeout);
    state->closeOnce();
    support::raise(LegProbeFailure::roleHandshakeTimeout);
  } catch (...) {
    // Any other failure: rethrown as it is below.
  }
  if (state->observation) state->observation->noteTermination("open:" + RelayConnectionObservation::errorCode(failure));
  state->closeOnce();
  std::rethrow_exception(failure);
}

// The deadline is fixed first, so encoding and queueing use up its time. Completion means the
// socket's send has completed, not that the peer has the frame. A timeout before submission throws
// RelayUnsubmittedWriteTimeout and leaves the leg open; one on the socket closes it.
Task<void> URLSessionRelayLeg::send(pairing::RelayFrameHeader header, support::Bytes payload) {
  auto state = state_;
  const Instant deadline = support::addSaturating(state->clock->monotonicNow(), frameWriteTimeout);
  support::Bytes message = pairing::RelayFrame::encode(header, std::move(payload));
  net::WebSocketMessage frame{std::move(message), false};
  std::string label = legPrefix12(header.connID.text());
  std::string timeoutText = legMillisText(frameWriteTimeout);
  std::optional<LegProbeID> noProbe;
  co_await state->sendMessage(std::move(frame), deadline, std::move(label), std::move(timeoutText),
                              LegDeadlineKind::transport, std::move(noProbe));
}

// Returns the same stream on each call; the first call on an open leg also starts the reader and
// the pump. The test and set of readerStarted share one lock, so two callers start one pair.
support::AsyncStream<RelayLegFrame>& URLSessionRelayLeg::frames() {
  auto& state = *state_;
  bool arm = false;
  {
    std::lock_guard lock(state.streamLock);
    if (!state.streamClosed && !state.readerStarted) {
      state.readerStarted = true;
      arm = true;
    }
  }
  if (arm) {
    ObservationHook observe;
    {
      std::lock_guard lock(state.observeLock);
      observe = state.onObservation;
    }
    std::weak_ptr<State> weak = state_;
    state.reader = support::spawn(state.executor, [weak, connection = state.connection, observe] {
      return State::readLoop(weak, connection, observe);
    });
    state.pump = support::spawn(state.executor, [weak] { return State::pumpFrames(weak); });
  } else if (isClosed()) {
    // The leg may have closed before a pump was started, and without this a consumer would wait
    // for ever. isClosed takes writeLock, so it is called after streamLock is released: sealLocked
    // takes them in the opposite order.
    state.continuation.finish();
  }
  return *state.stream;
}

Task<void> URLSessionRelayLeg::close() {
  state_->closeOnce();
  co_return;
}

// Set the hook before the first call to frames(). readLoop keeps the copy taken there, so a later
// hook gets the events sent through report but not the reader's own, such as relayReceiveEnded.
void URLSessionRelayLeg::setObservationHook(ObservationHook hook) {
  std::lock_guard lock(state_->observeLock);
  state_->onObservation = std::move(hook);
}

bool URLSessionRelayLeg::isClosed() const {
  std::lock_guard lock(state_->writeLock);
  return state_->legClosed;
}

// True for a cancellation in either form, the task's own or a URL error with the cancelled code;
// readLoop then leaves out relayReceiveEnded. A null error gives false.
bool URLSessionRelayLeg::isBenignClose(const std::exception_ptr& error) {
  if (!error) return false;
  if (support::isCancellation(error)) return true;
  try {
    std::rethrow_exception(error);
  } catch (const net::URLTransportError& e) {
    return e.domain() == net::URLTransportError::urlErrorDomain && e.code() == net::URLTransportError::cancelled;
  } catch (...) {
    return false;
  }
}

// Gives the hook an error code or a type name, without the error's message text.
std::string URLSessionRelayLeg::observationErr(const std::exception_ptr& error) {
  if (!error) return "none";
  try {
    std::rethrow_exception(error);
  } catch (const net::URLTransportError& e) {
    if (e.domain() == net::URLTransportError::urlErrorDomain) return "NSURLError " + std::to_string(e.code());
    return support::errorTypeName(e);
  } catch (const std::exception& e) {
    return support::errorTypeName(e);
  } catch (...) {
    return "unknown";
  }
}

}  // namespace varn::connector
