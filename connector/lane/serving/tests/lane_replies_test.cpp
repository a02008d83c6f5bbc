// The lane's replies on the real road: the caps and busy notices, the reply
// slots, the size limits, the sequence numbers, the leg's end and the write
// records.

#include <gtest/gtest.h>

#include <limits>

#include "connector/engine/lane_engine.h"
#include "connector/lane/serving/lane_replies.h"
#include "connector/lane/serving/tests/lane_device.h"
#include "pairing/agent_model_lane_wire.h"

namespace lane_replies_test {

using namespace lane_device;
namespace LaneWire = pairing::AgentModelLaneWire;

// Holds git facts reads until the test lets each go; then they answer with
// the bytes `answer` makes of the request id.
struct HeldReads {
  // One entry for each held read, oldest first.
  std::vector<support::StreamContinuation<int>> waiting;
  std::function<std::string(const std::string& requestID)> answer = [](const std::string& id) {
    return R"({"eco":"paseo","facts":{"case":"notGit"},"kind":"gitFactsResponse","requestID":")" + id +
           R"(","v":2})";
  };
  bool hold = true;

  // A held read waits on a stream that never yields a value; finishing the stream is what lets it
  // go on. hold is looked at when the read arrives, so changing it later affects new reads only.
  // The answer is made after the wait, with whatever `answer` is at that moment.
  support::Task<void> serve(GitFactsRead read) {
    if (hold) {
      auto [stream, input] = support::makeAsyncStream<int>();
      waiting.push_back(input);
      (void)co_await stream.next();
    }
    const std::string text = textOf(read.payload);
    // 13 is the length of the searched text "requestID":" with all its quotes, so `at` points to
    // the first character of the id, which runs up to the next quote.
    const auto at = text.find(R"("requestID":")") + 13;
    const std::string id = text.substr(at, text.find('"', at) - at);
    support::Bytes bytes = bytesOf(answer(id));
    // The trace supplies the kind and request fields of the write records.
    std::optional<DownlinkReadTrace> trace = DownlinkReadTrace{"gitFactsResponse", id};
    co_await read.agentModelReply(std::move(bytes), read.laneCutoff, std::move(trace));
  }
  // Lets the oldest held read go and runs the road until its reply has been dealt with, so two
  // calls in a row give a fixed order. At least one read must be waiting, as front() on an empty
  // vector is undefined.
  void release(LaneRoad& r) {
    auto next = waiting.front();
    waiting.erase(waiting.begin());
    next.finish();
    r.settle();
  }
};

struct Setup {
  bool hold = true;
  bool stall = false;
  bool engineLane = false;
};

// A device on a lane leg whose git facts reads `held` answers.
struct Fixture {
  // Members are built in declaration order, so the road exists before the device and the leg that
  // come from it. Holding and stalling are set before any request can arrive. The handler captures
  // this object, so a fixture must stay where it was built.
  explicit Fixture(Setup setup, const std::function<void(Session&)>& configure = nullptr)
      : device(r.addLaneDevice(false, configure)), leg(setup.engineLane ? r.engineLane() : r.serve()) {
    held.hold = setup.hold;
    if (setup.stall) leg->stall();
    r.onGitFacts = [this](GitFactsRead read) { return held.serve(std::move(read)); };
  }
  LaneRoad r;
  HeldReads held;
  Device& device;
  std::shared_ptr<ScriptedLeg> leg;
};

// Padding the number to 12 digits keeps the text a well-formed UUID: 7 gives a last group of
// 000000000007. The result is 36 characters, which fits the buffer with its terminator.
std::string requestIDOf(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
  return text;
}

// Compared as a whole string, so the order of the keys matters as much as their values.
std::string busyGitFacts(const std::string& requestID) {
  return R"({"eco":"paseo","facts":{"case":"unavailable","reason":"busy"},"kind":"gitFactsResponse","requestID":")" +
         requestID + R"(","v":2})";
}

std::vector<std::string> outcomes(LaneRoad& r, std::string_view event) {
  std::vector<std::string> out;
  for (const auto& record : r.log().withEvent(event)) out.push_back(fieldOf(record, "outcome"));
  return out;
}

// Project reads and all other reads are counted apart; the flag picks the count.
std::int64_t inFlight(LaneRoad& r, bool project) {
  return engine_fakes::EngineProbe(r.core()).agentModelReads(project);
}

