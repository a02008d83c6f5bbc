// Command requests on the reply's real road: a scripted bridge answers, the
// receipt travels through the service delivery, the send order and the
// sealed write to a device that opens it with its session key; messages are
// journaled in the real delivery journal on a temporary directory.

#include <stdexcept>

#include "connector/requests/tests/request_fixture.h"

namespace command_requests_test {

using namespace request_fixture;

// The agent id ends up in the command id ("send-agent-1"), the message id in the journal key. Two
// calls with the defaults therefore describe the same message, which the replay tests rely on.
domain::DomainCommand sendMessage(std::string agent = "agent-1", std::string messageID = "m-1",
                                  std::string body = "hello") {
  return domain::SendMessageCommand{std::move(agent), std::move(body), {}, std::move(messageID)};
}

// Runs one message for each receipt state and compares the exact reply bytes and the completion
// record. Rejected, stale and expired keep their own state in the reply but share the outcome
// "rejected" at warning level in the log.
TEST(CommandRequests, ReceiptStatesGiveTheirRepliesAndCompletionRecords) {
  struct Case {
    ReceiptState state;
    std::optional<support::Date> resolvedAt;
    std::optional<std::string> outcome;
    LogLevel level;
    std::string reply;
  };
  // The accepted case resolves 61.9 s after 09:05:00, which is 09:06:01.9; the reply must show
  // 09:06:01, so fractions of a second are cut off, not rounded.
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
    // A fresh fixture for each case starts the counters and the log at zero, so the expected
    // counts of 1 hold for each state.
    Fixture f;
    f.bridge->answer = {"", c.state, kNow, c.resolvedAt};
    Device& device = f.device();
    f.command(device, sendMessage());
    EXPECT_EQ(f.replies(1), std::vector<std::string>{c.reply});
    EXPECT_EQ(f.stats().commandsHandled, 1);
    const auto records = f.log().withEvent("serviceCompleted");
    // A pending receipt has no outcome yet, and writeCompletion writes nothing without one. The
    // reply and the handled count, checked above, are still required.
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
    // The total equals the "sourceMs" field below, so the clock moved only during the bridge call.
    EXPECT_EQ(r.durationMs, 250);
    EXPECT_EQ(field(r, "service"), "sendMessage");
    EXPECT_EQ(field(r, "outcome"), *c.outcome);
    EXPECT_EQ(field(r, "connID"), device.session.connID.text().substr(0, 12));
    EXPECT_EQ(field(r, "eco"), "paseo");
    EXPECT_EQ(field(r, "sourceMs"), "250");
    // The exact count makes the test fail when a field is added to the record, not just when one
    // of these five changes.
    EXPECT_EQ(r.fields.size(), 5u);
  }
}

TEST(CommandRequests, ACommandWithoutABridgeIsCountedAndLoggedButNotAnswered) {
  Fixture f(false, false);
  Device& device = f.device();
  f.command(device, domain::InterruptCommand{"agent-1"}, Ecosystem::herdr);
  // The road must settle before the inbox is checked; an inbox that is empty too early would prove
  // nothing.
  f.road->settle();
  EXPECT_TRUE(device.opened().empty());
  EXPECT_EQ(f.stats().badFrames, 1);
  EXPECT_EQ(f.stats().commandsHandled, 0);
  const auto bad = f.log().withEvent("badFrame");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].message, "no bridge for ecosystem herdr");
  // The two records are correlated differently: the bad frame by the full connection id, the
  // completion by the command id "interrupt-agent-1".
  EXPECT_EQ(bad[0].corr, device.session.connID.text());
  EXPECT_TRUE(bad[0].fields.empty());
  const auto done = f.log().withEvent("serviceCompleted");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].level, LogLevel::warning);
  EXPECT_EQ(field(done[0], "outcome"), "noSource");
  EXPECT_EQ(field(done[0], "service"), "interrupt");
  // No bridge ran, so the record must lack the source time instead of showing 0.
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
  // The expected prefix is the first 12 characters: "agent-with-a-long-id" gives "agent-with-a",
  // and "a" stays whole. For a permission answer the prefix is cut from the request id, although
  // the log field is called "agentIDPrefix".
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
    Device& device = f.device();
    f.command(device, c.command);
    EXPECT_EQ(f.replies(1), std::vector<std::string>{c.reply});
    // A bridge that throws does not count as a handled command, even though the device gets a
    // receipt.
    EXPECT_EQ(f.stats().commandsHandled, 0);
    const auto errors = f.log().withEvent("bridgeError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, LogLevel::error);
    EXPECT_EQ(errors[0].message, "bridge handle failed: host went away");
    EXPECT_EQ(errors[0].corr, device.session.connID.text());
    EXPECT_EQ(field(errors[0], "kind"), c.service);
    EXPECT_EQ(field(errors[0], "agentIDPrefix"), c.prefix);
    const auto done = f.log().withEvent("serviceCompleted");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].level, LogLevel::error);
    EXPECT_EQ(field(done[0], "outcome"), "bridgeError");
  }
}

