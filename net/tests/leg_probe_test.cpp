/*
 * Checks three layers of the leg probe: the id format, the codec between texts and typed messages,
 * and the state machine that decides when to probe and when to give up. The machine does no input
 * or output and reads no clock. Each test passes in the time, the received message and a
 * generation number, then compares the returned step and the phase. The usual path is hello, relay
 * ready, a round begun with an id, its ack, and a pause until the next round.
 */
#include <gtest/gtest.h>

#include "net/leg_probe.h"
#include "support/random.h"

namespace varn::net {
namespace leg_probe_test {

using namespace std::chrono_literals;
using support::Instant;

const std::string idHex = "0123456789abcdef0123456789abcdef";
// Dereferenced without a check: the literal must stay 32 lower-case hex digits, or this fails
// before any test runs.
const LegProbeID someId = *LegProbeID::fromHex(idHex);
const LegProbeID otherId = *LegProbeID::fromHex("ffffffffffffffffffffffffffffffff");

TEST(LegProbeID, AcceptsOnlyThirtyTwoLowerCaseHexDigits) {
  EXPECT_TRUE(LegProbeID::fromHex(idHex));
  // One digit too few, one too many, upper case, and a letter past f are each refused.
  EXPECT_FALSE(LegProbeID::fromHex(idHex.substr(1)));
  EXPECT_FALSE(LegProbeID::fromHex(idHex + "0"));
  EXPECT_FALSE(LegProbeID::fromHex("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(LegProbeID::fromHex("0123456789abcdeg0123456789abcdef"));

  // The seed makes the run repeatable. Two draws from the same source must differ, and an id drawn
  // from the default source must pass the same format check.
  support::SeededRandom random(7);
  const LegProbeID a = LegProbeID::random(random);
  const LegProbeID b = LegProbeID::random(random);
  EXPECT_TRUE(LegProbeID::fromHex(a.hex));
  EXPECT_NE(a, b);
  EXPECT_TRUE(LegProbeID::fromHex(LegProbeID::random().hex));
}

TEST(LegProbeCodec, EncodesSortedCompactTextsThatDecodeBack) {
  const auto probe = LegProbeCodec::encodeProbe(someId);
  ASSERT_TRUE(probe);
  EXPECT_LE(probe->size(), LegProbeCodec::maxTextBytes);
  // Compared byte for byte: keys in alphabetical order and no spaces, so equal messages always
  // give equal texts.
  EXPECT_EQ(support::toString(*probe), R"({"id":")" + idHex + R"(","type":"leg_probe","v":1})");
  EXPECT_EQ(LegProbeCodec::decode(support::toString(*probe)), LegProbeText{LegProbeTextProbe{someId}});
  EXPECT_EQ(LegProbeCodec::decode(support::toString(LegProbeCodec::encodeAck(someId))),
            LegProbeText{LegProbeTextAck{someId}});
  EXPECT_EQ(support::toString(LegProbeCodec::encodeRelayReady()), R"({"lp":"1","type":"relay_ready"})");
  EXPECT_EQ(LegProbeCodec::roleFields(LegProbeMode::enabled), (std::map<std::string, std::string>{{"lp", "1"}}));
  EXPECT_TRUE(LegProbeCodec::roleFields(LegProbeMode::legacy).empty());
}

TEST(LegProbeCodec, ClassifiesReceivedTexts) {
  const std::string id = R"("id":")" + idHex + R"(")";
  struct Case {
    std::string text;
    LegProbeText expected;
  };
  // A text whose type is a known name must match in full: exactly the expected keys, each with the
  // right kind of value, or it is invalid. Key order is free. A version of 1.0 counts as 1, but
  // true and the string 1 do not, while lp has to be a string. Other types, and texts that are not
  // JSON objects, are unrelated and not an error.
  const std::vector<Case> cases = {
      {R"({"lp":"1","type":"relay_ready"})", LegProbeTextRelayReady{}},
      {R"({"type":"relay_ready","lp":"1"})", LegProbeTextRelayReady{}},
      {R"({"lp":1,"type":"relay_ready"})", LegProbeTextInvalid{}},
      {R"({"lp":"1","type":"relay_ready","x":0})", LegProbeTextInvalid{}},
      {R"({"type":"relay_ready"})", LegProbeTextInvalid{}},
      {"{" + id + R"(,"type":"leg_probe","v":1.0})", LegProbeTextProbe{someId}},
      {"{" + id + R"(,"type":"leg_probe_ack","v":1})", LegProbeTextAck{someId}},
      {"{" + id + R"(,"type":"leg_probe","v":true})", LegProbeTextInvalid{}},
      {"{" + id + R"(,"type":"leg_probe","v":"1"})", LegProbeTextInvalid{}},
      {"{" + id + R"(,"type":"leg_probe","v":2})", LegProbeTextInvalid{}},
      {"{" + id + R"(,"type":"leg_probe","v":1,"x":1})", LegProbeTextInvalid{}},
      {R"({"id":")" + idHex.substr(1) + R"(","type":"leg_probe","v":1})", LegProbeTextInvalid{}},
      {R"({"id":"0123456789ABCDEF0123456789abcdef","type":"leg_probe_ack","v":1})", LegProbeTextInvalid{}},
      {R"({"id":7,"type":"leg_probe","v":1})", LegProbeTextInvalid{}},
      {R"({"type":"ping"})", LegProbeTextUnrelated{}},
      {R"({"type":7})", LegProbeTextUnrelated{}},
      {R"({"kind":"leg_probe"})", LegProbeTextUnrelated{}},
      {"{}", LegProbeTextUnrelated{}},
      {"[1]", LegProbeTextUnrelated{}},
      {"not json", LegProbeTextUnrelated{}},
      {"", LegProbeTextUnrelated{}},
  };
  for (const auto& c : cases) EXPECT_EQ(LegProbeCodec::decode(c.text), c.expected) << c.text;
}

TEST(LegProbeCodec, TextsPastTheLimitAreNotParsed) {
  const std::string marked = R"({"type":"leg_probe","pad":")";
  // The 2 stands for the closing quote and brace, so the text is 257 bytes, one past the limit.
  // Its type marks it as a probe text, which makes it oversized rather than unrelated.
  std::string oversized = marked + std::string(257 - marked.size() - 2, 'a') + "\"}";
  ASSERT_EQ(oversized.size(), 257u);
  EXPECT_EQ(LegProbeCodec::decode(oversized), LegProbeText{LegProbeTextOversized{}});

  // The type only begins like the known one. That must not count as a mark, so the same length
  // gives unrelated.
  std::string unmarked = R"({"type":"leg_probe_x","pad":")";
  unmarked += std::string(257 - unmarked.size() - 2, 'a') + "\"}";
  EXPECT_EQ(LegProbeCodec::decode(unmarked), LegProbeText{LegProbeTextUnrelated{}});

  // Exactly 256 bytes is parsed.
  std::string padded = R"({"lp":"1","type":"relay_ready")";
  // The spaces before the closing brace are legal JSON, so the text has its full 256 bytes and
  // still means relay ready. The 1 taken off is the brace.
  padded += std::string(256 - padded.size() - 1, ' ') + "}";
  ASSERT_EQ(padded.size(), 256u);
  EXPECT_EQ(LegProbeCodec::decode(padded), LegProbeText{LegProbeTextRelayReady{}});
}

// --- The machine --------------------------------------------------------------------

struct LegProbeMachineTest : ::testing::Test {
  // The waits behind the times below: 10 s for relay ready, 10 s for an ack, and 15 s from a
  // confirmed round to the next.
  const LegProbeTiming timing{10s, 10s, 15s};
  Instant t0{};
  // Generation 1 with a limit of three misses; calls that carry another generation number must
  // have no effect.
  LegProbeMachine machine{1, LegProbeMode::enabled, timing, 3};

