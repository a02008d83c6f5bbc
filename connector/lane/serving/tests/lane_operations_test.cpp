// Git operations and read relay v2 data legs on the real road: a git facts
// operation streamed, acknowledged and resumed over a data leg, refused
// requests, the work's answers, and every way a ticket's data leg ends.

#include <gtest/gtest.h>

#include "connector/engine/lane_engine.h"
#include "connector/lane/core/lane_read_budget.h"
#include "connector/lane/serving/lane_replies.h"
#include "connector/lane/serving/tests/lane_device.h"
#include "connector/pairing/pairing_book.h"
#include "connector/transport/read_relay_v2.h"
#include "pairing/agent_model_lane_wire.h"
#include "pairing/archive_read_wire.h"
#include "pairing/business_operation_wire.h"

namespace lane_operations_test {

using namespace lane_device;
namespace LaneWire = pairing::AgentModelLaneWire;
namespace Ops = pairing::BusinessOperationWire;

// The git facts request inside an operation must carry this same id; a request with any other id
// is rejected before any read. Log records keep its first 12 characters.
const support::Uuid operationID = *support::Uuid::parse("0C0FFEE0-0000-4000-8000-000000000001");

std::string commandText(const Ops::Command& command) { return textOf(Ops::encode(command)); }

std::string operationRequest(const std::string& gitFacts) {
  return commandText(Ops::RequestCommand{operationID, bytesOf(gitFacts)});
}

// A git facts answer with `branches` branches of about 100 bytes each.
std::string gitAnswer(const std::string& requestID, int branches) {
  // One entry is 104 bytes: 11 of JSON around a 93-character name, which is 13 characters of
  // prefix plus 80 of padding. With commas, 300 branches come to about 31.6 KB, enough for three
  // data chunks, and 11000 to about 1.15 MB, which is over the result limit. Changing the padding
  // changes the chunk count that the streaming test relies on.
  std::string list;
  for (int i = 0; i < branches; ++i) {
    if (i) list += ',';
    char name[32];
    std::snprintf(name, sizeof name, "feature-%04d-", i);
    list += R"({"name":")" + std::string(name) + std::string(80, 'b') + R"("})";
  }
  return R"({"eco":"paseo","facts":{"branches":[)" + list + R"(],"case":"git"},"kind":"gitFactsResponse","requestID":")" +
         requestID + R"(","v":2})";
}

// Both parameters are taken by value because this is a coroutine: its frame must own the read and
// the text until the reply has been awaited. The reply uses the read's own cutoff and carries no
// trace.
support::Task<void> answerWith(GitFactsRead read, std::string text) {
  support::Bytes bytes = bytesOf(text);
  co_await read.agentModelReply(std::move(bytes), read.laneCutoff, std::nullopt);
}

