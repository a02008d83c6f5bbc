// The sealed downlink over the LAN road: broadcasts and directed sends that
// devices open with their session keys, sequence numbers, downlink jobs and
// their refusals, traced records, the uplink and the control re-projection.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "connector/engine/engine_state.h"
#include "connector/engine/tests/transport_road.h"
#include "connector/engine/control_mirror.h"
#include "connector/model/data_plane_changes.h"
#include "connector/scheduling/transport_scheduler.h"
#include "connector/transport/relay_signal.h"
#include "domain/agent_summary.h"
#include "domain/tolm_change.h"

namespace transports_downlink_test {

using namespace transport_road;

std::string fieldOf(const observability::LogRecord& record, const std::string& key) {
  auto it = record.fields.find(key);
  if (it == record.fields.end()) return "<absent>";
  return std::get<observability::PublicValue>(it->second).text;
}

ConnectorStats stats(Road& road) {
  return road.core().withState([](EngineBox& box) { return box.stats; });
}

std::uint32_t outboundSeq(Road& road, const support::Uuid& connID) {
  return road.core().withState([&](EngineBox& box) { return box.sessions.at(connID).outboundSeq; });
}

void sendJob(Road& road, OutboundSendOrder::Job job) {
  std::vector<OutboundSendOrder::Job> batch;
  batch.push_back(std::move(job));
  road.run(road.core().outboundOrder().sendBatch(std::move(batch)));
}

// A request of the device on the current leg, queued now; its body is the caller's.
TransportScheduler::BusinessRecord requestOf(Road& road, const Device& device) {
  TransportScheduler::BusinessRecord record;
  record.ticket = IngressTicket{1, device.session.generation, device.session.connID};
  record.key = "k";
  record.enqueuedAt = road.core().clock().monotonicNow();
  record.workID = support::Uuid::random();
  record.onExpire = [] {};
  record.onLiveDeadline = [] {};
  return record;
}

TEST(TransportsDownlink, ABroadcastReachesEveryDeviceSealedAndInSequence) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  Device& b = road.addDevice([](Session& s) { s.outboundSeq = 4294967295u; });  // wraps to 0
  road.run(road.transports().broadcastSealed({bytesOf("first"), bytesOf("second")}));
  road.waitUntil([&] { return a.dataSeqs().size() == 2 && b.dataSeqs().size() == 2; });
  EXPECT_EQ(a.opened(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(b.opened(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(a.dataSeqs(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(b.dataSeqs(), (std::vector<std::uint32_t>{4294967295u, 0}));
  EXPECT_EQ(stats(road).framesEncrypted, 4);
  EXPECT_EQ(road.retainedBytes(), 0);
  EXPECT_EQ(road.h->log->count("downlinkWriteReturned"), 0u);  // untraced
}

TEST(TransportsDownlink, DirectedSendsKeepTheirOrderAndSkipAGoneSession) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  road.run(road.transports().sendSealedToSession(a.session.connID, {bytesOf("1"), bytesOf("2"), bytesOf("3")}));
  road.waitUntil([&] { return a.dataSeqs().size() == 3; });
  EXPECT_EQ(a.opened(), (std::vector<std::string>{"1", "2", "3"}));
  const support::Uuid gone = support::Uuid::random();
  road.run(road.transports().sendSealedToSession(gone, {bytesOf("x")}));
  EXPECT_EQ(road.h->log->count("downlinkSessionGone"), 1u);
  // With the request's ticket of an older incarnation the job refuses when it runs.
  IngressBinding binding;
  binding.ticket = IngressTicket{1, support::Uuid::random(), a.session.connID};
  road.run(road.transports().sendSealedToSession(binding, a.session.connID, {bytesOf("stale")}));
  EXPECT_EQ(road.h->log->count("downlinkSessionGone"), 2u);
  EXPECT_EQ(outboundSeq(road, a.session.connID), 3u);
  EXPECT_EQ(road.retainedBytes(), 0);
}

TEST(TransportsDownlink, ATracedReadReplyIsLoggedFromQueueToWire) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  const std::string request = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  auto job = road.transports().makeDownlinkJob(a.session.connID, a.session.generation, support::Bytes(100, 'r'),
                                               SendPriority::response, std::nullopt,
                                               ReadTrace{"threadCatalog", request}, std::nullopt, nullptr, false);
  sendJob(road, std::move(job));
  road.waitUntil([&] { return a.dataSeqs().size() == 1; });
  const std::string corr = a.session.connID.text().substr(0, 12);
  for (const char* event : {"downlinkWriteQueued", "downlinkWriteStarted", "downlinkWriteReturned"}) {
    const auto records = road.h->log->withEvent(event);
    ASSERT_EQ(records.size(), 1u) << event;
    EXPECT_EQ(records[0].corr, corr) << event;
    EXPECT_EQ(fieldOf(records[0], "request"), "0A1B2C3D-4E5") << event;
    EXPECT_EQ(fieldOf(records[0], "legGeneration"), "1") << event;
  }
  const auto returned = road.h->log->withEvent("downlinkWriteReturned")[0];
  EXPECT_EQ(fieldOf(returned, "outcome"), "accepted");
  EXPECT_EQ(fieldOf(returned, "frameBytes"), "150");
  EXPECT_EQ(fieldOf(returned, "seq"), "0");
}

TEST(TransportsDownlink, RefusedJobsGiveBackWhatTheyTookAndSayWhy) {
  struct Case {
    const char* name;
    std::function<void(Road&, Device&)> before;  // before the job is made
    std::function<void(Road&, Device&)> after;   // after it is made, before it runs
    std::size_t payloadBytes;
    std::function<bool()> isCurrent;
    std::optional<GitNoticeScope> gitScope;
    bool unknownSession;
    std::string outcome;  // of the abandon record; "" when written
    bool seqTaken;
  };
  const GitNoticeScope scope{Ecosystem::paseo, "m", "/d", "/d", 1};
  const auto replace = [](Road& road, Device& device) {
    road.core().withState([&](EngineBox& box) { box.sessions.at(device.session.connID).generation = support::Uuid::random(); });
  };
  const auto idle = [](Road& road, Device&) {
    road.core().withState([](EngineBox& box) { box.state = EngineState::idle; });
  };
  const Case cases[] = {
      {"written", nullptr, nullptr, 10, nullptr, std::nullopt, false, "", true},
      {"no session when made", nullptr, nullptr, 10, nullptr, std::nullopt, true, "sessionGone", false},
      {"session replaced before it ran", nullptr, replace, 10, nullptr, std::nullopt, false, "sessionGone", false},
      {"engine idle when it ran", nullptr, idle, 10, nullptr, std::nullopt, false, "sessionGone", false},
      {"git scope changed", nullptr, nullptr, 10, nullptr, scope, false, "sessionGone", false},
      {"no longer current", nullptr, nullptr, 10, [] { return false; }, std::nullopt, false, "requestRetired", false},
      {"larger than a session budget", nullptr, nullptr, 8 * 1024 * 1024 + 1, nullptr, std::nullopt, false,
       "retainRejected", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    road.start();
    Device& a = road.addDevice();
    if (c.before) c.before(road, a);
    const support::Uuid conn = c.unknownSession ? support::Uuid::random() : a.session.connID;
    auto job = road.transports().makeDownlinkJob(conn, a.session.generation, support::Bytes(c.payloadBytes, 'p'),
                                                 SendPriority::response, std::nullopt,
                                                 ReadTrace{"threadCatalog", "r"}, c.gitScope, c.isCurrent, false);
    EXPECT_EQ(job.legGeneration.has_value(), !c.unknownSession);
    if (c.after) c.after(road, a);
    sendJob(road, std::move(job));
    road.settle();
    const auto abandoned = road.h->log->withEvent("downlinkWriteAbandoned");
    if (c.outcome.empty()) {
      EXPECT_TRUE(abandoned.empty());
      road.waitUntil([&] { return a.dataSeqs().size() == 1; });
    } else {
      ASSERT_EQ(abandoned.size(), 1u);
      EXPECT_EQ(fieldOf(abandoned[0], "outcome"), c.outcome);
      EXPECT_TRUE(a.dataSeqs().empty());
    }
    const bool present = road.core().withState([&](EngineBox& box) { return box.sessions.count(a.session.connID); });
    EXPECT_TRUE(present);  // no refusal closes the session
    EXPECT_EQ(outboundSeq(road, a.session.connID), c.seqTaken ? 1u : 0u);
    EXPECT_EQ(road.retainedBytes(), 0);
  }
}

// A job holds its charge from its making until it is given back once: when it
// is dropped unrun, copies of it included, as when it has run.
TEST(TransportsDownlink, AJobHoldsItsBytesUntilItIsDroppedOrHasRun) {
  for (const bool run : {false, true}) {
    SCOPED_TRACE(run ? "run" : "dropped unrun");
    Road road;
    road.start();
    Device& a = road.addDevice();
    auto job = road.transports().makeDownlinkJob(a.session.connID, a.session.generation, bytesOf("twelve bytes"),
                                                 SendPriority::response, std::nullopt, std::nullopt, std::nullopt,
                                                 nullptr, false);
    EXPECT_EQ(road.retainedBytes(), 12);
    {
      const OutboundSendOrder::Job copy = job;
      job = {};
      EXPECT_EQ(road.retainedBytes(), 12);
      if (run) {
        sendJob(road, copy);
        road.waitUntil([&] { return a.dataSeqs().size() == 1; });
      }
    }
    road.settle();
    EXPECT_EQ(road.retainedBytes(), 0);
  }
}

TEST(TransportsDownlink, AJobForARetiredGenerationConsumesItsNumberAndWritesNothing) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  IngressBinding binding;
  binding.ticket = IngressTicket{7, a.session.generation, a.session.connID};  // a leg that is not current
  auto job = road.transports().makeDownlinkJob(binding, a.session.connID, a.session.generation, bytesOf("late"),
                                               SendPriority::response, std::nullopt, ReadTrace{"k", "r"},
                                               std::nullopt, nullptr, false);
  sendJob(road, std::move(job));
  const auto returned = road.h->log->withEvent("downlinkWriteReturned");
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(fieldOf(returned[0], "outcome"), "failed");
  EXPECT_EQ(fieldOf(returned[0], "failureStage"), "transport");
  EXPECT_EQ(outboundSeq(road, a.session.connID), 1u);
  EXPECT_EQ(stats(road).badFrames, 1);
  EXPECT_EQ(road.generation(), 1u);  // a write for another generation retires nothing
  EXPECT_EQ(road.retainedBytes(), 0);
}

TEST(TransportsDownlink, AKeyTheCipherRefusesCountsABadFrameAndWritesNothing) {
  Road road;
  road.start();
  Device& a = road.addDevice([](Session& s) { s.key = SessionKey(support::Bytes(5, 1)); });
  road.run(road.transports().broadcastPlaintext(bytesOf("x")));
  EXPECT_EQ(stats(road).badFrames, 1);
  EXPECT_EQ(stats(road).framesEncrypted, 0);
  EXPECT_TRUE(a.dataSeqs().empty());
  EXPECT_EQ(road.retainedBytes(), 0);
}

TEST(TransportsDownlink, TheUplinkForwardsChangesButNotHistoryReplacements) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  road.run(road.transports().uplink(domain::change::HistoryReplaced{}, Ecosystem::paseo));
  road.run(road.transports().uplink(controlChange("agent-1"), Ecosystem::paseo));
  road.waitUntil([&] { return a.dataSeqs().size() == 1; });
  const auto decoded = DataPlaneCodec::decodeChangeEnvelope(bytesOf(a.opened()[0]));
  EXPECT_EQ(decoded.eco, Ecosystem::paseo);
  EXPECT_EQ(decoded.change, controlChange("agent-1"));
}

TEST(TransportsDownlink, ControlStatesAreReprojectedInKeyOrderWithTheLastTrigger) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  domain::ThreadControlState running;
  running.activeTurnIDs = domain::TextSet{"t1"};
  road.core().controlMirror().set(Ecosystem::paseo, "b", running);
  road.core().controlMirror().set(Ecosystem::happy, "c", running);
  road.core().controlMirror().set(Ecosystem::happy, "a", running);
  road.transports().scheduleControlReprojection(a.session.connID, "sessionEstablished", true);
  road.transports().scheduleControlReprojection(a.session.connID, "resyncRequest", false);
  road.waitUntil([&] { return road.h->log->count("controlReprojection") == 1 && a.dataSeqs().size() == 3; });
  std::vector<std::string> order;
  for (const std::string& plaintext : a.opened()) {
    const auto decoded = DataPlaneCodec::decodeChangeEnvelope(bytesOf(plaintext));
    order.push_back(std::string(support::rawValue(decoded.eco)) + ":" +
                    decoded.change.as<domain::change::ControlChanged>()->agentID);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"happy:a", "happy:c", "paseo:b"}));
  const auto record = road.h->log->withEvent("controlReprojection")[0];
  EXPECT_EQ(fieldOf(record, "trigger"), "resyncRequest");
  EXPECT_EQ(fieldOf(record, "agents"), "3");
  EXPECT_EQ(record.corr, a.session.connID.text());
  road.settle();
  EXPECT_TRUE(road.core().withState([](EngineBox& box) { return box.controlReplayWork.empty(); }));

