// The response send, the service delivery and the service-completion record,
// on a real engine whose transports write to devices over the LAN hub.

#include <gtest/gtest.h>

#include <stdexcept>

#include "connector/engine/tests/transport_road.h"
#include "connector/ingress/response_send.h"
#include "connector/scheduling/transport_scheduler.h"

namespace response_send_test {

using namespace transport_road;
using observability::LogLevel;

std::string fieldOf(const observability::LogRecord& record, const std::string& key) {
  // A missing key gives "<absent>", which tests compare against to prove that a field was left
  // out. A field that is not public makes std::get throw.
  auto it = record.fields.find(key);
  if (it == record.fields.end()) return "<absent>";
  return std::get<observability::PublicValue>(it->second).text;
}

// The ticket holds a leg, the session's generation and its connID; workID stays unset, so such a
// reply does not belong to scheduled work. Tests that need the current leg pass road.generation().
IngressBinding bindingOf(const Device& device, std::uint64_t leg = 1) {
  IngressBinding binding;
  binding.ticket = IngressTicket{leg, device.session.generation, device.session.connID};
  return binding;
}

TEST(ResponseSend, AReplyReachesItsDeviceSealedWithTheSessionKey) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  Device& b = road.addDevice();
  sendResponse(road.core(), bindingOf(a, road.generation()), a.session.connID, bytesOf(R"({"kind":"x"})"));
  // A ticket of another connection: the session table gives the generation.
  sendResponse(road.core(), bindingOf(a, road.generation()), b.session.connID, bytesOf("to b"));
  // No ticket at all: likewise.
  sendResponse(road.core(), IngressBinding{}, a.session.connID, bytesOf("second"));
  // The two devices are waited for together, since nothing orders one against the other. For a
  // single device the order is fixed: "second" must come after the first reply.
  road.waitUntil([&] { return a.opened().size() == 2 && b.opened().size() == 1; });
  EXPECT_EQ(a.opened(), (std::vector<std::string>{R"({"kind":"x"})", "second"}));
  EXPECT_EQ(b.opened(), (std::vector<std::string>{"to b"}));
  road.settle();
  // Both devices have received everything by now, so whatever was charged for the three replies
  // must have been given back.
  EXPECT_EQ(road.retainedBytes(), 0);
}

TEST(ResponseSend, AReplyForAGoneSessionIsDroppedWithTheSessionGoneRecord) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  // This id was never registered. The ticket belongs to a live session, but the reply is addressed
  // by the connID argument, so it must be dropped and not end up at the ticket's device.
  const support::Uuid gone = support::Uuid::random();
  sendResponse(road.core(), bindingOf(a), gone, bytesOf("lost"));
  // The log is read straight after the call, without settling: the record is written within
  // sendResponse itself, not by later work.
  auto records = road.h->log->withEvent("downlinkSessionGone");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::debug);
  EXPECT_EQ(records[0].message, "directed downlink dropped; session no longer registered");
  // This record carries the full connID in corr and in its field, unlike the service completions,
  // which shorten it to 12 characters.
  EXPECT_EQ(records[0].corr, gone.text());
  EXPECT_EQ(fieldOf(records[0], "connID"), gone.text());
  road.settle();
  EXPECT_TRUE(a.opened().empty());
  EXPECT_EQ(road.retainedBytes(), 0);
}

