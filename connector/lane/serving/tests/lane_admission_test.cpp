// Admission of lane frames on the real road: hello, budget request, reads
// against the caps and budgets, and every refusal.

#include <gtest/gtest.h>

#include "connector/engine/creation_bindings.h"
#include "connector/lane/core/lane_read_budget.h"
#include "connector/lane/serving/tests/lane_device.h"
#include "pairing/agent_model_lane_wire.h"

namespace lane_admission_test {

using namespace lane_device;
namespace LaneWire = pairing::AgentModelLaneWire;

const std::string helloID = "6F9619FF-8B86-4011-B42D-00C04FC964FF";

// The dereference relies on helloID being a well-formed UUID.
std::string hello(bool businessOperations = false) {
  return textOf(LaneWire::hello(*support::Uuid::parse(helloID), businessOperations));
}

TEST(LaneAdmission, TheHelloIsAnsweredWithTheReadBudgetDocument) {
  LaneRoad r;
  Device& device = r.addLaneDevice();
  // Only the catalog budget is set, and the expected document accordingly has no "git" member. The
  // state is written before the hello is sent because the answer is built from it.
  r.slots().readBudget->with([](LaneReadBudget::State& budget) {
    budget.revision = 7;
    budget.snapshot.catalog = 12000;
  });
  auto leg = r.serve();
  r.sendLane(*leg, device, hello(true), 1);
  r.road.waitUntil([&] { return leg->sent().size() == 1; });
  const auto replies = r.replies(*leg, device);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].header.seq, 0u);
  // The primary lane offers no business operations, even when asked.
  EXPECT_EQ(replies[0].text, R"({"agentModelHelloID":")" + helloID +
                                 R"(","catalog":"12000","kind":"readBudget","revision":"7","v":1})");
  const auto queued = r.log().withEvent("downlinkWriteQueued");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].message, "agent/model write queued");
  EXPECT_EQ(fieldOf(queued[0], "kind"), "agentModelHello");
  // The log carries only the first twelve characters, here "6F9619FF-8B8".
  EXPECT_EQ(fieldOf(queued[0], "hello"), helloID.substr(0, 12));
  EXPECT_EQ(fieldOf(queued[0], "lane"), "agent-model");
  EXPECT_EQ(queued[0].corr, device.session.connID.text().substr(0, 12));
  const auto returned = r.log().withEvent("downlinkWriteReturned");
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(fieldOf(returned[0], "outcome"), "accepted");
  // The logged size is that of the whole frame, 50 bytes more than the opened plaintext.
  EXPECT_EQ(fieldOf(returned[0], "frameBytes"), std::to_string(22 + 28 + replies[0].text.size()));
}

}  // namespace lane_admission_test

namespace lane_admission_test {

// Releases git facts reads that the test holds back.
struct Gate {
  std::vector<support::StreamContinuation<int>> waiting;
  support::Task<void> wait() {
    auto [stream, input] = support::makeAsyncStream<int>();
    waiting.push_back(input);
    (void)co_await stream.next();
  }
  void openOne() {
    auto next = waiting.front();
    waiting.erase(waiting.begin());
    next.finish();
  }
};

// Builds the answer around the request's own ID. The search text `"requestID":"` is 13 characters
// long, so `at` lands on the first character of the ID, and the ID runs to the next quote. This
// needs a payload in compact JSON with an ID that holds no escaped quote.
std::string answerOf(const GitFactsRead& read) {
  const std::string text = textOf(read.payload);
  const auto at = text.find(R"("requestID":")") + 13;
  const std::string requestID = text.substr(at, text.find('"', at) - at);
  return R"({"eco":"paseo","facts":{"case":"notGit"},"kind":"gitFactsResponse","requestID":")" + requestID +
         R"(","v":2})";
}

