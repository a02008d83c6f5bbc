// The connection against the scripted server: the dialect probe, 401 in
// both dialects, credentials on the wire, the event pump with its
// subscribers and the end of the event stream.

#include <gtest/gtest.h>

#include "bridges/opencode/bridge/opencode_sse_client.h"
#include "bridges/opencode/bridge/tests/opencode_test_support.h"
#include "bridges/opencode/wire/opencode_error.h"
#include "domain/connection_state.h"
#include "net/https_session.h"
#include "observability/log_store.h"
#include "support/clock.h"
#include "support/json_library.h"

namespace varn::opencode {
namespace opencode_connection_test {

using namespace opencode_test_support;
using domain::ConnectionState;
namespace se = domain::sync_event;

// Hands back the OpenCodeError that connect throws, so a test can check its parts. An error of
// another type passes through, and a connect that succeeds throws runtime_error, so no caller goes
// on with an error that never happened.
OpenCodeError connectError(ServerFixture& f) {
  try {
    f.connect();
  } catch (const OpenCodeError& error) {
    return error;
  }
  throw std::runtime_error("connect succeeded");
}

// The probe asks v1 first and v2 second. Each block builds its own fixture, so routes, recorded
// requests, states and diagnostics of one case cannot leak into the next, and routes are set
// before connect sends its first request.
TEST(OpenCodeConnection, ProbesTheDialect) {
  {
    ServerFixture f;
    f.server->actAsV1("1.2.3");
    f.makeConnection();
    f.connect();
    EXPECT_EQ(f.connection->dialect(), OCWireDialect::v1);
    EXPECT_EQ(f.connection->state(), ConnectionState::online);
    // The whole vector is compared, so a repeated or extra transition fails too. The recorded
    // states begin with idle, before connect changes anything.
    EXPECT_EQ(f.states, (std::vector{ConnectionState::idle, ConnectionState::connecting, ConnectionState::online}));
    // The size is asserted first because indexing an empty vector is undefined behaviour.
    ASSERT_EQ(f.diagnostics.size(), 1u);
    EXPECT_EQ(f.diagnostics[0].second.at("via"), "health-json");
    EXPECT_EQ(f.connection->apiPath("session"), "session");
  }
  {
    ServerFixture f;
    f.server->actAsV2();
    f.makeConnection();
    f.connect();
    EXPECT_EQ(f.connection->dialect(), OCWireDialect::v2);
    EXPECT_EQ(f.diagnostics[0].second.at("via"), "api-session-probe");
    // The dialect decides the prefix: callers pass "session" in both cases, and only v2 puts
    // "api/" before it.
    EXPECT_EQ(f.connection->apiPath("session"), "api/session");
  }
  {
    ServerFixture f;  // neither answers
    f.makeConnection();
    const OpenCodeError error = connectError(f);
    // The trail lists the attempts in the order they were made, joined by "; ", and the error text
    // repeats it in brackets.
    EXPECT_EQ(error.probeTrail(), "v1: http 404; v2: http 404");
    EXPECT_EQ(error.text(), "opencode wire dialect probe failed (v1: http 404; v2: http 404)");
    EXPECT_EQ(f.connection->state(), ConnectionState::offline);
    // A failed probe also leaves a diagnostics entry, which carries the same trail as the error.
    EXPECT_EQ(f.diagnostics[0].second.at("dialect"), "unknown");
    EXPECT_EQ(f.diagnostics[0].second.at("probeTrail"), "v1: http 404; v2: http 404");
  }
  {
    ServerFixture f;  // a health answer of another shape: decode-fail, then v2
    // The status is 200, but the body has neither field of a health answer. That counts as a
    // failed attempt and not as an unhealthy server, so the probe goes on to v2, which has no
    // route here and gets a 404.
    f.server->route("GET", "global/health", {200, R"({"ok":1})"});
    f.makeConnection();
    EXPECT_EQ(connectError(f).probeTrail(), "v1: decode-fail; v2: http 404");
  }
  {
    ServerFixture f;  // unhealthy: no v2 attempt
    f.server->route("GET", "global/health", {200, R"({"healthy":false,"version":"9"})"});
    f.makeConnection();
    // The version in the error comes from the health body. A well-formed unhealthy answer settles
    // the probe, unlike the malformed one above.
    EXPECT_EQ(connectError(f), OpenCodeError::unhealthy("9"));
    EXPECT_TRUE(f.server->requestsTo("GET", "api/session").empty());
  }
  {
    ServerFixture f;  // forced v2: no health request
    f.makeConnection({"opencode", ""}, OCWireDialect::v2);
    EXPECT_EQ(connectError(f).probeTrail(), "v2: http 404");
    EXPECT_TRUE(f.server->requestsTo("GET", "global/health").empty());
  }
}

TEST(OpenCodeConnection, CredentialsAndFourHundredOneInBothDialects) {
  ServerFixture f;
  f.server->actAsV1();
  f.server->actAsV2();
  f.server->route("GET", "global/health", {200, R"({"healthy":true,"version":"1"})"});
  f.server->requirePassword("opencode", "pw");
  f.makeConnection();  // no password
  // A 401 does not stop the probe: v1 is refused, v2 is still tried, and both refusals stand in
  // the trail.
  EXPECT_EQ(connectError(f).probeTrail(), "v1: http 401; v2: http 401");
  for (const auto& request : f.server->requests()) EXPECT_FALSE(request.headers.contains("authorization"));

  f.makeConnection({"opencode", "pw"});
  f.connect();
  // Basic authentication joins user and password with a colon before the Base64 step. The last
  // recorded request is checked, so the header must be on what connect sent with the new
  // connection.
  EXPECT_EQ(f.server->requests().back().headers.at("authorization"), "Basic b3BlbmNvZGU6cHc=");

  // verifyAuth is called on the class with its own URL and password, so its answers do not depend
  // on the credentials that f.connection holds.
  const auto verify = [&](std::string password) {
    return f.await(OpenCodeConnection::verifyAuth(f.ioc.get_executor(), f.server->baseURL(), "opencode", password));
  };
  EXPECT_EQ(verify("pw"), OCAuthVerification::ok);
  EXPECT_EQ(verify("wrong"), OCAuthVerification::rejected);
  EXPECT_EQ(verify(""), OCAuthVerification::rejected);  // the header is sent, empty password and all
  EXPECT_EQ(f.server->requests().back().headers.at("authorization"), "Basic b3BlbmNvZGU6");
  // A 500 tells nothing about the password, so the answer must be neither ok nor rejected.
  f.server->route("GET", "global/health", {500, "{}"});
  f.server->requirePassword("opencode", "");  // what a 500 gets past the check
  EXPECT_EQ(verify(""), OCAuthVerification::indeterminate);
  // A server that cannot be reached gives a value as well; the caller gets indeterminate and no
  // exception.
  const auto closed = f.await(OpenCodeConnection::verifyAuth(f.ioc.get_executor(), "http://127.0.0.1:1", "u", "p"));
  EXPECT_EQ(closed, OCAuthVerification::indeterminate);
}

TEST(OpenCodeConnection, PlainHttpGoesOnlyToLoopback) {
  Harness h;
  OpenCodeConnection::Options options;
  // The address is from a block reserved for documentation, so it is not loopback and belongs to
  // no real server.
  options.baseURL = "http://192.0.2.1:4096";
  auto connection = OpenCodeConnection::make(h.ioc.get_executor(), std::move(options));
  try {
    h.await(connection->fetchData("GET", "global/health"));
    FAIL() << "a plain request left the machine";
  } catch (const std::exception& error) {
    // Only a part of the message is matched, so its other words may change. The full text is
    // printed when the match fails.
    EXPECT_NE(std::string(error.what()).find("not an https URL"), std::string::npos) << error.what();
  }
}

// A v1 server with one session, s1, and a connection already online and bootstrapped. The routes
// come first because a path without a route answers 404. Bootstrap ends before a test subscribes,
// so the tests count their events from the first one they push.
struct Live : ServerFixture {
  Live() {
    server->actAsV1();
    server->route("GET", "session", {200, "[" + sessionJSON("s1") + "]"});
    server->route("GET", "session/s1/message", {200, "[]"});
    server->route("GET", "session/status", {200, "{}"});
    server->route("GET", "permission", {200, "[]"});
    makeConnection();
    connect();
    await(connection->bootstrap());
  }
  // Runs the loop until the server holds an open stream on the path. Call it before pushing, since
  // an event pushed earlier has no stream to travel on.
  void waitForStream(const std::string& path = "event") {
    runUntil([&] { return server->openEventStreams(path) > 0; });
  }
};

TEST(OpenCodeConnection, LiveEventsReachEverySubscriberInOrder) {
  Live f;
  auto a = Collector::start(f, f.connection->events());
  auto b = Collector::start(f, f.connection->events());
  f.waitForStream();
  EXPECT_EQ(f.server->openEventStreams("event"), 1u);  // one pump for both
  // A line split across two writes, two events in one write, a heartbeat, an
  // unknown type, an event without a session, and CR LF line ends.
  const std::string busy = eventJSON("session.status", R"({"sessionID":"s1","status":{"type":"busy"}})");
  // The first write stops after 20 characters, inside the JSON and without a line end, so the
  // reader has to keep the partial line until the rest arrives.
  f.server->pushRaw("event", "data: " + busy.substr(0, 20));
  f.server->pushRaw("event", busy.substr(20) + "\r\n\r\n: heartbeat\n");
  // The toast and the idle without a sessionID must give the subscribers nothing. Three events
  // from busy and four from the message make seven; one more in between would shift the indexes
  // checked below.
  f.server->pushRaw("event", "data: {\"type\":\"tui.toast\",\"properties\":{}}\n\ndata: " +
                                 eventJSON("session.idle", R"({"other":1})") + "\n\n" + "data: " +
                                 eventJSON("message.updated", "{\"info\":" + messageJSON("m1", "s1", "user") + "}") +
                                 "\n\n");
  // busy: the agent, its turn, its control state; the message: its agent
  // name, the message, its state, the position reached.
  f.runUntil([&] { return a->events.size() >= 7 && b->events.size() >= 7; });
  ASSERT_EQ(a->events.size(), b->events.size());
  // Both collectors must hold equal events at equal places, which checks the order as well as the
  // content.
  for (std::size_t i = 0; i < a->events.size(); ++i) EXPECT_EQ(a->events[i], b->events[i]);
  EXPECT_NE(a->events[1].as<se::TurnChanged>(), nullptr);
  EXPECT_EQ(a->events[3].as<se::AgentChanged>()->agent.openCodeAgent, "build");
  EXPECT_NE(a->events[4].as<se::MessageAppended>(), nullptr);
  ASSERT_NE(a->events[6].as<se::SequenceAdvanced>(), nullptr);
  EXPECT_EQ(a->events[6].as<se::SequenceAdvanced>()->opaque, "m1");
  // Two subscribers listen, yet each counter stands at 1: a line is parsed once by the shared
  // pump, not once for each subscriber.
  EXPECT_EQ(f.connection->sseClient().knownIgnoredEventCount("heartbeat"), 1);
  EXPECT_EQ(f.connection->sseClient().mappingMissCount("tui.toast"), 1);
  // Only the toast counts as unknown. The session.idle without a session is of a known type and is
  // passed over without raising this count.
  EXPECT_EQ(f.connection->sseClient().unknownEventCount(), 1);
}

TEST(OpenCodeConnection, TheEndOfTheEventStreamEndsSubscribersAndGoesOffline) {
  Live f;
  auto a = Collector::start(f, f.connection->events());
  f.waitForStream();
  f.server->dropEvents();
  f.runUntil([&] { return a->ended; });
  EXPECT_EQ(f.connection->state(), ConnectionState::offline);
  EXPECT_EQ(f.states.back(), ConnectionState::offline);
  // A new subscriber starts a new pump.
  auto b = Collector::start(f, f.connection->events());
  // No connect is called here: subscribing alone opens the stream again after the drop.
  f.waitForStream();
  f.server->pushData("event", eventJSON("session.status", R"({"sessionID":"s1","status":{"type":"busy"}})"));
  f.runUntil([&] { return !b->events.empty(); });
  // Disconnecting must end a subscriber as well, just as the server's drop ended the first one.
  f.await(f.connection->disconnect());
  f.runUntil([&] { return b->ended; });
  EXPECT_EQ(f.connection->state(), ConnectionState::offline);
}

TEST(OpenCodeConnection, ASubscriberFarBehindHasItsStreamEndedAndNobodyElseWaits) {
  Live f;
  auto reader = Collector::start(f, f.connection->events());
  auto stalled = f.connection->events();  // never read while the burst comes
  f.waitForStream();
  // Each busy and idle pair gives six events: 18000, more than one backlog.
  const std::string busy = eventJSON("session.status", R"({"sessionID":"s1","status":{"type":"busy"}})");
  const std::string idle = eventJSON("session.status", R"({"sessionID":"s1","status":{"type":"idle"}})");
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst += "data: " + busy + "\n\ndata: " + idle + "\n\n";
  f.server->pushRaw("event", burst);
  // The reader gets all 18000 events while the other stream is not read at all, so delivery to one
  // subscriber does not wait for another. The backlog of the stalled stream has overflowed by the
  // time draining starts.
  f.runUntil([&] { return reader->events.size() >= 18000; });
  std::size_t drained = 0;
  bool ended = false;
  // The coroutine writes to locals of the test by reference, so the test must run the loop until
  // ended is set before it returns.
  auto drain = support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    for (;;) {
      std::optional<domain::SyncEvent> event = co_await stalled.next();
      if (!event) break;
      ++drained;
    }
    ended = true;
  });
  f.runUntil([&] { return ended; });
  // What was queued before the overflow is still delivered, exactly one full backlog, and only
  // then does next() give an empty optional.
  EXPECT_EQ(drained, OpenCodeConnection::maxSubscriberBacklog);
  EXPECT_FALSE(reader->ended);
  EXPECT_EQ(f.connection->state(), ConnectionState::online);
}

