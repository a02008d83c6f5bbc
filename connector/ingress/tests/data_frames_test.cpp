// Data frames over the LAN road: sealed requests reaching the handler table
// and answered through the response send, sequence gaps, decryption failures
// and the key-mismatch feedback, replayed boxes, revoked and unknown
// connections, semantic responses.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "connector/ingress/tests/ingress_road.h"
#include "connector/scheduling/transport_scheduler.h"
#include "connector/transport/relay_signal.h"
#include "connector/transport/session_crypto.h"

namespace data_frames_test {

using namespace ingress_road;
using observability::LogLevel;

const std::string sendMessage =
    R"({"command":{"case":"sendMessage","agentID":"a1","text":"hi","commandID":"c1"},"eco":"happy","v":1})";

std::string gitFacts(const std::string& requestID) {
  return R"({"v":1,"kind":"gitFacts","eco":"paseo","requestID":")" + requestID + R"(","directory":"/r"})";
}

TEST(DataFrames, ASealedRequestIsRoutedWithItsContextAndAnsweredThroughTheResponseSend) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  road.sendSealed(a, gitFacts("R1"), 7);
  road.road.waitUntil([&] { return a.opened().size() == 1; });
  EXPECT_EQ(a.opened(), (std::vector<std::string>{R"({"answer":"handleGitFactsRequest"})"}));
  const std::vector<Call> calls = road.calls();
  ASSERT_EQ(calls.size(), 1u);
  const RequestContext& context = calls[0].context;
  EXPECT_EQ(context.connID, a.session.connID);
  EXPECT_EQ(context.generation, a.session.generation);
  EXPECT_EQ(context.legGeneration, road.road.generation());
  EXPECT_EQ(context.seq, 7u);
  EXPECT_EQ(context.binding.ticket,
            (IngressTicket{road.road.generation(), a.session.generation, a.session.connID}));
  EXPECT_TRUE(context.binding.workID.has_value());
  EXPECT_FALSE(context.binding.allowExpiredSend);
  EXPECT_EQ(calls[0].detail, gitFacts("R1"));
  EXPECT_EQ(road.stats().framesDecrypted, 1);
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

// The nonce a request reaches its handler with is the first 12 bytes of the
// sealed payload it came in (the command's journal key is made of them), on
// the road of a decoded command and on that of a parsed document alike.
TEST(DataFrames, ARequestCarriesTheNonceOfItsSealedBox) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  const std::vector<std::string> plaintexts = {sendMessage, gitFacts("R1")};
  std::vector<support::Bytes> sealed;
  for (std::size_t i = 0; i < plaintexts.size(); ++i) {
    sealed.push_back(road.sendSealed(a, plaintexts[i], static_cast<std::uint32_t>(i + 1)));
  }
  road.road.waitUntil([&] { return road.calls().size() == plaintexts.size(); });
  const std::vector<Call> calls = road.calls();
  for (const Call& call : calls) {
    SCOPED_TRACE(call.entry);
    const support::ByteView nonce = call.context.boxNonce.view();
    ASSERT_EQ(nonce.size(), SessionCrypto::nonceBytes);
    EXPECT_NE(std::find_if(sealed.begin(), sealed.end(),
                           [&](const support::Bytes& box) { return std::equal(nonce.begin(), nonce.end(), box.begin()); }),
              sealed.end());
  }
  EXPECT_NE(calls[0].context.boxNonce, calls[1].context.boxNonce);
}

