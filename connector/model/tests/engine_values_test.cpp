/*
 * Checks the value types that a connector session is built on: engine states and events, resync
 * signals, session negotiation and counters, device records, reply slots, journal keys and replay
 * work. The tests are independent apart from the connection ID kConn and the hello() builder, from
 * which the session tests start. Several of them drive a single value through a series of calls,
 * and there each expectation depends on the counters that the earlier calls left behind, so lines
 * can't be moved or dropped on their own.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "connector/model/control_replay_work.h"
#include "connector/model/device_record.h"
#include "connector/model/engine_values.h"
#include "connector/model/session.h"
#include "connector/model/work_records.h"
#include "support/clock.h"

namespace varn::connector {
namespace engine_values_test {

// Must stay a valid UUID, as the parse result is dereferenced at once. Its 36 characters are also
// spelled out in the expected fence key of the JournalKeys test.
const support::Uuid kConn = *support::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

TEST(EngineValues, StatesAndDisconnects) {
  // The mismatch state falls back to idle; the three states in the loop pass through unchanged, so
  // clearing doesn't drop a live connection's state.
  EXPECT_EQ(clearingIdentityMismatch(EngineState::identityMismatch), EngineState::idle);
  for (const auto state : {EngineState::idle, EngineState::connected, EngineState::degraded}) {
    EXPECT_EQ(clearingIdentityMismatch(state), state);
  }
  // Reasons compare by their contents as well as their type, so timeouts of 3 and 4 differ.
  const DisconnectReason three = disconnect_reason::HeartbeatTimeout{3};
  EXPECT_NE(three, DisconnectReason(disconnect_reason::HeartbeatTimeout{4}));
  // The reason decides the result: a heartbeat timeout turns connected into degraded, while a peer
  // that closes leaves connected and idle as they were.
  EXPECT_EQ(stateAfterDisconnect(EngineState::connected, three), EngineState::degraded);
  EXPECT_EQ(stateAfterDisconnect(EngineState::connected, disconnect_reason::PeerClosed{}), EngineState::connected);
  EXPECT_EQ(stateAfterDisconnect(EngineState::idle, disconnect_reason::PeerClosed{}), EngineState::idle);

  EXPECT_EQ(EngineEvent(engine_event::Disconnected{kConn, three}), EngineEvent(engine_event::Disconnected{kConn, three}));
  EXPECT_NE(EngineEvent(engine_event::AuthCredential{"q", kConn}), EngineEvent(engine_event::AuthCredential{"r", kConn}));

  ConnectorStats stats;
  EXPECT_EQ(stats, ConnectorStats{});
  ++stats.commandsHandled;
  EXPECT_NE(stats, ConnectorStats{});
}

TEST(EngineValues, ResyncSignals) {
  // Both bounds are inclusive, so 6..6 is a gap of one frame. The row with 4294967295 would print
  // a negative number if the bounds went through a signed 32-bit type.
  EXPECT_EQ(logName(resync_trigger::SeqGap{5, 7}), "seqGap(5..7)");
  EXPECT_EQ(logName(resync_trigger::SeqGap{6, 6}), "seqGap(6..6)");
  EXPECT_EQ(logName(resync_trigger::SeqGap{0, 4294967295u}), "seqGap(0..4294967295)");
  EXPECT_EQ(logName(resync_trigger::Periodic{}), "periodic");
  EXPECT_EQ(logName(resync_trigger::ResyncRequest{}), "resyncRequest");
  // A periodic resync belongs to no single connection and so carries no ID, unlike a request,
  // which names the connection it came from.
  EXPECT_FALSE(ResyncSignal::periodic().connID.has_value());
  EXPECT_EQ(ResyncSignal::resyncRequest(kConn).connID, kConn);

  // A session's gap verdict becomes a seqGap signal with the same bounds.
  pairing::SeqGapDetector detector;
  // After 4 the next expected number is 5. When 9 arrives, 5 to 8 are missing, which gives the
  // bounds {5, 8}.
  detector.observe(4);
  const auto verdict = detector.observe(9);
  // Guards the std::get below, which throws if the detector reported anything but a gap.
  ASSERT_TRUE(std::holds_alternative<pairing::SeqGapEventGap>(verdict));
  const auto signal = ResyncSignal::seqGap(kConn, std::get<pairing::SeqGapEventGap>(verdict));
  EXPECT_EQ(signal, (ResyncSignal{kConn, resync_trigger::SeqGap{5, 8}}));
  // Frame 9 did arrive, so it must not be counted as part of the gap.
  EXPECT_NE(signal, (ResyncSignal{kConn, resync_trigger::SeqGap{5, 9}}));
}

// Builds a hello that sets no optional feature. It is returned by value, so a test can switch on
// just the fields it examines without affecting the others.
SessionHello hello() {
  SessionHello h;
  h.connID = kConn;
  h.deviceID = "d1";
  h.key = SessionKey(support::Bytes(32, 7));
  h.establishedAt = support::Date{1000};
  return h;
}

TEST(Session, Negotiation) {
  // A feature is negotiated when the peer declares exactly "1" and this side allows it; "2", an
  // empty string and no value all fail. The notice flag has no say in that: {"1", false, true,
  // true} is negotiated without a notice. A notice, however, is dropped when its feature is not
  // negotiated.
  const struct {
    std::optional<std::string> declared;
    bool notice;
    bool allowed;
    bool negotiated;
  } cases[] = {
      {"1", true, true, true},      {"1", true, false, false},  {"2", true, true, false},
      {"", true, true, false},      {std::nullopt, true, true, false}, {"1", false, true, true},
  };
  for (const auto& c : cases) {
    SessionHello h = hello();
    h.providerStatus = c.declared;
    h.providerNotice = c.notice;
    h.gitFactsForce = c.declared;
    h.gitNotice = c.notice;
    // Both permissions get the same value and both features the same declaration, so each row
    // holds the provider and git features to one rule.
    const Session s = Session::establish(h, {c.allowed, c.allowed});
    EXPECT_EQ(s.providerStatus.has_value(), c.negotiated);
    EXPECT_EQ(s.providerNotice, c.negotiated && c.notice);
    EXPECT_EQ(s.gitFactsForce.has_value(), c.negotiated);
    EXPECT_EQ(s.gitNotice, c.negotiated && c.notice);
    if (c.negotiated) {
      EXPECT_EQ(s.providerStatus, "1");
    }
  }
  // The two agent model flags depend on projectReads: declared without it, they are cleared in the
  // session, and with it they are kept.
  SessionHello lane = hello();
  lane.agentModelReady = true;
  lane.agentModelReadV2 = true;
  const Session withoutProjectReads = Session::establish(lane, {});
  EXPECT_FALSE(withoutProjectReads.agentModelReady);
  EXPECT_FALSE(withoutProjectReads.agentModelReadV2);
  lane.projectReads = true;
  const Session withProjectReads = Session::establish(lane, {});
  EXPECT_TRUE(withProjectReads.agentModelReady);
  EXPECT_TRUE(withProjectReads.agentModelReadV2);

  const Session a = Session::establish(hello(), {});
  const Session b = Session::establish(hello(), {});
  // Two sessions from equal hellos still differ in generation, so work tied to an earlier session
  // on the same connection can be told apart.
  EXPECT_NE(a.generation, b.generation);
  EXPECT_FALSE(a.handshakeReady);
  EXPECT_FALSE(a.detector.lastSeq.has_value());
  EXPECT_EQ(SessionSummary::of(a), (SessionSummary{kConn, "d1", support::Date{1000}}));
}

TEST(Session, FrameBookkeeping) {
  Session s = Session::establish(hello(), {});
  // Returns the current number and then advances, so the first frame of a session carries 0.
  EXPECT_EQ(s.takeOutboundSeq(), 0u);
  EXPECT_EQ(s.takeOutboundSeq(), 1u);
  // The third failure in a row asks for feedback and starts again; a success resets.
  EXPECT_FALSE(s.noteDecryptFailure());
  EXPECT_FALSE(s.noteDecryptFailure());
  // Clears the two failures noted so far. Without this, the next failure would be the third and
  // return true too early.
  s.noteDecryptSuccess();
  EXPECT_EQ(s.consecutiveDecryptFailures, 0);
  EXPECT_FALSE(s.noteDecryptFailure());
  EXPECT_FALSE(s.noteDecryptFailure());
  EXPECT_TRUE(s.noteDecryptFailure());
  // The count restarts once feedback was asked for, so another three failures in a row are needed
  // before the next request.
  EXPECT_EQ(s.consecutiveDecryptFailures, 0);

  // Asking whether a number is fresh doesn't record it; admitLaneSequence does. With nothing
  // admitted even 0 is fresh, and after 5 a number has to be greater, so 5 itself counts as a
  // replay.
  EXPECT_TRUE(s.laneSequenceFresh(0));
  s.admitLaneSequence(5);
  EXPECT_FALSE(s.laneSequenceFresh(5));
  EXPECT_FALSE(s.laneSequenceFresh(4));
  EXPECT_TRUE(s.laneSequenceFresh(6));

  // A refusal must not use up the single claim, since the call after the flag is set still
  // succeeds.
  EXPECT_FALSE(s.claimBudgetSync());  // not allowed on this lane
  s.agentModelBudgetSync = true;
  EXPECT_TRUE(s.claimBudgetSync());
  EXPECT_FALSE(s.claimBudgetSync());  // a second budget-sync read is refused
}

TEST(Session, KeysNeverPrint) {
  const SessionKey key(support::toBytes("super-secret-key-bytes"));
  std::ostringstream out;
  Session s = Session::establish(hello(), {});
  s.key = key;
  s.agentModelKey = key;
  // Covers both ways a key can reach text: its stream operator and the printer that googletest
  // uses for values in failed assertions.
  out << key << ::testing::PrintToString(s.agentModelKey);
  EXPECT_EQ(out.str().find("super-secret"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("<redacted>"), std::string::npos);
  EXPECT_EQ(key, SessionKey(support::toBytes("super-secret-key-bytes")));
  // Same length and different in the last byte alone, so the comparison has to reach the end of
  // the key.
  EXPECT_NE(key, SessionKey(support::toBytes("super-secret-key-bytez")));
  EXPECT_NE(key, SessionKey());
  SessionKey moved = key;
  // The target starts with a shorter key, so the move has to replace old contents of another
  // length.
  SessionKey target(support::Bytes(3, 1));
  target = std::move(moved);
  EXPECT_EQ(target, key);
}

TEST(DeviceRecord, Fingerprints) {
  EXPECT_EQ(DeviceRecord::fingerprint({}), "e3b0c44298fc1c14");
  // The fingerprint is the first 8 bytes of the SHA-256 digest, written as 16 lower-case hex
  // digits.
  EXPECT_EQ(DeviceRecord::fingerprint(support::toBytes("abc")), "ba7816bf8f01cfea");
  const support::Bytes key = support::toBytes("device public key");
  const DeviceRecord a(key, "Phone", support::Date{1});
  const DeviceRecord b(key, std::nullopt, support::Date{2});
  // The device ID comes from the public key alone, so a new name or date keeps the identity.
  // Equality compares the whole record and does see them.
  EXPECT_EQ(a.deviceID(), b.deviceID());
  EXPECT_EQ(a.id(), DeviceRecord::fingerprint(key));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, DeviceRecord(key, "Phone", support::Date{1}));
}

TEST(WorkRecords, ReplySlots) {
  AgentModelAttachmentState state;
  // Fills the 16 ordinary slots. The busy, hello and operation replies that follow are then
  // admitted from places of their own: one, one and eight.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(reserveReply(state, ReplyKind::ordinary), ReplyAdmission::admitted);
  EXPECT_EQ(reserveReply(state, ReplyKind::ordinary), ReplyAdmission::full);
  EXPECT_EQ(reserveReply(state, ReplyKind::busy), ReplyAdmission::busySlot);
  EXPECT_EQ(reserveReply(state, ReplyKind::busy), ReplyAdmission::full);
  EXPECT_EQ(reserveReply(state, ReplyKind::hello), ReplyAdmission::helloSlot);
  EXPECT_EQ(reserveReply(state, ReplyKind::hello), ReplyAdmission::full);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(reserveReply(state, ReplyKind::operation), ReplyAdmission::operationSlot);
  EXPECT_EQ(reserveReply(state, ReplyKind::operation), ReplyAdmission::full);

  // Two releases lower replies only from 16 to 15, because the busy reply gives back its reserved
  // place and not an ordinary one. The hello and the eight operations still held are not part of
  // that count either.
  releaseReply(state, ReplyKind::busy);
  releaseReply(state, ReplyKind::ordinary);
  EXPECT_EQ(state.replies, 15);
  // A busy reply takes a free ordinary slot first.
  EXPECT_EQ(reserveReply(state, ReplyKind::busy), ReplyAdmission::admitted);
  EXPECT_EQ(state.replies, 16);
  EXPECT_FALSE(state.busyPending);

  // Inactivity is checked before capacity: the operation slots are still full here, yet the answer
  // is inactive.
  state.active = false;
  for (const auto kind : {ReplyKind::ordinary, ReplyKind::hello, ReplyKind::busy, ReplyKind::operation}) {
    EXPECT_EQ(reserveReply(state, kind), ReplyAdmission::inactive);
  }
  // Releasing what was never reserved leaves the state as new, so the counters don't go below
  // zero.
  AgentModelAttachmentState empty;
  releaseReply(empty, ReplyKind::ordinary);
  releaseReply(empty, ReplyKind::operation);
  EXPECT_EQ(empty, AgentModelAttachmentState{});
}

TEST(WorkRecords, JournalKeys) {
  domain::AttentionSourceReference reference;
  reference.id.key = {"h", "a1"};
  reference.id.objectID = "req-7";
  reference.id.generation = "g";
  // Each part is written as its byte length, a colon and its text: "2:a1", "5:req-7" and "1:g"
  // follow the prefix. The lengths keep different parts from joining into the same key.
  EXPECT_EQ(irohApprovalJournalKey(reference), "approval:2:a15:req-71:g");
  // A colon inside a part does no harm, as its length of 3 tells where "a:b" ends. An empty part
  // still writes "0:", and lengths count bytes, not characters.
  reference.id.key.agentID = "a:b";
  reference.id.objectID = "";
  reference.id.generation = "\xC3\xA9";  // é: two UTF-8 bytes
  EXPECT_EQ(irohApprovalJournalKey(reference), "approval:3:a:b0:2:\xC3\xA9");
  // The approval key is nested as one part of 12 bytes, followed by the device and the connection
  // in the same form.
  EXPECT_EQ(irohQuestionFenceKey("approval:1:x", "d", kConn),
            "question-fence:12:approval:1:x1:d36:E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(WorkRecords, ControlReplayMergesAndTakes) {
  const auto generation = support::Uuid::random();
  ControlReplayWork work = ControlReplayWork::make(generation, false, "seqGap");
  EXPECT_EQ(work.generation, generation);
  // Merging keeps the catalog request once any caller has made it, but takes the trigger of the
  // latest call. So false, true, false ends as true, with "resyncRequest" as the trigger.
  work.merge(true, "periodic");
  work.merge(false, "resyncRequest");
  // Taking hands out the merged work and clears it, so the same replay can't run twice.
  const auto taken = work.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->trigger, "resyncRequest");
  EXPECT_TRUE(taken->includeCatalog);
  EXPECT_FALSE(work.pending);
  EXPECT_FALSE(work.take().has_value());
  // Work made for the same generation still gets an ID of its own.
  EXPECT_NE(ControlReplayWork::make(generation, false, "x").id, work.id);
}

TEST(WorkRecords, PeerPathCatalogError) {
  try {
    throw IrohProjectCatalogUnavailable();
  } catch (const support::Error& e) {
    EXPECT_TRUE(e.is(IrohProjectCatalogError::irohProjectCatalogUnavailable));
    EXPECT_STREQ(e.what(), "irohProjectCatalogUnavailable");
  }
}

}  // namespace engine_values_test
}  // namespace varn::connector
