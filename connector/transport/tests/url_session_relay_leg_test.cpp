// The WebSocket relay leg and its transports against the relay test peer on
// loopback. Time for deadlines and probes comes from a manual clock, so the
// tests move it by hand; real waits are only the loop's, bounded by wall time.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>

#include <set>

#include "connector/transport/read_relay_v2.h"
#include "connector/transport/relay_frame_fifo.h"
#include "connector/transport/relay_registration.h"
#include "connector/transport/relay_websocket_transport.h"
#include "connector/transport/tests/relay_test_peer.h"
#include "connector/transport/tests/transport_test_loop.h"
#include "connector/transport/url_session_relay_leg.h"
#include "net/url_transport_error.h"
#include "pairing/relay_frame.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_library.h"
#include "support/task_handle.h"
#include "support/tests/task_outcome.h"

namespace varn::connector {
namespace url_session_relay_leg_test {

using namespace std::chrono_literals;
using net::LegProbeFailure;
using net::LegProbeMode;
using support::Bytes;
using support::Task;
using testing::PeerMessage;
using testing::RelayTestPeer;

// The connection id header() puts in a frame unless told otherwise. A device leg has to be bound
// under this same id with peer.bind, or the peer cannot route the connector's frames to it.
const support::Uuid connA = *support::Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
const std::string connectorID = "cdc-0123456789abcdef";

pairing::RelayFrameHeader header(std::uint32_t seq, support::Uuid conn = connA) {
  pairing::RelayFrameHeader h;
  h.connID = conn;
  h.seq = seq;
  return h;
}

// A binary message is reported as unrelated without being decoded, so relay frames in the peer's
// record cannot be counted as probes.
net::LegProbeText decodedText(const PeerMessage& message) {
  if (!message.text) return net::LegProbeTextUnrelated{};
  return net::LegProbeCodec::decode(message.data);
}

// Builds the wire form of one frame, header and payload, as the string that peer.send takes. It
// has to be sent with text = false, because relay frames travel as binary messages.
std::string frameText(std::uint32_t seq, const std::string& payload) {
  const Bytes encoded = pairing::RelayFrame::encode(header(seq), support::toBytes(payload));
  return std::string(encoded.begin(), encoded.end());
}

// --- URLs and hellos (no network) ---------------------------------------------------

TEST(RelayLegURL, MapsTheSchemeReplacesThePathAndAppendsTheToken) {
  struct Case {
    std::string base;
    std::vector<std::string> segments;
    std::string expected;
  };
  // The first row also shows that the scheme is matched without regard to case. The third shows
  // that only the path of the base is dropped: "/base/path?region=eu&x=1" keeps its query, and the
  // token is appended behind it.
  const std::vector<Case> cases = {
      {"HTTPS://relay.example", {"connect", "connector", "cdc-1"}, "wss://relay.example/connect/connector/cdc-1?token=T"},
      {"http://relay.example:8080", {"a"}, "ws://relay.example:8080/a?token=T"},
      {"wss://relay.example/base/path?region=eu&x=1", {"connect", "connector", "cdc-1"},
       "wss://relay.example/connect/connector/cdc-1?region=eu&x=1&token=T"},
      // An id is one segment: it cannot climb to another path.
      {"wss://relay.example", {"connect", "device", "cdc-1", "../x/y"},
       "wss://relay.example/connect/device/cdc-1/..%2Fx%2Fy?token=T"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URLSessionRelayTransport::wsURL(c.base, c.segments, "T"), c.expected) << c.base;
  }
}

TEST(RelayLegURL, RefusesOtherSchemesWithoutShowingTheQuery) {
  // Three ways to be unusable: a scheme with no WebSocket counterpart, no scheme at all, and a
  // good scheme with an empty host. The first carries a query, whose value must not reach the
  // error's detail.
  for (const std::string base : {"ftp://relay.example/?secret=1", "relay.example", "wss:///nohost"}) {
    try {
      (void)URLSessionRelayTransport::wsURL(base, {"a"}, "T");
      ADD_FAILURE() << base;
    } catch (const support::Error& e) {
      EXPECT_TRUE(e.is(RelayTransportError::badURL)) << base;
      EXPECT_EQ(e.detail().find("secret"), std::string::npos) << e.detail();
    }
  }
}

TEST(RelayLegURL, RoleHelloCarriesTheProbeMemberOnlyWhenEnabled) {
  using Members = std::map<std::string, std::string>;
  struct Case {
    Members members;
    LegProbeMode mode;
    nlohmann::json expected;
  };
  // In the last row the caller already passes "lp" = "0"; the enabled mode overwrites it with "1"
  // instead of keeping the caller's value.
  const std::vector<Case> cases = {
      {{{"role", "connector"}}, LegProbeMode::legacy, {{"role", "connector"}}},
      {{{"role", "connector"}}, LegProbeMode::enabled, {{"role", "connector"}, {"lp", "1"}}},
      {{{"role", "device"}, {"connectorID", "cdc-1"}, {"lp", "0"}}, LegProbeMode::enabled,
       {{"role", "device"}, {"connectorID", "cdc-1"}, {"lp", "1"}}},
  };
  for (const auto& c : cases) {
    // The hello is compared as parsed JSON, so the order of its members and its spacing do not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(URLSessionRelayTransport::roleHello(c.members, c.mode)), c.expected);
  }
}

// --- against the peer ------------------------------------------------------------------

struct LegTest : ::testing::Test {
  testing::LogCapture capture;
  // Declared before the io_context, so that they outlive it: a leg that a
  // wait gave up on ends with the context's handlers and still reports.
  std::vector<std::pair<std::string, ObservationFields>> events;
  // Filled through the settings' report, so it covers a leg from the start of its opening.
  // `events` is filled by a hook that open() sets on a finished leg, so an opening that fails
  // leaves its trace here only.
  std::vector<ObservationFields> records;
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();