TEST(LaneReplies, AThirdProjectReadIsBusyWhileOtherReadsPass) {
  Fixture f({.hold = true});
  LaneRoad& r = f.r;
  Device& device = f.device;
  auto leg = f.leg;
  HeldReads& held = f.held;
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(1)), 1);
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(2)), 2);
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(3)), 3);
  // The third request is refused at admission and never counted, so the count stays at the limit
  // of two.
  EXPECT_EQ(inFlight(r, true), 2);
  r.road.waitUntil([&] { return leg->sent().size() == 1; });
  EXPECT_EQ(r.texts(*leg, device), (std::vector<std::string>{busyGitFacts(requestIDOf(3))}));
  // The other class has a count of its own.
  const std::string status = R"({"eco":"paseo","kind":"providerStatus","remainingMs":5000,"requestID":")" +
                             requestIDOf(4) + R"(","v":1})";
  r.sendLane(*leg, device, status, 4);
  r.settle();
  const auto routed = r.log().withEvent("readRequestRouted");
  // Requests 1, 2 and 4 were routed. The busy one was answered without being routed, so the status
  // request is at index 2.
  ASSERT_EQ(routed.size(), 3u);
  EXPECT_EQ(fieldOf(routed[2], "kind"), "providerStatus");
  EXPECT_EQ(fieldOf(routed[2], "lane"), "agent-model");
  EXPECT_EQ(fieldOf(routed[2], "request"), requestIDOf(4).substr(0, 12));
  EXPECT_EQ(fieldOf(routed[2], "seq"), "4");
  EXPECT_EQ(fieldOf(routed[2], "ingressMs"), "0");
  r.road.waitUntil([&] { return inFlight(r, false) == 0; });
  // Every admitted read gives its unit back, answered or not.
  held.release(r);
  held.release(r);
  // Four frames are expected: the busy notice, the status answer and then the two released
  // answers, which is why these are read at indexes 2 and 3.
  r.road.waitUntil([&] { return inFlight(r, true) == 0 && leg->sent().size() >= 4; });
  const auto texts = r.texts(*leg, device);
  EXPECT_EQ(texts[2], held.answer(requestIDOf(1)));
  EXPECT_EQ(texts[3], held.answer(requestIDOf(2)));
}

TEST(LaneReplies, SixteenRepliesOutstandingLeaveOneBusySlot) {
  Fixture f({.hold = false, .stall = true});
  LaneRoad& r = f.r;
  Device& device = f.device;
  auto leg = f.leg;
  HeldReads& held = f.held;
  std::uint32_t seq = 1;
  // All fifteen reads are served although only two project reads may run at once. A read gives its
  // unit back when its handler ends, not when its reply has been written, and on this stalled leg
  // none is written.
  for (int i = 1; i <= 15; ++i) r.sendLane(*leg, device, gitFactsRequest(requestIDOf(i)), seq++);
  r.road.waitUntil([&] { return r.log().count("downlinkWriteQueued") == 15; });
  // Two more are admitted with 15 outstanding and held back.
  held.hold = true;
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(16)), seq++);
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(17)), seq++);
  held.release(r);  // the 16th reply takes the last slot
  held.release(r);  // the 17th finds none: its busy notice takes the extra slot
  // Seventeen are queued now: 16 answers and one busy notice. The 17th read's own answer was
  // abandoned, which is the first queueFull below.
  r.road.waitUntil([&] { return r.log().count("downlinkWriteQueued") == 17; });
  // A read arriving now is busy at once, and its notice finds no slot either.
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(18)), seq++);
  EXPECT_EQ(outcomes(r, "downlinkWriteAbandoned"), (std::vector<std::string>{"queueFull", "queueFull"}));
  const auto abandoned = r.log().withEvent("downlinkWriteAbandoned");
  EXPECT_EQ(fieldOf(abandoned[0], "request"), requestIDOf(17).substr(0, 12));
  EXPECT_EQ(fieldOf(abandoned[1], "request"), requestIDOf(18).substr(0, 12));
  // The 18th request never reached the git reader; with the reply slots full it is refused before
  // any work is done.
  EXPECT_EQ(r.gitReads.size(), 17u);

  leg->releaseStalled();
  r.road.waitUntil([&] { return leg->sent().size() == 17; });
  const auto texts = r.texts(*leg, device);
  // The busy notice goes at control priority, ahead of queued answers.
  EXPECT_NE(std::find(texts.begin(), texts.end(), busyGitFacts(requestIDOf(17))), texts.end());
  const auto replies = r.replies(*leg, device);
  // Numbers follow the order of writing, not of queueing. The notice that overtakes queued answers
  // therefore leaves no gap, and abandoned replies use no number.
  for (std::uint32_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].header.seq, i);
  // The session holds the next number to use, so after 0 to 16 it stands at 17.
  EXPECT_EQ(engine_fakes::EngineProbe(r.core()).session(device.session.connID).agentModelOutbound,
            17u);
  // Every slot came back: the next read is answered.
  held.hold = false;
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(19)), seq++);
  r.road.waitUntil([&] { return leg->sent().size() == 18; });
  EXPECT_EQ(r.texts(*leg, device).back(), held.answer(requestIDOf(19)));
}