TEST(ResponseSend, AReplyOfWorkPastItsLiveDeadlineIsDroppedUnlessExpiredSendsAreAllowed) {
  // Each value gets a road of its own, so that the advanced clock and the log of the first run
  // cannot reach the second.
  for (const bool allowExpiredSend : {false, true}) {
    SCOPED_TRACE(allowExpiredSend);
    Road road;
    road.start();
    Device& a = road.addDevice();
    TransportScheduler::BusinessRecord record;
    // The record is tied to the session's real ticket. With a ticket that did not match, a dropped
    // reply would say nothing about the deadline.
    record.ticket = IngressTicket{road.generation(), a.session.generation, a.session.connID};
    record.key = "k";
    record.enqueuedAt = road.core().clock().monotonicNow();
    record.workID = support::Uuid::random();
    record.onExpire = [] {};
    record.onLiveDeadline = [] {};
    EngineCore* core = &road.core();
    const support::Uuid conn = a.session.connID;
    bool replied = false;
    // This closure is a coroutine, and its captures live in the closure object and not in the
    // coroutine's frame. The function in `record.body` therefore has to outlive the work, and so
    // do `replied` and the engine it points to.
    record.body = [&replied, core, conn, allowExpiredSend](IngressBinding binding) -> support::Task<void> {
      co_await core->clock().sleep(std::chrono::seconds(31));
      // The live deadline fires on this claim.
      EXPECT_FALSE(core->scheduler().claimResultSend(*binding.workID));
      // The flag is set on the work's own binding, which still names the expired work through its
      // workID. That is what makes this reply differ from one sent with a plain ticket.
      binding.allowExpiredSend = allowExpiredSend;
      sendResponse(*core, binding, conn, bytesOf("late"));
      replied = true;
    };
    road.core().scheduler().enqueueBusiness(std::move(record));
    // The body has to be inside its sleep before the clock moves. Were the clock advanced first,
    // the sleep would begin at the later time and end only 31 seconds after that, which this test
    // never reaches.
    road.settle();
    road.h->advance(std::chrono::seconds(31));
    // `replied` is set after sendResponse returns, so it shows that the send was tried in both
    // runs. Without it, an empty device could just as well mean that the body never got that far.
    road.waitUntil([&] { return replied; });
    road.settle();
    if (allowExpiredSend) {
      road.waitUntil([&] { return a.opened().size() == 1; });
      EXPECT_EQ(a.opened(), (std::vector<std::string>{"late"}));
    } else {
      EXPECT_TRUE(a.opened().empty());
      EXPECT_EQ(road.h->log->count("downlinkWriteAbandoned"), 0u);  // dropped before a job was made
    }
  }
}

TEST(ServiceDelivery, EncodesSendsAndRecordsTheService) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  // The start is taken before the clock moves by 1500 ms, and the record's duration is the time
  // from this start to completion. sourceMs is a separate figure, passed through as given: 12
  // here, beside a duration of 1500.
  const support::Date started = road.core().now();
  road.h->clock->advance(std::chrono::milliseconds(1500));
  ServiceDelivery delivery;
  delivery.service = "paneRead";
  delivery.outcome = "ok";
  delivery.level = LogLevel::info;
  delivery.started = started;
  delivery.sourceMs = 12;
  delivery.eco = Ecosystem::herdr;
  delivery.corr = "req-1";
  delivery.connID = a.session.connID;
  // The encoder is handed over as a function and not as finished bytes, so that a failure to
  // encode is caught and recorded by the delivery, as a later test shows.
  road.run(deliverService(road.core(), bindingOf(a, road.generation()), delivery,
                          [] { return bytesOf(R"({"ok":true})"); }));
  road.waitUntil([&] { return a.opened().size() == 1; });
  EXPECT_EQ(a.opened()[0], R"({"ok":true})");
  auto records = road.h->log->withEvent("serviceCompleted");
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  EXPECT_EQ(record.category, "kiv.service");
  EXPECT_EQ(record.message, "kiv service completed");
  EXPECT_EQ(record.level, LogLevel::info);
  EXPECT_EQ(record.corr, "req-1");
  EXPECT_EQ(record.durationMs, 1500);
  EXPECT_EQ(fieldOf(record, "service"), "paneRead");
  EXPECT_EQ(fieldOf(record, "outcome"), "ok");
  EXPECT_EQ(fieldOf(record, "connID"), a.session.connID.text().substr(0, 12));
  EXPECT_EQ(fieldOf(record, "eco"), "herdr");
  EXPECT_EQ(fieldOf(record, "sourceMs"), "12");
  // The five are connID, eco, outcome, service and sourceMs. Corr and duration are members of the
  // record and not fields, so a sixth field would be something new in the log.
  EXPECT_EQ(record.fields.size(), 5u);
}

