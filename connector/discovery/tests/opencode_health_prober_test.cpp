// The opencode prober against scripted HTTP servers on loopback (healthy,
// unhealthy, HTML, 401, 404, the newer dialect, late and silent replies) and
// against a scripted session where only the clock or the failure matters.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "connector/discovery/opencode_health_prober.h"
#include "connector/discovery/tests/discovery_test_support.h"
#include "connector/discovery/tests/scripted_http_server.h"
#include "net/listener_ownership.h"
#include "net/url_transport_error.h"

namespace varn::connector {
namespace opencode_health_prober_test {

using namespace std::chrono_literals;
using testing::Harness;
using testing::HttpRoute;
using testing::ScriptedHttpServer;
using R = EcosystemProbeResult;

// The first path the prober asks on a port. The tests compare it with the requests a server
// recorded, so a changed path or an extra request shows up as a failure.
const std::string health = "/global/health";
const std::string session = "/api/session";

// The harness carries the event loop the scripted servers run on and the manual clock the prober
// measures with. Time stands still unless a test moves it, so a slow machine cannot cause a
// time-out here.
struct OpenCodeProberTest : ::testing::Test {
  Harness harness;

  OpenCodeHealthProber prober(std::vector<int> ports, std::string base = "http://127.0.0.1") {
    // Without a session given, the prober makes its own and talks to real sockets. The limit of
    // 0.5 s is the one that the 500 ms steps and the 0.7 s delay in the tests below are measured
    // against.
    return OpenCodeHealthProber(std::move(base), std::move(ports), 0.5, nullptr, harness.clock);
  }
  // Waits for the result before returning, so a temporary prober passed in lives until its probe
  // is over.
  R probe(const OpenCodeHealthProber& p) { return harness.await(p.probe()); }
};

TEST_F(OpenCodeProberTest, FirstPortThatShowsAServerEndsTheScan) {
  ScriptedHttpServer server(harness.ioc, {{health, {200, R"({"healthy":true,"version":"1.2.3","extra":[1]})"}}});
  ScriptedHttpServer later(harness.ioc, {{health, {200, R"({"healthy":true,"version":"9"})"}}});
  // The refused port stands first, so the scan must survive a failed connection before it reaches
  // the server that answers.
  const int refused = testing::refusedPort();
  EXPECT_EQ(probe(prober({refused, server.port(), later.port()})), R::installed("1.2.3", true));
  EXPECT_EQ(server.requests(), std::vector<std::string>{health});
  // The third port would have answered as healthy too. No request there proves that the scan
  // stopped at the first find instead of comparing ports.
  EXPECT_TRUE(later.requests().empty());
}

TEST_F(OpenCodeProberTest, EachKindOfAnswerOnOnePort) {
  struct Case {
    const char* name;
    std::map<std::string, HttpRoute> routes;
    // A function rather than a value, because some results name the port, which is known only once
    // the case's server is listening.
    std::function<R(int port)> expected;
    std::vector<std::string> requests;
  };
  // The request lists show when the second path is tried: only after a 200 whose body is no health
  // reply, such as the HTML page or a `healthy` of 1. A 401 already settles the port as found, and
  // a 404 or 500 settles it as not opencode, so these cases end after one request.
  const std::vector<Case> cases = {
      {"unhealthy", {{health, {200, R"({"healthy":false,"version":"1.2.3"})"}}},
       [](int) { return R::installed("1.2.3", false); }, {health}},
      {"HTML page, v2 session", {{health, {200, "<html>app</html>", "text/html"}}, {session, {200, "[]"}}},
       [](int) { return R::installed("wire=v2", true); }, {health, session}},
      {"healthy as a number, v2 401", {{health, {200, R"({"healthy":1,"version":"1"})"}}, {session, {401, ""}}},
       [](int port) { return R::installed("auth-required port " + std::to_string(port) + " wire=v2", true); },
       {health, session}},
      {"no version, v2 404", {{health, {200, R"({"healthy":true})"}}}, [](int) { return R::notInstalled(); },
       {health, session}},
      {"auth required", {{health, {401, ""}}, {session, {200, "[]"}}},
       [](int port) { return R::installed("auth-required port " + std::to_string(port), true); }, {health}},
      {"404 belongs to something else", {}, [](int) { return R::notInstalled(); }, {health}},
      {"500", {{health, {500, "oops"}}}, [](int) { return R::notInstalled(); }, {health}},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the recorded requests belong to that case alone.
    ScriptedHttpServer server(harness.ioc, c.routes);
    EXPECT_EQ(probe(prober({server.port()})), c.expected(server.port())) << c.name;
    EXPECT_EQ(server.requests(), c.requests) << c.name;
  }
}

TEST_F(OpenCodeProberTest, RepliesLaterThanTheTimeoutByTheClockAreUndetermined) {
  // The reply does arrive, but the clock then reads 0.7 s later against a limit of 0.5 s. This
  // covers the prober's own comparison of times, apart from the timer that ends a wait for
  // silence.
  const auto late = [this] { harness.clock->setNow(harness.clock->now().addingSeconds(0.7)); };
  {
    ScriptedHttpServer server(harness.ioc, {{health, {200, R"({"healthy":true,"version":"1"})", "application/json", false, late}}});
    const int port = server.port();
    EXPECT_EQ(probe(prober({port})),
              R::undetermined("all ports [" + std::to_string(port) + "] undetected (last: late health reply on port " +
                              std::to_string(port) + ")"));
  }
  {
    // The health answer comes in time and is no health reply, so the prober goes on to the session
    // path. Only that second reply moves the clock, and the reason must name it and not the first.
    ScriptedHttpServer server(harness.ioc, {{health, {200, "<html/>", "text/html"}},
                                            {session, {200, "[]", "application/json", false, late}}});
    const int port = server.port();
    EXPECT_EQ(probe(prober({port})),
              R::undetermined("all ports [" + std::to_string(port) + "] undetected (last: late session reply on port " +
                              std::to_string(port) + ")"));
  }
  {
    // Exactly the time-out is not late.
    const auto onTime = [this] { harness.clock->setNow(harness.clock->now().addingSeconds(0.5)); };
    // Lands on the limit itself, 0.5 s against 0.5 s. A comparison that counted equal as late
    // would turn this result into undetermined.
    ScriptedHttpServer server(harness.ioc, {{health, {200, R"({"healthy":true,"version":"1"})", "application/json", false, onTime}}});
    EXPECT_EQ(probe(prober({server.port()})), R::installed("1", true));
  }
}

TEST_F(OpenCodeProberTest, ASilentServerTimesOutAndTheScanGoesOn) {
  // The last flag makes the server take the request and never answer it.
  ScriptedHttpServer silent(harness.ioc, {{health, {200, "", "", true}}});
  ScriptedHttpServer next(harness.ioc, {{health, {200, R"({"healthy":true,"version":"2"})"}}});
  // A named prober, because the probe started from it keeps running over the following statements.
  // A temporary would be gone before the clock moves.
  const auto p = prober({silent.port(), next.port()});
  auto handle = harness.start(p.probe());
  // The clock may move only after the request has arrived and the ready handlers have run. Moved
  // earlier, it could pass before the prober waits on it, and the time-out would then never come.
  ASSERT_TRUE(harness.runUntil([&] { return silent.requests().size() == 1; }));
  harness.poll();
  harness.clock->advance(500ms);
  // The clock stays put from here on, so the second port is answered within its own limit however
  // long the real exchange takes.
  ASSERT_TRUE(harness.runUntil([&] { return handle.isDone(); }));
  EXPECT_EQ(harness.value(handle), R::installed("2", true));

  // With the silent port as the only one, nothing later hides its failure, and the time-out
  // becomes the reason reported. The server has already recorded one request, hence the wait for
  // two.
  const auto alone = prober({silent.port()});
  auto second = harness.start(alone.probe());
  ASSERT_TRUE(harness.runUntil([&] { return silent.requests().size() == 2; }));
  harness.poll();
  harness.clock->advance(500ms);
  ASSERT_TRUE(harness.runUntil([&] { return second.isDone(); }));
  const std::string port = std::to_string(silent.port());
  EXPECT_EQ(harness.value(second),
            R::undetermined("all ports [" + port + "] undetected (last: port " + port + ": The request timed out.)"));
}

// The listeners of the given ports belong to someone else.
struct SquattedPorts final : net::ListenerOwnership {
  explicit SquattedPorts(std::vector<int> ports) : ports(std::move(ports)) {}
  bool ownedByCurrentUser(const net::TcpSocketEndpoint&, const net::TcpSocketEndpoint& listener) const override {
    // A port missing from the list counts as the current user's. With only the squatter's port
    // listed, the other server in the test passes the same check.
    return std::find(ports.begin(), ports.end(), listener.port) == ports.end();
  }
  std::vector<int> ports;
};

// A port held by another user's listener is neither trusted as opencode nor
// sent a request, and the scan goes on to the next port.
TEST_F(OpenCodeProberTest, AListenerOfAnotherUserIsPassedOverUnread) {
  // The reply is a perfectly good one with a version of its own, so a prober that read it would
  // report 6.6.6 and fail the comparison.
  ScriptedHttpServer squatter(harness.ioc, {{health, {200, R"({"healthy":true,"version":"6.6.6"})"}}});
  ScriptedHttpServer server(harness.ioc, {{health, {200, R"({"healthy":true,"version":"1.2.3"})"}}});
  // Inside this test the name hides the path constant declared above. Here it is the HTTP session
  // that asks the ownership check about the listener.
  const auto session =
      makeEphemeralProbeHttpSession(500ms, harness.clock, std::make_shared<SquattedPorts>(std::vector<int>{squatter.port()}));
  const auto proberWith = [&](std::vector<int> ports) {
    return OpenCodeHealthProber("http://127.0.0.1", std::move(ports), 0.5, session, harness.clock);
  };
  EXPECT_EQ(probe(proberWith({squatter.port(), server.port()})), R::installed("1.2.3", true));
  const std::string port = std::to_string(squatter.port());
  // Scanned alone, the passed-over port gives undetermined rather than not installed: something
  // listens there, but the prober cannot tell what it is.
  EXPECT_EQ(probe(proberWith({squatter.port()})),
            R::undetermined("all ports [" + port + "] undetected (last: port " + port + ": the listener on 127.0.0.1:" +
                            port + " does not belong to the current user)"));
  EXPECT_TRUE(squatter.requests().empty());
  // One request in total, from the first scan; the second was not given this port.
  EXPECT_EQ(server.requests(), std::vector<std::string>{health});
}

// Answers every request with a transport failure or a fixed reply, and counts.
class ScriptedSession final : public ProbeHttpSession {
 public:
  std::function<ProbeHttpReply(const support::Url&)> answer;
  // Mutable because `get` is const, as the interface demands, and still has to record the call.
  mutable std::vector<std::string> urls;

