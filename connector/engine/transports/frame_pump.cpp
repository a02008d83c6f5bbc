// The connector leg's frame pump: a reader charges every received frame to the
// transport scheduler before it is queued; a dispatcher hands queued frames to
// frame ingress one at a time, in receive order, and releases what ingress did
// not take over. A data frame that finds the dispatcher with nothing in hand
// is handed to ingress by the reader itself, when ingress can take it in the
// reader's turn: the order is the same (everything before it is done), and
// the frame costs no queueing and no resumption of the dispatcher. Also the
// leg generation of a send, and the leg's observer.

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <variant>

#include "connector/engine/components/frame_ingress.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/engine/transports/transports_internal.h"
#include "connector/model/work_records.h"
#include "connector/scheduling/transport_scheduler.h"
#include "net/heartbeat_director.h"
#include "observability/log_store.h"
#include "support/async_stream.h"
#include "support/scope_exit.h"
#include "support/task_handle.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace transports_detail;

namespace {

struct PumpedFrame {
  pairing::RelayFrameHeader header;
  support::Bytes payload;
  support::Instant enqueuedAt;
  bool triedNow = false;  // ingress answered false to handleDataNow already
};

// What the reader and the dispatcher share: whether the queue is closed, and
// how many frames the reader queued that the dispatcher has not finished.
struct PumpShared {
  std::atomic<bool> closed{false};
  std::atomic<std::size_t> inHand{0};
};

// A charged frame's hold for its handling: the last frame's serves again when
// nothing kept it (no copy of it and no weak reference is left anywhere), one
// allocation less a frame.
RawHold& holdFor(std::shared_ptr<RawHold>& hold, std::int64_t bytes) {
  if (!hold || hold.use_count() != 1) hold = std::make_shared<RawHold>();
  hold->bytes = bytes;
  return *hold;
}

bool isCurrentData(const pairing::RelayFrameHeader& header) {
  return header.version == pairing::RelayFrameHeader::currentVersion && header.type == pairing::RelayFrameType::data;
}

// Hands the queued frames to frame ingress until the queue is finished.
support::Task<void> dispatchFrames(std::weak_ptr<EngineCore> weak, std::shared_ptr<support::AsyncStream<PumpedFrame>> queue,
                                   std::shared_ptr<PumpShared> shared, std::uint64_t generation) {
  std::shared_ptr<RawHold> hold;
  for (;;) {
    std::optional<PumpedFrame> frame = co_await queue->next();
    if (!frame) co_return;
    // Counted out once this frame's handling is over (its other locals end
    // before this one): from then on the reader may hand the next frame to
    // ingress itself.
    const support::ScopeExit finished([&shared] { shared->inHand.fetch_sub(1, std::memory_order_release); });
    auto core = weak.lock();
    if (!core) continue;  // nothing left to release to
    const support::Uuid connID = frame->header.connID;
    const auto bytes = static_cast<std::int64_t>(frame->payload.size());
    if (shared->closed.load()) {
      core->scheduler().release(connID, bytes, true);
      continue;
    }
    holdFor(hold, bytes);
    const bool current = frame->header.version == pairing::RelayFrameHeader::currentVersion;
    try {
      if (isCurrentData(frame->header)) {
        FrameIngress& ingress = core->ingress();
        // A cancelled dispatcher hands on no frame, as the await of
        // handleData would refuse to start it.
        if (support::isCancelled(co_await support::cancellationState)) support::throwCancellation();
        if (frame->triedNow ||
            !ingress.handleDataNow(frame->header, frame->payload, frame->enqueuedAt, generation, hold)) {
          co_await ingress.handleData(frame->header, std::move(frame->payload), frame->enqueuedAt, generation, hold);
        }
      } else if (current && frame->header.type == pairing::RelayFrameType::control) {
        co_await core->ingress().handleControl(frame->header, std::move(frame->payload), frame->enqueuedAt,
                                               generation, hold);
      } else {
        core->withState([](EngineBox& box) { ++box.stats.badFrames; });
      }
    } catch (const std::exception& e) {
      // Ingress answers every frame itself; a failure must not stop the pump.
      if (support::isCancellation(e)) {
        if (hold->bytes > 0) core->scheduler().release(connID, hold->bytes, true);
        throw;
      }
    }
    if (hold->bytes > 0) core->scheduler().release(connID, hold->bytes, true);
  }
}

// The reader's own handling of a data frame the dispatcher would take in this
// turn: true when ingress took it now; false leaves the frame as it was, for
// the dispatcher. As the dispatcher does, a failure of ingress (other than a
// cancellation, which goes on) leaves the reader reading, and what ingress did
// not take over is released.
bool handleDataInTurn(EngineCore& core, RelayLegFrame& frame, support::Instant enqueuedAt, std::uint64_t generation,
                      std::shared_ptr<RawHold>& hold) {
  const support::Uuid connID = frame.header.connID;
  RawHold& held = holdFor(hold, static_cast<std::int64_t>(frame.payload.size()));
  bool taken = false;
  try {
    taken = core.ingress().handleDataNow(frame.header, frame.payload, enqueuedAt, generation, hold);
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) {
      if (held.bytes > 0) core.scheduler().release(connID, held.bytes, true);
      throw;
    }
    taken = true;  // ingress answers every frame itself
  }
  if (taken && held.bytes > 0) core.scheduler().release(connID, held.bytes, true);
  return taken;
}

}  // namespace