// Answers every git facts read at once with the not-git facts.
support::Task<void> answerAtOnce(GitFactsRead read) {
  // The read is a by-value parameter, so it stays alive in the coroutine frame while the reply is
  // awaited. The reply gets the read's own laneCutoff.
  support::Bytes answer = bytesOf(answerOf(read));
  std::optional<DownlinkReadTrace> trace = DownlinkReadTrace{"gitFactsResponse", "x"};
  co_await read.agentModelReply(std::move(answer), read.laneCutoff, std::move(trace));
}

std::vector<std::string> reasons(LaneRoad& r) {
  std::vector<std::string> out;
  for (const auto& record : r.log().withEvent("readV2FrameRejected")) out.push_back(fieldOf(record, "reason"));
  return out;
}

TEST(LaneAdmission, EveryRefusalOnADataLegIsLoggedWithItsReason) {
  LaneRoad r;
  // Without providerStatus on the session, a well-formed provider status read with a valid budget
  // must still end as "capabilityUnavailable".
  Device& device = r.addLaneDevice(true, [](Session& s) { s.providerStatus.reset(); });
  Device& primary = r.addLaneDevice(false);
  auto leg = r.serve(device.session.connID);
  const support::Uuid conn = device.session.connID;

  pairing::RelayFrameHeader header;
  header.connID = conn;
  header.seq = 1;
  // Each variant differs from `header` in one field, so its refusal has a single cause. `header`
  // itself stays valid for the frames below.
  pairing::RelayFrameHeader v2 = header;
  v2.version = 2;
  // The 40 bytes were never sealed. The reason is still "invalidFrame", not "decryptFailed", which
  // shows that the header is checked before anything is opened.
  r.sendFrame(*leg, v2, support::Bytes(40, 1));
  pairing::RelayFrameHeader control = header;
  control.type = pairing::RelayFrameType::control;
  r.sendFrame(*leg, control, support::Bytes(40, 1));
  // At most 262,144 sealed bytes: exactly that many pass the frame check.
  r.sendFrame(*leg, header, support::Bytes(262145, 1));
  // Sealing adds 28 bytes: 262,116 + 28 = 262,144, exactly the limit. The frame is opened, and
  // only then do the blanks fail as JSON, which gives "invalidEnvelope".
  r.sendLane(*leg, device, std::string(262116, ' '), 1);
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"invalidFrame", "invalidFrame", "invalidFrame", "invalidEnvelope"}));

  // The same 40 bytes under a valid header pass the frame check and fail at opening, as
  // "decryptFailed".
  r.sendFrame(*leg, header, support::Bytes(40, 1));
  // This parses, but it is an array. The next frame is an object whose kind is not a string. Both
  // count as a bad envelope.
  r.sendLane(*leg, device, "[1]", 1);
  r.sendLane(*leg, device, R"({"kind":7})", 1);
  r.sendLane(*leg, device, R"({"kind":"providerStatus","requestID":"p","remainingMs":100})", 1);
  r.sendLane(*leg, device, R"({"kind":"operationRequest","v":1})", 1);  // no business operations on this leg
  // A usable budget does not help a kind that no class accepts.
  r.sendLane(*leg, device, R"({"kind":"somethingElse","remainingMs":100})", 1);
  // A session that reads over the primary lane has no place on a data leg.
  auto misplaced = r.serve(primary.session.connID);
  r.sendLane(*misplaced, primary, hello(), 1);
  EXPECT_EQ(reasons(r),
            (std::vector<std::string>{"invalidFrame", "invalidFrame", "invalidFrame", "invalidEnvelope",
                                      "decryptFailed", "invalidEnvelope", "invalidEnvelope", "capabilityUnavailable",
                                      "capabilityUnavailable", "invalidReadOrBudget", "sessionUnavailable"}));
  const auto records = r.log().withEvent("readV2FrameRejected");
  EXPECT_EQ(records[0].message, "read-v2 frame rejected");
  EXPECT_EQ(fieldOf(records[0], "seq"), "1");
  EXPECT_EQ(fieldOf(records[0], "legGeneration"), "1");
  EXPECT_EQ(records[0].corr, conn.text().substr(0, 12));
  // Nothing was answered and no refusal moved the sequence.
  EXPECT_TRUE(leg->sent().empty());
  // Every frame so far used sequence 1, and the session still has no inbound number, so a device
  // may use 1 again after a refusal.
  EXPECT_EQ(engine_fakes::EngineProbe(r.core()).session(conn).agentModelInbound, std::nullopt);

  // The primary lane refuses silently, also a session that reads over data legs.
  auto lane = r.serve();
  r.sendFrame(*lane, header, support::Bytes(40, 1));
  r.sendLane(*lane, device, hello(), 1);
  // The count stays at the 11 refusals of the data legs, although both frames on the primary leg
  // were refused too.
  EXPECT_EQ(r.log().count("readV2FrameRejected"), 11u);
  EXPECT_TRUE(lane->sent().empty());
}

