#include <gtest/gtest.h>

#include <deque>

#include "net/fault_leg.h"
#include "net/leg_probe.h"
#include "net/tests/net_test_support.h"

namespace varn::net {
namespace fault_leg_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::toBytes;
using support::Uuid;

const Uuid session = *Uuid::parse("5B1F0C4E-2D7A-4E36-9A51-3C0D8E7F6A21");

TolmNetFrameHeader dataHeader(std::uint32_t seq) { return TolmNetFrameHeader{1, 1, session, seq}; }

struct FaultLegTest : ::testing::Test {
  testing::Loop loop;
  std::shared_ptr<FaultLeg> leg = FaultLeg::create(loop.executor(), loop.scheduler);
  testing::EventCollector inbound{loop, leg};

  void deliver(const std::string& text) { loop.run(leg->deliver(dataHeader(0), toBytes(text))); }
};

TEST_F(FaultLegTest, RecordsSendsAndCountsThoseAfterDropOutboundAsDropped) {
  loop.run(leg->send(dataHeader(1), toBytes("a")));
  loop.run(leg->dropOutbound());
  loop.run(leg->send(dataHeader(2), toBytes("b")));
  EXPECT_EQ(loop.run(leg->sentFrames()),
            (std::vector<TolmNetFrame>{{dataHeader(1), toBytes("a")}, {dataHeader(2), toBytes("b")}}));
  EXPECT_EQ(loop.run(leg->droppedOutbound()), (std::vector<TolmNetFrame>{{dataHeader(2), toBytes("b")}}));
  EXPECT_TRUE(inbound.events.empty());  // nothing sent is delivered anywhere
}

TEST_F(FaultLegTest, RefusedFramesNeverArriveButLateFramesDo) {
  deliver("before");
  loop.run(leg->refuseHandshake());
  deliver("refused");
  loop.run(leg->lateFrame(3s, dataHeader(9), toBytes("late")));
  EXPECT_EQ(inbound.payloads(), (std::vector<std::string>{"before"}));
  loop.advance(2s);
  EXPECT_EQ(inbound.payloads().size(), 1u);
  loop.advance(1s);
  EXPECT_EQ(inbound.payloads(), (std::vector<std::string>{"before", "late"}));
}

TEST_F(FaultLegTest, SwallowHoldsFramesThenReleasesThemInOrder) {
  loop.run(leg->swallow(5s));
  loop.run(leg->swallow(60s));  // ignored during the hold
  for (const char* text : {"1", "2", "3"}) deliver(text);
  loop.advance(4s);
  EXPECT_TRUE(inbound.events.empty());
  loop.advance(1s);
  EXPECT_EQ(inbound.payloads(), (std::vector<std::string>{"1", "2", "3"}));
  deliver("4");
  EXPECT_EQ(inbound.payloads().back(), "4");
  EXPECT_EQ(loop.clock.pendingSleepers(), 0u);
}

TEST_F(FaultLegTest, DeathClosesTheStreamOnceAndSendsStillSucceed) {
  deliver("alive");
  loop.run(leg->dieAt(FaultPhase::session));
  loop.run(leg->dieAt(FaultPhase::handshake));
  loop.run(leg->lateFrame(0s, dataHeader(1), toBytes("after death")));
  loop.poll();
  ASSERT_EQ(inbound.events.size(), 2u);
  EXPECT_EQ(inbound.events[1], TolmNetLegEvent(TolmNetLegEventClosed{1006, "fault:dieAt:session"}));
  EXPECT_TRUE(inbound.ended);
  loop.run(leg->send(dataHeader(3), toBytes("x")));
  EXPECT_EQ(loop.run(leg->sentFrames()).size(), 1u);
  EXPECT_EQ(support::enumFromRaw<FaultPhase>("handshake"), FaultPhase::handshake);
  EXPECT_EQ(support::enumFromRaw<FaultPhase>("Session"), std::nullopt);
}

// --- Leg probes over the fault leg ------------------------------------------------------
//
// The prober owns a probe machine and carries its texts as control frames of
// the fault leg; a scripted relay answers each probe it receives, unless told
// otherwise, with an ack that arrives at once, late, or held by the leg.

struct ProbeOverFaultLegTest : FaultLegTest {
  LegProbeMachine machine{1, LegProbeMode::enabled, LegProbeTiming{10s, 10s, 15s}, 3};
  std::vector<LegProbeStep> steps;  // every step other than none, in order
  std::size_t relaySeen = 0;        // sent frames the relay has looked at
  enum class Relay { ackAtOnce, ackLate, silent } relay = Relay::ackAtOnce;
  std::size_t consumed = 0;         // inbound events the prober has read

  support::Instant now() const { return loop.clock.monotonicNow(); }

