/*
 * Decodes the outcome, timings and relay figures of a dial from the bytes of one library value. A
 * single ValueReader moves through them, so the order of the statements is the layout of the value
 * and must not be changed on its own.
 */
#include "peer-bindings/dial_result.h"

#include "peer-bindings/library_values.h"

namespace varn::peer_bindings {

namespace {

RelayCounters readCounters(detail::ValueReader& r) {
  RelayCounters c;
  // The order of this list is the order of reading. All five members share one type, so swapping
  // two would compile and silently exchange their values.
  for (auto field : {&RelayCounters::opened, &RelayCounters::failed, &RelayCounters::closed,
                     &RelayCounters::bytesSubmitted, &RelayCounters::bytesReceived}) {
    c.*field = r.u64();
  }
  return c;
}

RelayAccessStages readStages(detail::ValueReader& r) {
  RelayAccessStages s;
  for (auto field :
       {&RelayAccessStages::dialStartMs, &RelayAccessStages::beforeFirstTcpMs, &RelayAccessStages::tcpConnectMs,
        &RelayAccessStages::tlsMs, &RelayAccessStages::upgradeMs, &RelayAccessStages::relayAuthMs}) {
    s.*field = r.u64();
  }
  return s;
}

}  // namespace

DialResult readDialResult(support::ByteView value) {
  detail::ValueReader r(value);
  DialResult result;
  switch (r.position(3, "DialOutcome")) {
    case 0:
      // Only this outcome carries a payload, the handle. It goes straight into a shared
      // PeerConnection, so a later read that throws destroys that object along with the result.
      result.outcome = DialConnected{std::make_shared<PeerConnection>(unsafeFromHandle, r.u64())};
      break;
    case 1:
      result.outcome = DialDeadlineExceeded{};
      break;
    default:
      result.outcome = DialConnectionFailed{};
      break;
  }
  // The position is cast without a mapping, so DialPhase must number its cases from 0 in the
  // library's order.
  result.phase = static_cast<DialPhase>(r.position(4, "DialPhase"));
  result.runtimeQueueMs = r.u64();
  result.nativeElapsedMs = r.u64();
  result.quicStartMs = r.optionalU64();
  result.nativeCompletedAtUnixMs = r.u64();
  result.relayAtStart = readCounters(r);
  result.relayAtFinish = readCounters(r);
  for (auto field : {&DialResult::relayOpenObservedMs, &DialResult::relayFirstSendObservedMs,
                     &DialResult::relayFirstReceiveObservedMs, &DialResult::relayRedialMs}) {
    result.*field = r.optionalU64();
  }
  // The marker is read first; when it says absent, no stage values follow and the next read is
  // quicLostPackets.
  if (r.present()) result.relayAccessStages = readStages(r);
  result.quicLostPackets = r.optionalU64();
  r.finish();
  return result;
}

}  // namespace varn::peer_bindings