TEST(DataFrames, ASequenceGapRaisesOneResyncAndTheFrameGoesOn) {
  IngressRoad road;
  support::AsyncStream<ResyncSignal> signals = road.core().takeResyncSignals();
  road.start();
  Device& a = road.addDevice();
  road.sendSealed(a, sendMessage, 2);
  road.sendSealed(a, sendMessage, 5);
  road.road.waitUntil([&] { return road.calls().size() == 2; });
  auto gaps = road.harness().log->withEvent("seqGap");
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].level, LogLevel::warning);
  EXPECT_EQ(gaps[0].message, "seq gap detected; snapshot resync requested (SyncFeed.resync semantics)");
  EXPECT_EQ(gaps[0].corr, a.session.connID.text());
  EXPECT_EQ(fieldOf(gaps[0], "gapFirst"), "3");
  EXPECT_EQ(fieldOf(gaps[0], "gapLast"), "4");
  EXPECT_EQ(fieldOf(gaps[0], "deviceID"), a.session.deviceID);
  EXPECT_EQ(road.stats().seqGapsDetected, 1);
  EXPECT_EQ(road.stats().resyncSignalsEmitted, 1);
  std::optional<ResyncSignal> signal = road.road.run(signals.next());
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(*signal, ResyncSignal::seqGap(a.session.connID, pairing::SeqGapEventGap{3, 4}));
  EXPECT_TRUE(std::holds_alternative<pairing::SeqGapEventGap>(road.calls()[1].context.gap));
}

TEST(DataFrames, TheThirdDecryptFailureInARowSendsOneKeyMismatchFeedback) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  const SessionKey wrong(support::Bytes(32, 1));
  auto bad = [&](std::uint32_t seq) { road.sendPayload(a, SessionCrypto::seal(bytesOf("x"), wrong.bytes()), seq); };
  bad(1);
  bad(2);
  road.sendSealed(a, sendMessage, 3);  // a good frame in between starts the count again
  bad(4);
  road.sendPayload(a, support::Bytes(27, 0), 5);  // too short for a box: the same failure
  EXPECT_TRUE(a.controlTexts().empty());
  bad(6);
  road.road.waitUntil([&] { return a.controlTexts().size() == 1; });
  EXPECT_EQ(a.controlTexts()[0],
            "{\"kind\":\"sessionKeyMismatch\",\"message\":\"session key mismatch \xE2\x80\x94 re-pairing required\",\"v\":1}");
  EXPECT_EQ(road.stats().badFrames, 5);
  EXPECT_EQ(road.harness().log->count("badFrame"), 5u);
  auto mismatch = road.harness().log->withEvent("sessionKeyMismatch");
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].message, "consecutive decrypt failures reached threshold; feedback frame sent");
  auto completed = road.harness().log->withEvent("serviceCompleted");
  std::size_t frames = 0;
  for (const auto& record : completed) {
    if (fieldOf(record, "service") == "frame") {
      ++frames;
      EXPECT_EQ(fieldOf(record, "outcome"), "badRequest");
      EXPECT_EQ(record.level, LogLevel::warning);
    }
  }
  EXPECT_EQ(frames, 5u);
  // A failed box does not move the sequence detector: seq 4 after 3 is no gap.
  EXPECT_EQ(road.stats().seqGapsDetected, 0);
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

// A replayed box is dropped, but it opened under the session's key: it ends
// a run of decrypt failures as any box that opens does.
TEST(DataFrames, AReplayedBoxThatOpensEndsARunOfDecryptFailures) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  const SessionKey wrong(support::Bytes(32, 1));
  auto bad = [&](std::uint32_t seq) { road.sendPayload(a, SessionCrypto::seal(bytesOf("x"), wrong.bytes()), seq); };
  const support::Bytes captured = road.sendSealed(a, sendMessage, 1);
  bad(2);
  bad(3);
  road.sendPayload(a, captured, 4);
  bad(5);
  bad(6);
  road.road.settle();
  EXPECT_EQ(road.harness().log->count("replayDrop"), 1u);
  EXPECT_TRUE(a.controlTexts().empty());
  bad(7);
  road.road.waitUntil([&] { return a.controlTexts().size() == 1; });
  EXPECT_EQ(road.stats().badFrames, 5);
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