  // A state cleared before its job runs is not sent and takes no number.
  road.core().controlMirror().clear();
  road.run(road.transports().broadcastControlReprojection("periodic"));
  EXPECT_EQ(outboundSeq(road, a.session.connID), 3u);
  const auto broadcast = road.h->log->withEvent("controlReprojection");
  ASSERT_EQ(broadcast.size(), 2u);
  EXPECT_EQ(fieldOf(broadcast[1], "frames"), "0");
  EXPECT_FALSE(broadcast[1].corr.has_value());
}

TEST(TransportsDownlink, AReplyWhoseRequestExpiredInTheQueueIsNotWritten) {
  Road road(RoadOptions::scriptedLegs([](ScriptedLeg& leg, std::size_t) { leg.ownDeadline = true; }));
  road.start();
  Device& a = road.addDevice();
  auto leg = road.scriptedLeg(0);
  leg->stall();  // a control write holds the send order
  road.transports().submitControl(controlHeaderOf(a.session.connID), bytesOf("{}"), 1, nullptr);
  road.settle();

  // A request's body replies and finishes; its reply waits behind the write.
  TransportScheduler::BusinessRecord record = requestOf(road, a);
  EngineTransports* transports = &road.transports();
  EngineCore* core = &road.core();
  const support::Uuid conn = a.session.connID, generation = a.session.generation;
  bool replied = false;
  record.body = [&replied, transports, core, conn, generation](IngressBinding binding) -> support::Task<void> {
    std::vector<OutboundSendOrder::Job> jobs;
    jobs.push_back(transports->makeDownlinkJob(binding, conn, generation, bytesOf("reply"), SendPriority::response,
                                               std::nullopt, ReadTrace{"threadCatalog", "r"}, std::nullopt, nullptr,
                                               true));
    core->outboundOrder().enqueue(std::move(jobs));
    replied = true;
    co_return;
  };
  road.core().scheduler().enqueueBusiness(std::move(record));
  road.waitUntil([&] { return replied; });
  road.h->advance(std::chrono::seconds(31));
  leg->releaseStalled();
  road.waitUntil([&] { return road.h->log->count("downlinkWriteAbandoned") == 1; });
  EXPECT_EQ(fieldOf(road.h->log->withEvent("downlinkWriteAbandoned")[0], "outcome"), "requestExpired");
  road.settle();
  EXPECT_TRUE(a.dataSeqs().empty());
  EXPECT_EQ(outboundSeq(road, a.session.connID), 0u);
  EXPECT_EQ(road.retainedBytes(), 0);
  EXPECT_EQ(road.core().scheduler().snapshot().watches, 0u);  // the claim was given back
}