  // ASSERT_TRUE returns from this function alone: when a wait runs out, the test is marked as
  // failed but its body goes on after the call.
  void run(const std::function<bool()>& done) { ASSERT_TRUE(testing::runUntil(ioc, done)); }

  // Runs `task` to its end; its error comes out as is.
  template <class T>
  T await(Task<T> task) {
    // Runs the loop itself until the task has ended, so call it from the test body and not from a
    // coroutine on `ioc`: runUntil restarts the context, which is not allowed while a run of it is
    // in progress.
    auto outcome = support::testing::spawnOutcome(ioc.get_executor(), std::move(task));
    EXPECT_TRUE(testing::runUntil(ioc, [&] { return outcome->ended(); }));
    return outcome->take();
  }

  // All legs of a test share the fixture's clock, so one advance moves the deadlines of every open
  // leg. No trust is set here; transport() adds it for a wss peer.
  RelayWebSocketSettings settings(net::LegProbeTiming timing = net::LegProbeTiming::production()) {
    RelayWebSocketSettings s;
    s.clock = clock;
    s.probeTiming = timing;
    s.observationReport = [this](ObservationFields fields) { records.push_back(std::move(fields)); };
    return s;
  }

  std::shared_ptr<URLSessionRelayLeg> open(const std::shared_ptr<RelayTransporting>& transport,
                                           bool agentLane = false) {
    // The transport hands out the leg by its interface; the cast below gets back the concrete
    // class, which has the observation hook.
    auto leg = await(agentLane ? transport->agentModelConnectorLeg() : transport->connectorLeg());
    auto relayLeg = std::dynamic_pointer_cast<URLSessionRelayLeg>(leg);
    relayLeg->setObservationHook([this](std::string event, ObservationFields fields) {
      events.emplace_back(std::move(event), std::move(fields));
    });
    return relayLeg;
  }

  std::shared_ptr<RelayTransporting> transport(const RelayTestPeer& peer, LegProbeMode mode,
                                               RelayWebSocketSettings s, std::string token = "good") {
    // `s` is a copy, so the trust for this peer's certificate does not spread to other settings. A
    // transport built without this helper does not accept the self-signed certificate.
    if (peer.origin().starts_with("wss")) s.trust = peer.trust();
    return std::make_shared<URLSessionRelayTransport>(peer.origin(), connectorID, token, mode, s);
  }

  bool hasEvent(const std::string& name) const {
    return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.first == name; });
  }
  // Opens the connector leg in the background, once the peer has its hello.
  struct Opening {
    // Set only when the opening succeeded; otherwise `error` holds the exception. Read either one
    // after `done` is true.
    std::shared_ptr<RelayLeg> leg;
    std::exception_ptr error;
    bool done = false;
  };
  // Returns while the opening may still be waiting for readiness, which lets a test act in that
  // gap. It looks at connection 0, so the peer must be new and this dial its first.
  std::shared_ptr<Opening> startOpening(const std::shared_ptr<RelayTransporting>& relay, const RelayTestPeer& peer) {
    auto opening = std::make_shared<Opening>();
    support::spawn(ioc.get_executor(), [opening, relay]() -> Task<void> {
      try {
        opening->leg = co_await relay->connectorLeg();
      } catch (...) {
        // Kept rather than thrown, so that the test can rethrow it in its own body and check the
        // type.
        opening->error = std::current_exception();
      }
      // Set last, after the leg or the error is in place, so a test that sees `done` can rely on
      // them.
      opening->done = true;
    });
    run([&] { return !peer.connections().empty() && peer.connections()[0]->hello.has_value(); });
    return opening;
  }

  // Reads (and drops) the leg's frames in the background; true once they end.
  std::shared_ptr<bool> readToEnd(std::shared_ptr<RelayLeg> leg) {
    // Texts arrive on the same receive path as frames, so a test about probes on an open leg needs
    // this reader even when it expects no frame.
    auto ended = std::make_shared<bool>(false);
    support::spawn(ioc.get_executor(), [leg, ended]() -> Task<void> {
      while (co_await leg->frames().next()) {
      }
      *ended = true;
    });
    return ended;
  }

  // The fields of the first report of `name`.
  ObservationFields event(const std::string& name) const {
    for (const auto& [reported, fields] : events) {
      if (reported == name) return fields;
    }
    // An event never reported gives an empty map, on which `at` throws; tests therefore assert
    // hasEvent first.
    return {};
  }
  // The count runs over all records since the last clear. Loops over several probes therefore wait
  // for "at least n" rather than for one new record.
  int traced(const std::string& event) const {
    return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const auto& record) {
      // Not every record has a phase; those without one are skipped.
      auto it = record.find("phase");
      return it != record.end() && it->second == event;
    }));
  }
  // Probe writes whose end the leg has seen. The peer can read a probe
  // before that; moving the clock past the write's own deadline in between
  // would end the write instead of the wait for its acknowledgement.
  int written() const { return traced("probeNativeCallback"); }
  // The first termination cause on record, or nullopt when none was reported. A test that uses
  // several legs in turn must clear `records` in between, or it gets the cause of an earlier leg.
  std::optional<std::string> termination() const {
    for (const auto& record : records) {
      if (auto it = record.find("firstTermination"); it != record.end()) return it->second;
    }
    return std::nullopt;
  }

  // The test's local peers and legs are gone by now. One poll runs the handlers that are ready,
  // without waiting for more, while the members they report to are still alive.
  void TearDown() override {
    ioc.restart();
    ioc.poll();
  }
};