// Opens everything the leg has sent so far and keeps the operation events, passing over other
// texts such as the hello answer. The list is rebuilt from the whole history on each call, so it
// is cumulative: events replayed by a resume are appended after the originals and do not replace
// them.
std::vector<Ops::Event> events(LaneRoad& r, const ScriptedLeg& leg, const Device& device) {
  std::vector<Ops::Event> out;
  for (const std::string& text : r.texts(leg, device)) {
    if (text.find(R"("kind":"operation)") == std::string::npos) continue;
    out.push_back(Ops::decodeEvent(bytesOf(text)));
  }
  return out;
}

// Writes each event as its name and sequence number, for example "data:3", or with "-" when the
// event has no number. One comparison then checks kind, order and numbering together.
std::vector<std::string> names(const std::vector<Ops::Event>& list) {
  std::vector<std::string> out;
  for (const auto& event : list) {
    out.push_back(std::string(Ops::name(event.update)) + ":" + (event.seq ? std::to_string(*event.seq) : "-"));
  }
  return out;
}

// A device with a data leg on which business operations were granted.
struct OperationFixture {
  // The device is made from r, so r must stay declared before it. The leg is served for this
  // device's connection id, which makes it a data leg; serve() without an id gives the primary
  // lane.
  OperationFixture() : device(r.addLaneDevice(true, [](Session& s) { s.gitFactsForce = "1"; })) {
    leg = r.serve(device.session.connID);
    // The hello asks for business operations and takes sequence number 1, so commands start at 2.
    // Waiting for its answer makes sure the grant is in place before a test sends a command, and
    // leaves exactly one frame on the leg as the baseline for tests that expect silence.
    r.sendLane(*leg, device, textOf(LaneWire::hello(support::Uuid::random(), true)), seq++);
    r.road.waitUntil([&] { return leg->sent().size() == 1; });
  }
  // Shares one counter with the hello, so successive commands carry rising sequence numbers.
  void send(const std::string& text) { r.sendLane(*leg, device, text, seq++); }

  LaneRoad r;
  Device& device;
  std::shared_ptr<ScriptedLeg> leg;
  std::uint32_t seq = 1;
};

TEST(LaneOperations, AGitFactsOperationIsStreamedAcknowledgedAndResumed) {
  OperationFixture f;
  const std::string answer = gitAnswer(operationID.text(), 300);
  f.r.onGitFacts = [&](GitFactsRead read) { return answerWith(std::move(read), answer); };
  // The budget is in milliseconds: 900000 gives the read a cutoff 900 seconds after t0. It has to
  // be set before the request is sent, because the cutoff is worked out when the read starts.
  f.r.slots().readBudget->with([](LaneReadBudget::State& budget) { budget.snapshot.git = 900000; });
  const support::Instant t0 = f.r.road.h->clock->monotonicNow();
  f.send(operationRequest(gitFactsRequest(operationID.text())));
  f.r.road.waitUntil([&] { return events(f.r, *f.leg, f.device).size() >= 5; });
  // The wait ends as soon as five events are there. Settling afterwards gives a sixth one the
  // chance to appear, so the exact comparison below proves that the stream has stopped.
  f.r.settle();
  ASSERT_EQ(f.r.gitReads.size(), 1u);
  const GitFactsRead& read = f.r.gitReads[0];
  EXPECT_EQ(read.laneCutoff, t0 + std::chrono::seconds(900));
  EXPECT_EQ(read.detachedAuthorization, (GitDetachedAuthorization{true, true}));
  EXPECT_EQ(read.ingressNoticeOrder, std::nullopt);

  // Two data events beyond the acknowledgement, then the stream waits.
  const std::vector<support::Bytes> parts = pairing::GitOperationResultWire::split(bytesOf(answer));
  // The expected events below are written for three chunks. With only two, both would fit in the
  // window and the stream would complete without an acknowledgement.
  ASSERT_EQ(parts.size(), 3u);
  auto stream = events(f.r, *f.leg, f.device);
  EXPECT_EQ(names(stream), (std::vector<std::string>{"accepted:0", "checkingRepository:1", "encodingResult:2",
                                                     "data:3", "data:4"}));
  // Acknowledging up to 4 covers both outstanding data events. That reopens the window, so the
  // third chunk goes out as 5 and the completion follows as 6.
  f.send(commandText(Ops::AcknowledgeCommand{operationID, 4}));
  f.r.road.waitUntil([&] { return events(f.r, *f.leg, f.device).size() >= 7; });
  stream = events(f.r, *f.leg, f.device);
  EXPECT_EQ(names(stream), (std::vector<std::string>{"accepted:0", "checkingRepository:1", "encodingResult:2",
                                                     "data:3", "data:4", "data:5", "completed:6"}));
  std::vector<support::Bytes> received;
  // Numbering starts at 0 without gaps, so an event's index is also its sequence number here and
  // the chunks sit at 3 to 5. The size check keeps the loop in range if the comparison above has
  // failed, since EXPECT does not end the test.
  for (std::size_t i = 3; i <= 5 && i < stream.size(); ++i) {
    received.push_back(std::get<Ops::DataUpdate>(stream[i].update).chunk);
  }
  EXPECT_EQ(received, parts);

  // A resume replays what came after the device's last event.
  f.send(commandText(Ops::ResumeCommand{operationID, support::Uuid::random(), 4}));
  f.r.road.waitUntil([&] { return events(f.r, *f.leg, f.device).size() >= 9; });
  stream = events(f.r, *f.leg, f.device);
  ASSERT_EQ(stream.size(), 9u);
  // Indexes 0 to 6 are the first delivery. The replay keeps the original numbers: with 4 as the
  // last event seen, 5 and 6 come again at indexes 7 and 8.
  EXPECT_EQ(names(stream)[7], "data:5");
  EXPECT_EQ(names(stream)[8], "completed:6");
  // Still a single read: the replay comes from the events of the finished job and does not run the
  // git work again.
  EXPECT_EQ(f.r.gitReads.size(), 1u);

  // Data events go at response priority in ordinary slots, the others at control.
  for (const auto& record : f.r.log().withEvent("downlinkWriteQueued")) {
    if (fieldOf(record, "kind") != "gitOperation") continue;
    EXPECT_EQ(fieldOf(record, "request"), operationID.text().substr(0, 12));
    EXPECT_NE(fieldOf(record, "operationEvent"), "<none>");
    EXPECT_NE(fieldOf(record, "operationSeq"), "<none>");
  }
}

TEST(LaneOperations, AnInvalidRequestReachesTheRegistryWithoutWork) {
  struct Case {
    std::string gitFacts;
  };
  const Case cases[] = {
      {gitFactsRequest(support::Uuid::random().text())},         // another request id
      {gitFactsRequest(operationID.text(), std::nullopt)},        // no budget
      {gitFactsRequest(operationID.text(), 5000, "herdr")},       // no creation source's git facts
      {gitFactsRequest(operationID.text(), 5000, "opencode")},
      {R"({"kind":"gitFacts"})"},                                  // not a git facts request
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the registry and the log empty, so the reused operation id
    // is new to the registry and exactly one rejection record is expected.
    OperationFixture f;
    f.send(operationRequest(c.gitFacts));
    f.r.road.waitUntil([&] { return !events(f.r, *f.leg, f.device).empty(); });
    const auto stream = events(f.r, *f.leg, f.device);
    // The device sees one terminal event, numbered 0, with no "accepted" before it. The reason it
    // gets is only "unavailable"; the detail about invalid parameters stays in the log.
    EXPECT_EQ(names(stream), (std::vector<std::string>{"rejected:0"})) << c.gitFacts;
    EXPECT_EQ(std::get<Ops::RejectedUpdate>(stream[0].update).reason, Ops::Failure::unavailable);
    const auto rejected = f.r.log().withEvent("gitOperationRejected");
    ASSERT_EQ(rejected.size(), 1u) << c.gitFacts;
    EXPECT_EQ(rejected[0].message, "invalid git operation parameters");
    EXPECT_EQ(rejected[0].category, "relay.data");
    EXPECT_EQ(fieldOf(rejected[0], "request"), operationID.text().substr(0, 12));
    EXPECT_EQ(rejected[0].corr, f.device.session.connID.text().substr(0, 12));
    EXPECT_TRUE(f.r.gitReads.empty());
  }
}

TEST(LaneOperations, CommandsNeedTheirLegsGrantAndALiveUnrevokedSession) {
  {
    // The primary lane never grants business operations.
    LaneRoad r;
    Device& device = r.addLaneDevice();
    auto leg = r.serve();
    // The hello does ask for business operations, so the silence that follows is due to the lane
    // and not to a missing wish of the device.
    r.sendLane(*leg, device, textOf(LaneWire::hello(support::Uuid::random(), true)), 1);
    r.road.waitUntil([&] { return leg->sent().size() == 1; });
    r.sendLane(*leg, device, operationRequest(gitFactsRequest(operationID.text())), 2);
    // There is no event to wait for when the right outcome is silence. Settling lets all pending
    // work run first, so the unchanged count means that the command was dropped without even a
    // rejection.
    r.settle();
    EXPECT_EQ(leg->sent().size(), 1u);
    EXPECT_TRUE(r.gitReads.empty());
  }
  {
    // A revoked device is not heard at all.
    OperationFixture f;
    // The revocation comes after the hello was answered, so the leg is open and the grant was
    // given. The command is still ignored, which shows that the pairing is checked again for later
    // frames.
    f.r.slots().pairing->revoke(f.device.session.deviceID);
    f.send(operationRequest(gitFactsRequest(operationID.text())));
    f.r.settle();
    EXPECT_EQ(f.leg->sent().size(), 1u);
    EXPECT_TRUE(f.r.gitReads.empty());
  }
  {
    // An undecodable command is refused at admission.
    OperationFixture f;
    // The acknowledgement names neither an operation nor a sequence number, so it cannot be
    // decoded. at(0) throws if no record was written, where plain indexing would read past the
    // end.
    f.send(R"({"kind":"operationAck","v":1})");
    EXPECT_EQ(fieldOf(f.r.log().withEvent("readV2FrameRejected").at(0), "reason"), "invalidOperation");
  }
}

TEST(LaneOperations, TheWorkAnswersTheFailureOfItsRead) {
  LaneRoad r;
  Device& device = r.addLaneDevice();
  // Builds the work directly from the lane and runs it to its result, with no command sent over a
  // leg. Without an answer the git handler finishes and never replies, which the work must turn
  // into a failure instead of waiting on.
  const auto runWork = [&](std::optional<std::string> answer) {
    // This lambda is itself a coroutine, so the captured answer lives in the lambda and not in the
    // coroutine's frame. r.onGitFacts holds it until the next call replaces the handler, and by
    // then this run has finished.
    r.onGitFacts = [answer](GitFactsRead read) -> support::Task<void> {
      if (answer) co_await answerWith(std::move(read), *answer);
    };
    // Kept in a variable so that the callable, with anything it captures, outlives the task it
    // returns.
    git::GitOperationRegistry::Work work = r.lane->gitOperationWork(
        bytesOf(gitFactsRequest("x")), device.session.connID, device.session.generation, std::chrono::seconds(5),
        false, true);
    return r.road.run(work());
  };
  using Failure = Ops::Failure;
  EXPECT_EQ(runWork(std::nullopt), git::GitOperationRegistry::WorkResult(Failure::unavailable));
  EXPECT_EQ(runWork("not json"), git::GitOperationRegistry::WorkResult(Failure::unavailable));
  // An oversized answer has a failure of its own, so the device can tell it from a read that gave
  // nothing usable.
  EXPECT_EQ(runWork(gitAnswer("x", 11000)), git::GitOperationRegistry::WorkResult(Failure::resultTooLarge));
  const std::string small = gitAnswer("x", 2);
  const git::GitOperationRegistry::WorkResult parts = pairing::GitOperationResultWire::split(bytesOf(small));
  EXPECT_EQ(runWork(small), parts);
  // The last answer counts.
  r.onGitFacts = [&](GitFactsRead read) -> support::Task<void> {
    // The read is copied into both calls. Moving it into the first would leave nothing to reply
    // with in the second.
    co_await answerWith(read, "not json");
    co_await answerWith(read, small);
  };
  git::GitOperationRegistry::Work work = r.lane->gitOperationWork(bytesOf(gitFactsRequest("x")), device.session.connID,
                                                                  device.session.generation, std::chrono::seconds(5),
                                                                  false, false);
  EXPECT_TRUE(std::holds_alternative<std::vector<support::Bytes>>(r.road.run(work())));
}

TEST(LaneOperations, OperationEventsHaveSlotsOfTheirOwn) {
  LaneRoad r;
  Device& device = r.addLaneDevice(true);
  // An attachment of a leg that takes no write: every reply stays outstanding.
  auto leg = std::make_shared<ScriptedLeg>();
  leg->stall();
  auto attachment = std::make_shared<AgentModelAttachment>();
  attachment->generation = 9;
  // The attachment is put together by hand, so replies go straight to the queue without any read
  // behind them. Its generation 9 is what the log shows as legGeneration.
  attachment->leg = leg;
  attachment->connID = device.session.connID;
  attachment->writer = OutboundSendOrder::make(r.core().executor(), r.core().sharedClock(), 2, 4);
  // Queues one operation event and returns whether it found a slot. It does not wait for the
  // write, which could not finish on the stalled leg. Everything but a data event is marked as
  // control, and that mark selects the separate slots.
  const auto event = [&](std::uint32_t seq, Ops::Update update) {
    LaneReply reply;
    reply.payload = Ops::encode(Ops::Event{operationID, seq, update});
    reply.connID = device.session.connID;
    reply.generation = device.session.generation;
    reply.attachment = attachment;
    reply.operationEvent = Ops::Event{operationID, seq, update};
    reply.operationControl = !std::holds_alternative<Ops::DataUpdate>(update);
    return r.road.run(enqueueAgentModelReply(r.core().lane(), std::move(reply)));
  };
  // Numbers 0 to 7 fill the eight control slots. Number 8 is refused and logged as queueFull,
  // while data event 9 is accepted because it counts against the ordinary slots.
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_TRUE(event(i, Ops::ProgressUpdate{Ops::Stage::running}));
  EXPECT_FALSE(event(8, Ops::ProgressUpdate{Ops::Stage::running}));
  // A data event still finds an ordinary slot.
  EXPECT_TRUE(event(9, Ops::DataUpdate{bytesOf("{}")}));
  const auto abandoned = r.log().withEvent("downlinkWriteAbandoned");
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_EQ(fieldOf(abandoned[0], "outcome"), "queueFull");
  EXPECT_EQ(fieldOf(abandoned[0], "operationEvent"), "running");
  EXPECT_EQ(fieldOf(abandoned[0], "operationSeq"), "8");
  EXPECT_EQ(fieldOf(abandoned[0], "legGeneration"), "9");
  // The sealed size limit: 262,116 plaintext bytes pass, one more does not.
  LaneReply large;
  large.connID = device.session.connID;
  large.generation = device.session.generation;
  large.attachment = attachment;
  // Sealing adds 28 bytes, so 262,116 plaintext bytes give exactly 262,144, or 256 KiB. The reply
  // is passed as a copy because it is used again with one byte less.
  large.payload = support::Bytes(262117, 'x');
  EXPECT_FALSE(r.road.run(enqueueAgentModelReply(r.core().lane(), large)));
  large.payload.pop_back();
  EXPECT_TRUE(r.road.run(enqueueAgentModelReply(r.core().lane(), large)));
  (void)r.road.run(attachment->writer->retire(9));
  leg->releaseStalled();
  r.settle();
}

// --- read relay v2 data legs ------------------------------------------------------------------------

struct TicketFixture {
  TicketFixture() : device(r.addLaneDevice(true)) {
    connections = std::make_shared<ReadRelayV2Connections>(r.core().executor());
    ticket = ReadRelayV2Ticket{device.session.connID, "11111111-2222-4333-8444-555555555555",
                               "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"};
  }
  // The destructor body runs before any member is destroyed, so the handlers, which capture this
  // object, are stopped while the road, transport and ticket are still there.
  ~TicketFixture() { r.road.run(connections->stop()); }
  // Gives each record of a data leg's life as event name and outcome, in log order. Records are
  // picked by their message, so other log entries do not disturb the comparisons.
  std::vector<std::pair<std::string, std::string>> lifecycle() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& record : r.log().records()) {
      if (record.message != "read-v2 data connection lifecycle") continue;
      out.emplace_back(record.event.value_or(""), fieldOf(record, "outcome"));
    }
    return out;
  }
  // Announces the ticket; its handler dials through `transport`.
  void announce() {
    // update with true starts this handler for the ticket, and update with false withdraws the
    // ticket again. Only tickets announced this way are known to the connections; some tests call
    // connectReadRelayV2Data directly to leave that step out.
    ReadRelayV2Connections::Run run = [this](ReadRelayV2Ticket t) {
      return r.lane->connectReadRelayV2Data(t, transport, connections, std::string("0123456789abcdef"));
    };
    r.road.run(connections->update(ticket, true, run));
    r.settle();
  }

  LaneRoad r;
  Device& device;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<ReadRelayV2Connections> connections;
  ReadRelayV2Ticket ticket;
};