// The record is optional, the reply is not: in all four cases the device receives its bytes, and
// only the case with both an outcome and a level leaves a record.
TEST(ServiceDelivery, OutcomeAndLevelBothNeededForTheRecord) {
  struct Case {
    std::optional<std::string> outcome;
    std::optional<LogLevel> level;
    std::size_t records;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, 0}, Case{"ok", std::nullopt, 0},
                        Case{std::nullopt, LogLevel::info, 0}, Case{"rejected", LogLevel::warning, 1}}) {
    Road road;
    road.start();
    Device& a = road.addDevice();
    ServiceDelivery delivery;
    delivery.service = "sendMessage";
    delivery.outcome = c.outcome;
    delivery.level = c.level;
    delivery.started = road.core().now();
    delivery.connID = a.session.connID;
    road.run(deliverService(road.core(), bindingOf(a, road.generation()), delivery, [] { return bytesOf("r"); }));
    // Waiting for the reply here checks that a delivery without a record still sends.
    road.waitUntil([&] { return a.opened().size() == 1; });
    EXPECT_EQ(road.h->log->count("serviceCompleted"), c.records);
  }
}

TEST(ServiceDelivery, AnEncoderThatThrowsSendsNothingAndRecordsEncodeFailed) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  ServiceDelivery delivery;
  delivery.service = "threadCreate";
  // With these two absent, a successful delivery would leave no record. The failure supplies its
  // own outcome and level, so an encode error cannot go unnoticed because the caller asked for no
  // record.
  delivery.started = road.core().now();  // outcome and level absent: still recorded
  delivery.eco = Ecosystem::paseo;
  delivery.connID = a.session.connID;
  road.run(deliverService(road.core(), bindingOf(a, road.generation()), delivery,
                          []() -> support::Bytes { throw std::runtime_error("boom"); }));
  road.settle();
  EXPECT_TRUE(a.opened().empty());
  // A failed encoding counts among the bad frames, although the frame that came in was fine.
  EXPECT_EQ(engine_fakes::EngineProbe(road.core()).stats().badFrames, 1);
  auto failed = road.h->log->withEvent("downlinkEncodeFailed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, LogLevel::warning);
  EXPECT_EQ(failed[0].category, "relay.data");
  EXPECT_EQ(failed[0].message, "downlink response encode failed: boom");
  // Two records come out of one failure, and they differ in corr: this one has the full connID,
  // the completion below has its first 12 characters.
  EXPECT_EQ(failed[0].corr, a.session.connID.text());
  EXPECT_EQ(fieldOf(failed[0], "eco"), "paseo");
  auto completed = road.h->log->withEvent("serviceCompleted");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].level, LogLevel::error);
  EXPECT_EQ(fieldOf(completed[0], "outcome"), "encodeFailed");
  // Without a corr the record's corr is the short connID, as its field.
  EXPECT_EQ(completed[0].corr, a.session.connID.text().substr(0, 12));
}