// Returns the probe failure that `body` throws. When it throws nothing, or a support::Error of
// another kind, the test is marked as failed and the returned value is only a filler. Exceptions
// of other types pass through to the caller.
LegProbeFailure probeFailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const support::Error& e) {
    if (auto failure = e.as<LegProbeFailure>()) return *failure;
    ADD_FAILURE() << e.what();
  }
  ADD_FAILURE() << "no probe failure";
  return LegProbeFailure::unsupported;
}

TEST_F(LegTest, OpensWithTheTokenAndHelloAndCarriesFramesBothWays) {
  // The same exchange runs over ws and then wss, each with a peer of its own, so connection
  // indexes start from 0 again in each pass.
  for (const bool tls : {false, true}) {
    RelayTestPeer peer(ioc, {.tls = tls, .admits = [](const std::string& t) { return t == "good"; }});
    auto relay = transport(peer, LegProbeMode::enabled, settings());
    auto leg = open(relay);
    // Opened only to show that each dial gets its own attempt header, even when the same transport
    // makes both.
    auto second = open(relay);
    ASSERT_EQ(peer.connections().size(), 2u);
    const auto& seen = *peer.connections()[0];
    EXPECT_EQ(seen.query.at("token"), "good");
    EXPECT_TRUE(seen.target.starts_with("/connect/connector/" + connectorID + "?")) << seen.target;
    EXPECT_EQ(nlohmann::json::parse(*seen.hello), (nlohmann::json{{"role", "connector"}, {"lp", "1"}}));
    EXPECT_FALSE(seen.attempt.empty());
    EXPECT_NE(seen.attempt, peer.connections()[1]->attempt);

    // A device leg on the same relay: its frames reach the connector leg and back.
    auto device = await(relay->connectDevice("DEV-1"));
    ASSERT_EQ(peer.connections().size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(*peer.connections()[2]->hello),
              (nlohmann::json{{"role", "device"}, {"connectorID", connectorID}, {"lp", "1"}}));
    // Connections count in accept order: 0 and 1 are the two connector legs, 2 is the device leg.
    // Without the binding the peer would have no target for connA's frames.
    peer.bind(connA, 2);
    // The outer optional tells whether the read has finished, the inner one whether it gave a
    // frame or the end of the stream. With a single optional, the wait could not tell "not yet"
    // from "ended".
    std::optional<std::optional<RelayLegFrame>> atDevice;
    support::spawn(ioc.get_executor(), [&]() -> Task<void> {
      auto frame = co_await device->frames().next();
      atDevice.emplace(std::move(frame));
    });
    // The peer routes a device's frames to the connector leg it saw last.
    await(second->close());
    // Uses connA by default, the id just bound to the device's connection, so the peer passes it
    // on to `device`.
    await(leg->send(header(1), support::toBytes("to device")));
    run([&] { return atDevice.has_value(); });
    ASSERT_TRUE(*atDevice);
    EXPECT_EQ((*atDevice)->payload, support::toBytes("to device"));
    std::optional<std::optional<RelayLegFrame>> atConnector;
    support::spawn(ioc.get_executor(), [&]() -> Task<void> {
      auto frame = co_await leg->frames().next();
      atConnector.emplace(std::move(frame));
    });
    await(device->send(header(7), support::toBytes("to connector")));
    run([&] { return atConnector.has_value(); });
    ASSERT_TRUE(*atConnector);
    EXPECT_EQ((*atConnector)->header.seq, 7u);
    await(leg->close());
    await(device->close());
  }
}

// A real leg's connection reports its whole life to the observation: the
// opening, the handshake's timing, the close and the completion.
TEST_F(LegTest, TheConnectionReportsOpeningTimingCloseAndCompletion) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    // The counts below are exact, so records from the ws pass must not remain for the wss pass.
    records.clear();
    RelayTestPeer peer(ioc, {.tls = tls});
    auto leg = open(transport(peer, LegProbeMode::legacy, settings()));
    await(leg->close());
    // Completion is the last report awaited. The metrics and the close are then checked without
    // another wait, so they must have been reported by the time the connection completes.
    run([&] { return traced("nativeCompleted") == 1; });
    EXPECT_EQ(traced("webSocketOpened"), 1);
    ASSERT_EQ(traced("nativeMetrics"), 1);
    ASSERT_EQ(traced("webSocketClosed"), 1);
    for (const auto& record : records) {
      const std::string phase = record.at("phase");
      if (phase == "nativeMetrics") {
        for (const char* span : {"dnsMs", "connectMs", "requestToResponseMs"}) EXPECT_TRUE(record.contains(span)) << span;
        // The TLS span has to be absent on plain ws, not merely zero.
        EXPECT_EQ(record.contains("tlsMs"), tls);
      } else if (phase == "webSocketClosed") {
        EXPECT_EQ(record.at("closeCode"), "1001");  // the leg's close: going away
      } else if (phase == "nativeCompleted") {
        EXPECT_EQ(record.at("errorCode"), "none");
        EXPECT_EQ(record.at("httpStatus"), "101");
      }
    }
  }
  // Error type names are written as the source names them, never mangled.
  EXPECT_EQ(URLSessionRelayLeg::observationErr(std::make_exception_ptr(std::runtime_error("x"))), "runtime_error");
  EXPECT_EQ(RelayConnectionObservation::errorCode(std::make_exception_ptr(std::out_of_range("x"))), "out_of_range");
}