// A peer that sends bad frames at will gets a bounded number of lines and of
// feedback frames per session, every frame still counted; the lines that pass
// after a pause say how many were left out.
TEST(DataFrames, BadFramesAtWillGetABoundedNumberOfLinesAndFeedbackFramesPerSession) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  Device& b = road.addDevice();
  const SessionKey wrong(support::Bytes(32, 1));
  const support::Bytes bad = SessionCrypto::seal(bytesOf("x"), wrong.bytes());
  constexpr std::uint32_t frames = 3000;
  for (std::uint32_t seq = 1; seq <= frames; ++seq) road.sendPayload(a, bad, seq);
  road.road.settle();
  auto frameCompletions = [&] {
    std::size_t count = 0;
    for (const auto& record : road.harness().log->withEvent("serviceCompleted")) {
      if (fieldOf(record, "service") == "frame") ++count;
    }
    return count;
  };
  EXPECT_EQ(road.stats().badFrames, frames);
  EXPECT_EQ(road.harness().log->count("badFrame"), 10u);
  EXPECT_EQ(frameCompletions(), 10u);
  EXPECT_EQ(road.harness().log->count("sessionKeyMismatch"), 1u);
  EXPECT_EQ(a.controlTexts().size(), 1u);
  // Another session has budgets of its own.
  road.sendPayload(b, bad, 1);
  EXPECT_EQ(road.harness().log->count("badFrame"), 11u);
  // A second later one more line, saying how many were left out.
  road.harness().advance(std::chrono::seconds(1));
  road.sendPayload(a, bad, frames + 1);
  auto lines = road.harness().log->withEvent("badFrame");
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(fieldOf(lines.back(), "suppressed"), std::to_string(frames - 10));
  EXPECT_EQ(lines.back().corr, a.session.connID.text());
  // Ten seconds on, the next threshold sends feedback again.
  road.harness().advance(std::chrono::seconds(10));
  road.sendPayload(a, bad, frames + 2);
  road.sendPayload(a, bad, frames + 3);
  road.road.waitUntil([&] { return a.controlTexts().size() == 2; });
  auto mismatch = road.harness().log->withEvent("sessionKeyMismatch");
  ASSERT_EQ(mismatch.size(), 2u);
  EXPECT_EQ(fieldOf(mismatch[1], "suppressed"), std::to_string(frames / 3 - 1));
  EXPECT_EQ(road.stats().badFrames, frames + 4);
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

TEST(DataFrames, GarbageWithAHighSeqDoesNotMoveTheDetector) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  road.sendSealed(a, sendMessage, 1);
  road.sendPayload(a, support::Bytes(64, 3), 4000000000u);
  road.sendSealed(a, sendMessage, 2);
  road.road.waitUntil([&] { return road.calls().size() == 2; });
  EXPECT_EQ(road.stats().seqGapsDetected, 0);
  EXPECT_TRUE(std::holds_alternative<pairing::SeqGapEventInOrder>(road.calls()[1].context.gap));
}

TEST(DataFrames, AReplayedBoxIsDroppedUnlessItIsARead) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  const support::Bytes captured = road.sendSealed(a, sendMessage, 1);
  road.road.waitUntil([&] { return road.calls().size() == 1; });
  // The same box again, with a fresh higher seq or its own: dropped before
  // the detector sees it.
  road.sendPayload(a, captured, 9);
  road.sendPayload(a, captured, 1);
  road.road.settle();
  EXPECT_EQ(road.calls().size(), 1u);
  auto drops = road.harness().log->withEvent("replayDrop");
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].level, LogLevel::warning);
  EXPECT_EQ(drops[0].message, "replayed data frame dropped");
  EXPECT_EQ(fieldOf(drops[0], "seq"), "9");
  EXPECT_EQ(fieldOf(drops[0], "deviceID"), a.session.deviceID);
  EXPECT_EQ(road.stats().seqGapsDetected, 0);
  // A replayed read is served again (as a duplicate), a few times.
  const support::Bytes read = road.sendSealed(a, gitFacts("R2"), 2);
  road.sendPayload(a, read, 2);
  road.road.waitUntil([&] { return road.calls().size() == 3; });
  EXPECT_TRUE(std::holds_alternative<pairing::SeqGapEventDuplicate>(road.calls()[2].context.gap));
  EXPECT_EQ(road.harness().log->count("replayDrop"), 2u);
  // The window is per key, across sessions: a new session with the same key
  // still refuses the old box.
  Device& b = road.addDevice();
  road.sendPayload(b, captured, 1);
  EXPECT_EQ(road.harness().log->count("replayDrop"), 3u);
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

