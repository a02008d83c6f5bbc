/*
 * Runs relay clients against a relay in the same process and checks what they report through their
 * status, counters and relayObservation. The fixture drives one io_context from the test's own
 * thread and gives clients a manual clock, so that retries and timeouts come only when a test
 * advances it. A test connects, runs the context until a condition holds, then changes the relay
 * or the clock and looks again. Before advancing the clock, pending work has to settle so that the
 * timer in question is already set. The last test differs: it uses real time and a context run by
 * two threads.
 */
#include "peer-transport/relay_client.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

#include <future>
#include <thread>

#include "peer-transport/relay_server.h"
#include "peer-transport/relay_trace.h"
#include "peer-transport/tests/peer_test_support.h"
#include "support/clock.h"

namespace varn::peer_transport {
namespace relay_client_test {

using namespace std::chrono_literals;
using testing::runUntil;

class RelayClientTest : public ::testing::Test {
 protected:
  // Declared first so that it is destroyed last, after the clients and the relay that run on it.
  boost::asio::io_context io;
  testing::TempDir dir;
  std::shared_ptr<support::ManualClock> clock = testing::manualClock();
  std::unique_ptr<testing::TestRelay> relay;
  std::vector<std::shared_ptr<RelayClient>> clients;

  // Each shutdown is run to its end while the relay still exists; only then are the clients
  // released, and the final drain runs whatever work they left behind.
  void TearDown() override {
    for (auto& client : clients) {
      auto outcome = testing::start(io, client->shutdown());
      runUntil(io, [&] { return outcome->done; });
    }
    clients.clear();
    testing::drain(io);
  }

  struct Received {
    std::vector<std::pair<EndpointId, support::Bytes>> datagrams;
  };

  // Returns before the link is up, so callers wait on the status. The client is also stored for
  // TearDown. `into` is shared with the handler, which may outlive the test's local variables;
  // when it is null, datagrams are dropped.
  std::shared_ptr<RelayClient> connect(const SecretKey& key, std::string url, std::shared_ptr<Received> into = {}) {
    RelayClientConfig config{relayUrl(url), key, clock, boost::asio::make_strand(io.get_executor()), nullptr};
    auto client = RelayClient::start(config, [into](const EndpointId& source, support::Bytes datagram) {
      if (into) into->datagrams.emplace_back(source, std::move(datagram));
    });
    clients.push_back(client);
    return client;
  }