TEST_F(LegTest, TheRelayRefusesAWrongTokenAndNothingOpens) {
  RelayTestPeer peer(ioc, {.admits = [](const std::string& t) { return t == "good"; }});
  auto relay = transport(peer, LegProbeMode::legacy, settings(), "stale");
  EXPECT_THROW(open(relay), net::URLTransportError);
  // Exactly one refusal also shows that the transport does not dial again by itself after a 401.
  EXPECT_EQ(peer.refusedUpgrades(), 1);
  EXPECT_TRUE(peer.connections().empty());
}

TEST_F(LegTest, AnUntrustedCertificateFailsTheOpening) {
  RelayTestPeer peer(ioc, {.tls = true});
  // Built directly instead of through transport(), which would add the trust for the peer's
  // certificate. The TLS handshake then fails before any upgrade request, so the peer records no
  // connection.
  auto relay = std::make_shared<URLSessionRelayTransport>(peer.origin(), connectorID, "good", LegProbeMode::legacy,
                                                          settings());
  EXPECT_THROW(open(relay), net::URLTransportError);
  EXPECT_TRUE(peer.connections().empty());
}

TEST_F(LegTest, FramesBeforeReadinessArriveAfterOpeningInOrder) {
  RelayTestPeer peer(ioc, {});
  // Holds the opening at the readiness wait, so that the messages sent below reach a leg that is
  // not open yet.
  peer.answerReady = false;
  auto relay = transport(peer, LegProbeMode::enabled, settings());
  std::shared_ptr<RelayLeg> leg;
  support::spawn(ioc.get_executor(), [&]() -> Task<void> { leg = co_await relay->agentModelConnectorLeg(); });
  run([&] { return !peer.connections().empty() && peer.connections()[0]->hello.has_value(); });
  await(peer.send(0, frameText(1, "one"), false));
  // Binary, but not a valid frame. It must be dropped without failing the opening or taking a
  // place in the queue: the two reads below get sequence numbers 1 and 2.
  await(peer.send(0, "not a frame", false));
  await(peer.send(0, frameText(2, "two"), false));
  // Sent by hand in place of the peer's own answer. It follows the frames on the same connection,
  // so the leg has received them by the time it becomes ready.
  await(peer.send(0, R"({"lp":"1","type":"relay_ready"})", true));
  run([&] { return leg != nullptr; });
  std::vector<RelayLegFrame> frames;
  for (int i = 0; i < 2; ++i) {
    auto frame = await(leg->frames().next());
    ASSERT_TRUE(frame);
    frames.push_back(std::move(*frame));
  }
  EXPECT_EQ(frames[0].header.seq, 1u);
  EXPECT_EQ(frames[0].payload, support::toBytes("one"));
  EXPECT_EQ(frames[1].header.seq, 2u);
  EXPECT_EQ(frames[1].payload, support::toBytes("two"));
  await(leg->close());
  // After a close, reading gives the end of the stream and not an error.
  EXPECT_EQ(await(leg->frames().next()), std::nullopt);
}

TEST_F(LegTest, AConsumerThatTakesFramesSlowlyGetsEveryOneInOrder) {
  RelayTestPeer peer(ioc, {});
  auto leg = open(transport(peer, LegProbeMode::legacy, settings()));
  constexpr std::uint32_t count = 40;
  for (std::uint32_t seq = 1; seq <= count; ++seq) {
    // The payload grows with the sequence number, from 100 bytes for frame 1 to 4000 for frame 40,
    // so its size shows whether header and payload still belong together.
    await(peer.send(0, frameText(seq, std::string(seq * 100, 'p')), false));
  }
  // The frames wait in the leg's queue; each `next` takes the oldest.
  for (std::uint32_t seq = 1; seq <= count; ++seq) {
    ioc.restart();
    // Gives the loop a moment of real time between reads, so that more messages can come in while
    // the consumer is not asking for any.
    ioc.run_for(1ms);
    auto frame = await(leg->frames().next());
    ASSERT_TRUE(frame) << seq;
    EXPECT_EQ(frame->header.seq, seq);
    EXPECT_EQ(frame->payload.size(), seq * 100);
  }
  await(leg->close());
  EXPECT_EQ(await(leg->frames().next()), std::nullopt);
}

TEST_F(LegTest, ReadinessMustComeWithinTheRoleHandshake) {
  // A role handshake over 10 s bounds the readiness wait, not the hello's write.
  for (const auto handshake : {10s, 25s}) {
    records.clear();
    RelayTestPeer peer(ioc, {});
    peer.answerReady = false;
    net::LegProbeTiming timing = net::LegProbeTiming::production();
    timing.roleHandshake = handshake;
    auto relay = transport(peer, LegProbeMode::enabled, settings(timing));
    auto opening = startOpening(relay, peer);
    // The peer may read the hello before the leg has seen its write end; a
    // clock moved past the hello's own deadline then would end the write,
    // not the readiness wait. So the wait is armed first.
    run([&] { return traced("roleHelloSent") >= 1 && clock->pendingSleepers() >= 1; });
    // Stops 1 ms short of the limit: with a handshake of 25 s the clock stands at 24.999 s and the
    // opening must still be pending.
    clock->advance(handshake - 1ms);
    ioc.restart();
    // Manual time alone runs no handlers. These 30 ms of real time let a timer that expired too
    // early show itself before the check.
    ioc.run_for(30ms);
    EXPECT_FALSE(opening->done) << handshake.count();
    clock->advance(1ms);
    run([&] { return opening->done; });
    EXPECT_EQ(probeFailureOf([&] { std::rethrow_exception(opening->error); }), LegProbeFailure::roleHandshakeTimeout);
    EXPECT_EQ(termination(), "roleHandshakeDeadline");
    // The failed opening must also give up its socket; the peer sees the connection end.
    run([&] { return peer.connections()[0]->ended; });
  }
}