// Frames of sessions with different keys taking turns: each box is looked up
// in its own key's window, whichever session's frame came just before.
TEST(DataFrames, SessionsTakingTurnsKeepTheirKeysWindows) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  Device& other = road.addDevice([](Session& session) { session.key = SessionKey(support::Bytes(32, 7)); });
  Device& sameKey = road.addDevice();
  const support::Bytes first = road.sendSealed(a, sendMessage, 1);
  const support::Bytes second = road.sendSealed(other, sendMessage, 1);
  road.road.waitUntil([&] { return road.calls().size() == 2; });
  road.sendPayload(a, first, 2);
  road.sendPayload(other, second, 2);
  road.sendPayload(sameKey, first, 1);
  road.sendPayload(a, first, 3);
  road.road.settle();
  EXPECT_EQ(road.calls().size(), 2u);
  EXPECT_EQ(road.harness().log->count("replayDrop"), 4u);
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

// A relay that replays a read box at will gets it served a few times, then one
// more every five seconds; the rest are dropped, their lines held to the
// session's budget too.
TEST(DataFrames, AReplayedReadIsServedWithinTheSessionsBudget) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  const support::Bytes read = road.sendSealed(a, gitFacts("R1"), 1);
  road.road.waitUntil([&] { return road.calls().size() == 1; });
  for (int i = 0; i < 500; ++i) road.sendPayload(a, read, 1);
  road.road.settle();
  EXPECT_EQ(road.calls().size(), 5u);  // the read and four replays
  EXPECT_EQ(road.harness().log->count("replayDrop"), 10u);
  road.harness().advance(std::chrono::seconds(5));
  road.sendPayload(a, read, 1);
  road.sendPayload(a, read, 1);
  road.road.waitUntil([&] { return road.calls().size() == 6; });
  road.road.settle();
  EXPECT_EQ(road.calls().size(), 6u);
  auto drops = road.harness().log->withEvent("replayDrop");
  ASSERT_EQ(drops.size(), 11u);
  EXPECT_EQ(fieldOf(drops[10], "suppressed"), std::to_string(500 - 4 - 10));
  EXPECT_EQ(fieldOf(drops[10], "kind"), "gitFacts");
  // Another session's replays have a budget of their own.
  Device& b = road.addDevice();
  const support::Bytes other = road.sendSealed(b, gitFacts("R3"), 1);
  road.sendPayload(b, other, 1);
  road.road.waitUntil([&] { return road.calls().size() == 8; });
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

TEST(DataFrames, RevokedAndUnknownConnectionsAreDroppedAndCounted) {
  IngressRoad road;
  road.start();
  Device& revoked = road.addDevice();
  engine_fakes::EngineProbe(road.core()).tombstone(revoked.session.connID);
  road.sendSealed(revoked, sendMessage, 1);
  Device& stranger = road.road.addStranger();
  road.sendSealed(stranger, sendMessage, 1);
  road.road.settle();
  EXPECT_TRUE(road.calls().empty());
  EXPECT_EQ(road.stats().revokedFrameDrops, 1);
  EXPECT_EQ(road.stats().unknownSessionDrops, 1);
  auto records = road.harness().log->withEvent("revokedDrop");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "data frame from revoked device dropped");
  EXPECT_EQ(fieldOf(records[0], "connID"), revoked.session.connID.text());
  EXPECT_EQ(road.road.retainedBytes(), 0);
}

