// Control frames: peer-closed notices, hellos and their body, ping, pong,
// resync, and the record of anything else; the refusal of a hello.

#include <chrono>
#include <utility>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/contracts/relay_transport.h"
#include "connector/ingress/control_payload.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/ingress/response_send.h"
#include "connector/pairing/pairing_book.h"
#include "connector/scheduling/hello_serializer.h"
#include "connector/scheduling/transport_scheduler.h"
#include "net/heartbeat_director.h"
#include "net/tolm_net_log.h"
#include "support/json_library.h"
#include "support/text.h"
#include "support/utf8.h"
#include "support/visit.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace ingress_detail;

namespace {

// Folds ASCII letters only, whatever the locale, which is enough for comparing connection IDs:
// "AB-1F" and "ab-1f" come out equal. Other bytes are left as they are.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The agent/model lane must have been tried once before a hello that needs it
// is answered, unless the transport already serves what the hello asks.
bool waitsForAgentLane(IngressEngine& engine, const RelaySignal::DeviceHello& hello) {
  // Both fields are needed for a wait; a hello lacking either goes straight on to the serializer.
  if (!hello.agentModelLane || !hello.readBudget) return false;
  // With no transport yet, nothing can show that the lane is served, so the answer is to wait.
  // Otherwise the hello must report itself ready, and the transport must support either the lane
  // or, if the hello reads V2 as well, the V2 relay.
  const std::shared_ptr<RelayTransporting> transport = engine.transport();
  if (hello.agentModelReady && transport &&
      (transport->supportsAgentModelLane() || (hello.agentModelReadV2 && transport->supportsReadRelayV2()))) {
    return false;
  }
  return true;
}

}  // namespace