TEST(LaneReadRelayV2, AConfirmedTicketsDataLegIsServedForItsSession) {
  TicketFixture f;
  auto leg = std::make_shared<ScriptedLeg>();
  f.transport->scriptReadRelayLeg([leg] { return leg; });
  f.announce();
  EXPECT_EQ(f.lifecycle(), (std::vector<std::pair<std::string, std::string>>{
                               {"readRelayV2DataDial", "started"}, {"readRelayV2DataAttached", "attached"}}));
  const auto records = f.r.log().withEvent("readRelayV2DataAttached");
  // Leg ids are cut to their first 12 characters, dashes included, while the notice id is logged
  // in full.
  EXPECT_EQ(fieldOf(records[0], "deviceLeg"), "11111111-222");
  EXPECT_EQ(fieldOf(records[0], "controlLeg"), "AAAAAAAA-BBB");
  EXPECT_EQ(fieldOf(records[0], "noticeID"), "0123456789abcdef");
  // The expected value is read from the clock after the event, so this holds only as long as the
  // test does not advance the clock.
  EXPECT_EQ(fieldOf(records[0], "uptimeMs"),
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                               f.r.road.h->clock->monotonicNow().time_since_epoch())
                               .count()));
  EXPECT_EQ(records[0].category, "relay.connection");
  EXPECT_EQ(records[0].corr, f.device.session.connID.text().substr(0, 12));
  // The leg carries the session's lane.
  f.r.sendLane(*leg, f.device, textOf(LaneWire::hello(support::Uuid::random(), false)), 1);
  f.r.road.waitUntil([&] { return leg->sent().size() == 1; });
  EXPECT_EQ(f.r.log().count("readV2FrameReceived"), 1u);
  // A disconnect ends it.
  f.r.road.run(f.connections->update(f.ticket, false, nullptr));
  f.r.road.waitUntil([&] { return leg->closeCount() >= 1; });
}