TEST(OpenCodeConnection, AnEarlySubscriberOfAVTwoServerMovesToItsEventPath) {
  ServerFixture f;
  f.server->actAsV2();
  f.makeConnection();
  auto early = Collector::start(f, f.connection->events());  // pumps "event": 404 at once
  f.connect();
  // Once the probe has found v2, the subscription is served from the prefixed path. The earlier
  // 404 must neither end the subscriber nor leave the connection offline.
  f.runUntil([&] { return f.server->openEventStreams("api/event") > 0; });
  EXPECT_FALSE(early->ended);
  EXPECT_EQ(f.connection->state(), ConnectionState::online);
}

// Every line the default log store takes while it lives.
class DefaultLogLines {
 public:
  // Both members are initialised before the body runs, so the former store is saved before it is
  // replaced and sink_ exists when the new store takes it.
  DefaultLogLines() : previous_(observability::LogStore::current()) {
    observability::LogStore::setDefault(std::make_shared<observability::LogStore>(
        std::vector<std::shared_ptr<observability::LogSink>>{sink_}, observability::LogLevel::debug));
  }
  ~DefaultLogLines() { observability::LogStore::setDefault(previous_); }
  // A copy would put the former store back a second time, possibly while the original is still
  // collecting.
  DefaultLogLines(const DefaultLogLines&) = delete;
  DefaultLogLines& operator=(const DefaultLogLines&) = delete;