TEST_F(LegTest, AnOversizedProbeTextFailsOpeningOrEndsAnOpenLeg) {
  // A well-formed readiness text except for its length: 38 characters, 300 of padding and 2 to
  // close make 340. Only the size can be the reason to refuse it.
  const std::string oversized = R"({"type":"relay_ready","lp":"1","pad":")" + std::string(300, 'x') + "\"}";
  {
    RelayTestPeer peer(ioc, {});
    peer.answerReady = false;
    auto relay = transport(peer, LegProbeMode::enabled, settings());
    auto opening = startOpening(relay, peer);
    await(peer.send(0, oversized, true));
    // While opening, the text fails the dial with a probe failure. On an open leg, as in the
    // second block, the same text is reported as a dropped frame and ends the stream of frames.
    run([&] { return opening->done; });
    EXPECT_EQ(probeFailureOf([&] { std::rethrow_exception(opening->error); }), LegProbeFailure::oversized);
  }
  EXPECT_EQ(termination(), "probe:oversized");
  // termination() returns the first cause on record, so the one from the failed opening must go
  // before the second leg is checked.
  records.clear();
  {
    RelayTestPeer peer(ioc, {});
    auto leg = open(transport(peer, LegProbeMode::enabled, settings()));
    auto ended = readToEnd(leg);
    // The first probe at the peer shows that the leg is past its opening and probing before the
    // oversized text is sent.
    run([&] { return peer.connections()[0]->probes >= 1; });
    await(peer.send(0, oversized, true));
    run([&] { return *ended; });
    ASSERT_TRUE(hasEvent("relayFrameDropped"));
    EXPECT_EQ(event("relayFrameDropped").at("reason"), "oversized");
    EXPECT_EQ(event("relayFrameDropped").at("bytes"), std::to_string(oversized.size()));
    EXPECT_EQ(termination(), "transport:taskCancelled");  // no probe failure is noted for it
    EXPECT_TRUE(leg->isClosed());
  }
}

TEST_F(LegTest, ThreeMissedAcknowledgementsEndTheLeg) {
  RelayTestPeer peer(ioc, {});
  peer.ackProbes = false;
  auto leg = open(transport(peer, LegProbeMode::enabled, settings()), /*agentLane=*/true);
  auto ended = readToEnd(leg);
  // No interval passes after a miss: the next probe goes out as soon as the wait for the last one
  // expires. On the manual clock the probes leave at 0, 10 and 20 s, and the leg ends at 30 s.
  for (int probe = 1; probe <= 3; ++probe) {
    run([&] { return peer.connections()[0]->probes >= probe; });
    EXPECT_FALSE(*ended);
    // The probe must be written and the wait for its acknowledgement armed before the clock moves.
    // A wait armed after the advance would start from the later time and not expire in this round.
    run([&] { return written() >= probe && clock->pendingSleepers() >= 1; });
    clock->advance(10s);
  }
  run([&] { return *ended; });
  EXPECT_EQ(peer.connections()[0]->probes, 3);
  EXPECT_EQ(termination(), "probe:probeTimeout");
  EXPECT_TRUE(hasEvent("relayProbeTimeout"));
}

TEST_F(LegTest, AnAcknowledgementAfterTwoMissesResetsTheCount) {
  RelayTestPeer peer(ioc, {});
  peer.ackProbes = false;
  auto leg = open(transport(peer, LegProbeMode::enabled, settings()), /*agentLane=*/true);
  auto ended = readToEnd(leg);
  const auto probes = [&] { return peer.connections()[0]->probes; };
  // Two probes go unanswered; the third is acknowledged.
  for (int probe = 1; probe <= 2; ++probe) {
    run([&] { return probes() >= probe; });
    run([&] { return written() >= probe && clock->pendingSleepers() >= 1; });
    // Switched on before the advance, because the third probe leaves as soon as the second one's
    // wait expires. The second was already read without an answer, so it still counts as a miss.
    if (probe == 2) peer.ackProbes = true;
    clock->advance(10s);
  }
  run([&] { return traced("probeAckMatched") >= 1; });
  EXPECT_EQ(probes(), 3);
  EXPECT_EQ(traced("probeAckMiss"), 2);
  // Three new misses are needed to end the leg.
  peer.ackProbes = false;
  run([&] { return written() >= 3 && clock->pendingSleepers() >= 1; });
  // After an acknowledgement the next probe waits for the full interval of 15 s, unlike after a
  // miss, where it follows at once.
  clock->advance(15s);
  for (int probe = 4; probe <= 6; ++probe) {
    run([&] { return probes() >= probe; });
    // If the acknowledgement had not reset the count, the miss of probe 4 would be the third and
    // the leg would be closed when probe 5 is checked.
    EXPECT_FALSE(*ended) << probe;
    EXPECT_FALSE(leg->isClosed()) << probe;
    run([&] { return written() >= probe && clock->pendingSleepers() >= 1; });
    clock->advance(10s);
  }
  run([&] { return *ended; });
  EXPECT_EQ(probes(), 6);
  EXPECT_EQ(termination(), "probe:probeTimeout");
}