TEST(ServiceDelivery, ALaneReplyTakesTheBytesWithTheCatalogReadTrace) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  struct Taken {
    std::string payload;
    std::optional<support::Instant> cutoff;
    std::optional<DownlinkReadTrace> read;
  };
  // The reply closure writes here by reference, so the vector must outlive each delivery; road.run
  // has finished one before the next begins.
  std::vector<Taken> taken;
  const support::Instant cutoff = road.core().clock().monotonicNow() + std::chrono::seconds(3);
  // The two rounds differ only in corr. The trace needs it as the request id: with "R1" the lane
  // gets the pair of "threadCatalogResponse" and "R1", and without one it gets no trace, though
  // the payload still arrives.
  for (const std::optional<std::string>& corr : {std::optional<std::string>("R1"), std::optional<std::string>()}) {
    ServiceDelivery delivery;
    delivery.service = "threadCatalog";
    delivery.outcome = "ok";
    delivery.level = LogLevel::info;
    delivery.started = road.core().now();
    delivery.corr = corr;
    delivery.connID = support::Uuid::random();  // the lane does not need a session
    delivery.cutoff = cutoff;
    // When this is set, the bytes go to it and not to sendResponse. The cutoff is passed on
    // unchanged, and what becomes of the reply is then up to the lane.
    delivery.agentModelReply = [&taken](support::Bytes payload, std::optional<support::Instant> at,
                                        std::optional<DownlinkReadTrace> read) -> support::Task<void> {
      taken.push_back(Taken{textOf(payload), at, std::move(read)});
      co_return;
    };
    road.run(deliverService(road.core(), IngressBinding{}, delivery, [] { return bytesOf("catalog"); }));
  }
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].payload, "catalog");
  EXPECT_EQ(taken[0].cutoff, cutoff);
  EXPECT_EQ(taken[0].read, (DownlinkReadTrace{"threadCatalogResponse", "R1"}));
  EXPECT_EQ(taken[1].read, std::nullopt);
  // The connID is registered nowhere, so an ordinary send would have left this record. Its absence
  // shows that the lane path does not look the session up.
  EXPECT_EQ(road.h->log->count("downlinkSessionGone"), 0u);
  EXPECT_EQ(road.h->log->count("serviceCompleted"), 2u);
  road.settle();
  // The device is there to show that a lane reply is not sent to a connected session as well.
  EXPECT_TRUE(a.opened().empty());
}

TEST(ServiceDelivery, ALaneReplyThatFailsIsLoggedAndItsServiceRecorded) {
  Road road;
  road.start();
  ServiceDelivery delivery;
  delivery.service = "threadCatalog";
  delivery.outcome = "ok";
  delivery.level = LogLevel::info;
  delivery.started = road.core().now();
  delivery.connID = support::Uuid::random();
  delivery.agentModelReply = [](support::Bytes, std::optional<support::Instant>,
                                std::optional<DownlinkReadTrace>) -> support::Task<void> {
    throw std::runtime_error("lane gone");
    // The co_return makes the lambda a coroutine even though the throw comes before it. The
    // exception is thus kept in the task and met when the reply is awaited; without this line the
    // call itself would throw before there was a task.
    co_return;
  };
  road.run(deliverService(road.core(), IngressBinding{}, delivery, [] { return bytesOf("catalog"); }));
  // road.run returns normally, so the lane's exception ends within the delivery. It is logged with
  // the place where it was caught, and the completion is still written.
  auto caught = road.h->log->withEvent("caughtError");
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_EQ(fieldOf(caught[0], "where"), "deliverService.laneReply");
  EXPECT_EQ(road.h->log->count("serviceCompleted"), 1u);
}