TEST(DataFrames, SemanticResponsesNeverReachTheQueue) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  // Nothing forwards a semantic request, so every answer that parses is
  // unmatched, the same key twice as well.
  road.sendSealed(a, R"({"kind":"semanticResponse","idempotencyKey":"k-1","result":{"z/":1,"a":[2]},"failure":3})", 1);
  road.sendSealed(a, R"({"kind":"semanticResponse","idempotencyKey":"k-1","state":{"b":1}})", 2);
  road.sendSealed(a, R"({"kind":"semanticResponse","idempotencyKey":"","result":{}})", 3);
  road.sendSealed(a, R"({"kind":"semanticResponse","idempotencyKey":"k-2","result":"text"})", 4);
  road.sendSealed(a, R"({"kind":"semanticResponse","idempotencyKey":"k-2"})", 5);
  road.road.settle();
  EXPECT_TRUE(road.calls().empty());
  auto unmatched = road.harness().log->withEvent("semanticResponseUnmatched");
  ASSERT_EQ(unmatched.size(), 2u);
  for (const auto& record : unmatched) {
    EXPECT_EQ(record.message, "semantic response has no pending entry; dropped (late or unknown correlation)");
    EXPECT_EQ(fieldOf(record, "idempotencyKey"), "k-1");
  }
  std::vector<std::string> bad;
  for (const auto& record : road.harness().log->withEvent("badFrame")) bad.push_back(record.message);
  EXPECT_EQ(bad, (std::vector<std::string>{"semanticResponse decode failed", "semanticResponse body not serializable",
                                           "semanticResponse decode failed"}));
  // A "kind" that is a number is an ordinary (undecodable) request.
  road.sendSealed(a, R"({"kind":7,"idempotencyKey":"k"})", 6);
  road.road.waitUntil([&] { return road.harness().log->count("badFrame") == 4; });
  EXPECT_EQ(road.harness().log->withEvent("badFrame")[3].message, "device request decode failed");
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

TEST(DataFrames, AFrameOfAReplacedSessionIsDroppedAtAdmission) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  const pairing::RelayFrameHeader header = dataHeaderOf(a.session.connID);
  const support::Bytes plaintext = bytesOf(sendMessage);
  const auto size = static_cast<std::int64_t>(plaintext.size());
  road.core().scheduler().charge(a.session.connID, a.session.generation, road.road.generation(), size);
  road.ingress().admitDecrypted(header, plaintext, support::Uuid::random(), road.road.generation(),
                                pairing::SeqGapEventInOrder{}, road.core().clock().monotonicNow());
  road.road.settle();
  EXPECT_TRUE(road.calls().empty());
  EXPECT_EQ(road.stats().unknownSessionDrops, 1);
  EXPECT_EQ(road.road.retainedBytes(), 0);
}

TEST(DataFrames, AFrameAtTheSessionBudgetIsServedAndOneByteOverClosesTheSession) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  road.table->answer = false;  // no reply bytes beside the request's
  const support::Bytes atLimit = SessionCrypto::seal(bytesOf(sendMessage), a.session.key.bytes());
  const std::string longer = std::string(sendMessage).insert(sendMessage.find("hi") + 2, "!");
  const support::Bytes over = SessionCrypto::seal(bytesOf(longer), a.session.key.bytes());
  ASSERT_EQ(over.size(), atLimit.size() + 1);
  const std::int64_t budget = road.core().scheduler().policy().sessionRetainedBytes;
  const std::int64_t held = budget - static_cast<std::int64_t>(atLimit.size());
  road.core().scheduler().charge(a.session.connID, a.session.generation, road.road.generation(), held);
  road.sendPayload(a, atLimit, 1);
  road.road.waitUntil([&] { return road.calls().size() == 1; });
  road.road.settle();
  EXPECT_EQ(road.road.retainedBytes(), held);
  // The frame over the budget closes the session before ingress would take
  // it: wait for the close, not for ingress (which never counts it).
  road.road.sendData(a, over, 2);
  road.road.waitUntil([&] { return a.controlTexts().size() == 1; });
  EXPECT_EQ(a.controlTexts()[0], R"({"connID":")" + a.session.connID.text() + R"(","type":"peer_closed"})");
  EXPECT_EQ(road.calls().size(), 1u);
  EXPECT_FALSE(engine_fakes::EngineProbe(road.core()).hasSession(a.session.connID));
  auto closed = road.harness().log->withEvent("sessionClosed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(fieldOf(closed[0], "trigger"), "sessionMemoryLimit");
  road.core().scheduler().release(a.session.connID, held, true);
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

}  // namespace data_frames_test