// Classifies the payload once and lets one visitor branch act on it. The branches run
// synchronously and may use this frame's locals by reference; what runs after they return, such as
// the close step or the ping callback, has to capture by value. The hold must not be null when the
// payload is a hello, as that branch dereferences it.
support::Task<void> EngineFrameIngress::handleControl(pairing::RelayFrameHeader header, support::Bytes payload,
                                                      support::Instant enqueuedAt, std::uint64_t legGeneration,
                                                      std::shared_ptr<RawHold> hold) {
  const support::Uuid connID = header.connID;
  const std::string connText = connID.text();
  IngressEngine& engine = *engine_;
  ControlPayload control = classifyControlPayload(payload);
  // The one step that suspends (closing a session) is returned for awaiting.
  using Step = std::function<support::Task<void>()>;
  Step step = std::visit(
      support::Overloaded{
          [&](control_payload::PeerClosed& notice) -> Step {
            // A notice closes only the connection it arrived for: one naming
            // another connection could close any device's session.
            if (lowered(notice.connID) != lowered(connText)) {
              // The name comes from the payload and can be long, so at most 64 units of it are
              // kept, cut so that the UTF-8 stays whole.
              engine.log(LogLevel::warning, "relay.data", "peer_closed naming another connection dropped",
                         std::string("peerClosedForeign"),
                         {{"connID", public_(connText)},
                          {"named", public_(std::string(support::truncateUtf8(notice.connID, 64)))}},
                         connText);
              return nullptr;
            }
            const bool found = engine.sessions().hasSession(connID);
            // Done whether or not a session was found, because a hello may still be under way on a
            // connection that has no session yet.
            engine.scheduler().withLock([&](TransportScheduler::Locked& locked) { locked.cancelHello(connID); });
            if (found) {
              return [this, connID]() -> support::Task<void> {
                // Left empty on purpose: the notice names a connection and no session generation,
                // so the close is not tied to one.
                const std::optional<support::Uuid> anyGeneration;
                co_await engine_->transports().closeSession(connID, RetirementTrigger::relayPeerClosed, anyGeneration);
              };
            }
            engine.log(LogLevel::debug, "relay.data", "peer_closed for unknown connID",
                       std::string("peerClosedUnmatched"), {{"connID", public_(notice.connID)}});
            net::TolmNetLog::emit(net::TolmNetLog::Event::heartbeat, LogLevel::debug, std::nullopt,
                                  {{"connID", public_(notice.connID)}});
            return nullptr;
          },
          [&](control_payload::Hello& hello) -> Step {
            admitHello(std::move(hello.hello), connID, enqueuedAt, legGeneration, payload.size(), *hold);
            return nullptr;
          },
          [&](control_payload::Ping&) -> Step {
            // A ping on a connection without a session gets no pong and leaves no service record.
            if (!engine.sessions().hasSession(connID)) return nullptr;
            // Read before the pong is submitted, so that the completion recorded in the callback
            // covers the sending too.
            const support::Date started = engine.now();
            std::weak_ptr<void> weak = engine.lifetime();
            // The pong is submitted for the leg the ping came on. Its outcome is known only in the
            // callback, which may run after this frame has ended, hence the weak lifetime and the
            // copied values.
            engine.transports().submitControl(
                pairing::RelayFrameHeader::control(connID), RelaySignal::pongPayload(), legGeneration,
                [engine = &engine, weak, started, connID](std::exception_ptr error) {
                  auto held = weak.lock();
                  if (!held) return;
                  completeService(engine->replying(), ServiceCompletion{"ping", error ? "rejected" : "ok", started, std::nullopt,
                                                           std::nullopt, std::nullopt, connID,
                                                           error ? LogLevel::warning : LogLevel::info});
                });
            return nullptr;
          },
          [&](control_payload::Pong&) -> Step {
            if (engine.sessions().hasSession(connID)) {
              engine.log(LogLevel::info, "relay.data", "pong cleared missedPongs", std::string("heartbeatPong"),
                         {{"connID", public_(connText)}}, connText);
            } else {
              engine.log(LogLevel::warning, "relay.data", "pong for unknown connID",
                         std::string("heartbeatPongUnmatched"), {{"connID", public_(connText)}}, connText);
            }
            return nullptr;
          },
          [&](control_payload::Resync&) -> Step {
            const support::Date started = engine.now();
            engine.publishResync(ResyncSignal::resyncRequest(connID));
            engine.sessions().withEngine([](SessionSection& section) { section.stats().resyncSignalsEmitted += 1; });
            engine.transports().scheduleControlReprojection(connID, "resyncRequest", false);
            // Recorded as soon as the reprojection has been scheduled; its end is not awaited.
            completeService(engine.replying(), ServiceCompletion{"resync", "ok", started, std::nullopt, std::nullopt,
                                                     std::nullopt, connID, LogLevel::info});
            return nullptr;
          },
          [&](control_payload::Undecoded&) -> Step {
            // Every one is counted; a session's lines are held to its budget
            // (the relay can send these at will).
            const std::chrono::nanoseconds now = engine.clock().monotonicNow().time_since_epoch();
            // The result has three meanings. Zero: log, nothing was held back, which is also the
            // answer without a session. Empty: the session's budget is spent, stay silent. A
            // positive number: log, and report how many lines were left out; after five silent
            // drops the next admitted line carries suppressed=5.
            const auto admitLine = [&](SessionSection& section) {
              section.stats().badFrames += 1;
              Session* session = section.session();
              if (!session) return std::optional<std::int64_t>(0);
              if (!session->badFrameLines.admit(now)) return std::optional<std::int64_t>();
              return std::optional<std::int64_t>(session->badFrameLines.takeHeldBack());
            };
            const std::optional<std::int64_t> leftOut = engine.sessions().withSession(connID, std::nullopt, admitLine);
            if (!leftOut) return nullptr;
            // The payload is parsed again only once a line has been admitted, so held back frames
            // do not cost a second parse.
            const ControlPayloadShape shape = controlPayloadShape(payload);
            observability::LogFields fields{{"connID", public_(connText)},
                                            {"shape", public_(shape.shape)},
                                            {"bytes", public_(std::to_string(payload.size()))}};
            if (shape.type) fields.insert_or_assign("type", public_(*shape.type));
            if (*leftOut > 0) fields.insert_or_assign("suppressed", public_(std::to_string(*leftOut)));
            engine.log(LogLevel::warning, "relay.data", "control payload dropped", std::string("controlUndecoded"),
                       std::move(fields), connText);
            return nullptr;
          },
      },
      control);
  // Empty for every branch except a peer-closed notice that matched a session.
  if (step) co_await step();
}