TEST_F(LegTest, AcknowledgedProbesKeepTheLegAndRepeatAfterTheInterval) {
  RelayTestPeer peer(ioc, {});
  auto leg = open(transport(peer, LegProbeMode::enabled, settings()), /*agentLane=*/true);
  // Acknowledgements are texts on the receive path, which the first `frames`
  // call arms: the owner reads the leg, as the engine does.
  auto ended = readToEnd(leg);
  for (int probe = 1; probe <= 3; ++probe) {
    // The acknowledgement is in before the interval runs.
    run([&] { return traced("probeAckMatched") >= probe; });
    run([&] { return written() >= probe && clock->pendingSleepers() >= 1; });
    // Nothing is sent before the interval has passed.
    clock->advance(14s);
    ioc.restart();
    ioc.run_for(30ms);
    // Checked at 14 s of the 15 s interval. The last second, added below, is what releases the
    // next probe.
    EXPECT_EQ(peer.connections()[0]->probes, probe);
    clock->advance(1s);
    run([&] { return peer.connections()[0]->probes >= probe + 1; });
  }
  std::set<std::string> ids;
  for (const auto& message : peer.connections()[0]->received) {
    const net::LegProbeText probeText = decodedText(message);
    if (auto* probe = std::get_if<net::LegProbeTextProbe>(&probeText)) ids.insert(probe->id.hex);
  }
  // One probe goes out at the opening and one after each of the three intervals, so four in all.
  // The set would be smaller if two of them shared an id.
  EXPECT_EQ(ids.size(), 4u) << "every probe has an id of its own";
  EXPECT_EQ(traced("probeAckIgnored"), 0);
  EXPECT_FALSE(leg->isClosed());
  await(leg->close());
  run([&] { return *ended; });
}

TEST_F(LegTest, AMessageOfTheLargestFrameIsReadAndOneByteMoreEndsTheLeg) {
  RelayTestPeer peer(ioc, {});
  auto leg = open(transport(peer, LegProbeMode::legacy, settings()));
  std::vector<RelayLegFrame> frames;
  bool ended = false;
  support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    while (auto frame = co_await leg->frames().next()) frames.push_back(std::move(*frame));
    ended = true;
  });
  // The limit applies to the whole message, so the frame's header is taken off to get the largest
  // payload. The second send below makes a message of the limit plus one byte.
  const std::size_t largest = RelayFrameFIFO::maxMessageBytes - pairing::RelayFrame::headerSize;
  await(peer.send(0, frameText(1, std::string(largest, 'a')), false));
  run([&] { return frames.size() == 1; });
  EXPECT_EQ(frames[0].payload.size(), largest);
  await(peer.send(0, frameText(2, std::string(largest + 1, 'b')), false));
  run([&] { return ended; });
  // The message over the limit is not delivered, not even cut short; the stream ends after the
  // first frame.
  EXPECT_EQ(frames.size(), 1u);
  ASSERT_TRUE(hasEvent("relayReceiveEnded"));
  EXPECT_TRUE(event("relayReceiveEnded").at("err").starts_with("NSURLError ")) << event("relayReceiveEnded").at("err");
  EXPECT_TRUE(leg->isClosed());
}

// The descriptor of this process's TCP socket bound to local port `port`
// (the leg's own socket, found by the port the peer saw); -1 when none is.
int socketOnLocalPort(unsigned short port) {
  // Leg and peer live in one process, so both ends of the connection appear here. Only the
  // client's end has `port` as its local port; the peer's end has it as the remote one. The
  // descriptor returned still belongs to the leg and must not be closed by the caller.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;  // not a descriptor's entry
    }
    struct stat info {};
    // Files, pipes and descriptors closed in the meantime, such as the one used for this listing,
    // are passed over.
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    // The port is stored in network byte order and has to be converted before it is compared.
    if (address.ss_family == AF_INET && ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port) == port) return fd;
    if (address.ss_family == AF_INET6 && ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port) == port) {
      return fd;
    }
  }
  return -1;
}

TEST_F(LegTest, AFrameStuckOnTheSocketTimesOutAndFailsTheQueuedOnes) {
  // The peer stops reading right after the hello, and both ends' buffers are
  // fixed (the peer's receive buffer, the leg's send buffer: neither grows
  // by itself then), so the first frame is sized from what the two sockets
  // report to be more than they can ever hold: it cannot finish, whatever
  // the host's limits and however fast the loop runs.
  RelayTestPeer peer(ioc, {.receiveBufferBytes = 64 * 1024});
  // Has to be set before the leg opens, because the peer looks at it right after the hello.
  peer.stallAfterHello = true;
  auto leg = open(transport(peer, LegProbeMode::legacy, settings()));
  const auto& connection = *peer.connections().at(0);
  ASSERT_GT(connection.receiveBufferBytes, 0);
  const int own = socketOnLocalPort(connection.clientPort);
  ASSERT_GE(own, 0);
  const int fixed = 64 * 1024;
  ASSERT_EQ(::setsockopt(own, SOL_SOCKET, SO_SNDBUF, &fixed, sizeof fixed), 0);
  int sendBuffer = 0;
  socklen_t length = sizeof sendBuffer;
  // Read back because the kernel need not keep the size asked for; Linux doubles it. With 131072
  // bytes reported at each end, the frame below gets 131072 + 131072 + 1048576 = 1310720 bytes.
  ASSERT_EQ(::getsockopt(own, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length), 0);
  // One more mebibyte for what the peer's stream read ahead with the hello
  // and what the kernel queues past a buffer's size.
  const std::size_t frameBytes = static_cast<std::size_t>(sendBuffer) +
                                 static_cast<std::size_t>(connection.receiveBufferBytes) + 1024 * 1024;
  // Sized in advance, so each coroutine writes to a slot of its own and the vectors never move
  // under the references it holds.
  std::vector<std::exception_ptr> errors(3);
  std::vector<bool> done(3, false);
  for (int i = 0; i < 3; ++i) {
    support::spawn(ioc.get_executor(), [&, i]() -> Task<void> {
      try {
        co_await leg->send(header(i), Bytes(frameBytes, 0x5a));
      } catch (...) {
        errors[i] = std::current_exception();
      }
      done[i] = true;
    });
  }
  // Queued sends have a deadline too, not just the one on the socket. All three must be armed
  // before the clock moves, or a late one would still be waiting after the advance.
  run([&] { return clock->pendingSleepers() >= 3; });
  clock->advance(10s);
  run([&] { return done[0] && done[1] && done[2]; });
  // The first frame still on the socket: "timed out"; the rest: cancelled.
  int timedOut = 0, cancelled = 0;
  for (const auto& error : errors) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const net::URLTransportError& e) {
      // Adds 1 when the error is the timeout and 0 for other URL errors, so the totals below show
      // any error of an unexpected kind as a missing count.
      timedOut += e.isURL(net::URLTransportError::timedOut);
    } catch (const std::exception& e) {
      cancelled += support::isCancellation(e);
    }
  }
  // Only the totals are checked: one send was on the socket and timed out, and the two behind it
  // were cancelled when the leg closed.
  EXPECT_EQ(timedOut, 1);
  EXPECT_EQ(cancelled, 2);
  EXPECT_TRUE(leg->isClosed());
  EXPECT_TRUE(hasEvent("relaySendTimeout"));
  EXPECT_EQ(termination(), "transport:NSURLError:-1001");
  peer.stallAfterHello = false;
}

