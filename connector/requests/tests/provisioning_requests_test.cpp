// Provisioning and authentication requests over the reply's real road, with
// the app's handlers scripted, and the bridge that fills in Happy account
// links.

#include <stdexcept>

#include "connector/model/data_plane_replies.h"
#include "connector/engine/engine_setters.h"
#include "connector/requests/auth_emit_bridge.h"
#include "connector/requests/provisioning_requests.h"
#include "connector/requests/tests/request_fixture.h"

namespace provisioning_requests_test {

using namespace request_fixture;

// Scripts the app's handlers on a real engine core and checks what each provisioning or
// authentication request leaves behind: the sealed reply, the engine events, the bad-frame count
// and the log records. The fixture subscribes to engine events as it is built, so a test can send
// a request first and read its events afterwards. Handlers are installed through the core's
// setters before the request that needs them. The last test stands apart: it runs the link bridge
// on an io_context of its own, with lambdas in place of the link source and the sender.
struct ProvisioningFixture : Fixture {
  ProvisioningFixture() {
    provisioning =
        std::make_unique<ProvisioningRequests>(*engineReplies, road->core(), installedProvisioning(road->core()));
    events.emplace(road->h->engine->events());
  }
  // The default payload "AAEC" is base64 for the bytes 00 01 02, which the outcome test expects
  // the handler to receive decoded.
  void provision(std::string eco, std::string payload = "AAEC") {
    road->run(
        provisioning->handleProvisioningRequest(contextOf(device()), {std::move(eco), "token", std::move(payload)}));
  }
  // Reads exactly `count` events, in the order they were published. Ask only for as many as the
  // request publishes: with the stream open and no event left, the loop waits in next().
  std::vector<EngineEvent> takeEvents(std::size_t count) {
    // The closure is a temporary that lives to the end of this full expression, so the captured
    // `count` and `this` stay valid while the coroutine is suspended inside run.
    return road->run([&]() -> support::Task<std::vector<EngineEvent>> {
      std::vector<EngineEvent> out;
      while (out.size() < count) {
        std::optional<EngineEvent> event = co_await events->next();
        // A stream that has ended gives a short vector, which then fails the caller's comparison
        // instead of looping.
        if (!event) break;
        out.push_back(std::move(*event));
      }
      co_return out;
    }());
  }
  std::unique_ptr<ProvisioningRequests> provisioning;
  // Optional because it is filled in the constructor body. Like `provisioning`, it is destroyed
  // before the Fixture base, and so before the road it was taken from.
  std::optional<support::AsyncStream<EngineEvent>> events;
};

// The handler's own word reaches the device and the events unchanged, while the log narrows it:
// "needsLogin" goes out as "needsLogin" but completes as "rejected".
TEST(ProvisioningRequests, TheHandlersOutcomeIsTheDevicesResult) {
  struct Case {
    ProvisioningOutcome outcome;
    std::string completion;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {{"ok", std::nullopt}, "ok", R"({"detail":null,"eco":"paseo","kind":"provisioningResult","outcome":"ok","v":1})"},
      {{"needsLogin", "open the app"}, "rejected",
       R"({"detail":"open the app","eco":"paseo","kind":"provisioningResult","outcome":"needsLogin","v":1})"},
  };
  for (const auto& c : cases) {
    ProvisioningFixture f;
    support::Bytes received;
    // The outcome is copied into the handler; `received` is a reference, so the test can compare
    // the decoded bytes after the request.
    f.road->core().setters().setProvisioningHandler(
        [&received, outcome = c.outcome](std::string, std::string, support::Bytes payload)
            -> support::Task<ProvisioningOutcome> {
          received = payload;
          co_return outcome;
        });
    f.provision("paseo");
    EXPECT_EQ(f.replies(1), std::vector<std::string>{c.reply});
    EXPECT_EQ(received, (support::Bytes{0, 1, 2}));
    // The vectors compare in order: "running" has to be published before the handler's result.
    EXPECT_EQ(f.takeEvents(2),
              (std::vector<EngineEvent>{engine_event::ProvisioningUpdated{"paseo", "running"},
                                        engine_event::ProvisioningUpdated{"paseo", c.outcome.outcome}}));
    const auto done = f.log().withEvent("serviceCompleted");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(field(done[0], "outcome"), c.completion);
    // The completion record is correlated by the first 12 characters of the connection ID, not by
    // the whole ID.
    EXPECT_EQ(done[0].corr, f.device().session.connID.text().substr(0, 12));
    EXPECT_EQ(field(done[0], "sourceMs"), "<none>");
  }
}

TEST(ProvisioningRequests, RefusedRequestsAreCountedAndUnanswered) {
  struct Case {
    bool handler;
    std::string eco;
    std::string payload;
    std::string outcome;
  };
  // The rows fail one condition at a time: no handler at all, an ecosystem that is refused even
  // with a handler, then two payloads that do not decode. "AAE" has three characters; 00 01 would
  // be "AAE=", so the missing padding alone is enough for a refusal.
  const std::vector<Case> cases = {
      {false, "paseo", "AAEC", "noSource"},
      {true, "codex", "AAEC", "badRequest"},
      // Not base64: the handler never sees an empty grant in its place.
      {true, "paseo", "not base64!", "badRequest"},
      {true, "paseo", "AAE", "badRequest"},
  };
  for (const auto& c : cases) {
    ProvisioningFixture f;
    int calls = 0;
    if (c.handler) {
      f.road->core().setters().setProvisioningHandler(
          [&calls](std::string, std::string, support::Bytes) -> support::Task<ProvisioningOutcome> {
            ++calls;
            co_return ProvisioningOutcome{"ok", std::nullopt};
          });
    }
    f.provision(c.eco, c.payload);
    // Lets pending work finish first; otherwise a reply still on its way would pass for no reply.
    f.road->settle();
    EXPECT_TRUE(f.device().opened().empty());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(f.stats().badFrames, 1);
    const auto done = f.log().withEvent("serviceCompleted");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(field(done[0], "outcome"), c.outcome);
    EXPECT_EQ(field(done[0], "eco"), c.eco);
    EXPECT_EQ(done[0].level, LogLevel::warning);
  }
}

// Sends a decision, a credential with no handler, and the same credential with a handler, all in
// one fixture, so the later counts and record positions depend on this order.
TEST(ProvisioningRequests, AuthenticationAnswersBecomeEventsWithTheirSender) {
  ProvisioningFixture f;
  Device& device = f.device();
  f.road->run(f.provisioning->handleAuthDecision(f.contextOf(device), {"auth-1", "approved"}));
  // Without a credential handler the credential is refused.
  f.road->run(f.provisioning->handleAuthCredential(f.contextOf(device), {"auth-1", "hunter2-secret"}));
  // The one bad frame is the refused credential; the decision before it needs no handler and is
  // not counted.
  EXPECT_EQ(f.stats().badFrames, 1);
  std::vector<std::string> secrets;
  f.road->core().setters().setAuthCredentialHandler(
      [&secrets](std::string, std::string secret, support::Uuid) -> support::Task<void> {
        secrets.push_back(secret);
        co_return;
      });
  f.road->run(f.provisioning->handleAuthCredential(f.contextOf(device), {"auth-1", "hunter2-secret"}));
  EXPECT_EQ(secrets, std::vector<std::string>{"hunter2-secret"});
  // Three requests give two events: the refused credential publishes none. The credential event
  // names the request and the sender but carries no secret, which goes to the handler alone.
  EXPECT_EQ(f.takeEvents(2),
            (std::vector<EngineEvent>{engine_event::AuthDecision{"auth-1", "approved", device.session.connID},
                                      engine_event::AuthCredential{"auth-1", device.session.connID}}));
  f.road->settle();
  EXPECT_TRUE(device.opened().empty());
  const auto done = f.log().withEvent("serviceCompleted");
  ASSERT_EQ(done.size(), 3u);
  // Authentication records are correlated by the request's own ID, unlike provisioning records,
  // which use the connection ID.
  EXPECT_EQ(done[0].corr, "auth-1");
  EXPECT_EQ(field(done[1], "outcome"), "noSource");
  EXPECT_EQ(field(done[2], "outcome"), "ok");
  for (const auto& record : f.log().records()) {
    EXPECT_EQ(record.message.find("hunter2"), std::string::npos);
    for (const auto& [key, value] : record.fields) {
      // std::get throws if a field holds another alternative than PublicValue, so the test also
      // fails when a record gains a field of a different kind.
      EXPECT_EQ(std::get<observability::PublicValue>(value).text.find("hunter2"), std::string::npos) << key;
    }
  }
}

TEST(AuthEmitBridge, OnlyAHappyLinkRequestWithoutALinkIsRebuilt) {
  const support::Bytes bare = DataPlaneCodec::encodeAuthRequest("r-1", "happy", "");
  const support::Bytes linked = DataPlaneCodec::encodeAuthRequest("r-1", "happy", "happy://link/r-1");
  const support::Bytes opencode = DataPlaneCodec::encodeAuthRequestOpencodeCredential("r-2", "opencode", "http://x");
  struct Case {
    support::Bytes frame;
    std::optional<std::string> link;
    std::optional<support::Bytes> sent;
    int asked;
  };
  const support::Bytes junk{'n', 'o', 't'};
  const std::vector<Case> cases = {
      {bare, "happy://link/r-1", linked, 1},
      {bare, std::string(), std::nullopt, 1},
      {bare, std::nullopt, std::nullopt, 1},
      {linked, "happy://other", linked, 0},
      {opencode, "happy://other", opencode, 0},
      {junk, "happy://other", junk, 0},
  };
  for (const auto& c : cases) {
    boost::asio::io_context ioc;
    int asked = 0;
    std::vector<support::Bytes> sent;
    AuthEmitBridge bridge(
        [&](std::string) -> support::Task<std::optional<std::string>> {
          ++asked;
          co_return c.link;
        },
        [&](support::Bytes frame) -> support::Task<AuthRecipients> {
          sent.push_back(std::move(frame));
          co_return AuthRecipients{"device-1"};
        },
        nullptr);
    AuthRecipients recipients;
    support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      // The cases are const and push takes its frame by move, so each run works on a copy.
      support::Bytes frame = c.frame;
      recipients = co_await bridge.push(std::move(frame));
    });
    // Returns as soon as the context runs out of work; the five seconds only bound a bridge that
    // hangs.
    ioc.run_for(std::chrono::seconds(5));
    EXPECT_EQ(asked, c.asked);
    // The recipients are the sender's answer handed back through push, so a dropped frame yields
    // an empty set.
    EXPECT_EQ(recipients, c.sent ? AuthRecipients{"device-1"} : AuthRecipients{});
    EXPECT_EQ(sent, c.sent ? std::vector<support::Bytes>{*c.sent} : std::vector<support::Bytes>{});
  }
}

}  // namespace provisioning_requests_test