TEST(LaneReadRelayV2, ATicketThatCannotBeServedIsLoggedAndItsLegClosed) {
  {
    // Withdrawn between dialling and confirmation: the connections know no such ticket.
    TicketFixture f;
    auto leg = std::make_shared<ScriptedLeg>();
    f.transport->scriptReadRelayLeg([leg] { return leg; });
    // Called without announcing the ticket. The dial itself succeeds, but the confirmation finds
    // no entry, so the new leg has to be closed here, exactly once, or it would stay open with
    // nobody serving it.
    f.r.road.run(f.r.lane->connectReadRelayV2Data(f.ticket, f.transport, f.connections, std::nullopt));
    EXPECT_EQ(f.lifecycle().back(), (std::pair<std::string, std::string>{"readRelayV2DataUnavailable", "ticketRetired"}));
    EXPECT_EQ(leg->closeCount(), 1);
    EXPECT_EQ(fieldOf(f.r.log().withEvent("readRelayV2DataUnavailable")[0], "noticeID"), "<none>");
  }
  {
    // A session that reads over the primary lane: nothing is dialled.
    TicketFixture f;
    // The ticket is pointed at a second device whose session does not read over data legs. The
    // check comes before the dial, so there is no "started" record and no attempt on the
    // transport.
    f.ticket.connID = f.r.addLaneDevice(false).session.connID;
    f.r.road.run(f.r.lane->connectReadRelayV2Data(f.ticket, f.transport, f.connections, std::nullopt));
    EXPECT_EQ(f.lifecycle(), (std::vector<std::pair<std::string, std::string>>{
                                 {"readRelayV2DataUnavailable", "primarySessionUnavailable"}}));
    EXPECT_EQ(f.transport->readRelayAttempts(), 0);
  }
  {
    // The dial fails.
    TicketFixture f;
    // The return type must be spelled out: the body only raises, so it would otherwise be deduced
    // as void. The log names the error's type, not its case or its text.
    f.transport->scriptReadRelayLeg([]() -> std::shared_ptr<RelayLeg> {
      support::raise(RelayTransportError::legUnavailable, "refused");
    });
    f.r.road.run(f.r.lane->connectReadRelayV2Data(f.ticket, f.transport, f.connections, std::nullopt));
    EXPECT_EQ(f.lifecycle().back(),
              (std::pair<std::string, std::string>{"readRelayV2DataUnavailable", "RelayTransportError"}));
  }
  {
    // Withdrawn while dialling: the handler is cancelled.
    TicketFixture f;
    // No leg was scripted, so the dial is still open when the ticket is withdrawn. The outcome is
    // then "taskCancelled", unlike "ticketRetired" for a dial that completed and found its ticket
    // gone.
    f.announce();
    f.r.road.run(f.connections->update(f.ticket, false, nullptr));
    f.r.settle();
    EXPECT_EQ(f.lifecycle().back(), (std::pair<std::string, std::string>{"readRelayV2DataUnavailable", "taskCancelled"}));
  }
}

}  // namespace lane_operations_test

