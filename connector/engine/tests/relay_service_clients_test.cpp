// The engine's presence and terminal loops on the relay client library,
// against the test relay on loopback: acknowledgements driving the engine
// state across a relay that dies and comes back, a beat left unanswered, the
// Mac's terminal socket carrying a device's terminal, and the clients the
// library refuses to build leaving their tasks out.

#include "connector/engine/relay_service_clients.h"

#include <gtest/gtest.h>

#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/tests/engine_fakes.h"
#include "relay/relay_sessions.h"
#include "relay/testing/test_relay.h"

namespace relay_service_clients_test {

using namespace engine_fakes;
using namespace varn;
using namespace varn::connector;
using std::chrono::milliseconds;
using std::chrono::seconds;
using relay::testing::TestRelay;
using TerminalEvent = relay::RelayTerminalChannel::Event;

const std::string connectorID = "connector-1";

struct Received {
  std::vector<TerminalEvent> events;
  int runs = 0;
};

// Serves the Mac's socket by recording every event until the socket fails.
class RecordingSessions final : public ConnectorTerminalSessions {
 public:
  RecordingSessions(std::shared_ptr<relay::RelayTerminalChannel::Socket> socket, std::shared_ptr<Received> received)
      : socket_(std::move(socket)), received_(std::move(received)) {}

  support::Task<void> run() override {
    ++received_->runs;
    for (;;) {
      TerminalEvent event = co_await socket_->nextKivEvent();
      received_->events.push_back(std::move(event));
    }
  }

 private:
  std::shared_ptr<relay::RelayTerminalChannel::Socket> socket_;
  std::shared_ptr<Received> received_;
};

// An engine on the cloud relay whose clients are the relay library's, built
// on the harness's executor and clock and trusting the test relay.
struct ServiceCloud {
  explicit ServiceCloud(std::string origin = {}, std::string connector = connectorID) {
    transport->origin = origin.empty() ? relay.origin() : std::move(origin);
    transport->connector = std::move(connector);
    Harness::Options options;
    options.transport = transport;
    options.relayClientsOn = [trust = relay.trust()](support::Executor executor,
                                                     std::shared_ptr<support::Clock> clock) {
      auto sessions = std::make_shared<relay::RelaySessions>(relay::RelayHTTPEnvironment{executor, clock, trust});
      return std::make_shared<RelayServiceClients>(std::move(sessions));
    };
    options.terminalSessions = [received = received](EngineCore&, std::shared_ptr<RelayTerminalSocket> socket) {
      auto& service = dynamic_cast<RelayServiceTerminalSocket&>(*socket);
      return std::make_shared<RecordingSessions>(service.socket(), received);
    };
    h = std::make_unique<Harness>(std::move(options));
    h->jitter = 0;
    deviceSessions = std::make_shared<relay::RelaySessions>(
        relay::RelayHTTPEnvironment{h->ioc.get_executor(), h->clock, relay.trust()});
  }

  ~ServiceCloud() {
    deviceSessions->cancelAll();
    deviceSessions.reset();
    h.reset();
  }

  EngineState state() const { return h->engine->state(); }

  // Runs real I/O for a moment of wall time.
  void settle() {
    h->ioc.restart();
    h->ioc.run_for(milliseconds(20));
  }

  // Moves the engine's clock on a second at a time, with real I/O between
  // the steps, until `done` holds (at most two minutes of the engine's time).
  void advanceUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 120 && !done(); ++i) {
      h->advance(seconds(1));
      settle();
    }
    ASSERT_TRUE(done());
  }

  std::vector<std::string> authorizations(std::string_view path) const {
    std::vector<std::string> out;
    for (const auto& request : relay.requestsTo(path)) {
      out.emplace_back(request.headers.find("Authorization").value_or(""));
    }
    return out;
  }

  TestRelay relay;
  std::shared_ptr<FakeCloudTransport> transport = std::make_shared<FakeCloudTransport>();
  std::shared_ptr<Received> received = std::make_shared<Received>();
  std::unique_ptr<Harness> h;
  // The device's side of the terminal channel, on the same executor.
  std::shared_ptr<relay::RelaySessions> deviceSessions;
};

// Every token is the engine's own, signed for its attempt.
void expectFreshTokens(const std::vector<std::string>& authorizations) {
  for (const auto& value : authorizations) EXPECT_EQ(value.rfind("Bearer token-", 0), 0u) << value;
  EXPECT_EQ(std::set<std::string>(authorizations.begin(), authorizations.end()).size(), authorizations.size());
}

