// Command requests and the service delivery they answer through, in a real
// engine over the engine's test doubles: a scripted bridge, a recording
// response send, and the real delivery journal on a temporary directory.

#include <stdexcept>

#include "connector/requests/tests/request_fixture.h"

namespace command_requests_test {

using namespace request_fixture;

domain::DomainCommand sendMessage(std::string agent = "agent-1", std::string messageID = "m-1",
                                  std::string body = "hello") {
  return domain::SendMessageCommand{std::move(agent), std::move(body), {}, std::move(messageID)};
}

TEST(CommandRequests, ReceiptStatesGiveTheirRepliesAndCompletionRecords) {
  struct Case {
    ReceiptState state;
    std::optional<support::Date> resolvedAt;
    std::optional<std::string> outcome;
    LogLevel level;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {ReceiptState::pending, std::nullopt, std::nullopt, LogLevel::info,
       R"({"commandID":"send-agent-1","eco":"paseo","kind":"commandReceipt","resolvedAt":null,"state":"pending","submittedAt":"2026-01-31T09:05:00Z","v":2})"},
      {ReceiptState::accepted, kNow.addingSeconds(61.9), "ok", LogLevel::info,
       R"({"commandID":"send-agent-1","eco":"paseo","kind":"commandReceipt","resolvedAt":"2026-01-31T09:06:01Z","state":"accepted","submittedAt":"2026-01-31T09:05:00Z","v":2})"},
      {ReceiptState::rejected, std::nullopt, "rejected", LogLevel::warning,
       R"({"commandID":"send-agent-1","eco":"paseo","kind":"commandReceipt","resolvedAt":null,"state":"rejected","submittedAt":"2026-01-31T09:05:00Z","v":2})"},
      {ReceiptState::stale, std::nullopt, "rejected", LogLevel::warning,
       R"({"commandID":"send-agent-1","eco":"paseo","kind":"commandReceipt","resolvedAt":null,"state":"stale","submittedAt":"2026-01-31T09:05:00Z","v":2})"},
      {ReceiptState::expired, std::nullopt, "rejected", LogLevel::warning,
       R"({"commandID":"send-agent-1","eco":"paseo","kind":"commandReceipt","resolvedAt":null,"state":"expired","submittedAt":"2026-01-31T09:05:00Z","v":2})"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.bridge->answer = {"", c.state, kNow, c.resolvedAt};
    const Session session = addSession(f.h->core());
    f.command(session, sendMessage());
    EXPECT_EQ(f.replies(), std::vector<std::string>{c.reply});
    EXPECT_EQ(f.sent.at(0).connID, session.connID);
    EXPECT_EQ(f.sent.at(0).binding.ticket->sessionGeneration, session.generation);
    EXPECT_EQ(f.stats().commandsHandled, 1);
    const auto records = f.h->log->withEvent("serviceCompleted");
    if (!c.outcome) {
      EXPECT_TRUE(records.empty()) << c.reply;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.reply;
    const auto& r = records[0];
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.category, "kiv.service");
    EXPECT_EQ(r.message, "kiv service completed");
    EXPECT_EQ(r.corr, "send-agent-1");
    EXPECT_EQ(r.durationMs, 250);
    EXPECT_EQ(field(r, "service"), "sendMessage");
    EXPECT_EQ(field(r, "outcome"), *c.outcome);
    EXPECT_EQ(field(r, "connID"), session.connID.text().substr(0, 12));
    EXPECT_EQ(field(r, "eco"), "paseo");
    EXPECT_EQ(field(r, "sourceMs"), "250");
    EXPECT_EQ(r.fields.size(), 5u);
  }
}

TEST(CommandRequests, ACommandWithoutABridgeIsCountedAndLoggedButNotAnswered) {
  Fixture f(false, false);
  const Session session = addSession(f.h->core());
  f.command(session, domain::InterruptCommand{"agent-1"}, Ecosystem::herdr);
  EXPECT_TRUE(f.replies().empty());
  EXPECT_EQ(f.stats().badFrames, 1);
  EXPECT_EQ(f.stats().commandsHandled, 0);
  const auto bad = f.h->log->withEvent("badFrame");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].message, "no bridge for ecosystem herdr");
  EXPECT_EQ(bad[0].corr, session.connID.text());
  EXPECT_TRUE(bad[0].fields.empty());
  const auto done = f.h->log->withEvent("serviceCompleted");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].level, LogLevel::warning);
  EXPECT_EQ(field(done[0], "outcome"), "noSource");
  EXPECT_EQ(field(done[0], "service"), "interrupt");
  EXPECT_EQ(field(done[0], "sourceMs"), "<none>");
  EXPECT_EQ(done[0].corr, "interrupt-agent-1");
}