TEST(CommandRequests, ACommandCancelledWhileItsBridgeAnswersSendsNoReceipt) {
  // The bridge answers although the request's task was cancelled meanwhile:
  // the run is counted, but the task stops before its delivery.
  Fixture f;
  Device& device = f.device();
  support::TaskHandle<void> task;
  // The hook needs the task's handle before spawn has returned it, so it captures the variable by
  // reference. The handle must be assigned by the time the bridge is called, and `task` must
  // outlive the hook's use.
  f.bridge->duringHandle = [&task] { task.cancel(); };
  task = support::spawn(f.road->h->ioc.get_executor(),
                        f.commands->handleCommandRequest(f.contextOf(device), DataPlaneCodec::request::Command{
                                                                                  Ecosystem::paseo, sendMessage(),
                                                                                  std::nullopt}));
  f.road->waitUntil([&task] { return task.isDone(); });
  f.road->settle();
  // One bridge call shows that the cancellation came during the command and not before it. Only
  // then does the empty inbox prove that delivery was stopped.
  EXPECT_EQ(f.bridge->handled(), 1u);
  EXPECT_EQ(f.stats().commandsHandled, 1);
  EXPECT_TRUE(device.opened().empty());
  EXPECT_EQ(f.log().count("serviceCompleted"), 0u);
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
    // The agent "build" is passed in all three cases, so the ecosystem and the kind of command
    // alone decide whether it is used. Where it is, the choice must come before the message is
    // handled.
    f.command(f.device(), c.command, c.eco, "build");
    EXPECT_EQ(f.bridge->calls, c.calls);
  }
}

// handled() is a running total through the whole test: 1 after the first message, then 3, 4, 7, 8
// and 10. A step added in the middle shifts the totals after it.
TEST(CommandRequests, AMessageRunsOncePerDeviceAndMessageID) {
  Fixture f(true);
  Device& first = f.device();
  Device& second = f.road->addDevice();

  // The same message twice from one device: the bridge sees it once, and the
  // repeat gets the very bytes of the first reply.
  f.command(first, sendMessage());
  // With the clock 30 s further on, a receipt stamped with the current time would differ from the
  // first, so equal bytes point to the stored reply.
  f.clock()->advance(std::chrono::seconds(30));
  f.command(first, sendMessage());
  EXPECT_EQ(f.bridge->handled(), 1u);
  auto replies = f.replies(first, 2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], replies[1]);
  EXPECT_EQ(f.log().count("commandReplayed"), 1u);

  // Other content under the same id is not sent; it is answered pending.
  f.command(first, sendMessage("agent-1", "m-1", "other text"));
  EXPECT_EQ(f.bridge->handled(), 1u);
  replies = f.replies(first, 3);
  EXPECT_NE(replies.at(2).find(R"("state":"pending")"), std::string::npos);

  // Another device, or another message id, is another message.
  f.command(second, sendMessage());
  f.command(first, sendMessage("agent-1", "m-2"));
  // Both messages run, 1 + 2 = 3: the key is made from device and message id, and each command
  // changes one of them.
  EXPECT_EQ(f.bridge->handled(), 3u);
  EXPECT_EQ(f.replies(second, 1).size(), 1u);

  // An interrupt is keyed by the box it came in: that box again is answered
  // from the journal, an interrupt in a new box runs again; one without a
  // box is not journaled.
  const support::Bytes boxA(12, 0xA), boxB(12, 0xB);
  f.commandInBox(first, domain::InterruptCommand{"agent-1"}, boxA);
  f.commandInBox(first, domain::InterruptCommand{"agent-1"}, boxA);
  EXPECT_EQ(f.bridge->handled(), 4u);
  f.commandInBox(first, domain::InterruptCommand{"agent-1"}, boxB);
  f.command(first, domain::InterruptCommand{"agent-1"});
  f.command(first, domain::InterruptCommand{"agent-1"});
  // Box B adds one run and the two interrupts without a box add one each: 4 + 3 = 7.
  EXPECT_EQ(f.bridge->handled(), 7u);
  // A permission answer runs once per request and action, whatever box.
  f.commandInBox(first, domain::RespondToPermissionCommand{"p-1", "allow"}, boxA);
  f.commandInBox(first, domain::RespondToPermissionCommand{"p-1", "allow"}, boxB);
  EXPECT_EQ(f.bridge->handled(), 8u);
  f.command(first, domain::RespondToPermissionCommand{"p-1", "deny"});
  f.command(second, domain::RespondToPermissionCommand{"p-1", "allow"});
  // "deny" is another action and the second device another sender, so both run: 8 + 2 = 10.
  EXPECT_EQ(f.bridge->handled(), 10u);
  // The three replays are the repeated message, the interrupt repeated in box A and the "allow"
  // repeated in box B. The message with other text under a used id is not counted as a replay.
  EXPECT_EQ(f.log().count("commandReplayed"), 3u);
}