  // Each stored line is a JSON object; only its message is kept. A line without that field makes
  // at() throw, which fails the test.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : sink_->snapshot()) out.push_back(support::parseJson(line).at("message").get<std::string>());
    return out;
  }

 private:
  std::shared_ptr<observability::LogStore> previous_;
  std::shared_ptr<observability::MemoryLogSink> sink_ = std::make_shared<observability::MemoryLogSink>(256);
};

TEST(OpenCodeSseClient, AStreamItsReaderLeavesEndsWithoutAnInterruptionInTheLog) {
  ServerFixture f;
  f.server->actAsV1();
  // Installed before the client is made, so whatever the client logs to the default store from its
  // start is seen.
  DefaultLogLines log;
  net::HTTPSessionConfiguration configuration;
  configuration.allowsLoopbackHTTP = true;
  configuration.clock = std::make_shared<support::ManualClock>();
  auto client = OpenCodeSseClient::make(f.ioc.get_executor(), f.server->baseURL(),
                                        net::HTTPSession::make(f.ioc.get_executor(), configuration), std::nullopt);
  // A weak pointer shows when the client is destroyed without keeping it alive itself.
  const std::weak_ptr<OpenCodeSseClient> pumping = client;
  {
    auto stream = client->events("event");
    // The pump must have its stream open before the reader leaves, or the test would cancel a
    // request that never got that far.
    f.runUntil([&] { return f.server->openEventStreams("event") > 0; });
  }  // the reader leaves: its pump is cancelled
  client.reset();
  f.runUntil([&] { return pumping.expired(); });  // the pump holds the client until it ends
  // The log is read only after the client is gone, when its pump can write nothing more.
  for (const auto& message : log.messages()) EXPECT_FALSE(message.starts_with("opencode /event")) << message;
}