TEST(CommandRequests, AFailingBridgeGetsASubstituteReceipt) {
  struct Case {
    domain::DomainCommand command;
    std::string service;
    std::string prefix;
    std::string reply;
  };
  const std::vector<Case> cases = {
      // A message that never went out is expired, as the store records it.
      {sendMessage("agent-with-a-long-id"), "sendMessage", "agent-with-a",
       R"({"commandID":"send-agent-with-a-long-id","eco":"paseo","kind":"commandReceipt","resolvedAt":null,"state":"expired","submittedAt":"2026-01-31T09:05:00Z","v":2})"},
      {domain::RespondToPermissionCommand{"request-0123456789", "allow"}, "respondToPermission", "request-0123",
       R"({"commandID":"respond-request-0123456789-allow","eco":"paseo","kind":"commandReceipt","resolvedAt":null,"state":"rejected","submittedAt":"2026-01-31T09:05:00Z","v":2})"},
      {domain::InterruptCommand{"a"}, "interrupt", "a",
       R"({"commandID":"interrupt-a","eco":"paseo","kind":"commandReceipt","resolvedAt":null,"state":"rejected","submittedAt":"2026-01-31T09:05:00Z","v":2})"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.bridge->sourceTime = support::Duration::zero();
    f.bridge->failWith = std::make_exception_ptr(std::runtime_error("host went away"));
    const Session session = addSession(f.h->core());
    f.command(session, c.command);
    EXPECT_EQ(f.replies(), std::vector<std::string>{c.reply});
    EXPECT_EQ(f.stats().commandsHandled, 0);
    const auto errors = f.h->log->withEvent("bridgeError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, LogLevel::error);
    EXPECT_EQ(errors[0].message, "bridge handle failed: host went away");
    EXPECT_EQ(errors[0].corr, session.connID.text());
    EXPECT_EQ(field(errors[0], "kind"), c.service);
    EXPECT_EQ(field(errors[0], "agentIDPrefix"), c.prefix);
    const auto done = f.h->log->withEvent("serviceCompleted");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].level, LogLevel::error);
    EXPECT_EQ(field(done[0], "outcome"), "bridgeError");
  }
}