// A request's reply refused for its size gives its claim on the request back
// in the same section that refused it: nothing stays charged, and the
// request's watch goes once the request is over.
TEST(TransportsDownlink, AClaimedReplyLargerThanASessionBudgetGivesItsClaimBack) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  TransportScheduler::BusinessRecord record = requestOf(road, a);
  EngineTransports* transports = &road.transports();
  const support::Uuid conn = a.session.connID, generation = a.session.generation;
  const auto tooLarge = static_cast<std::size_t>(road.core().scheduler().policy().sessionRetainedBytes) + 1;
  std::optional<std::uint64_t> refusedLeg;
  record.body = [&refusedLeg, transports, conn, generation, tooLarge](IngressBinding binding) -> support::Task<void> {
    OutboundSendOrder::Job job =
        transports->makeDownlinkJob(binding, conn, generation, support::Bytes(tooLarge, 'p'), SendPriority::response,
                                    std::nullopt, ReadTrace{"threadCatalog", "r"}, std::nullopt, nullptr, true);
    refusedLeg = job.legGeneration;
    co_return;
  };
  road.core().scheduler().enqueueBusiness(std::move(record));
  road.waitUntil([&] { return refusedLeg.has_value(); });
  road.settle();
  const auto abandoned = road.h->log->withEvent("downlinkWriteAbandoned");
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_EQ(fieldOf(abandoned[0], "outcome"), "retainRejected");
  EXPECT_EQ(road.retainedBytes(), 0);
  EXPECT_EQ(road.core().scheduler().snapshot().watches, 0u);  // the claim was given back
}