TEST(OpenCodeSseClient, LinesAreReadAsTheServerWritesThem) {
  using Kind = OpenCodeSseClient::ParsedLine::Kind;
  const auto kind = [](std::string_view line) { return OpenCodeSseClient::parse(line).kind; };
  // The carriage return of a CR LF line end may still be on the line and must not spoil the JSON.
  EXPECT_EQ(kind(R"(data: {"type":"session.idle","properties":{"sessionID":"s"}})" "\r"), Kind::event);
  EXPECT_EQ(kind(R"(data:{"type":"session.idle","properties":{}})"), Kind::skip);
  // The heartbeat is matched exactly; the next check adds one trailing space and gets skip
  // instead.
  EXPECT_EQ(kind(": heartbeat"), Kind::knownIgnored);
  EXPECT_EQ(kind(": heartbeat "), Kind::skip);
  EXPECT_EQ(kind(R"(data: {"type":"permission.replied"})"), Kind::knownIgnored);
  EXPECT_EQ(kind(R"(data: {"type":"rpc.result"})"), Kind::knownIgnored);
  // The JSON is sound but its type has no mapping, which is kept apart from undecodable, the
  // result for broken JSON and for JSON that is not an object.
  EXPECT_EQ(kind(R"(data: {"type":"lsp.updated","properties":{}})"), Kind::mappingMiss);
  // This envelope carries data in place of properties and is still read as an event.
  EXPECT_EQ(kind(R"(data: {"id":"e","type":"session.execution.started","data":{}})"), Kind::event);
  EXPECT_EQ(kind(R"(data: {"type":"session.idle")"), Kind::undecodable);
  EXPECT_EQ(kind(R"(data: [1,2])"), Kind::undecodable);
  EXPECT_EQ(kind("event: x"), Kind::skip);
  // Base URL and path are joined with one slash. An empty password leaves the header out here,
  // while verifyAuth sends it even then.
  const auto request = OpenCodeSseClient::makeEventRequest("http://h:1", BasicAuth{"u", ""}, "api/event");
  EXPECT_EQ(request.url, "http://h:1/api/event");
  EXPECT_EQ(request.headers.size(), 1u);  // Accept only: no credential without a password
}

}  // namespace opencode_connection_test
}  // namespace varn::opencode