support::Task<void> EngineTransports::pumpLeg(std::shared_ptr<RelayLeg> leg, std::uint64_t generation) {
  auto shared = std::make_shared<PumpShared>();
  auto [queueStream, input] = support::makeAsyncStream<PumpedFrame>(support::StreamBuffering::unbounded());
  auto queue = std::make_shared<support::AsyncStream<PumpedFrame>>(std::move(queueStream));
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  support::TaskHandle<void> dispatcher =
      core_.launch([weak, queue, shared, generation] { return dispatchFrames(weak, queue, shared, generation); });

  bool cancelled = false;
  try {
    support::AsyncStream<RelayLegFrame>& frames = leg->frames();
    support::StreamHandOff<PumpedFrame> handOff;
    std::shared_ptr<RawHold> hold;
    for (;;) {
      // Read here rather than through nextLegFrame: one coroutine frame less
      // on every frame; a cancellation that came with the frame still wins.
      std::optional<RelayLegFrame> frame = co_await frames.next();
      if (!frame) break;
      const bool stopped = support::isCancelled(co_await support::cancellationState);
      if (stopped) support::throwCancellation();
      const support::Uuid connID = frame->header.connID;
      const std::optional<support::Uuid> session =
          core_.withState([&](EngineBox& box) -> std::optional<support::Uuid> {
            const Session* session = box.session(connID);
            if (!session) return std::nullopt;
            return session->generation;
          });
      const auto bytes = static_cast<std::int64_t>(frame->payload.size());
      const RawDecision decision = core_.scheduler().admitRaw(connID, session, generation, bytes);
      if (std::holds_alternative<RawDecisionKeep>(decision)) {
        const support::Instant enqueuedAt = core_.clock().monotonicNow();
        net::TolmNetFrameHeader beat;
        beat.version = frame->header.version;
        beat.type = static_cast<std::uint8_t>(frame->header.type);
        beat.connID = connID;
        beat.seq = frame->header.seq;
        core_.heartbeatDirector()->noteInbound(beat, frame->payload, nullptr);
        // With nothing in the dispatcher's hands, a data frame goes to
        // ingress from here; otherwise a dispatcher waiting for it takes the
        // frame in this turn (no posted resumption), and frames read while it
        // is busy queue behind it.
        const bool triedNow =
            isCurrentData(frame->header) && shared->inHand.load(std::memory_order_acquire) == 0;
        if (triedNow && handleDataInTurn(core_, *frame, enqueuedAt, generation, hold)) continue;
        shared->inHand.fetch_add(1, std::memory_order_relaxed);
        input.yield(PumpedFrame{frame->header, std::move(frame->payload), enqueuedAt, triedNow}, handOff);
        handOff.resume();
      } else if (const auto* fault = std::get_if<RawDecisionFault>(&decision)) {
        applyRetainFault(fault->fault);
      } else {
        retireLegIfCurrent(generation, true);  // the close ends the frames
      }
    }
  } catch (const std::exception& e) {
    if (!support::isCancellation(e)) throw;
    cancelled = true;
  }
  if (cancelled) co_await boost::asio::this_coro::reset_cancellation_state();

  shared->closed.store(true);
  input.finish();
  retireLegIfCurrent(generation, false);
  try {
    co_await dispatcher.value();
  } catch (const std::exception& e) {
    if (!support::isCancellation(e)) throw;
  }
  if (cancelled) support::throwCancellation();
}

std::uint64_t EngineTransports::resolveLegGeneration(const IngressBinding& binding, const support::Uuid& connID) {
  if (binding.ticket && binding.ticket->connID == connID) return binding.ticket->legGeneration;
  return core_.withLegs([](LegBox& legs) { return legs.generation; });
}

support::Task<void> EngineTransports::sendOnLeg(IngressBinding binding, pairing::RelayFrameHeader header,
                                                support::Bytes payload, std::optional<std::uint64_t> legGeneration,
                                                std::function<bool()> shouldSubmit) {
  const std::uint64_t generation = legGeneration ? *legGeneration : resolveLegGeneration(binding, header.connID);
  const support::Uuid connID = header.connID;
  co_await sendOrdered(header, std::move(payload), OutboundSendOrder::Priority::control, generation, connID,
                       std::move(shouldSubmit));
}

void EngineTransports::attachLegObservation(const std::shared_ptr<RelayLeg>& leg) {
  std::shared_ptr<observability::LogSink> sink = core_.logSink();
  std::shared_ptr<support::Clock> clock = core_.sharedClock();
  leg->setObservationHook([sink, clock](std::string event, std::map<std::string, std::string> fields) {
    observability::LogRecord record;
    record.ts = clock->now();
    record.level = LogLevel::warning;
    record.category = "relay.connection";
    record.message = event;
    record.event = std::move(event);
    for (auto& [key, value] : fields) record.fields.emplace(key, public_(std::move(value)));
    sink->write(record);
  });
}

}  // namespace varn::connector