  // Compares against an optional, so a client with no failure code gives false for any `code`.
  static bool failedWith(const RelayClient& client, const char* code) {
    const auto observation = relayObservation(false, {client.status()}, client.counters());
    return observation.failureCode == std::optional<std::string>(code);
  }
};

TEST_F(RelayClientTest, CarriesDatagramsBetweenEndpointsItAuthenticated) {
  relay = std::make_unique<testing::TestRelay>(dir, clock);
  const SecretKey alice = SecretKey::generate();
  const SecretKey bob = SecretKey::generate();
  auto toAlice = std::make_shared<Received>();
  auto toBob = std::make_shared<Received>();
  auto a = connect(alice, relay->url(), toAlice);
  auto b = connect(bob, relay->url(), toBob);
  // Nothing has run the io_context since connect(), so the link is still being opened.
  EXPECT_EQ(relayObservation(false, {a->status()}, a->counters()).state, "connecting");
  ASSERT_TRUE(runUntil(io, [&] { return a->status().connected && b->status().connected; }));
  // The relay's own count is awaited as well, so that it knows both keys before anything is sent
  // through it.
  ASSERT_TRUE(runUntil(io, [&] { return relay->server().clientCount() == 2; }));
  EXPECT_EQ(a->counters(), (RelayCounters{1, 0, 0, 0, 0}));

  // The two directions use different sizes, 1200 and 3, so that mixed-up byte counters would show.
  // The exact 1200 also shows that only the payload is counted, not the type byte and endpoint id
  // around it.
  a->send(bob.endpointId(), support::Bytes(1200, 0xAB));
  b->send(alice.endpointId(), support::Bytes{1, 2, 3});
  ASSERT_TRUE(runUntil(io, [&] { return toBob->datagrams.size() == 1 && toAlice->datagrams.size() == 1; }));
  EXPECT_EQ(toBob->datagrams[0].first, alice.endpointId());
  EXPECT_EQ(toBob->datagrams[0].second, support::Bytes(1200, 0xAB));
  EXPECT_EQ(toAlice->datagrams[0].second, (support::Bytes{1, 2, 3}));
  EXPECT_EQ(a->counters().bytesSubmitted, 1200u);
  EXPECT_EQ(a->counters().bytesReceived, 3u);

  // A datagram for nobody is dropped by the relay, and the link goes on.
  a->send(SecretKey::generate().endpointId(), support::Bytes(10, 1));
  // Follows the undeliverable datagram on the same link, so its arrival as Bob's second shows that
  // the link survived.
  a->send(bob.endpointId(), support::Bytes(5, 2));
  ASSERT_TRUE(runUntil(io, [&] { return toBob->datagrams.size() == 2; }));
}

TEST_F(RelayClientTest, MarksEveryStageOfOpeningALinkForTheAccessTrace) {
  relay = std::make_unique<testing::TestRelay>(dir, clock);
  auto ring = std::make_shared<trace::Ring>();
  trace::setThreadListener(trace::accessListener(ring));  // the io_context runs on this thread
  // The listener is set before this call, or the first stages of the dial could be missed.
  auto a = connect(SecretKey::generate(), relay->url());
  ASSERT_TRUE(runUntil(io, [&] { return a->status().connected; }));
  // The listener belongs to the thread, not to this client, so it is removed before anything else
  // runs here.
  trace::setThreadListener(nullptr);
  std::vector<trace::Stage> stages;
  for (const auto& [when, stage] : ring->entries()) stages.push_back(stage);
  EXPECT_EQ(stages, (std::vector<trace::Stage>{trace::Stage::dialStart, trace::Stage::beforeFirstTcp,
                                               trace::Stage::tcpConnected, trace::Stage::tlsDone,
                                               trace::Stage::upgradeDone, trace::Stage::relayAuthenticated}));
}

TEST_F(RelayClientTest, FailedAttemptsReportTheirFailureCodes) {
  relay = std::make_unique<testing::TestRelay>(dir, clock);
  // Kept now because the last case stops the relay and still needs an address to dial.
  const std::string url = relay->url();
  struct Case {
    const char* why;
    std::function<void()> arrange;
    const char* code;
    std::optional<std::uint16_t> status;
  };
  relay::ServerFaults upgrade403;
  upgrade403.refuseUpgradeWithStatus = 403;
  relay::ServerFaults otherVersion;
  otherVersion.answerVersion = "2";
  // The order matters: stopping the relay comes last, since the other cases need it to answer.
  const Case cases[] = {
      {"an upgrade refused with a status", [&] { relay->server().setFaults(upgrade403); }, "relayUpgradeRejected",
       403},
      {"another protocol version", [&] { relay->server().setFaults(otherVersion); }, "relayUpgradeFailed", {}},
      {"no relay listening", [&] { relay->server().stop(); }, "relayTcpRefused", {}},
  };
  for (const auto& c : cases) {
    c.arrange();
    // A new client for each case starts with its own counters, so failures of earlier ones, which
    // stay alive until TearDown, do not count here.
    auto client = connect(SecretKey::generate(), url);
    ASSERT_TRUE(runUntil(io, [&] { return client->counters().failed >= 1; })) << c.why;
    const auto observation = relayObservation(false, {client->status()}, client->counters());
    EXPECT_EQ(observation.state, "connectionError") << c.why;
    EXPECT_EQ(observation.failureCode, std::optional<std::string>(c.code)) << c.why;
    EXPECT_EQ(observation.httpStatus, c.status) << c.why;
    EXPECT_EQ(observation.openedConnections, 0u) << c.why;
  }

  // A certificate this process does not trust.
  relay::ServerConfig untrusted;
  untrusted.tls = relay::makeSelfSignedIdentity({"127.0.0.1"});
  relay::RelayServer impostor(untrusted);
  auto client = connect(SecretKey::generate(), impostor.url());
  ASSERT_TRUE(runUntil(io, [&] { return client->counters().failed >= 1; }));
  EXPECT_TRUE(failedWith(*client, "relayTlsFailed"));
}

TEST_F(RelayClientTest, ARelayThatDeniesTheKeyIsReportedAsSuch) {
  relay = std::make_unique<testing::TestRelay>(dir, clock);
  relay::ServerFaults faults;
  // The text returned here has to reach the client's status unchanged. A denial also gives a state
  // of its own, "authorizationDenied", instead of the "connectionError" of the other failures.
  faults.deny = [](const EndpointId&) { return std::optional<std::string>("not paired"); };
  relay->server().setFaults(faults);
  auto client = connect(SecretKey::generate(), relay->url());
  ASSERT_TRUE(runUntil(io, [&] { return client->counters().failed >= 1; }));
  const auto observation = relayObservation(false, {client->status()}, client->counters());
  EXPECT_EQ(observation.state, "authorizationDenied");
  EXPECT_EQ(observation.failureCode, std::optional<std::string>("relayAuthorizationDenied"));
  EXPECT_EQ(client->status().authorizationDenied, std::optional<std::string>("not paired"));
}

TEST_F(RelayClientTest, ARelayHandshakeThatNeverStartsTimesOut) {
  relay = std::make_unique<testing::TestRelay>(dir, clock);
  relay::ServerFaults faults;
  faults.withholdChallenge = true;
  relay->server().setFaults(faults);
  auto ring = std::make_shared<trace::Ring>();
  trace::setThreadListener(trace::accessListener(ring));
  auto client = connect(SecretKey::generate(), relay->url());
  // Upgraded, waiting for the challenge: ten seconds later the client gives up.
  ASSERT_TRUE(runUntil(io, [&] {
    // The status only tells whether the link is connected, so the trace is used to see that the
    // upgrade is over and the challenge is what remains.
    const auto entries = ring->entries();
    return !entries.empty() && entries.back().second == trace::Stage::upgradeDone;
  }));
  trace::setThreadListener(nullptr);
  // Lets the client set its timer before the clock moves. A timer set after the advance would
  // count from the later time and not fire.
  testing::settle(io);
  EXPECT_EQ(client->counters().failed, 0u);
  clock->advance(10s);
  ASSERT_TRUE(runUntil(io, [&] { return client->counters().failed == 1; }));
  EXPECT_TRUE(failedWith(*client, "relayHandshakeFailed"));
}

TEST_F(RelayClientTest, ALinkLostWithItsRelayComesBackWhenTheRelayDoes) {
  relay = std::make_unique<testing::TestRelay>(dir, clock);
  auto client = connect(SecretKey::generate(), relay->url());
  ASSERT_TRUE(runUntil(io, [&] { return client->status().connected; }));

  relay->server().stop();
  ASSERT_TRUE(runUntil(io, [&] { return !client->status().connected; }));
  EXPECT_TRUE(failedWith(*client, "relayTransportError"));
  // The lost link is counted apart from failed attempts: `failed` is still zero until the first
  // retry is refused.
  EXPECT_EQ(client->counters(), (RelayCounters{1, 0, 1, 0, 0}));

  // The first retry comes 250 ms later and finds nobody listening.
  testing::settle(io);
  // Stops one millisecond short of the 250 ms delay to show that no retry comes early; the last
  // millisecond is added below.
  clock->advance(249ms);
  testing::settle(io);
  EXPECT_EQ(client->counters().failed, 0u);
  clock->advance(1ms);
  ASSERT_TRUE(runUntil(io, [&] { return client->counters().failed == 1; }));
  EXPECT_TRUE(failedWith(*client, "relayTcpRefused"));

  // The next one, 500 ms later, finds the relay back.
  relay->server().start();
  testing::settle(io);
  // The delay has doubled from 250 to 500 ms. The relay was started before this advance, or the
  // retry would be refused again.
  clock->advance(500ms);
  ASSERT_TRUE(runUntil(io, [&] { return client->status().connected; }));
  // The first link and the one that replaced it.
  EXPECT_EQ(client->counters().opened, 2u);
  EXPECT_EQ(relayObservation(false, {client->status()}, client->counters()).state, "connected");
}

// Shutdowns and dropped links requested from another executor, on a context
// that two threads run, while datagrams flow both ways and wait in the queue:
// the link is closed on its own strand, never beside a read in a way the
// WebSocket forbids, and nothing hangs.
TEST_F(RelayClientTest, ShutdownsFromAnotherThreadUnderTrafficEndCleanly) {
  // No manual clock is passed here: with two threads running the pool, the test goes by real time.
  relay = std::make_unique<testing::TestRelay>(dir);
  boost::asio::io_context pool;
  auto work = boost::asio::make_work_guard(pool);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&pool] { pool.run(); });
  // Declared after the threads, so it is destroyed before them, also when an assertion returns
  // early. Dropping the guard lets run() return once the work is done; destroying a thread that
  // was not joined would end the process.
  struct Join {
    decltype(work)& guard;
    std::vector<std::thread>& threads;
    ~Join() {
      guard.reset();
      for (auto& thread : threads) thread.join();
    }
  } join{work, threads};

