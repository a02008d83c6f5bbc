// The identity probe against a scripted HTTPS server on loopback: the URL it
// asks, what counts as recognised, and failures that answer no (a time-out on
// the manual clock among them).

#include "connector/transport/relay_identity_probe.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "connector/transport/tests/transport_test_loop.h"
#include "net/callback_completion.h"
#include "net/testing/https_test_server.h"
#include "support/task_handle.h"

namespace varn::connector {
namespace relay_identity_probe_test {

using namespace std::chrono_literals;
using net::testing::HttpsTestServer;
using net::testing::ScriptedReply;
using net::testing::ServedRequest;
using support::Task;

// Runs the identity probe against a local HTTPS server whose replies come from the fixture's
// `handler`. Client and server share one `io_context`, so nothing moves until a test runs it;
// `probe` only starts a request, while `ask` also waits for its answer. Sockets are real but the
// probe's session uses the manual clock, so a time-out happens when a test advances that clock. A
// test sets `handler` before the first request that reaches the server.
ScriptedReply answer(int status) {
  ScriptedReply reply;
  reply.status = status;
  return reply;
}

TEST(RelayIdentityProbeURL, ThePairingPathReplacesPathQueryAndFragment) {
  struct Case {
    const char* base;
    const char* connector;
    std::optional<std::string> url;
  };
  // Scheme, host and port are kept. The connector is percent-encoded into a single path segment,
  // so its `/`, `?` and `#` cannot change the URL's structure. Text that is no URL, or a URL
  // without a host, gives no value.
  for (const Case& c : {
           Case{"https://relay.example:8443/api/v2?x=1#top", "cdc-0123456789abcdef",
                "https://relay.example:8443/pairing/v1/cdc-0123456789abcdef/kiv"},
           Case{"https://relay.example", "cdc-1", "https://relay.example/pairing/v1/cdc-1/kiv"},
           Case{"https://relay.example/", "a/../b?c#d", "https://relay.example/pairing/v1/a%2F..%2Fb%3Fc%23d/kiv"},
           Case{"not a url", "cdc-1", std::nullopt},
           Case{"mailto:someone@relay.example", "cdc-1", std::nullopt},
           Case{"", "cdc-1", std::nullopt},
       }) {
    EXPECT_EQ(RelayIdentityProbe::probeURL(c.base, c.connector), c.url) << c.base;
  }
}

struct RelayIdentityProbeTest : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::function<Task<ScriptedReply>(ServedRequest)> handler;
  // Looks up `handler` anew for each request, so a test can swap it between probes while the
  // server keeps running.
  HttpsTestServer server{ioc, [this](ServedRequest request) { return handler(std::move(request)); }};

  // Trusts the test server's certificate, and takes time from the manual clock.
  net::HTTPSessionConfiguration configuration() { return {.trust = server.trust(), .clock = clock}; }

  // Starts a probe on a session of its own; the answer once it ended.
  std::shared_ptr<std::optional<bool>> probe(std::string base) {
    // Shared with the task and empty until the probe ends, which keeps "not answered yet" apart
    // from "answered no".
    auto answer = std::make_shared<std::optional<bool>>();
    support::spawn(ioc.get_executor(), [this, answer, base]() -> Task<void> {
      *answer = co_await RelayIdentityProbe::recognized(base, "cdc-1", "secret-token", nullptr, configuration());
    });
    return answer;
  }

  // Bounded by wall time so that a fault fails the test instead of hanging it.
  void runUntil(const std::function<bool()>& done) { ASSERT_TRUE(testing::runUntil(ioc, done)); }

  bool ask(std::string base) {
    auto answer = probe(std::move(base));
    runUntil([&] { return answer->has_value(); });
    // A failed wait leaves only `runUntil`, so this line is still reached; with no answer it
    // returns false.
    return answer->value_or(false);
  }

  void TearDown() override {
    // A context that ran out of work stays stopped until it is restarted. The poll then lets
    // leftover handlers finish while the fixture's members still exist.
    ioc.restart();
    ioc.poll();
  }
};

TEST_F(RelayIdentityProbeTest, OnlyA204IsRecognition) {
  struct Case {
    int status;
    bool drop;
    bool recognized;
  };
  // In the last case the connection is dropped instead of answered, so its status of 0 is never
  // sent.
  for (const Case& c : {Case{204, false, true}, Case{200, false, false}, Case{401, false, false},
                        Case{302, false, false}, Case{500, false, false}, Case{0, true, false}}) {
    handler = [c](ServedRequest) -> Task<ScriptedReply> {
      ScriptedReply reply = answer(c.status);
      reply.dropInstead = c.drop;
      // Gives a redirect somewhere to lead: a client that followed it would add a request for
      // `/elsewhere` and fail the target check below.
      if (c.status == 302) reply.headers = {{"Location", "/elsewhere"}};
      co_return reply;
    };
    EXPECT_EQ(ask(server.origin() + "/base?q=1"), c.recognized) << c.status;
  }
  ASSERT_FALSE(server.requests().empty());
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/pairing/v1/cdc-1/kiv");  // no redirect was followed, no query kept
    EXPECT_EQ(request.headers.find("Authorization"), "Bearer secret-token");
  }
}

TEST_F(RelayIdentityProbeTest, NoConnectionNoHttpsAndASilentRelayAnswerNo) {
  // Would recognise any request that arrived, so the two refusals cannot come from the server's
  // reply.
  handler = [](ServedRequest) -> Task<ScriptedReply> { co_return answer(204); };
  // Plain http never carries the token; a port nobody listens on refuses.
  EXPECT_FALSE(ask("http://127.0.0.1:" + std::to_string(server.port())));
  EXPECT_FALSE(ask("https://127.0.0.1:1"));
  EXPECT_TRUE(server.requests().empty());

  auto opened = std::make_shared<net::CallbackCompletion<std::monostate>>();
  bool waiting = false;
  handler = [&, opened](ServedRequest) -> Task<ScriptedReply> {
    waiting = true;
    co_await opened->wait();
    co_return answer(204);
  };
  // From here the local `answer` hides the function of that name; the handler above was written
  // before it and still calls the function.
  auto answer = probe(server.origin());
  // Waits until the server holds the request, so the clock moves while the probe is waiting for a
  // reply.
  runUntil([&] { return waiting; });
  // Nine seconds are not enough and the tenth is: 9 + 1 = 10 s of manual time ends the probe.
  clock->advance(9s);
  ioc.restart();
  ioc.poll();
  EXPECT_FALSE(answer->has_value());
  clock->advance(1s);
  runUntil([&] { return answer->has_value(); });
  EXPECT_EQ(*answer, false);
  // Releases the parked handler so that its coroutine can finish instead of staying suspended.
  opened->claim(std::monostate{});
  opened->deliver();
}

}  // namespace relay_identity_probe_test
}  // namespace varn::connector