TEST_F(LegTest, TheRelayAdmitsOnlyTokensSignedForTheLegItOpens) {
  const SignKeyPair keys = RelayRegistration::generateSignKeyPair();
  const SignKeyPair otherKeys = RelayRegistration::generateSignKeyPair();
  const std::string id = RelayRegistration::connectorID(keys.privateKeyJWK);
  const std::string otherID = RelayRegistration::connectorID(otherKeys.privateKeyJWK);
  // Taken from the system clock and not from the manual one, since the peer checks expiry against
  // system time.
  const auto now = static_cast<std::int64_t>(support::systemClock()->now().unixSeconds());
  const std::string valid = RelayRegistration::signConnectorToken(id, keys.privateKeyJWK, now + 600);
  std::string tampered = valid;
  // The expiry follows the id and one separator, so its first digit is at id.size() + 1. An expiry
  // starting with 1 then starts with 9 and lies far in the future; the token is not expired, and
  // only the signature can give the change away.
  tampered[id.size() + 1] = tampered[id.size() + 1] == '9' ? '8' : '9';  // the expiry's first digit
  const std::string deviceToken = RelayRegistration::signDeviceToken(id, "DEV-1", keys.privateKeyJWK, now + 600);
  struct Case {
    std::string name;
    bool deviceLeg;
    std::string token;
    bool admitted;
  };
  // Each refused row differs from an admitted one in a single respect: the key, the connector, the
  // device, the expiry or the kind of leg. A refusal thus points to the one check that made it.
  const std::vector<Case> cases = {
      {"connector token", false, valid, true},
      {"signed with another key", false, RelayRegistration::signConnectorToken(id, otherKeys.privateKeyJWK, now + 600),
       false},
      {"for another connector", false,
       RelayRegistration::signConnectorToken(otherID, keys.privateKeyJWK, now + 600), false},
      {"expired", false, RelayRegistration::signConnectorToken(id, keys.privateKeyJWK, now - 1), false},
      {"expiry changed after signing", false, tampered, false},
      {"device token on the connector leg", false, deviceToken, false},
      {"device token", true, deviceToken, true},
      {"device token of another device", true,
       RelayRegistration::signDeviceToken(id, "DEV-2", keys.privateKeyJWK, now + 600), false},
      {"expired device token", true, RelayRegistration::signDeviceToken(id, "DEV-1", keys.privateKeyJWK, now - 1),
       false},
      {"connector token on a device leg", true, valid, false},
  };
  const auto publicKey = support::base64Decode(keys.publicKeyB64);
  ASSERT_TRUE(publicKey);
  for (const auto& c : cases) {
    // `admits` keeps its default, which accepts every token, so the signature check alone decides.
    // A new peer for each row lets the counts below start from zero.
    RelayTestPeer peer(ioc, {.connectorPublicKey = *publicKey});
    auto relay = std::make_shared<URLSessionRelayTransport>(peer.origin(), id, c.token, LegProbeMode::legacy,
                                                            settings());
    std::shared_ptr<RelayLeg> leg;
    std::exception_ptr error;
    try {
      leg = c.deviceLeg ? await(relay->connectDevice("DEV-1")) : await(relay->connectorLeg());
    } catch (...) {
      error = std::current_exception();
    }
    EXPECT_EQ(leg != nullptr, c.admitted) << c.name;
    EXPECT_EQ(peer.refusedUpgrades(), c.admitted ? 0 : 1) << c.name;
    EXPECT_EQ(peer.connections().size(), c.admitted ? 1u : 0u) << c.name;
    // `error` is set only when the dial threw, and rethrowing an empty exception_ptr is undefined,
    // so admitted rows must skip this.
    if (!c.admitted) {
      EXPECT_THROW(std::rethrow_exception(error), net::URLTransportError) << c.name;
    }
    if (leg) await(leg->close());
  }
}