TEST(LaneAdmission, AReadNeedsAPositiveIntegerBudgetAndARefusalDoesNotMoveTheSequence) {
  LaneRoad r;
  Device& device = r.addLaneDevice(true);
  auto leg = r.serve(device.session.connID);
  r.onGitFacts = answerAtOnce;
  // "1e3" is a whole number in value, but JSON parsing makes it floating point, so it is refused
  // like 1.5. The quoted 100 is refused because it is text.
  for (const char* bad : {"0", "-1", "1.5", R"("100")", "true", "null", "1e3", "{}"}) {
    r.sendLane(*leg, device,
               R"({"directory":"/repo","eco":"paseo","kind":"gitFacts","machineID":"m1","remainingMs":)" +
                   std::string(bad) + R"(,"requestID":"r","v":1})",
               3);
  }
  // With nullopt the member is left out altogether. This is the ninth refusal, after the eight
  // values of the loop.
  r.sendLane(*leg, device, gitFactsRequest("r", std::nullopt), 3);
  EXPECT_EQ(reasons(r), std::vector<std::string>(9, "invalidReadOrBudget"));
  // The same sequence number is still free.
  pairing::RelayFrameHeader header;
  header.connID = device.session.connID;
  header.seq = 3;
  // Sealed by hand and kept, so that the replay below sends identical bytes; sendLane would seal
  // the text anew.
  const support::Bytes sealed =
      LaneWire::seal(bytesOf(gitFactsRequest("r")), header, LaneWire::Direction::request, r.laneKey(device));
  r.sendFrame(*leg, header, sealed);
  r.road.waitUntil([&] { return leg->sent().size() == 1; });
  EXPECT_EQ(r.gitReads.size(), 1u);
  // The very same frame again is a replay, and so is an older number.
  r.sendFrame(*leg, header, sealed);
  r.sendLane(*leg, device, gitFactsRequest("r"), 2);
  EXPECT_EQ(reasons(r).back(), "sequenceRejected");
  // Nine budget refusals plus the replay and the older number make 11. The git facts handler has
  // still seen one read only.
  EXPECT_EQ(reasons(r).size(), 11u);
  EXPECT_EQ(r.gitReads.size(), 1u);
}