TEST(TransportsDownlink, ADirectedSendOfWorkPastItsDeadlineIsDroppedUnlessItIsTheTimeoutAnswer) {
  for (const bool allowExpiredSend : {false, true}) {
    SCOPED_TRACE(allowExpiredSend);
    Road road;
    road.start();
    Device& a = road.addDevice();
    // A request whose body is still running when its deadline passes, and
    // sends after it, before the grace that would cancel it as hung.
    TransportScheduler::BusinessRecord record = requestOf(road, a);
    int deadlines = 0;
    record.onLiveDeadline = [&deadlines] { ++deadlines; };
    EngineTransports* transports = &road.transports();
    EngineCore* core = &road.core();
    const support::Uuid conn = a.session.connID;
    bool sent = false;
    record.body = [&sent, transports, core, conn, allowExpiredSend](IngressBinding binding) -> support::Task<void> {
      co_await core->clock().sleep(std::chrono::seconds(35));
      binding.allowExpiredSend = allowExpiredSend;
      std::vector<support::Bytes> replies;  // no braced list in a coroutine (g++ 12)
      replies.push_back(bytesOf("late"));
      replies.push_back(bytesOf("later"));
      co_await transports->sendSealedToSession(binding, conn, std::move(replies));
      sent = true;
    };
    road.core().scheduler().enqueueBusiness(std::move(record));
    road.settle();
    road.h->advance(std::chrono::seconds(31));
    EXPECT_EQ(deadlines, 1);
    road.h->advance(std::chrono::seconds(5));
    road.waitUntil([&] { return sent; });
    road.settle();
    if (allowExpiredSend) {
      EXPECT_EQ(a.opened(), (std::vector<std::string>{"late", "later"}));
    } else {
      EXPECT_TRUE(a.dataSeqs().empty());
      EXPECT_EQ(outboundSeq(road, a.session.connID), 0u);
    }
    EXPECT_EQ(road.retainedBytes(), 0);
  }
}