TEST(LaneReplies, RepliesQueuedWhenTheLegEndsAreRetiredOnce) {
  Fixture f({.hold = false, .stall = true});
  LaneRoad& r = f.r;
  Device& device = f.device;
  auto leg = f.leg;
  // The stalled leg takes the first write and does not return, so the other two stay in the queue.
  for (std::uint32_t i = 1; i <= 3; ++i) r.sendLane(*leg, device, gitFactsRequest(requestIDOf(i)), i);
  r.road.waitUntil([&] { return r.log().count("downlinkWriteQueued") == 3; });
  leg->end();
  r.road.waitUntil([&] { return !r.served(0); });
  // The first is in flight; the two behind it are retired with the leg.
  EXPECT_EQ(outcomes(r, "downlinkWriteAbandoned"), (std::vector<std::string>{"legRetired", "legRetired"}));
  EXPECT_EQ(leg->closeCount(), 1);
  // A read that still arrives for this attachment is dropped without a word.
  leg->releaseStalled();
  r.settle();
  EXPECT_EQ(outcomes(r, "downlinkWriteAbandoned").size(), 2u);
  EXPECT_EQ(outcomes(r, "downlinkWriteReturned"), (std::vector<std::string>{"accepted"}));
}

TEST(LaneReplies, TheLaneSequenceStopsAtItsLastNumber) {
  // Starts the session one below the largest 32-bit value, so a single reply, sent as 4294967294,
  // is enough to use up the sequence.
  Fixture f({.hold = false}, [](Session& s) { s.agentModelOutbound = std::numeric_limits<std::uint32_t>::max() - 1; });
  LaneRoad& r = f.r;
  Device& device = f.device;
  auto leg = f.leg;
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(1)), 1);
  r.road.waitUntil([&] { return leg->sent().size() == 1; });
  EXPECT_EQ(r.replies(*leg, device)[0].header.seq, std::numeric_limits<std::uint32_t>::max() - 1);
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(2)), 2);
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(3)), 3);
  r.road.waitUntil([&] { return r.log().count("downlinkWriteAbandoned") == 2; });
  // The largest value is never sent as a number; it marks the sequence as spent. Later replies are
  // abandoned, and the counter stays there instead of wrapping to 0 and repeating numbers.
  EXPECT_EQ(outcomes(r, "downlinkWriteAbandoned"), (std::vector<std::string>{"sessionGone", "sessionGone"}));
  EXPECT_EQ(leg->sent().size(), 1u);
  EXPECT_EQ(engine_fakes::EngineProbe(r.core()).session(device.session.connID).agentModelOutbound,
            std::numeric_limits<std::uint32_t>::max());
}

TEST(LaneReplies, AReplyTooLargeForTheLaneTakesTheMainLegOnlyForAProjectRead) {
  Fixture f({.hold = false});
  LaneRoad& r = f.r;
  Device& device = f.device;
  auto leg = f.leg;
  HeldReads& held = f.held;
  // Answers padded to an exact size.
  std::size_t size = 0;
  // Size is captured by reference, so each part of the test sets it before sending its request. It
  // must be larger than the fixed text, because the unsigned subtraction would wrap otherwise.
  held.answer = [&](const std::string& id) {
    std::string text = R"({"eco":"paseo","facts":{"case":"notGit"},"kind":"gitFactsResponse","pad":")";
    const std::string tail = R"(","requestID":")" + id + R"(","v":2})";
    text += std::string(size - text.size() - tail.size(), 'x');
    return text + tail;
  };
  size = laneReplyMaximumPlaintextBytes;
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(1)), 1);
  r.road.waitUntil([&] { return leg->sent().size() == 1; });
  EXPECT_EQ(r.texts(*leg, device)[0].size(), 262116u);
  // 262116 plaintext bytes plus the 28 that sealing adds make exactly 262144.
  EXPECT_EQ(leg->sent()[0].payload.size(), 262144u);
  size = laneReplyMaximumPlaintextBytes + 1;
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(2)), 2);
  // One byte more no longer fits the lane, so the answer arrives over the main leg, where the
  // device opens it. The lane's own count stays at one.
  r.road.waitUntil([&] { return !device.opened().empty(); });
  EXPECT_EQ(device.opened().back(), held.answer(requestIDOf(2)));
  EXPECT_EQ(leg->sent().size(), 1u);

  // Any other read's oversized answer is dropped without a record.
  const std::size_t records = r.log().records().size();
  std::shared_ptr<AgentModelAttachment> attachment;
  // The origin is built by hand with another kind of read, so the reply function can be called
  // directly with an oversized answer and no request has to be served.
  LaneReadOrigin origin{pairing::RelayFrameHeader{}, nullptr, device.session.generation, "providerStatus", {}};
  origin.header.connID = device.session.connID;
  AgentModelReply reply = makeAgentModelReply(r.core().lane().weakSelf(), origin);
  r.road.run(reply(support::Bytes(262117, '{'), std::nullopt, std::nullopt));
  EXPECT_EQ(r.log().records().size(), records);
  EXPECT_EQ(device.opened().size(), 1u);
}