TEST(RelayServiceClients, PresenceAcknowledgementsDriveTheEngineStateAcrossARelayRestart) {
  ServiceCloud cloud;
  const std::string presencePath = "/presence/v1/kiv/" + connectorID;
  cloud.h->engine->start();
  cloud.h->waitUntil([&] { return cloud.state() == EngineState::connected; });
  ASSERT_EQ(cloud.state(), EngineState::connected);
  EXPECT_TRUE(cloud.relay.online(connectorID));

  // The relay dies: the next beat fails, the engine is idle and says so once,
  // then reconnects a second later (the connection lived 12 s) with a new token.
  cloud.relay.stop();
  cloud.advanceUntil([&] { return cloud.state() == EngineState::idle; });
  EXPECT_EQ(cloud.h->log->count("presenceReconnecting"), 1u);
  cloud.relay.start();
  cloud.h->advance(seconds(1));
  cloud.h->waitUntil([&] { return cloud.state() == EngineState::connected; });
  ASSERT_EQ(cloud.state(), EngineState::connected);
  EXPECT_EQ(cloud.authorizations(presencePath).size(), 2u);

  // A beat the relay leaves unanswered ends the connection 8 s later.
  cloud.relay.setAckMode(TestRelay::AckMode::withhold);
  const std::size_t beats = cloud.relay.beatsReceived();
  cloud.h->advance(seconds(12));
  cloud.h->waitUntil([&] { return cloud.relay.beatsReceived() > beats; });
  cloud.advanceUntil([&] { return cloud.state() == EngineState::idle; });
  EXPECT_EQ(cloud.h->log->count("presenceReconnecting"), 2u);
  cloud.relay.setAckMode(TestRelay::AckMode::normal);
  cloud.advanceUntil([&] { return cloud.state() == EngineState::connected; });
  expectFreshTokens(cloud.authorizations(presencePath));

  // Stopping the engine closes the presence socket.
  cloud.h->stop();
  cloud.h->waitUntil([&] { return !cloud.relay.online(connectorID); });
  EXPECT_FALSE(cloud.relay.online(connectorID));
  for (const auto& record : cloud.h->log->records()) EXPECT_EQ(record.jsonLine().find("token-"), std::string::npos);
}

TEST(RelayServiceClients, TheTerminalLoopCarriesADevicesTerminalAndReopensAfterTheRelayDies) {
  ServiceCloud cloud;
  const std::string kivPath = "/terminal/v1/" + connectorID + "/kiv";
  cloud.h->engine->start();
  cloud.h->waitUntil([&] { return cloud.relay.kivTerminalOpen(connectorID); });
  ASSERT_TRUE(cloud.relay.kivTerminalOpen(connectorID));

  // A device opens a terminal and sends one sealed frame: the Mac's socket
  // hears of the terminal, then gets the frame routed to it.
  relay::RelayTerminalChannel deviceChannel(cloud.deviceSessions, cloud.relay.origin(), connectorID);
  const support::Uuid terminal = support::Uuid::random();
  auto device = deviceChannel.openDevice("device-1", "fingerprint-1", terminal, "device-token");
  cloud.h->waitUntil([&] { return cloud.received->events.size() == 1; });
  ASSERT_EQ(cloud.received->events.size(), 1u);
  EXPECT_EQ(cloud.received->events[0],
            TerminalEvent(relay::RelayTerminalChannel::EventOpen{terminal, "device-1", "fingerprint-1"}));
  const support::Bytes frame(64, 0x5A);
  cloud.h->run(device->send(frame, std::nullopt));
  cloud.h->waitUntil([&] { return cloud.received->events.size() == 2; });
  ASSERT_EQ(cloud.received->events.size(), 2u);
  EXPECT_EQ(cloud.received->events[1], TerminalEvent(relay::RelayTerminalChannel::EventFrame{terminal, frame}));
  device->close();

  // The relay dies: the sessions fail, the loop says so and opens a new
  // socket a second later with a new token.
  cloud.relay.stop();
  cloud.h->waitUntil([&] { return cloud.h->log->count("terminalReconnecting") == 1; });
  EXPECT_EQ(cloud.h->log->count("terminalReconnecting"), 1u);
  cloud.relay.start();
  cloud.h->advance(seconds(1));
  const auto reopened = [&] {
    return cloud.relay.requestsTo(kivPath).size() == 2 && cloud.relay.kivTerminalOpen(connectorID);
  };
  cloud.h->waitUntil(reopened);
  ASSERT_TRUE(reopened());
  EXPECT_EQ(cloud.received->runs, 2);
  const auto authorizations = cloud.authorizations(kivPath);
  EXPECT_EQ(authorizations.size(), 2u);
  expectFreshTokens(authorizations);

  // Stopping the engine lets the socket go, which closes it.
  cloud.h->stop();
  cloud.h->waitUntil([&] { return !cloud.relay.kivTerminalOpen(connectorID); });
  EXPECT_FALSE(cloud.relay.kivTerminalOpen(connectorID));
}

TEST(RelayServiceClients, AClientTheLibraryRefusesLeavesOnlyItsTaskOut) {
  struct Case {
    const char* name;
    std::string origin;  // empty: the test relay's
    std::string connector;
    std::vector<std::string> tasks;
  };
  const std::vector<Case> cases = {
      {"a good origin and connector", "", connectorID, {"resumablePairing", "cloudRevocations", "hostPresence", "terminal"}},
      // Presence names its connector per beat; the channels refuse it at once.
      {"a connector id that is no path segment", "", "a/b", {"cloudRevocations", "hostPresence"}},
      {"a plain HTTP origin", "http://127.0.0.1:1", connectorID, {"cloudRevocations"}},
      {"an origin with a path", "https://127.0.0.1:1/relay", connectorID, {"cloudRevocations"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceCloud cloud(c.origin, c.connector);
    cloud.h->engine->start();
    std::vector<std::string> tasks;
    for (const auto& name : taskNames(cloud.h->core())) {
      if (name != "agentConfigCatalogAnnouncement") tasks.push_back(name);
    }
    EXPECT_EQ(tasks, c.tasks);
    cloud.h->stop();
  }
}

}  // namespace relay_service_clients_test