namespace lane_operations_test {

TEST(LaneOperations, WithoutAGitBudgetAnOperationMayRunTenMinutesAndOtherCommandsGoStraightThrough) {
  OperationFixture f;
  f.r.onGitFacts = [&](GitFactsRead read) { return answerWith(std::move(read), gitAnswer(operationID.text(), 1)); };
  const support::Instant t0 = f.r.road.h->clock->monotonicNow();
  f.send(operationRequest(gitFactsRequest(operationID.text())));
  f.r.road.waitUntil([&] { return f.r.gitReads.size() == 1; });
  // No git budget was put into the snapshot here, so the cutoff falls back to 600 seconds, against
  // the 900 set in the streaming test.
  EXPECT_EQ(f.r.gitReads[0].laneCutoff, t0 + std::chrono::seconds(600));
  // A resume of a job the registry never had: no validation, no work, its answer.
  const support::Uuid other = support::Uuid::random();
  const support::Uuid resume = support::Uuid::random();
  f.send(commandText(Ops::ResumeCommand{other, resume, std::nullopt}));
  // Events of the running git operation share the leg, so a plain count would not show that the
  // resume was answered. The answer is found by its request id.
  f.r.road.waitUntil([&] {
    for (const auto& event : events(f.r, *f.leg, f.device)) {
      if (event.requestID == other) return true;
    }
    return false;
  });
  const auto stream = events(f.r, *f.leg, f.device);
  const auto it = std::find_if(stream.begin(), stream.end(), [&](const Ops::Event& e) { return e.requestID == other; });
  // The answer repeats the id of the resume, so a device can match it to the attempt it made.
  EXPECT_EQ(std::get<Ops::ResumeUnavailableUpdate>(it->update).resumeID, resume);
  EXPECT_EQ(f.r.gitReads.size(), 1u);
  EXPECT_EQ(f.r.log().count("gitOperationRejected"), 0u);
}

}  // namespace lane_operations_test