// A delivery's record is written from the delivery's own texts: each one is
// whole and the same as one built afresh, whatever record came before it
// (with the same keys or others, from a completion or a delivery).
TEST(ServiceDelivery, EachRecordIsTheDeliverysOwnWhateverCameBefore) {
  Road road;
  road.start();
  Device& a = road.addDevice();
  const support::Date now = road.core().now();
  const std::string prefix = a.session.connID.text().substr(0, 12);
  // Forty characters are more than common string implementations keep inside the string object, so
  // this name also covers texts that need storage of their own, after and before short ones.
  const std::string longService(40, 's');
  struct Case {
    std::string service;
    std::optional<std::string> outcome;
    std::optional<LogLevel> level;
    std::optional<std::int64_t> sourceMs;
    Ecosystem eco;
    std::optional<std::string> corr;
    bool encodes;
    // The record expected: outcome, level, corr and the sourceMs field.
    std::string recordOutcome;
    LogLevel recordLevel;
    std::string recordCorr;
    std::optional<std::string> recordSourceMs;
  };
  // The rows change one thing after another: first other texts under the same five keys, then a
  // row without sourceMs and corr, so that a leftover "1234567" or "req-3" would show. Next, a
  // failing encoder turns the given "ok" and info into "encodeFailed" and error but keeps the
  // sourceMs of -3. The last row repeats the service with a working encoder, so nothing of the
  // failure may remain, and its sourceMs of 0 has to be written and not taken for absent.
  const Case cases[] = {
      {"paneRead", "rejected", LogLevel::warning, 7, Ecosystem::herdr, "req-2", true, "rejected", LogLevel::warning,
       "req-2", "7"},
      {"paneRead", "ok", LogLevel::info, 1234567, Ecosystem::paseo, "req-3", true, "ok", LogLevel::info, "req-3",
       "1234567"},
      {longService, "ok", LogLevel::info, std::nullopt, Ecosystem::opencode, std::nullopt, true, "ok", LogLevel::info,
       prefix, std::nullopt},
      {"sendMessage", "ok", LogLevel::info, -3, Ecosystem::happy, "c-9", false, "encodeFailed", LogLevel::error,
       "c-9", "-3"},
      {"sendMessage", "ok", LogLevel::info, 0, Ecosystem::happy, "c-10", true, "ok", LogLevel::info, "c-10", "0"},
  };
  // A completion of the same keys as the first delivery comes first.
  completeService(road.core(), ServiceCompletion{"interrupt", "bridgeError", now, 42, "paseo", "c-1",
                                                 a.session.connID, LogLevel::error});
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordCorr);
    ServiceDelivery delivery;
    delivery.service = c.service;
    delivery.outcome = c.outcome;
    delivery.level = c.level;
    delivery.started = now;
    delivery.sourceMs = c.sourceMs;
    delivery.eco = c.eco;
    delivery.corr = c.corr;
    delivery.connID = a.session.connID;
    road.run(deliverService(road.core(), bindingOf(a, road.generation()), delivery,
                            [&c]() -> support::Bytes {
                              if (!c.encodes) throw std::runtime_error("no");
                              return bytesOf(c.service);
                            }));
    // Only rows that encode reach the device. For the failing row the count stays as it was, so
    // the wait is met at once and the comparison goes on to its record.
    if (c.encodes) ++sent;
    road.waitUntil([&] { return a.opened().size() == sent; });
    // The expected record is put together from the row alone, with no help from the code under
    // test, so a text left over from an earlier record cannot slip into both sides.
    observability::LogFields fields{{"connID", observability::public_(prefix)},
                                    {"eco", observability::public_(std::string(support::rawValue(c.eco)))},
                                    {"outcome", observability::public_(c.recordOutcome)},
                                    {"service", observability::public_(c.service)}};
    if (c.recordSourceMs) fields.insert_or_assign("sourceMs", observability::public_(*c.recordSourceMs));
    // The duration is 0 because each delivery starts at `now` and the test does not move the
    // clock.
    const observability::LogRecord expected{now,           c.recordLevel,      "kiv.service", "kiv service completed",
                                            c.recordCorr, "serviceCompleted", 0,             std::move(fields)};
    const auto records = road.h->log->withEvent("serviceCompleted");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), expected);
    // The written line is compared as well as the record, since two equal records could still be
    // written differently if the line were built from something other than the members.
    EXPECT_EQ(records.back().jsonLine(), expected.jsonLine());
  }
  // The completion written before the loop is the extra one: 1 + 5 records.
  EXPECT_EQ(road.h->log->count("serviceCompleted"), 1 + std::size(cases));
  // Four of the five rows encode. The long name is the third row, and no row before it fails, so
  // it stands at index 2.
  ASSERT_EQ(a.opened().size(), 4u);
  EXPECT_EQ(a.opened()[2], longService);
}