  const auto clock = support::systemClock();
  // These clients do not go into the fixture's list, so the test has to shut them down itself. The
  // counter is atomic because a pool thread raises it while this thread reads it.
  auto startClient = [&](const SecretKey& key, support::Executor strand, std::shared_ptr<std::atomic<int>> heard) {
    RelayClientConfig config{relayUrl(relay->url()), key, clock, strand, nullptr};
    return RelayClient::start(config, [heard](const EndpointId&, support::Bytes) { ++*heard; });
  };
  // Runs `body` on `executor` and waits for it, two minutes at most (a hang).
  auto onPool = [](support::Executor executor, std::function<support::Task<void>()> body) {
    // Shared with the coroutine, which may still finish and set the value after the wait below has
    // given up.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    support::spawn(executor, [body, done]() -> support::Task<void> {
      co_await body();
      done->set_value();
    });
    return finished.wait_for(120s) == std::future_status::ready;
  };
  // Only sleeps and looks again, since the pool has threads of its own. The fixture's runUntil
  // would drive `io`, which these clients do not use.
  auto waitFor = [](auto condition) {
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };

  const SecretKey bobKey = SecretKey::generate();
  const support::Executor bobStrand = boost::asio::make_strand(pool.get_executor());
  // Bob stays connected through all the rounds while a new Alice comes and goes in each.
  auto bob = startClient(bobKey, bobStrand, std::make_shared<std::atomic<int>>(0));
  for (int round = 0; round < 12; ++round) {
    const SecretKey aliceKey = SecretKey::generate();
    const support::Executor aliceStrand = boost::asio::make_strand(pool.get_executor());
    auto aliceHeard = std::make_shared<std::atomic<int>>(0);
    auto alice = startClient(aliceKey, aliceStrand, aliceHeard);
    ASSERT_TRUE(waitFor([&] { return alice->status().connected && bob->status().connected; })) << round;
    // Traffic both ways, and a queue on Alice's side when the shutdown comes.
    auto flowing = std::make_shared<std::atomic<bool>>(true);
    support::spawn(bobStrand, [bob, alice = aliceKey.endpointId(), flowing, clock]() -> support::Task<void> {
      // Sends 900 bytes at most every 200 microseconds, about 4.5 MB per second, until the round
      // clears the flag.
      while (*flowing) {
        bob->send(alice, support::Bytes(900, 1));
        co_await clock->sleep(std::chrono::microseconds(200));
      }
    });
    // Waits for more than 20 datagrams, so that traffic is surely flowing when the link is dropped
    // or shut down.
    ASSERT_TRUE(waitFor([&] { return *aliceHeard > 20; })) << round;
    // True in rounds 2, 5, 8 and 11. There the link is dropped first and must come back, as a
    // second opened one, before the shutdown.
    if (round % 3 == 2) {
      alice->dropLink();  // from this thread
      ASSERT_TRUE(waitFor([&] { return alice->counters().opened == 2 && alice->status().connected; })) << round;
    }
    ASSERT_TRUE(onPool(pool.get_executor(), [alice, aliceStrand, bob = bobKey.endpointId()]() -> support::Task<void> {
      // Puts 40 datagrams, 40000 bytes in all, in line on Alice's strand. The shutdown follows
      // without waiting for them to be delivered.
      auto queueing = onExecutor(aliceStrand, [alice, bob]() -> support::Task<void> {
        for (int i = 0; i < 40; ++i) alice->send(bob, support::Bytes(1000, 2));
        co_return;
      });
      co_await std::move(queueing);
      co_await alice->shutdown();  // from the pool's executor, not Alice's strand
    })) << "a shutdown hung in round " << round;
    EXPECT_FALSE(alice->status().connected) << round;
    *flowing = false;
  }
  // Needs the pool's threads, so it has to finish before `join` ends them.
  ASSERT_TRUE(onPool(pool.get_executor(), [bob]() -> support::Task<void> { co_await bob->shutdown(); }));
}

}  // namespace relay_client_test
}  // namespace varn::peer_transport