TEST(TransportsDownlink, ARequestCancelledAsHungBetweenItsRepliesHoldsNoBytes) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  // The body wakes as the grace ends: the first reply goes out, and the
  // cancellation lands before the second reply's batch is handed over.
  TransportScheduler::BusinessRecord record = requestOf(road, a);
  EngineTransports* transports = &road.transports();
  EngineCore* core = &road.core();
  const support::Uuid conn = a.session.connID;
  record.body = [transports, core, conn](IngressBinding binding) -> support::Task<void> {
    co_await core->clock().sleep(std::chrono::seconds(40));
    binding.allowExpiredSend = true;
    std::vector<support::Bytes> replies;
    replies.push_back(bytesOf("late"));
    replies.push_back(bytesOf("later"));
    co_await transports->sendSealedToSession(binding, conn, std::move(replies));
  };
  road.core().scheduler().enqueueBusiness(std::move(record));
  road.settle();
  road.h->advance(std::chrono::seconds(31));
  road.h->advance(std::chrono::seconds(10));
  road.waitUntil([&] { return road.h->log->count("hungWorkCancelled") == 1; });
  road.settle();
  EXPECT_EQ(road.retainedBytes(), 0);
  EXPECT_LE(a.dataSeqs().size(), 2u);
}

TEST(TransportsDownlink, AChangeWithoutAWireFormIsCountedAndSendsNothing) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  domain::AgentSummary agent;
  agent.id = "agent-1";
  agent.updatedAt = support::Date{std::nan("")};
  road.run(road.transports().uplink(domain::change::AgentsChanged{{agent}}, Ecosystem::happy));
  const auto failed = road.h->log->withEvent("uplinkEncodeFailed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, observability::LogLevel::warning);
  EXPECT_EQ(fieldOf(failed[0], "eco"), "happy");
  EXPECT_EQ(stats(road).badFrames, 1);
  // The uplink goes on with the next change.
  road.run(road.transports().uplink(controlChange("agent-1"), Ecosystem::happy));
  road.waitUntil([&] { return a.dataSeqs().size() == 1; });
  EXPECT_EQ(DataPlaneCodec::decodeChangeEnvelope(bytesOf(a.opened()[0])).change, controlChange("agent-1"));
  EXPECT_EQ(road.retainedBytes(), 0);
}