TEST(ServiceCompletion, CorrAndConnIDFieldsFollowWhatIsGiven) {
  Road road;
  road.start();
  const support::Uuid conn = support::Uuid::random();
  const support::Date started = road.core().now();
  // With both a corr and a connection given, the corr is kept as it is and the connection appears
  // only as a shortened field. With neither, the second record has no corr and no connID field.
  // With a connection alone, the third uses the short id for both.
  completeService(road.core(), ServiceCompletion{"resync", "ok", started, std::nullopt, std::nullopt, "given", conn,
                                                 LogLevel::info});
  completeService(road.core(), ServiceCompletion{"frame", "badRequest", started, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, LogLevel::warning});
  // A start that lies ahead gives a negative duration, written as such.
  completeService(road.core(), ServiceCompletion{"ping", "ok", started.addingSeconds(2.5), std::nullopt, "happy",
                                                 std::nullopt, conn, LogLevel::info});
  auto records = road.h->log->withEvent("serviceCompleted");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].corr, "given");
  EXPECT_EQ(fieldOf(records[0], "connID"), conn.text().substr(0, 12));
  EXPECT_EQ(records[1].corr, std::nullopt);
  EXPECT_EQ(fieldOf(records[1], "connID"), "<absent>");
  EXPECT_EQ(records[1].level, LogLevel::warning);
  // The start lies 2.5 seconds ahead of the clock, so the duration is -2500 ms; it is neither cut
  // off at zero nor made positive.
  EXPECT_EQ(records[2].durationMs, -2500);
  EXPECT_EQ(records[2].corr, conn.text().substr(0, 12));
  EXPECT_EQ(fieldOf(records[2], "eco"), "happy");
}