  support::Task<ProbeHttpReply> get(support::Url url, support::Duration) const override {
    // Recorded before the answer is worked out, so a request whose answer throws is counted as
    // well.
    urls.push_back(url.text);
    co_return answer(url);
  }
};

TEST_F(OpenCodeProberTest, EveryPortRefusedNamesTheWholeList) {
  auto refusing = std::make_shared<ScriptedSession>();
  refusing->answer = [](const support::Url& url) -> ProbeHttpReply {
    // The port in the message shows whose failure the prober kept. Reading it needs a URL with an
    // explicit port, which the prober's URLs have.
    throw net::URLTransportError::url(net::URLTransportError::cannotConnectToHost,
                                      "Could not connect to the server (" + std::to_string(*url.port) + ").");
  };
  const OpenCodeHealthProber p(std::string(OpenCodeHealthProber::defaultBaseURL), OpenCodeHealthProber::defaultPorts(),
                               OpenCodeHealthProber::defaultProbeTimeout, refusing, harness.clock);
  // The reason lists every port tried but quotes only the last failure, here the one of port 4106.
  EXPECT_EQ(probe(p), R::undetermined("all ports [4096, 4097, 4098, 4099, 4100, 4101, 4102, 4103, 4104, 4105, 4106] "
                                      "undetected (last: port 4106: Could not connect to the server (4106).)"));
  // Ports 4096 to 4106 make 11 requests, so a refused port is asked once and its session path is
  // not tried. The assertion also guards `front` and `back`, which need a list that is not empty.
  ASSERT_EQ(refusing->urls.size(), 11u);
  EXPECT_EQ(refusing->urls.front(), "http://127.0.0.1:4096/global/health");
  EXPECT_EQ(refusing->urls.back(), "http://127.0.0.1:4106/global/health");
}

TEST_F(OpenCodeProberTest, EmptyListsBadAddressesAndTruncatedBodies) {
  auto counting = std::make_shared<ScriptedSession>();
  // This session calls any request healthy, so a result other than installed shows that the prober
  // decided before sending anything.
  counting->answer = [](const support::Url&) { return ProbeHttpReply{200, R"({"healthy":true,"version":"1"})", false}; };
  // An empty list is a scan with nothing found, not one that failed.
  EXPECT_EQ(probe(OpenCodeHealthProber("http://127.0.0.1", {}, 0.5, counting, harness.clock)), R::notInstalled());
  EXPECT_TRUE(counting->urls.empty());

  // The port is appended to the base as text. A base that already has a port therefore gives
  // 80:4096, which is no valid port.
  EXPECT_EQ(probe(OpenCodeHealthProber("http://127.0.0.1:80", {4096}, 0.5, counting, harness.clock)),
            R::undetermined("all ports [4096] undetected (last: bad port url http://127.0.0.1:80:4096)"));
  // Here the appended text lands in the path: the URL reads as path /x:4096 without a port, and
  // the prober must not fall back to a default one.
  EXPECT_EQ(probe(OpenCodeHealthProber("http://127.0.0.1/x", {4096}, 0.5, counting, harness.clock)),
            R::undetermined("all ports [4096] undetected (last: bad port url http://127.0.0.1/x:4096)"));
  // Above 65535, the highest TCP port.
  EXPECT_EQ(probe(OpenCodeHealthProber("http://127.0.0.1", {70000}, 0.5, counting, harness.clock)),
            R::undetermined("all ports [70000] undetected (last: bad port url http://127.0.0.1:70000)"));
  EXPECT_TRUE(counting->urls.empty());

  // A host name instead of the address.
  EXPECT_EQ(probe(OpenCodeHealthProber("http://localhost", {5000}, 0.5, counting, harness.clock)), R::installed("1", true));
  EXPECT_EQ(counting->urls.back(), "http://localhost:5000/global/health");

  // A body cut at the size limit is never taken for a health reply.
  auto truncated = std::make_shared<ScriptedSession>();
  // The body would decode as healthy with version 1; only the flag marks it as cut. The session
  // path answers 404, so the fallback finds nothing either.
  truncated->answer = [](const support::Url& url) {
    if (url.path == "/api/session") return ProbeHttpReply{404, "", false};
    return ProbeHttpReply{200, R"({"healthy":true,"version":"1"})", true};
  };
  EXPECT_EQ(probe(OpenCodeHealthProber("http://127.0.0.1", {4096}, 0.5, truncated, harness.clock)), R::notInstalled());
}

TEST_F(OpenCodeProberTest, TheRealSessionCutsHugeBodies) {
  // Ten bytes over the limit are enough to force the cut.
  const std::string huge(ProbeHttpSession::maxBodyBytes + 10, 'x');
  ScriptedHttpServer server(harness.ioc, {{health, {200, huge, "text/html"}}, {session, {200, "[]"}}});
  // The cut body still came with status 200, so the prober treats it like any page that is no
  // health reply and asks the session path.
  EXPECT_EQ(probe(prober({server.port()})), R::installed("wire=v2", true));
  // Asks the session directly, since the prober's result does not show the flag or the size. The
  // cut is reported as a flag on a normal reply, not as an error.
  const auto reply = harness.await(makeEphemeralProbeHttpSession(10s, harness.clock)
                                       ->get(*support::Url::parse("http://127.0.0.1:" + std::to_string(server.port()) + health), 10s));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.bodyTruncated);
  EXPECT_LE(reply.body.size(), ProbeHttpSession::maxBodyBytes);
}

// The test's thread in a network namespace of its own with its loopback
// link up, until this goes. Only the main thread: the kernel's tables under
// /proc/self/net are its namespace's. Needs CAP_SYS_ADMIN (`why` says what
// failed).
struct PrivateNetworkNamespace {
  // -1 means that nothing was opened, and the destructor then has nothing to close.
  int original = -1;
  // Kept apart from `why`, because bringing up the link can fail after the namespace was entered.
  // The thread must be moved back in that case too.
  bool entered = false;
  std::string why;