void EngineFrameIngress::admitHello(RelaySignal::DeviceHello hello, const support::Uuid& connID,
                                    support::Instant enqueuedAt, std::uint64_t legGeneration, std::size_t bytes,
                                    RawHold& hold) {
  // Read at admission and carried along to the pairing handler, which thus gets the epoch as it
  // was when the hello was admitted and not as it is after the waits in runHello.
  const std::uint64_t authEpoch = book_.authEpoch();
  const std::int64_t queueMs = millisecondsBetween(enqueuedAt, engine_->clock().monotonicNow());
  engine_->log(LogLevel::info, "kiv.service", "hello processing started", std::string("helloStarted"),
               {{"queueMs", public_(std::to_string(queueMs))}}, shortID(connID));
  std::weak_ptr<void> weak = engine_->lifetime();
  HelloAdmission admission = engine_->scheduler().beginHello(
      connID, legGeneration, std::nullopt, enqueuedAt, static_cast<std::int64_t>(bytes), true,
      [this, weak, hello = std::move(hello), connID, legGeneration, authEpoch](support::Uuid attempt)
          -> support::Task<void> {
        // Held until the body ends: it waits (for the lane, for the
        // serializer) and touches the engine after each wait.
        auto held = weak.lock();
        if (!held) co_return;
        co_await runHello(hello, connID, legGeneration, authEpoch, attempt);
      });
  // A started hello owns the frame's bytes now; a coalesced or dropped one
  // leaves them to the pump.
  if (std::holds_alternative<HelloAdmissionStarted>(admission)) hold.bytes = 0;
}

// Runs one hello attempt: wait for the lane if needed, take the serializer, check that the attempt
// still counts, hand over to pairing, then release and finish. The order matters: the lane is
// awaited before the serializer is taken, so a waiting hello does not hold up the others.
support::Task<void> EngineFrameIngress::runHello(RelaySignal::DeviceHello hello, support::Uuid connID,
                                                 std::uint64_t legGeneration, std::uint64_t authEpoch,
                                                 support::Uuid attempt) {
  IngressEngine& engine = *engine_;
  if (waitsForAgentLane(engine, hello)) {
    // The wait is bounded: polling every 20 ms for one second gives about 50 tries at most, after
    // which the hello is handled even if the lane was never tried.
    const support::Instant until = engine.clock().monotonicNow() + std::chrono::seconds(1);
    for (;;) {
      const bool resolved = engine.agentLaneTried();
      if (resolved || engine.clock().monotonicNow() >= until) break;
      const auto state = co_await support::cancellationState;
      // Tested explicitly because exceptions from the sleep are swallowed below; without this a
      // cancelled task would keep looping until the deadline.
      if (support::isCancelled(state)) break;
      try {
        co_await engine.clock().sleep(std::chrono::milliseconds(20));
      } catch (...) {
        // A failed sleep is ignored; the condition is tested again.
      }
    }
  }
  // Whatever ends the body (a refusal, the handler, a cancellation while it
  // waits), the attempt is finished in the scheduler and forgotten.
  auto finish = [this, connID, attempt] {
    engine_->scheduler().finishHello(connID, attempt);
    engine_->forgetEndedHello(attempt);
  };
  std::exception_ptr failure;
  try {
    // Caught so that the attempt is finished before the error goes on. The serializer was not
    // acquired in that case, so there is nothing to release.
    co_await engine.hellos().acquire();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    finish();
    std::rethrow_exception(failure);
  }
  std::function<void()> release = engine.transports().helloSerializerRelease();
  // Both waits above can outlast the attempt. If it was cancelled meanwhile, or the leg moved on,
  // say from 4 to 5, the hello is dropped without a reply, but the serializer must still be given
  // back or later hellos would be blocked.
  const bool cancelled = engine.scheduler().helloCancelled(attempt);
  const std::uint64_t current = engine.sessions().legGeneration();
  if (cancelled || current != legGeneration) {
    release();
    finish();
    co_return;
  }
  // Wraps the release as a task for the handler, which can use it to give up the serializer before
  // its own work is over.
  std::function<support::Task<void>()> releaseIdentity = [release]() -> support::Task<void> {
    release();
    co_return;
  };
  try {
    co_await engine.pairing().handleHello(hello, connID, legGeneration, attempt, authEpoch, std::move(releaseIdentity));
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and on failure alike. The handler may already have released through the
  // callback it was given, so this can be the second call of the same release.
  release();
  finish();
  // The handler's own failures are its to record; only a cancellation goes on.
  if (failure && support::isCancellation(failure)) std::rethrow_exception(failure);
}

}  // namespace varn::connector