  Instant at(support::Duration d) const { return t0 + d; }

  // Hello sent at t0, relay ready at 1 s, first round begun at 1 s.
  void startRound() {
    machine.helloStarted(t0);
    // Uses ASSERT because a test that goes on from a wrong phase would report only follow-up
    // errors.
    ASSERT_EQ(machine.inbound(LegProbeTextRelayReady{}, at(1s), 1), LegProbeStep{LegProbeStepSendProbe{}});
    ASSERT_EQ(machine.beginRound(someId, at(1s), 1), LegProbeStep{LegProbeStepSendProbe{}});
  }
};

TEST_F(LegProbeMachineTest, RoundsCycleThroughDueInFlightAndInterval) {
  EXPECT_EQ(machine.phase(), LegProbePhase{LegProbePhaseArmed{}});
  // Before the hello there is no deadline, so there is nothing to wake for.
  EXPECT_EQ(machine.nextWake(), std::nullopt);
  machine.helloStarted(t0);
  EXPECT_EQ(machine.phase(), LegProbePhase{LegProbePhaseAwaitingReady{at(10s)}});
  EXPECT_EQ(machine.nextWake(), at(10s));
  EXPECT_EQ(machine.tick(at(5s), 1), LegProbeStep{LegProbeStepNone{}});
  // A probe text is for the other side to receive; here it leaves the wait for relay ready as it
  // was.
  EXPECT_EQ(machine.inbound(LegProbeTextProbe{someId}, at(1s), 1), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(machine.inbound(LegProbeTextRelayReady{}, at(1s), 1), LegProbeStep{LegProbeStepSendProbe{}});
  EXPECT_EQ(machine.phase(), LegProbePhase{LegProbePhaseDue{}});
  // While a round is due, each tick asks for it again. Only beginRound moves on, so a probe that
  // was not sent is not lost.
  EXPECT_EQ(machine.tick(at(1s), 1), LegProbeStep{LegProbeStepSendProbe{}});
  EXPECT_EQ(machine.beginRound(someId, at(1s), 1), LegProbeStep{LegProbeStepSendProbe{}});
  // Begun at 1 s, so the ack is due by 11 s.
  EXPECT_EQ(machine.phase(), (LegProbePhase{LegProbePhaseInFlight{someId, at(11s)}}));
  // A second begin can't replace the id in flight; otherwise the ack of the first probe would no
  // longer match.
  EXPECT_EQ(machine.beginRound(otherId, at(2s), 1), LegProbeStep{LegProbeStepNone{}});
  // An ack with a foreign id is ignored: it neither confirms the round nor counts as a miss.
  EXPECT_EQ(machine.inbound(LegProbeTextAck{otherId}, at(2s), 1), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(machine.inbound(LegProbeTextAck{someId}, at(3s), 1), LegProbeStep{LegProbeStepConfirmed{}});
  // The pause counts from the ack, not from the probe: 3 s + 15 s = 18 s.
  EXPECT_EQ(machine.phase(), LegProbePhase{LegProbePhaseWaitingInterval{at(18s)}});
  EXPECT_EQ(machine.tick(at(17s), 1), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(machine.tick(at(18s), 1), LegProbeStep{LegProbeStepSendProbe{}});
  EXPECT_EQ(machine.phase(), LegProbePhase{LegProbePhaseDue{}});
}

TEST_F(LegProbeMachineTest, HandshakeFailures) {
  // The machine is a plain value, so each case works on its own copy and starts from the armed
  // state.
  LegProbeMachine late = machine;
  late.helloStarted(t0);
  // The deadline itself is already too late: a relay ready at exactly 10 s fails the handshake
  // even though no tick came first.
  EXPECT_EQ(late.inbound(LegProbeTextRelayReady{}, at(10s), 1),
            LegProbeStep{LegProbeStepFailed{LegProbeFailure::roleHandshakeTimeout}});
  EXPECT_EQ(late.tick(at(20s), 1), LegProbeStep{LegProbeStepNone{}});  // failure reported once

  LegProbeMachine ticked = machine;
  ticked.helloStarted(t0);
  EXPECT_EQ(ticked.tick(at(10s), 1), LegProbeStep{LegProbeStepFailed{LegProbeFailure::roleHandshakeTimeout}});

  LegProbeMachine refused = machine;
  EXPECT_EQ(refused.serverRefused(1), LegProbeStep{LegProbeStepNone{}});  // armed: ignored
  refused.helloStarted(t0);
  EXPECT_EQ(refused.serverRefused(1), LegProbeStep{LegProbeStepFailed{LegProbeFailure::unsupported}});
  EXPECT_EQ(refused.phase(), LegProbePhase{LegProbePhaseFailed{LegProbeFailure::unsupported}});
  // Retiring reports nothing and replaces the failed phase, so a failure does not stay visible
  // after it.
  EXPECT_EQ(refused.retire(1), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(refused.phase(), LegProbePhase{LegProbePhaseRetired{}});

  LegProbeMachine oversized = machine;
  // An oversized text fails the machine even before the hello. The repeat gives no step, since a
  // failure is reported once.
  EXPECT_EQ(oversized.inbound(LegProbeTextOversized{}, t0, 1),
            LegProbeStep{LegProbeStepFailed{LegProbeFailure::oversized}});
  EXPECT_EQ(oversized.inbound(LegProbeTextOversized{}, t0, 1), LegProbeStep{LegProbeStepNone{}});
}

TEST_F(LegProbeMachineTest, MissesCountInARowAcrossRounds) {
  startRound();
  // Two missed rounds: a late ack counts as a miss even with the right id.
  EXPECT_EQ(machine.inbound(LegProbeTextAck{someId}, at(11s), 1), LegProbeStep{LegProbeStepSendProbe{}});
  EXPECT_EQ(machine.beginRound(otherId, at(11s), 1), LegProbeStep{LegProbeStepSendProbe{}});
  // The second miss in a row, one short of the limit, so the machine still asks for another round.
  EXPECT_EQ(machine.tick(at(21s), 1), LegProbeStep{LegProbeStepSendProbe{}});
  // A confirmed third round resets the count.
  machine.beginRound(someId, at(21s), 1);
  EXPECT_EQ(machine.inbound(LegProbeTextAck{someId}, at(22s), 1), LegProbeStep{LegProbeStepConfirmed{}});
  // 22 s + 15 s = 37 s, the end of the pause after the confirmed round.
  EXPECT_EQ(machine.tick(at(37s), 1), LegProbeStep{LegProbeStepSendProbe{}});
  // Now three misses in a row fail.
  Instant now = at(37s);
  // Rounds begin at 37, 47 and 57 s and each runs out 10 s later. The two misses from before the
  // confirmed round must not count: if they did, the first miss here would already fail.
  for (int miss = 1; miss <= 3; ++miss) {
    machine.beginRound(someId, now, 1);
    now += 10s;
    const LegProbeStep step = machine.tick(now, 1);
    if (miss < 3) {
      EXPECT_EQ(step, LegProbeStep{LegProbeStepSendProbe{}}) << miss;
    } else {
      EXPECT_EQ(step, LegProbeStep{LegProbeStepFailed{LegProbeFailure::probeTimeout}});
    }
  }
}

TEST_F(LegProbeMachineTest, AMissLimitBelowOneIsOne) {
  // With a limit of 0 the machine still plays one round and fails at its first miss, at 11 s, not
  // before.
  machine = LegProbeMachine(1, LegProbeMode::enabled, timing, 0);
  startRound();
  EXPECT_EQ(machine.tick(at(11s), 1), LegProbeStep{LegProbeStepFailed{LegProbeFailure::probeTimeout}});
}

TEST_F(LegProbeMachineTest, StaleGenerationsChangeNothing) {
  startRound();
  // A copy of the whole state, compared at the end: returning no step isn't enough, a stale call
  // must not change anything inside either.
  const LegProbeMachine before = machine;
  EXPECT_EQ(machine.inbound(LegProbeTextAck{someId}, at(2s), 2), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(machine.inbound(LegProbeTextOversized{}, at(2s), 2), LegProbeStep{LegProbeStepNone{}});
  // An older generation is as stale as a newer one. At 50 s the round's deadline of 11 s is long
  // past, so only the generation check can keep this tick from counting a miss.
  EXPECT_EQ(machine.tick(at(50s), 0), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(machine.beginRound(otherId, at(2s), 2), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(machine.serverRefused(2), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(machine.retire(2), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(machine, before);
}

TEST_F(LegProbeMachineTest, LegacyMachinesStayIdleUntilRetired) {
  LegProbeMachine legacy(1, LegProbeMode::legacy, timing, 3);
  // In legacy mode the hello starts no deadline, so neither relay ready, nor an oversized text,
  // nor 100 s of waiting brings a step or a failure.
  EXPECT_EQ(legacy.helloStarted(t0), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(legacy.inbound(LegProbeTextRelayReady{}, t0, 1), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(legacy.inbound(LegProbeTextOversized{}, t0, 1), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(legacy.tick(at(100s), 1), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(legacy.beginRound(someId, t0, 1), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(legacy.serverRefused(1), LegProbeStep{LegProbeStepNone{}});
  EXPECT_EQ(legacy.nextWake(), std::nullopt);
  EXPECT_EQ(legacy.phase(), LegProbePhase{LegProbePhaseLegacy{}});
  // Retiring is the one call here that still changes a legacy machine.
  legacy.retire(1);
  EXPECT_EQ(legacy.phase(), LegProbePhase{LegProbePhaseRetired{}});
  // The fixture's timing equals the production one, so the times in these tests are the real ones.
  EXPECT_EQ(LegProbeTiming::production(), (LegProbeTiming{10s, 10s, 15s}));
}

}  // namespace leg_probe_test
}  // namespace varn::net