TEST(LaneAdmission, TheReadBudgetIsTheSmallerOfTheRequestAndItsClass) {
  LaneRoad r;
  Device& device = r.addLaneDevice();
  auto leg = r.serve();
  r.onGitFacts = answerAtOnce;
  // The test clock moves only when a test advances it, and this test does not, so the cutoffs can
  // be compared exactly with t0.
  const support::Instant t0 = r.road.h->clock->monotonicNow();
  r.sendLane(*leg, device, gitFactsRequest("a", 50), 1);
  // 900,000 ms is more than the class allows while no git budget is set, so the cutoff becomes t0
  // + 600,000 ms.
  r.sendLane(*leg, device, gitFactsRequest("b", 900000), 2);
  // Changed between two reads on the same leg: "c" asks for 5,000 ms and gets 1,000, while the
  // cutoffs of "a" and "b" stay as they were.
  r.slots().readBudget->with([](LaneReadBudget::State& budget) { budget.snapshot.git = 1000; });
  r.sendLane(*leg, device, gitFactsRequest("c", 5000), 3);
  // The largest 64-bit value must also come out as t0 + 1,000 ms; adding it to the clock before
  // taking the smaller value would overflow.
  r.sendLane(*leg, device, gitFactsRequest("d", std::numeric_limits<std::uint64_t>::max()), 4);
  r.road.waitUntil([&] { return r.gitReads.size() == 4; });
  EXPECT_EQ(r.gitReads[0].laneCutoff, t0 + std::chrono::milliseconds(50));
  EXPECT_EQ(r.gitReads[1].laneCutoff, t0 + std::chrono::milliseconds(600000));
  EXPECT_EQ(r.gitReads[2].laneCutoff, t0 + std::chrono::milliseconds(1000));
  EXPECT_EQ(r.gitReads[3].laneCutoff, t0 + std::chrono::milliseconds(1000));
  for (const auto& read : r.gitReads) {
    EXPECT_EQ(read.connID, device.session.connID);
    EXPECT_EQ(read.generation, device.session.generation);
    // This session has no git notices, so no order is drawn. The next test covers a session that
    // has them.
    EXPECT_EQ(read.ingressNoticeOrder, std::nullopt);
    EXPECT_EQ(read.detachedAuthorization, std::nullopt);
  }
}

// The counter is raised before it is handed out: starting from 4, the two reads get 5 and 6, in
// the order they arrived.
TEST(LaneAdmission, AGitFactsReadOfASessionWithNoticesDrawsTheNextOrder) {
  LaneRoad r;
  Device& device = r.addLaneDevice(false, [](Session& s) {
    s.gitNotice = true;
    s.nextGitScopeOrder = 4;
  });
  auto leg = r.serve();
  r.onGitFacts = answerAtOnce;
  r.sendLane(*leg, device, gitFactsRequest("a"), 1);
  r.sendLane(*leg, device, gitFactsRequest("b"), 2);
  r.road.waitUntil([&] { return r.gitReads.size() == 2; });
  EXPECT_EQ(r.gitReads[0].ingressNoticeOrder, 5u);
  EXPECT_EQ(r.gitReads[1].ingressNoticeOrder, 6u);
}

TEST(LaneAdmission, TheBudgetRequestIsAnsweredOnceAfterTheHandshake) {
  LaneRoad r;
  Device& device = r.addLaneDevice(true, [](Session& s) { s.handshakeReady = false; });
  auto leg = r.serve(device.session.connID);
  r.slots().readBudget->with([](LaneReadBudget::State& budget) {
    budget.revision = 3;
    budget.snapshot.git = 9000;
  });
  const std::string request(LaneWire::budgetRequest);
  r.sendLane(*leg, device, request, 1);
  // The request is held, not refused: after 20 ms without a handshake there is no answer on the
  // leg.
  r.road.h->advance(std::chrono::milliseconds(20));
  EXPECT_TRUE(leg->sent().empty());
  engine_fakes::EngineProbe(r.core()).editSession(device.session.connID, [&](Session& s) { s.handshakeReady = true; });
  // The waiting request notices the finished handshake once the clock moves on. The device does
  // not send it again.
  r.road.h->advance(std::chrono::milliseconds(5));
  r.road.waitUntil([&] { return leg->sent().size() == 1; });
  EXPECT_EQ(r.texts(*leg, device),
            (std::vector<std::string>{R"({"git":"9000","kind":"readBudget","revision":"3","v":1})"}));
  // The sequence number is fresh, so the refusal comes from the budget having been answered once
  // already on this session.
  r.sendLane(*leg, device, request, 2);
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"budgetSyncUnavailable"}));

  // A session whose handshake never completes gets no answer.
  Device& late = r.addLaneDevice(true, [](Session& s) { s.handshakeReady = false; });
  auto other = r.serve(late.session.connID);
  r.sendLane(*other, late, request, 1);
  // Twenty-five steps of 500 ms make 12.5 seconds. Small steps let a waiter that sleeps repeatedly
  // set its next timer between them.
  for (int i = 0; i < 25; ++i) r.road.h->advance(std::chrono::milliseconds(500));
  r.settle();
  EXPECT_TRUE(other->sent().empty());
  // No sleeper is left, so the wait has been given up and is not still running unseen.
  EXPECT_EQ(r.road.h->clock->pendingSleepers(), 0u);
}