  void act(const LegProbeStep& step) {
    if (std::holds_alternative<LegProbeStepNone>(step)) return;
    steps.push_back(step);
    if (!std::holds_alternative<LegProbeStepSendProbe>(step)) return;
    const LegProbeID id = LegProbeID::random();
    if (std::holds_alternative<LegProbeStepNone>(machine.beginRound(id, now(), 1))) return;
    loop.run(leg->send(TolmNetFrameHeader{1, 2, session, 0}, *LegProbeCodec::encodeProbe(id)));
  }

  // The relay answers what reached it (frames counted as dropped never do).
  void relayTurn() {
    const auto sent = loop.run(leg->sentFrames());
    const auto dropped = loop.run(leg->droppedOutbound());
    for (; relaySeen < sent.size(); ++relaySeen) {
      const auto& frame = sent[relaySeen];
      if (std::find(dropped.begin(), dropped.end(), frame) != dropped.end()) continue;
      const auto text = LegProbeCodec::decode(support::toString(frame.payload));
      const auto* probe = std::get_if<LegProbeTextProbe>(&text);
      if (!probe) continue;
      const Bytes ack = LegProbeCodec::encodeAck(probe->id);
      if (relay == Relay::ackAtOnce) loop.run(leg->deliver(frame.header, ack));
      if (relay == Relay::ackLate) loop.run(leg->lateFrame(12s, frame.header, ack));
    }
  }

  // The prober's turn: read what arrived, then tick when a wake is due.
  void proberTurn() {
    for (; consumed < inbound.events.size(); ++consumed) {
      const auto& event = inbound.events[consumed];
      if (const auto* frame = std::get_if<TolmNetLegEventFrame>(&event)) {
        act(machine.inbound(LegProbeCodec::decode(support::toString(frame->payload)), now(), 1));
      } else {
        act(machine.retire(1));
      }
    }
    const auto wake = machine.nextWake();
    if ((wake && *wake <= now()) || std::holds_alternative<LegProbePhaseDue>(machine.phase())) {
      act(machine.tick(now(), 1));
    }
  }

  void turns(int seconds) {
    for (int s = 0; s < seconds; ++s) {
      relayTurn();
      proberTurn();
      loop.advance(1s);
    }
    relayTurn();
    proberTurn();
  }

  void handshake() {
    machine.helloStarted(now());
    loop.run(leg->deliver(TolmNetFrameHeader{1, 2, session, 0}, LegProbeCodec::encodeRelayReady()));
    turns(0);
  }

  int count(const LegProbeStep& wanted) const { return static_cast<int>(std::count(steps.begin(), steps.end(), wanted)); }
};

TEST_F(ProbeOverFaultLegTest, AnsweredProbesConfirmTheLegEveryInterval) {
  handshake();
  turns(40);  // rounds at 0 s, 15 s and 30 s
  EXPECT_EQ(count(LegProbeStepConfirmed{}), 3);
  EXPECT_EQ(count(LegProbeStepFailed{LegProbeFailure::probeTimeout}), 0);
}

TEST_F(ProbeOverFaultLegTest, DroppedProbesFailAfterThreeMissedRounds) {
  loop.run(leg->dropOutbound());
  handshake();
  turns(29);
  EXPECT_TRUE(steps.size() > 0 && std::holds_alternative<LegProbeStepSendProbe>(steps.back()));
  turns(1);
  EXPECT_EQ(steps.back(), LegProbeStep{LegProbeStepFailed{LegProbeFailure::probeTimeout}});
  EXPECT_EQ(count(LegProbeStepConfirmed{}), 0);
}

TEST_F(ProbeOverFaultLegTest, AcksHeldOrLatePastTheRoundCountAsMisses) {
  handshake();
  turns(1);  // round 1 at 0 s, confirmed at once
  loop.run(leg->swallow(27s));
  turns(27);  // round 2 at 15 s misses at 25 s; round 3's ack is released at 28 s
  EXPECT_EQ(count(LegProbeStepSendProbe{}), 3);
  EXPECT_EQ(count(LegProbeStepConfirmed{}), 2);

  relay = Relay::ackLate;  // from now on every ack arrives 12 s after its probe
  turns(60);               // rounds at 43, 53 and 63 s miss; the third miss fails
  EXPECT_EQ(count(LegProbeStepConfirmed{}), 2);
  EXPECT_EQ(steps.back(), LegProbeStep{LegProbeStepFailed{LegProbeFailure::probeTimeout}});
}

TEST_F(ProbeOverFaultLegTest, DeathRetiresTheMachine) {
  handshake();
  turns(2);
  loop.run(leg->dieAt(FaultPhase::session));
  turns(1);
  EXPECT_EQ(machine.phase(), LegProbePhase{LegProbePhaseRetired{}});
  EXPECT_EQ(machine.nextWake(), std::nullopt);
}

TEST_F(ProbeOverFaultLegTest, AHeldRelayReadyMissesTheHandshake) {
  loop.run(leg->swallow(12s));
  handshake();
  turns(12);
  EXPECT_EQ(steps, (std::vector<LegProbeStep>{LegProbeStepFailed{LegProbeFailure::roleHandshakeTimeout}}));
}

}  // namespace fault_leg_test
}  // namespace varn::net