TEST(LaneReplies, AnExpiredOrStaleReplyIsNotWrittenAndUsesNoNumber) {
  Fixture f({.hold = false, .stall = true});
  LaneRoad& r = f.r;
  Device& device = f.device;
  auto leg = f.leg;
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(1), 60000), 1);
  // The first write is already with the stalled leg, so only this one is still queued when its 100
  // ms run out.
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(2), 100), 2);
  r.road.waitUntil([&] { return r.log().count("downlinkWriteQueued") == 2; });
  // Advancing by exactly the budget is enough: a reply whose deadline has been reached counts as
  // expired.
  r.road.h->advance(std::chrono::milliseconds(100));
  leg->releaseStalled();
  r.road.waitUntil([&] { return r.log().count("downlinkWriteAbandoned") == 1; });
  EXPECT_EQ(outcomes(r, "downlinkWriteAbandoned"), (std::vector<std::string>{"requestExpired"}));
  // Only the first reply took a number. The deadline is checked before numbering, so an expired
  // reply leaves no gap for the device to see.
  EXPECT_EQ(engine_fakes::EngineProbe(r.core()).session(device.session.connID).agentModelOutbound,
            1u);

  // The session replaced after the number was taken: sealed but not written.
  leg->stall();
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(3)), 3);
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(4)), 4);
  r.road.waitUntil([&] { return r.log().count("downlinkWriteQueued") == 4; });
  // Only the generation changes; the connection id stays the same. Replies remember the generation
  // they were made for, so request 4 no longer matches, while request 3 was already with the leg
  // and is still sent.
  engine_fakes::EngineProbe(r.core()).editSession(device.session.connID, [&](Session& s) { s.generation = support::Uuid::random(); });
  leg->releaseStalled();
  r.road.waitUntil([&] { return r.log().count("downlinkWriteAbandoned") == 2; });
  EXPECT_EQ(outcomes(r, "downlinkWriteAbandoned").back(), "sessionGone");
  // The answers to requests 1 and 3.
  EXPECT_EQ(leg->sent().size(), 2u);
}