  PrivateNetworkNamespace() {
    if (::syscall(SYS_gettid) != ::getpid()) {
      why = "not the main thread";
      return;
    }
    // Opened before `unshare`: afterwards the same path would name the new namespace and the way
    // back would be lost.
    original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0 || ::unshare(CLONE_NEWNET) != 0) {
      why = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    entered = true;
    // The socket only serves to reach the interface settings. It must be made after `unshare`,
    // since it acts on the namespace it was created in.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq link{};
    std::strcpy(link.ifr_name, "lo");
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &link) != 0 || (link.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &link)) != 0) {
      why = std::string("loopback: ") + std::strerror(errno);
    }
    if (fd >= 0) ::close(fd);
  }
  ~PrivateNetworkNamespace() {
    // Must come before the descriptor is closed, because it names the namespace to return to.
    if (entered) ::setns(original, CLONE_NEWNET);
    if (original >= 0) ::close(original);
  }
  bool ready() const { return entered && why.empty(); }
};

// `count` connections closed by their listener first, each leaving a row
// in the kernel's TCP table for a minute (its end in TIME_WAIT); no
// descriptor stays open. Spread over listeners of their own so that client
// ports come round again no sooner than the kernel would reuse them.
std::vector<int> crowdTheTable(std::size_t count) {
  std::vector<int> listeners;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (std::size_t made = 0; made < count; ++made) {
    // A new listener at 0, 10000, 20000 and so on, so 60000 connections use six of them.
    if (made % 10000 == 0) {
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Port 0 lets the kernel choose, and `getsockname` then writes the chosen port into
      // `address` for the connects below. Without the reset the next listener would ask for its
      // predecessor's port.
      address.sin_port = 0;
      socklen_t length = sizeof address;
      if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "listener: " << std::strerror(errno);
        return listeners;
      }
      listeners.push_back(listener);
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Succeeds before anyone accepts, because the kernel completes the handshake in the listener's
    // queue. That is why one thread can play both ends.
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "connect: " << std::strerror(errno);
      if (client >= 0) ::close(client);
      return listeners;
    }
    // The accepted end is closed before the client's, which puts the lasting row on the listener's
    // side and leaves the client port free.
    const int accepted = ::accept4(listeners.back(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) ::close(accepted);
    ::close(client);
  }
  // The listeners are still open, and closing them is up to the caller.
  return listeners;
}

