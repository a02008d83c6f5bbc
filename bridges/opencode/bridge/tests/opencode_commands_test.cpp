// Prompts, permission answers and interrupts against the scripted server, in
// both dialects: paths, bodies byte for byte, receipts, idempotent resends.

#include <gtest/gtest.h>

#include "bridges/opencode/bridge/tests/opencode_test_support.h"
#include "bridges/opencode/wire/opencode_error.h"

namespace varn::opencode {
namespace opencode_commands_test {

using namespace opencode_test_support;
namespace se = domain::sync_event;

// A connected client over a scripted server. The dialect is set before connecting, so the
// connection meets it from its first request on.
struct Commands : ServerFixture {
  explicit Commands(OCWireDialect dialect) {
    if (dialect == OCWireDialect::v1) {
      server->actAsV1();
    } else {
      server->actAsV2();
    }
    makeConnection();
    connect();
  }
  domain::CommandReceipt send(domain::DomainCommand command) { return await(connection->send(std::move(command))); }
  // The newest request to any path, so it has to be read before something else is sent. At least
  // one request must have been made.
  std::string lastBody() const { return server->requests().back().body; }
};

TEST(OpenCodeCommands, PromptsInBothDialects) {
  // Each dialect gets a fresh fixture, so requests and message ids of one round do not leak into
  // the next.
  for (const auto dialect : {OCWireDialect::v1, OCWireDialect::v2}) {
    Commands f(dialect);
    const bool v2 = dialect == OCWireDialect::v2;
    const std::string path = v2 ? "api/session/s1/prompt" : "session/s1/message";
    f.server->route("POST", path, {200, "{}"});
    // A prompt with an image is refused on the client's side. The route would answer 200, so the
    // empty request list proves that nothing was sent.
    EXPECT_THROW(f.send(domain::SendMessageCommand{"s1", "hi", {domain::PreparedImagePayload{}}, "m0"}), OpenCodeError);
    EXPECT_TRUE(f.server->requestsTo("POST", path).empty());

    f.connection->setOutgoingAgent("plan", "s1");
    const auto receipt = f.send(domain::SendMessageCommand{"s1", "hello", {}, "m1"});
    // The receipt's id comes from the session and not from the message id "m1".
    EXPECT_EQ(receipt.commandID, "send-s1");
    EXPECT_EQ(receipt.state, domain::ReceiptState::accepted);
    EXPECT_EQ(f.lastBody(), v2 ? R"({"agent":"plan","text":"hello"})"
                               : R"({"agent":"plan","parts":[{"text":"hello","type":"text"}]})");
    EXPECT_EQ(f.server->requests().back().headers.at("content-type"), "application/json");
    // Clearing the agent must remove the key from the body altogether, not send it as null or as
    // empty text.
    f.connection->setOutgoingAgent(std::nullopt, "s1");
    f.send(domain::SendMessageCommand{"s1", "again", {}, "m2"});
    EXPECT_EQ(f.lastBody(), v2 ? R"({"text":"again"})" : R"({"parts":[{"text":"again","type":"text"}]})");
    // The same message id again: accepted without a request.
    const std::size_t before = f.server->requests().size();
    EXPECT_EQ(f.send(domain::SendMessageCommand{"s1", "again", {}, "m2"}).state, domain::ReceiptState::accepted);
    EXPECT_EQ(f.server->requests().size(), before);
  }
}

// After a failed prompt the client cannot know whether the server kept it. The test resends the
// same message id twice: once when the server's message list shows the text, and once when it does
// not.
TEST(OpenCodeCommands, AFailedPromptIsResentOnlyWhenTheServerLacksIt) {
  Commands f(OCWireDialect::v1);
  f.server->route("POST", "session/s1/message", {500, "{}"});
  try {
    f.send(domain::SendMessageCommand{"s1", "X", {}, "m1"});
    FAIL();
  } catch (const OpenCodeError& error) {
    EXPECT_EQ(error, OpenCodeError::http(500));
  }
  // The server shows it after all: accepted, nothing posted.
  f.server->route("GET", "session/s1/message",
                  {200, R"([{"info":)" + messageJSON("m6", "s1", "user") +
                            R"(,"parts":[{"id":"t","type":"text","text":"X","messageID":"m6","sessionID":"s1"}]}])"});
  f.server->route("POST", "session/s1/message", {200, "{}"});
  // At this point the count is 1, the post that got the 500. The route now answers 200, so a
  // needless second post would not fail and would show only in this count.
  const std::size_t posts = f.server->requestsTo("POST", "session/s1/message").size();
  EXPECT_EQ(f.send(domain::SendMessageCommand{"s1", "X", {}, "m1"}).state, domain::ReceiptState::accepted);
  EXPECT_EQ(f.server->requestsTo("POST", "session/s1/message").size(), posts);
  // Another failed prompt whose text the server lacks is posted again.
  f.server->route("POST", "session/s1/message", {503, "{}"});
  EXPECT_THROW(f.send(domain::SendMessageCommand{"s1", "Y", {}, "m2"}), OpenCodeError);
  f.server->route("POST", "session/s1/message", {200, "{}"});
  f.send(domain::SendMessageCommand{"s1", "Y", {}, "m2"});
  // The two further posts are the one answered 503 and its resend, 3 in all. The message list
  // still shows only "X", so "Y" counts as lacking.
  EXPECT_EQ(f.server->requestsTo("POST", "session/s1/message").size(), posts + 2);
}

TEST(OpenCodeCommands, PermissionAnswersAndInterrupts) {
  for (const auto dialect : {OCWireDialect::v1, OCWireDialect::v2}) {
    Commands f(dialect);
    const bool v2 = dialect == OCWireDialect::v2;
    // The v1 list covers all sessions and includes r2 of s2, which must be filtered out; the v2
    // list is asked for per session.
    f.server->route("GET", v2 ? "api/session/s1/permission" : "permission",
                    {200, v2 ? R"({"data":[{"id":"r1","sessionID":"s1","action":"bash","resources":[]}]})"
                             : R"([{"id":"r1","sessionID":"s1","permission":"bash","patterns":[]},
                                   {"id":"r2","sessionID":"s2","permission":"edit","patterns":[]}])"});
    // The answers below name only the request id, while the reply paths also contain s1. This list
    // is what ties r1 to its session.
    const auto pending = f.await(f.connection->pendingPermissions("s1"));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_THROW(f.send(domain::RespondToPermissionCommand{"r1", "maybe"}), OpenCodeError);
    EXPECT_THROW(f.send(domain::RespondToPermissionCommand{"nobody", "once"}), OpenCodeError);

    const std::string replyPath = v2 ? "api/session/s1/permission/r1/reply" : "session/s1/permissions/r1";
    // A failed reply must leave r1 pending; otherwise the same answer could not succeed two lines
    // further down.
    f.server->route("POST", replyPath, {404, "{}"});
    EXPECT_THROW(f.send(domain::RespondToPermissionCommand{"r1", "reject"}), OpenCodeError);
    f.server->route("POST", replyPath, {200, "true"});
    // Started before the answer is sent, so that the resolved event cannot be missed.
    auto feed = Collector::start(f, f.connection->events());
    const auto receipt = f.send(domain::RespondToPermissionCommand{"r1", "reject"});
    EXPECT_EQ(f.server->requestsTo("POST", replyPath).back().body, v2 ? R"({"decision":"reject"})" : R"({"response":"reject"})");
    EXPECT_EQ(receipt.commandID, "respond-r1-reject");
    // Rejected is the decision that was delivered, not a failure: the server answered 200.
    EXPECT_EQ(receipt.state, domain::ReceiptState::rejected);
    f.runUntil([&] { return !feed->events.empty(); });
    EXPECT_EQ(feed->events[0].as<se::PermissionResolved>()->id, "r1");
    try {
      // A request that has been answered is forgotten, so a second answer fails as unknown.
      f.send(domain::RespondToPermissionCommand{"r1", "once"});
      FAIL();
    } catch (const OpenCodeError& error) {
      EXPECT_EQ(error, OpenCodeError::unknownPermissionRequest("r1"));
    }

    f.server->route("POST", "session/s1/abort", {200, "true"});
    const auto interrupt = f.await(f.connection->sendInterrupt("s1", "turn-x"));
    EXPECT_EQ(interrupt.commandID, "interrupt-s1");
    // No "api/" in either dialect, and no body.
    ASSERT_EQ(f.server->requestsTo("POST", "session/s1/abort").size(), 1u);
    EXPECT_TRUE(f.server->requestsTo("POST", "session/s1/abort").back().body.empty());
  }
}

// Sent as it stands, the id "a/../b?x" would turn the path into /session/b with a query. Encoding
// "/" as %2F and "?" as %3F keeps it a single segment, and the dots may stay because no bare slash
// surrounds them.
TEST(OpenCodeCommands, IdsCannotChangeThePathAskedFor) {
  Commands f(OCWireDialect::v1);
  f.server->route("POST", "session/a%2F..%2Fb%3Fx/abort", {200, "true"});
  f.send(domain::InterruptCommand{"a/../b?x"});
  // The recorded target is compared in its raw form, still encoded and with the leading slash that
  // route names leave out.
  EXPECT_EQ(f.server->requests().back().target, "/session/a%2F..%2Fb%3Fx/abort");
}

}  // namespace opencode_commands_test
}  // namespace varn::opencode