TEST_F(LegTest, AReadRelayV2TicketReplacedMidDialClosesTheOldLegAndServesTheNewOne) {
  RelayTestPeer peer(ioc, {});
  peer.answerReady = false;  // the first dial waits for readiness
  auto relay = transport(peer, LegProbeMode::legacy, settings());
  auto registry = std::make_shared<ReadRelayV2Connections>(ioc.get_executor());
  // Both tickets have the same connection id, so their runs are told apart by the device leg.
  std::map<std::string, std::string> outcomes;  // device leg → what its run saw
  // The run holds the test's locals by reference, so the registry has to be stopped before they go
  // out of scope.
  ReadRelayV2Connections::Run dial = [&](ReadRelayV2Ticket ticket) -> Task<void> {
    try {
      auto leg = co_await relay->readRelayV2Leg(ticket);
      // The ticket may have been replaced while the dial was waiting. Without this question an
      // outdated leg would go on to serve; with it, the run closes its own leg and leaves.
      const bool current = co_await registry->confirmAttachment(ticket);
      if (!current) {
        co_await leg->close();
        outcomes[ticket.deviceLeg] = "retired";
        co_return;
      }
      outcomes[ticket.deviceLeg] = "serving";
      while (co_await leg->frames().next()) {
      }
      outcomes[ticket.deviceLeg] = "ended";
    } catch (const std::exception& e) {
      // Keeps a cancelled run apart from a dial that broke, as the test expects the first of these
      // for the replaced ticket.
      outcomes[ticket.deviceLeg] = support::isCancellation(e) ? "cancelled" : "failed";
    }
  };
  // The two tickets share the connection and the control leg and differ only in the device leg.
  // The registry keeps one entry per connection, so the second replaces the first.
  const ReadRelayV2Ticket first{connA, "11111111-1111-1111-1111-111111111111", "CCCCCCCC-0000-0000-0000-000000000000"};
  const ReadRelayV2Ticket second{connA, "22222222-2222-2222-2222-222222222222", "CCCCCCCC-0000-0000-0000-000000000000"};
  await(registry->update(first, true, dial));
  run([&] { return !peer.connections().empty() && peer.connections()[0]->hello.has_value(); });
  // The device reconnected: a new ticket comes while the first leg is dialled.
  peer.answerReady = true;
  await(registry->update(second, true, dial));
  run([&] { return outcomes.count(second.deviceLeg) && outcomes.count(first.deviceLeg); });
  // "cancelled" and not "retired": the update ends the old run while it is still dialling, before
  // it gets to ask whether its ticket is current.
  EXPECT_EQ(outcomes[first.deviceLeg], "cancelled");
  EXPECT_EQ(outcomes[second.deviceLeg], "serving");
  run([&] { return peer.connections()[0]->ended; });
  ASSERT_EQ(peer.connections().size(), 2u);
  EXPECT_EQ(peer.connections()[0]->query.at("deviceLeg"), first.deviceLeg);
  EXPECT_EQ(peer.connections()[1]->query.at("deviceLeg"), second.deviceLeg);
  EXPECT_TRUE(peer.connections()[1]->open);
  const auto entries = await(registry->entries());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at(connA).ticket, second);
  EXPECT_TRUE(entries.at(connA).attached);
  // A ticket that was replaced cannot attach afterwards, even though its connection still has an
  // entry.
  EXPECT_FALSE(await(registry->confirmAttachment(first)));
  // Stopping ends the serving task (a cancelled reader sees the stream's end)
  // and the leg goes with it.
  await(registry->stop());
  // Read directly after stop() with no further wait, so stop() must not return before the run it
  // ends has finished.
  EXPECT_EQ(outcomes[second.deviceLeg], "ended");
  run([&] { return peer.connections()[1]->ended; });
}

TEST_F(LegTest, ARefreshableTransportSignsEveryLegAndStopsOnASignerFailure) {
  // Refuses only the first token the signer makes. A second dial gets through only if the
  // transport signs again instead of keeping the old token.
  RelayTestPeer peer(ioc, {.admits = [](const std::string& t) { return t != "token-1"; }});
  int signed_ = 0;
  bool failSigner = false;
  auto relay = std::make_shared<RefreshableRelayTransport>(
      peer.origin(), connectorID,
      [&]() -> std::string {
        if (failSigner) throw std::runtime_error("signer down");
        // Counts every call, so `signed_` shows how many legs have asked for a token.
        return "token-" + std::to_string(++signed_);
      },
      LegProbeMode::legacy, /*readRelayV2=*/false, nullptr, settings());
  // The first token is refused; a retry presents a fresh one.
  EXPECT_THROW(open(relay), net::URLTransportError);
  auto leg = open(relay);
  EXPECT_EQ(peer.connections().back()->query.at("token"), "token-2");
  EXPECT_THROW(await(relay->readRelayV2Leg(std::nullopt)), support::Error);
  // The read leg was refused before a token was signed for it: the count is still 2, one for each
  // dial above.
  EXPECT_EQ(signed_, 2);
  failSigner = true;
  EXPECT_THROW(await(relay->connectDevice("DEV")), std::runtime_error);
  // The signer's own exception comes out unchanged and nothing is dialled. The one connection is
  // that of token-2; the refused token-1 was never listed.
  EXPECT_EQ(peer.connections().size(), 1u);
  await(leg->close());
}

TEST_F(LegTest, AReadRelayV2DataLegNamesItsTicketAfterTheToken) {
  RelayTestPeer peer(ioc, {});
  auto relay = transport(peer, LegProbeMode::legacy, settings());
  const ReadRelayV2Ticket ticket{connA, "dev-leg", "ctl-leg"};
  auto leg = await(relay->readRelayV2Leg(ticket));
  const auto& target = peer.connections()[0]->target;
  // Compared as one exact string, so the order is fixed as well: the token first, then the
  // connection, the device leg and the control leg.
  EXPECT_EQ(target, "/connect/connector/" + connectorID + "/read-v2/data?token=good&conn=" + connA.text() +
                        "&deviceLeg=dev-leg&controlLeg=ctl-leg");
  await(leg->close());
}

}  // namespace url_session_relay_leg_test
}  // namespace varn::connector