TEST(CommandRequests, OnlyAnOpencodeMessageChoosesTheOutgoingAgent) {
  struct Case {
    Ecosystem eco;
    domain::DomainCommand command;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {Ecosystem::opencode, sendMessage("s-1"), {"agent:build:s-1", "handle:send-s-1"}},
      {Ecosystem::paseo, sendMessage("s-1"), {"handle:send-s-1"}},
      {Ecosystem::opencode, domain::InterruptCommand{"s-1"}, {"handle:interrupt-s-1"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    const Session session = addSession(f.h->core());
    f.command(session, c.command, c.eco, "build");
    EXPECT_EQ(f.bridge->calls, c.calls);
  }
}

TEST(CommandRequests, AMessageRunsOncePerDeviceAndMessageID) {
  Fixture f(true);
  const Session first = addSession(f.h->core());
  const Session second = addSession(f.h->core());

  // The same message twice from one device: the bridge sees it once, and the
  // repeat gets the very bytes of the first reply.
  f.command(first, sendMessage());
  f.h->clock->advance(std::chrono::seconds(30));
  f.command(first, sendMessage());
  EXPECT_EQ(f.bridge->handled(), 1u);
  ASSERT_EQ(f.replies().size(), 2u);
  EXPECT_EQ(f.replies()[0], f.replies()[1]);
  EXPECT_EQ(f.h->log->count("commandReplayed"), 1u);

  // Other content under the same id is not sent; it is answered pending.
  f.command(first, sendMessage("agent-1", "m-1", "other text"));
  EXPECT_EQ(f.bridge->handled(), 1u);
  EXPECT_NE(f.replies()[2].find(R"("state":"pending")"), std::string::npos);

  // Another device, or another message id, is another message.
  f.command(second, sendMessage());
  f.command(first, sendMessage("agent-1", "m-2"));
  EXPECT_EQ(f.bridge->handled(), 3u);

  // Permission answers and interrupts are not journaled.
  f.command(first, domain::InterruptCommand{"agent-1"});
  f.command(first, domain::InterruptCommand{"agent-1"});
  EXPECT_EQ(f.bridge->handled(), 5u);
}

TEST(CommandRequests, AFailedOrRejectedMessageMayBeSentAgain) {
  Fixture f(true);
  const Session session = addSession(f.h->core());
  f.bridge->failWith = std::make_exception_ptr(std::runtime_error("host went away"));
  f.command(session, sendMessage());
  f.bridge->failWith = nullptr;
  f.bridge->answer.state = ReceiptState::rejected;
  f.command(session, sendMessage());
  f.bridge->answer.state = ReceiptState::accepted;
  f.command(session, sendMessage());
  f.command(session, sendMessage());
  EXPECT_EQ(f.bridge->handled(), 3u);
  const auto replies = f.replies();
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_NE(replies[0].find(R"("state":"expired")"), std::string::npos);
  EXPECT_NE(replies[1].find(R"("state":"rejected")"), std::string::npos);
  EXPECT_NE(replies[2].find(R"("state":"accepted")"), std::string::npos);
  EXPECT_EQ(replies[3], replies[2]);
}

TEST(CommandRequests, TheJournalKeyHidesTheIDs) {
  const std::string key = CommandRequests::messageKey("device-1", "m-1");
  EXPECT_EQ(key.rfind("message:relay-", 0), 0u);
  EXPECT_EQ(key.size(), std::string("message:relay-").size() + 64);
  EXPECT_NE(key, CommandRequests::messageKey("device-1:m", "1"));
  EXPECT_EQ(key, CommandRequests::messageKey("device-1", "m-1"));
}

// --- the service delivery itself -------------------------------------------------------------

TEST(ServiceDelivery, CompletionRecordsNeedBothOutcomeAndLevel) {
  struct Case {
    std::optional<std::string> outcome;
    std::optional<LogLevel> level;
    bool recorded;
  };
  const std::vector<Case> cases = {{std::nullopt, std::nullopt, false},
                                   {"ok", std::nullopt, false},
                                   {std::nullopt, LogLevel::info, false},
                                   {"ok", LogLevel::info, true}};
  for (const auto& c : cases) {
    Fixture f;
    const support::Uuid conn = support::Uuid::random();
    f.h->run(f.delivery->deliverService({}, {"historyPage", c.outcome, c.level, kNow, std::nullopt, Ecosystem::happy,
                                             std::nullopt, conn},
                                        nullptr, std::nullopt, [] { return support::Bytes{'{', '}'}; }));
    EXPECT_EQ(f.replies(), std::vector<std::string>{"{}"});
    const auto done = f.h->log->withEvent("serviceCompleted");
    ASSERT_EQ(done.size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      // Without a correlation key the record carries the short connection id.
      EXPECT_EQ(done[0].corr, conn.text().substr(0, 12));
      EXPECT_EQ(field(done[0], "connID"), conn.text().substr(0, 12));
    }
  }
}

TEST(ServiceDelivery, AnEncoderThatThrowsSendsNothingAndIsRecordedAsEncodeFailed) {
  Fixture f;
  const support::Uuid conn = support::Uuid::random();
  bool laneCalled = false;
  for (bool lane : {false, true}) {
    AgentModelReply reply;
    if (lane) {
      reply = [&](support::Bytes, std::optional<support::Instant>, std::optional<DownlinkReadTrace>)
          -> support::Task<void> {
        laneCalled = true;
        co_return;
      };
    }
    f.h->run(f.delivery->deliverService({}, {"threadCatalog", std::nullopt, std::nullopt, kNow, 7, Ecosystem::paseo,
                                             "r-1", conn},
                                        reply, std::nullopt, []() -> support::Bytes { throw std::runtime_error("nan"); }));
  }
  EXPECT_TRUE(f.replies().empty());
  EXPECT_FALSE(laneCalled);
  EXPECT_EQ(f.stats().badFrames, 2);
  const auto failed = f.h->log->withEvent("downlinkEncodeFailed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].level, LogLevel::warning);
  EXPECT_EQ(failed[0].message, "downlink response encode failed: nan");
  EXPECT_EQ(failed[0].corr, conn.text());
  EXPECT_EQ(field(failed[0], "eco"), "paseo");
  const auto done = f.h->log->withEvent("serviceCompleted");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].level, LogLevel::error);
  EXPECT_EQ(field(done[0], "outcome"), "encodeFailed");
  EXPECT_EQ(field(done[0], "sourceMs"), "7");
}

TEST(ServiceDelivery, TheLaneReplyTakesTheReplyAndTheCatalogReadTrace) {
  struct Case {
    std::string service;
    std::optional<std::string> corr;
    std::optional<DownlinkReadTrace> read;
  };
  const std::vector<Case> cases = {
      {"threadCatalog", "r-1", DownlinkReadTrace{"threadCatalogResponse", "r-1"}},
      {"threadCatalog", std::nullopt, std::nullopt},
      {"historyPage", "r-1", std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool lane : {false, true}) {
      Fixture f;
      std::vector<std::tuple<std::string, std::optional<support::Instant>, std::optional<DownlinkReadTrace>>> laneReplies;
      AgentModelReply reply;
      if (lane) {
        reply = [&](support::Bytes bytes, std::optional<support::Instant> cutoff,
                    std::optional<DownlinkReadTrace> read) -> support::Task<void> {
          laneReplies.emplace_back(text(bytes), cutoff, read);
          co_return;
        };
      }
      const support::Instant cutoff = f.h->clock->monotonicNow() + std::chrono::seconds(3);
      f.h->run(f.delivery->deliverService({}, {c.service, "ok", LogLevel::info, kNow, std::nullopt, Ecosystem::paseo,
                                               c.corr, support::Uuid::random()},
                                          reply, cutoff, [] { return support::Bytes{'x'}; }));
      if (lane) {
        EXPECT_TRUE(f.replies().empty());
        ASSERT_EQ(laneReplies.size(), 1u);
        EXPECT_EQ(std::get<0>(laneReplies[0]), "x");
        EXPECT_EQ(std::get<1>(laneReplies[0]), cutoff);
        EXPECT_EQ(std::get<2>(laneReplies[0]), c.read);
      } else {
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(f.sent[0].read, c.read);
      }
      EXPECT_EQ(f.h->log->count("serviceCompleted"), 1u);
    }
  }
}

TEST(ServiceDelivery, DurationIsTruncatedAndMayBeNegative) {
  Fixture f;
  for (double startedOffset : {-1.2345, 0.0, 2.5}) {
    f.h->run(f.delivery->deliverService({}, {"paneList", "ok", LogLevel::info, kNow.addingSeconds(startedOffset),
                                             std::nullopt, Ecosystem::herdr, "p", support::Uuid::random()},
                                        nullptr, std::nullopt, [] { return support::Bytes{}; }));
  }
  const auto done = f.h->log->withEvent("serviceCompleted");
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].durationMs, 1234);
  EXPECT_EQ(done[1].durationMs, 0);
  EXPECT_EQ(done[2].durationMs, -2500);
}

}  // namespace command_requests_test