// Beside tens of thousands of other sockets the kernel's tables run to
// megabytes; a probe that read them whole to learn who owns its listener
// took longer than its own time limit and refused a healthy server of the
// user's. Real time on purpose: the limit is the product's (0.5 s), and the
// check it allows for now costs microseconds.
TEST_F(OpenCodeProberTest, AHealthyServerIsFoundBesideACrowdedSocketTable) {
  // Declared first and so destroyed last: the server's sockets go before the thread returns to its
  // old namespace. A skip leaves through the destructor as well.
  const PrivateNetworkNamespace ns;
  if (!ns.ready()) GTEST_SKIP() << "no network namespace of our own: " << ns.why;
  const std::vector<int> listeners = crowdTheTable(60000);
  ScriptedHttpServer server(harness.ioc, {{health, {200, R"({"healthy":true,"version":"1.2.3"})"}}});
  // The system clock replaces the harness's manual one, which would stand still and hide a slow
  // ownership check.
  const OpenCodeHealthProber realTime("http://127.0.0.1", {server.port()}, OpenCodeHealthProber::defaultProbeTimeout,
                                      nullptr, support::systemClock());
  EXPECT_EQ(probe(realTime), R::installed("1.2.3", true));
  for (const int listener : listeners) ::close(listener);
}

}  // namespace opencode_health_prober_test
}  // namespace varn::connector