// A rejected interrupt keeps its journal entry, unlike a rejected message, which may run again
// under the same id.
TEST(CommandRequests, ARejectedInterruptReplayedInItsBoxIsNotRunAgain) {
  Fixture f(true);
  Device& device = f.device();
  const support::Bytes box(12, 0xC);
  f.bridge->answer.state = ReceiptState::rejected;  // no turn to interrupt yet
  f.commandInBox(device, domain::InterruptCommand{"agent-1"}, box);
  // The bridge would accept from here on, so a second run would show up as "accepted" in the
  // second reply.
  f.bridge->answer.state = ReceiptState::accepted;  // a turn runs now
  f.commandInBox(device, domain::InterruptCommand{"agent-1"}, box);
  EXPECT_EQ(f.bridge->handled(), 1u);
  const auto replies = f.replies(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], replies[1]);
  EXPECT_NE(replies[0].find(R"("state":"rejected")"), std::string::npos);
}

// Sends one message four times under the same id. The error and the rejection leave the id free
// for another try; the accepted receipt closes it, so the fourth send is answered with the third
// reply.
TEST(CommandRequests, AFailedOrRejectedMessageMayBeSentAgain) {
  Fixture f(true);
  Device& device = f.device();
  f.bridge->failWith = std::make_exception_ptr(std::runtime_error("host went away"));
  f.command(device, sendMessage());
  f.bridge->failWith = nullptr;
  f.bridge->answer.state = ReceiptState::rejected;
  f.command(device, sendMessage());
  f.bridge->answer.state = ReceiptState::accepted;
  f.command(device, sendMessage());
  f.command(device, sendMessage());
  // The failing call is counted by the bridge as well: error, rejection and acceptance make three.
  EXPECT_EQ(f.bridge->handled(), 3u);
  const auto replies = f.replies(4);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_NE(replies[0].find(R"("state":"expired")"), std::string::npos);
  EXPECT_NE(replies[1].find(R"("state":"rejected")"), std::string::npos);
  EXPECT_NE(replies[2].find(R"("state":"accepted")"), std::string::npos);
  EXPECT_EQ(replies[3], replies[2]);
}

TEST(CommandRequests, TheJournalKeyHidesTheIDs) {
  const std::string key = CommandRequests::messageKey("device-1", "m-1");
  // rfind with position 0 matches only at the start, so this tests for a prefix.
  EXPECT_EQ(key.rfind("message:relay-", 0), 0u);
  // The part after the 14-character prefix has a fixed length of 64, so the key's size says
  // nothing about the length of the ids.
  EXPECT_EQ(key.size(), std::string("message:relay-").size() + 64);
  EXPECT_EQ(key, CommandRequests::messageKey("device-1", "m-1"));
  const support::Bytes box(12, 7);
  EXPECT_EQ(CommandRequests::journalKey("device-1", domain::SendMessageCommand{"a", "t", {}, "m-1"}, box), key);
  EXPECT_EQ(CommandRequests::journalKey("device-1", domain::SendMessageCommand{"a", "t", {}, ""}, box), std::nullopt);
  // An interrupt carries no id of its own. Without a box nothing tells a repeat from a new one, so
  // it gets no key and is not journaled.
  EXPECT_EQ(CommandRequests::journalKey("device-1", domain::InterruptCommand{"a"}, {}), std::nullopt);
  // The first two entries guard the border between request id and action: "r:1" with "x" and "r"
  // with "1:x" would both read "r:1:x" if simply joined with a colon. The others change the
  // device, the kind of command, the box or the agent.
  const std::vector<std::optional<std::string>> keys = {
      CommandRequests::journalKey("device-1", domain::RespondToPermissionCommand{"r:1", "x"}, box),
      CommandRequests::journalKey("device-1", domain::RespondToPermissionCommand{"r", "1:x"}, box),
      CommandRequests::journalKey("device-2", domain::RespondToPermissionCommand{"r:1", "x"}, box),
      CommandRequests::journalKey("device-1", domain::InterruptCommand{"a"}, box),
      CommandRequests::journalKey("device-1", domain::InterruptCommand{"a"}, support::Bytes(12, 8)),
      CommandRequests::journalKey("device-1", domain::InterruptCommand{"b"}, box),
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(keys[i].has_value()) << i;
    EXPECT_EQ(keys[i]->find("r:1"), std::string::npos);
    EXPECT_EQ(keys[i]->find("device"), std::string::npos);
    // Each key is compared with the ones before it, which covers all 15 pairs of the six keys
    // once.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(keys[i], keys[j]) << i << " " << j;
  }
  // The prefix names the kind of command, so keys of different kinds cannot be equal.
  EXPECT_EQ(keys[0]->rfind("permission:relay-", 0), 0u);
  EXPECT_EQ(keys[3]->rfind("interrupt:relay-", 0), 0u);
}

}  // namespace command_requests_test