// Each record is whole and the same as one built afresh, whatever the
// completion before it carried and when one is written from inside a sink.
TEST(ServiceCompletion, EachRecordIsWholeWhateverCameBeforeOrAround) {
  Road road;
  road.start();
  const support::Uuid conn = support::Uuid::random();
  const support::Date now = road.core().now();
  // Adds the two fields every completion has and leaves the rest to the caller, so each expected
  // record below lists just the keys that vary: connID, eco and sourceMs.
  const auto expected = [&](std::string_view service, std::string_view outcome, std::optional<std::string> corr,
                            LogLevel level, std::int64_t durationMs, observability::LogFields fields) {
    fields.insert_or_assign("outcome", observability::public_(std::string(outcome)));
    fields.insert_or_assign("service", observability::public_(std::string(service)));
    return observability::LogRecord{now,         level,      "kiv.service",     "kiv service completed",
                                    std::move(corr), "serviceCompleted", durationMs, std::move(fields)};
  };
  const std::string prefix = conn.text().substr(0, 12);
  // Its start is set 1.5 seconds before `now`, which gives the duration of 1500 while the clock
  // stands still.
  const auto full = expected("sendMessage", "ok", "c-1", LogLevel::info, 1500,
                             {{"connID", observability::public_(prefix)},
                              {"eco", observability::public_("paseo")},
                              {"sourceMs", observability::public_("42")}});
  const auto bare = expected("frame", "badRequest", std::nullopt, LogLevel::warning, 0, {});
  const auto nested = expected("ping", "ok", prefix, LogLevel::error, 0, {{"connID", observability::public_(prefix)}});

  // The second completion is written while the sink still holds the first.
  std::vector<observability::LogRecord> seenAfterNested;
  road.h->log->onWrite = [&](const observability::LogRecord& record) {
    // The condition also ends the recursion: the nested ping has no sourceMs, so writing it runs
    // this hook once more without a further completion.
    if (record.fields.contains("sourceMs")) {
      completeService(road.core(), ServiceCompletion{"ping", "ok", now, std::nullopt, std::nullopt, std::nullopt,
                                                     conn, LogLevel::error});
      // The copy is made after the nested completion has been written. If the two shared storage,
      // the outer record would by now show the ping's texts, and the comparison with `full` at the
      // end would fail.
      seenAfterNested.push_back(record);
    }
  };
  completeService(road.core(), ServiceCompletion{"sendMessage", "ok", now.addingSeconds(-1.5), 42, "paseo", "c-1",
                                                 conn, LogLevel::info});
  // The later completions carry a sourceMs too. With the hook still in place each would write
  // another ping, and both the count of nine and the positions below would be off.
  road.h->log->onWrite = nullptr;
  completeService(road.core(), ServiceCompletion{"frame", "badRequest", now, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, LogLevel::warning});
  // The same keys twice in a row, with other texts each time (a longer one
  // among them); then fewer keys; then as many keys, but others; then the
  // same keys from another connection.
  const std::string longService(40, 's');
  const auto again = expected("sendMessage", "ok", "c-2", LogLevel::info, 0,
                              {{"connID", observability::public_(prefix)},
                               {"eco", observability::public_("paseo")},
                               {"sourceMs", observability::public_("3")}});
  const auto other = expected(longService, "rejected", "c-3", LogLevel::warning, 0,
                              {{"connID", observability::public_(prefix)},
                               {"eco", observability::public_("opencode")},
                               {"sourceMs", observability::public_("12345")}});
  // One key fewer than the record before it: the "12345" of that one must not remain as a sourceMs
  // here.
  const auto noSource = expected("interrupt", "ok", "c-4", LogLevel::info, 0,
                                 {{"connID", observability::public_(prefix)},
                                  {"eco", observability::public_("paseo")}});
  // Again four fields, but eco has gone and sourceMs has come back, so comparing the number of
  // fields alone would not notice the change. The value 0 is written as "0", not left out.
  const auto noEco = expected("interrupt", "bridgeError", "c-5", LogLevel::error, 0,
                              {{"connID", observability::public_(prefix)},
                               {"sourceMs", observability::public_("0")}});
  completeService(road.core(),
                  ServiceCompletion{"sendMessage", "ok", now, 3, "paseo", "c-2", conn, LogLevel::info});
  completeService(road.core(),
                  ServiceCompletion{longService, "rejected", now, 12345, "opencode", "c-3", conn, LogLevel::warning});
  completeService(road.core(),
                  ServiceCompletion{"interrupt", "ok", now, std::nullopt, "paseo", "c-4", conn, LogLevel::info});
  completeService(road.core(),
                  ServiceCompletion{"interrupt", "bridgeError", now, 0, std::nullopt, "c-5", conn, LogLevel::error});
  // The same keys again from another connection, then from that one again
  // without a corr (the connection's short id stands in for it).
  const support::Uuid otherConn = support::Uuid::random();
  const std::string otherPrefix = otherConn.text().substr(0, 12);
  // The keys are those of the record before, and only the connection is new, so a short id kept
  // from the earlier connection would show up here.
  const auto otherConnection = expected("interrupt", "ok", "c-6", LogLevel::info, 0,
                                        {{"connID", observability::public_(otherPrefix)},
                                         {"sourceMs", observability::public_("7")}});
  // The corr falls back to the second connection's short id, not to the "c-6" of the record before
  // or to the first connection.
  const auto noCorr = expected("interrupt", "ok", otherPrefix, LogLevel::info, 0,
                               {{"connID", observability::public_(otherPrefix)},
                                {"sourceMs", observability::public_("8")}});
  completeService(road.core(),
                  ServiceCompletion{"interrupt", "ok", now, 7, std::nullopt, "c-6", otherConn, LogLevel::info});
  completeService(road.core(),
                  ServiceCompletion{"interrupt", "ok", now, 8, std::nullopt, std::nullopt, otherConn, LogLevel::info});
  const auto records = road.h->log->withEvent("serviceCompleted");
  // Nine in all: the outer and the nested one, the bare one, four for the first connection and two
  // for the other.
  ASSERT_EQ(records.size(), 9u);
  // The outer record comes first although the nested one was written during its write, because the
  // sink has stored a record before it calls the hook.
  EXPECT_EQ(records[0], full);
  EXPECT_EQ(records[1], nested);
  EXPECT_EQ(records[2], bare);
  EXPECT_EQ(records[2].jsonLine(), bare.jsonLine());
  EXPECT_EQ(records[3], again);
  EXPECT_EQ(records[4], other);
  EXPECT_EQ(records[4].jsonLine(), other.jsonLine());
  EXPECT_EQ(records[5], noSource);
  EXPECT_EQ(records[6], noEco);
  EXPECT_EQ(records[6].jsonLine(), noEco.jsonLine());
  EXPECT_EQ(records[7], otherConnection);
  EXPECT_EQ(records[8], noCorr);
  // One element also proves that the hook found a sourceMs just once while it was installed.
  EXPECT_EQ(seenAfterNested, std::vector{full});
}

}  // namespace response_send_test