TEST(TransportsDownlink, RequestsDuringAPassCostOneMorePassAndAReHelloReplacesTheWork) {
  Road road(RoadOptions::scriptedLegs([](ScriptedLeg& leg, std::size_t) { leg.ownDeadline = true; }));
  road.start();
  Device& a = road.addDevice();
  road.core().controlMirror().set(Ecosystem::herdr, "x", domain::ThreadControlState{});
  auto leg = road.scriptedLeg(0);
  leg->stall();
  road.transports().scheduleControlReprojection(a.session.connID, "sessionEstablished", false);
  road.settle();
  ASSERT_EQ(leg->waiting(), 1u);  // the first pass is on the wire
  for (const char* trigger : {"seqGap", "resyncRequest", "seqGap"}) {
    road.transports().scheduleControlReprojection(a.session.connID, trigger, false);
  }
  leg->releaseStalled();
  road.waitUntil([&] { return road.h->log->count("controlReprojection") == 2; });
  road.settle();
  const auto passes = road.h->log->withEvent("controlReprojection");
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(fieldOf(passes[0], "trigger"), "sessionEstablished");
  EXPECT_EQ(fieldOf(passes[1], "trigger"), "seqGap");
  EXPECT_TRUE(road.core().withState([](EngineBox& box) { return box.controlReplayWork.empty(); }));

  // A new session generation while the old one's work runs: the old task is
  // cancelled and its clean-up leaves the new work alone.
  leg->stall();
  road.transports().scheduleControlReprojection(a.session.connID, "seqGap", false);
  road.settle();
  const support::Uuid newer = support::Uuid::random();
  road.core().withState([&](EngineBox& box) { box.sessions.at(a.session.connID).generation = newer; });
  road.transports().scheduleControlReprojection(a.session.connID, "sessionEstablished", false);
  const auto work = road.core().withState([&](EngineBox& box) { return box.controlReplayWork.at(a.session.connID); });
  EXPECT_EQ(work.generation, newer);
  leg->releaseStalled();
  road.waitUntil([&] { return road.h->log->count("controlReprojection") == 4; });
  road.settle();
  EXPECT_TRUE(road.core().withState([](EngineBox& box) { return box.controlReplayWork.empty(); }));
}

// A request from another thread that comes just as a pass ends is served: the
// task that finds nothing pending removes its work in that same step, so the
// request either merges before it or starts new work, and is never merged
// into work whose task has already left (and then waited for the 30 s tick).
// Each request is made the moment the pass before it is recorded, which is
// where the task looks for more.
TEST(TransportsDownlink, ARequestAsAPassEndsIsServedWithoutWaitingForTheTick) {
  Road road;
  constexpr int rounds = 2000;
  std::atomic<int> recorded{-1};  // the last round whose pass was recorded
  std::atomic<bool> stop{false};
  road.h->log->onWrite = [&](const observability::LogRecord& record) {
    if (record.event != "controlReprojection") return;
    const std::string trigger = fieldOf(record, "trigger");
    if (trigger.starts_with("round-")) recorded = std::stoi(trigger.substr(6));
  };
  road.start();
  Device& a = road.addDevice();
  const support::Uuid conn = a.session.connID;
  EngineTransports& transports = road.transports();
  std::thread requester([&] {
    int asked = 0;
    transports.scheduleControlReprojection(conn, "round-0", false);
    while (!stop && asked < rounds) {
      if (recorded.load() < asked) {
        std::this_thread::yield();
        continue;
      }
      ++asked;
      transports.scheduleControlReprojection(conn, "round-" + std::to_string(asked), false);
    }
  });
  for (int round = 0; round <= rounds; ++round) {
    road.waitUntil([&] { return recorded.load() >= round; });
    if (recorded.load() < round) {
      ADD_FAILURE() << "the request of round " << round << " was never served";
      break;
    }
  }
  stop = true;
  requester.join();
  road.settle();
  EXPECT_TRUE(road.core().withState([](EngineBox& box) { return box.controlReplayWork.empty(); }));
}

}  // namespace transports_downlink_test