TEST(LaneAdmission, AHelloWaitsForTheHandshakeAndOffersOperationsOnlyOnADataLeg) {
  LaneRoad r;
  Device& device = r.addLaneDevice(true, [](Session& s) { s.handshakeReady = false; });
  auto leg = r.serve(device.session.connID);
  r.sendLane(*leg, device, hello(true), 1);
  // Unlike the budget request, an early hello is refused at once and has to be sent again.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"primaryHandshakePending"}));
  engine_fakes::EngineProbe(r.core()).editSession(device.session.connID, [&](Session& s) { s.handshakeReady = true; });
  // Sequence 1 is accepted here because the refused hello did not use it up.
  r.sendLane(*leg, device, hello(true), 1);
  r.road.waitUntil([&] { return leg->sent().size() == 1; });
  // No budget was set in this test, so the document carries revision 0 and no budget members. The
  // operations list appears because the leg is a data leg and the hello asked for it.
  EXPECT_EQ(r.texts(*leg, device)[0], R"({"agentModelHelloID":")" + helloID +
                                          R"(","businessOperations":["gitFacts"],"kind":"readBudget","revision":"0","v":1})");
}

}  // namespace lane_admission_test

namespace lane_admission_test {

TEST(LaneAdmission, ACatalogReadIsServedOnTheLaneWithinItsBudget) {
  LaneRoad r;
  Device& device = r.addLaneDevice(true);
  // catalogRead asks for eco "paseo", so that ecosystem needs a ready registration with a source
  // before the read arrives.
  r.core().creation().with([](CreationBox& box) {
    CreationRegistration& registration = box.creationRegistrations[Ecosystem::paseo];
    registration.id = 3;
    registration.ready = true;
    registration.source = std::make_shared<IdleCreationSource>();
  });
  // The directory put into the cache double is the one expected in the answer below.
  r.road.h->cache->served.directories = {"/work/a"};
  auto leg = r.serve(device.session.connID);
  const std::string requestID = "00000000-0000-4000-8000-0000000000C1";
  r.sendLane(*leg, device, catalogRead(requestID), 1);
  r.road.waitUntil([&] { return leg->sent().size() == 1; });
  EXPECT_EQ(r.texts(*leg, device)[0], R"({"catalog":{"directories":["/work/a"],"machines":[]},"eco":"paseo",)"
                                      R"("kind":"threadCatalogResponse","requestID":")" +
                                          requestID + R"(","v":2})");
  const auto done = r.log().withEvent("serviceCompleted");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(fieldOf(done[0], "outcome"), "ok");
  EXPECT_EQ(fieldOf(done[0], "service"), "threadCatalog");
  // Its routing record names the lane; its write records the read.
  const auto routed = r.log().withEvent("readRequestRouted");
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].message, "read request reached Kiv routing");
  EXPECT_EQ(fieldOf(routed[0], "kind"), "threadCatalog");
  EXPECT_EQ(fieldOf(routed[0], "lane"), "agent-model");
  EXPECT_EQ(fieldOf(r.log().withEvent("downlinkWriteQueued").at(0), "kind"), "threadCatalogResponse");
  // A catalog read that does not decode as one is dropped after admission.
  r.sendLane(*leg, device, R"({"kind":"threadCatalog","remainingMs":100})", 2);
  r.settle();
  EXPECT_EQ(leg->sent().size(), 1u);
  // A dropped read must give its place back. A count left above zero would keep taking room from
  // later reads.
  EXPECT_EQ(engine_fakes::EngineProbe(r.core()).agentModelReads(true), 0);
}

}  // namespace lane_admission_test