TEST(LaneReplies, TheWriteRecordsAreGolden) {
  Fixture f({.hold = false});
  LaneRoad& r = f.r;
  Device& device = f.device;
  auto leg = f.leg;
  HeldReads& held = f.held;
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(1)), 1);
  r.road.waitUntil([&] { return leg->sent().size() == 1; });
  const std::string corr = device.session.connID.text().substr(0, 12);
  const std::string request = requestIDOf(1).substr(0, 12);
  const std::string bytes = std::to_string(held.answer(requestIDOf(1)).size());
  // Turns the fields into a map so that whole records can be compared, which also catches a field
  // too many. std::get throws if a value is not a public one, so the test fails if a field changes
  // its privacy.
  const auto fields = [](const observability::LogRecord& record) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : record.fields) out[key] = std::get<observability::PublicValue>(value).text;
    return out;
  };
  using Fields = std::map<std::string, std::string>;
  const Fields reply{{"kind", "gitFactsResponse"}, {"lane", "agent-model"}, {"legGeneration", "1"},
                     {"plaintextBytes", bytes},    {"request", request}};
  const auto queued = r.log().withEvent("downlinkWriteQueued");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].message, "agent/model write queued");
  EXPECT_EQ(queued[0].category, "relay.data");
  EXPECT_EQ(queued[0].corr, corr);
  EXPECT_EQ(queued[0].durationMs, std::nullopt);
  EXPECT_EQ(fields(queued[0]), reply);
  const auto started = r.log().withEvent("downlinkWriteStarted");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].message, "agent/model write started");
  // Each stage's record repeats the fields of the stage before and adds its own, so the expected
  // maps are built by copying and extending. The times are 0 because the clock is not advanced.
  Fields withSeq = reply;
  withSeq["seq"] = "0";
  withSeq["queueMs"] = "0";
  EXPECT_EQ(fields(started[0]), withSeq);
  const auto returned = r.log().withEvent("downlinkWriteReturned");
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(returned[0].message, "downlink transport write returned");
  Fields done = withSeq;
  done["writeMs"] = "0";
  done["outcome"] = "accepted";
  done["prepareMs"] = "0";
  done["transportMs"] = "0";
  // 28 bytes come from sealing, and the frame has 22 more around the sealed payload. The answer
  // here is 124 bytes long, so the frame has 174.
  done["frameBytes"] = std::to_string(std::stoul(bytes) + 28 + 22);
  EXPECT_EQ(fields(returned[0]), done);
  EXPECT_EQ(returned[0].corr, corr);
}

TEST(LaneReplies, ATransportFailureClosesTheLegAndAnUnsubmittedWriteDoesNot) {
  Fixture f({.hold = false});
  LaneRoad& r = f.r;
  Device& device = f.device;
  auto leg = f.leg;
  // A write that was never submitted leaves the connection usable, so the failure is recorded and
  // the leg stays open for the next reply.
  leg->failWith = std::make_exception_ptr(
      support::Error(RelayUnsubmittedWriteTimeout::writeNotSubmitted, "write not submitted in time"));
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(1)), 1);
  r.road.waitUntil([&] { return r.log().count("downlinkWriteReturned") == 1; });
  EXPECT_EQ(fieldOf(r.log().withEvent("downlinkWriteReturned")[0], "failureStage"), "writeNotSubmittedOrCancelled");
  EXPECT_EQ(leg->closeCount(), 0);
  // Any byte of this write may have gone out, so the leg cannot be used further: it is closed and
  // no longer served.
  leg->failWith = std::make_exception_ptr(std::runtime_error("connection reset"));
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(2)), 2);
  r.road.waitUntil([&] { return !r.served(0); });
  const auto returned = r.log().withEvent("downlinkWriteReturned");
  ASSERT_EQ(returned.size(), 2u);
  EXPECT_EQ(fieldOf(returned[1], "outcome"), "failed");
  EXPECT_EQ(fieldOf(returned[1], "failureStage"), "transport");
  // The unsubmitted write before it had already used number 0; a failed write does not give its
  // number back.
  EXPECT_EQ(fieldOf(returned[1], "seq"), "1");
  EXPECT_NE(fieldOf(returned[1], "frameBytes"), "<none>");
  EXPECT_GE(leg->closeCount(), 1);
}

TEST(LaneReplies, StoppingTheEngineDuringAWriteEndsTheLaneCleanly) {
  // Uses the leg the engine itself holds, because the test checks that stopping the engine lets go
  // of it.
  Fixture f({.hold = false, .stall = true, .engineLane = true});
  LaneRoad& r = f.r;
  Device& device = f.device;
  auto leg = f.leg;
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(1)), 1);
  r.sendLane(*leg, device, gitFactsRequest(requestIDOf(2)), 2);
  // Both conditions are needed: one write must be inside the leg and the second still in the
  // queue, so that the stop meets each of the two states.
  r.road.waitUntil([&] { return leg->waiting() == 1 && r.log().count("downlinkWriteQueued") == 2; });
  r.road.h->stop();
  EXPECT_EQ(engine_fakes::EngineProbe(r.core()).agentModelLeg(), nullptr);
  EXPECT_EQ(outcomes(r, "downlinkWriteAbandoned"), (std::vector<std::string>{"legRetired"}));
  leg->releaseStalled();
  r.settle();
  // The write in flight ends once; nothing is written after it.
  EXPECT_LE(r.log().count("downlinkWriteReturned"), 1u);
  // An upper bound, since the write in flight may or may not get through once the engine has
  // stopped. The second reply was retired and must not follow it.
  EXPECT_LE(leg->sent().size(), 1u);
  EXPECT_GE(leg->closeCount(), 1);
}

}  // namespace lane_replies_test
