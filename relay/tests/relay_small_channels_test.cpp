// Pairing status and the probe mailbox through the test relay.

#include <gtest/gtest.h>

#include "relay/relay_ciphers.h"
#include "relay/relay_http_transport.h"
#include "relay/relay_pairing_status.h"
#include "relay/tests/relay_channel_fixture.h"
#include "relay/tests/relay_test_support.h"
#include "support/text.h"

namespace varn::relay {
namespace relay_small_channels_test {

using support::Bytes;
using support::Task;
using support::Uuid;
using testing::TestRelay;
using State = RelayPairingStatus::State;

struct PairingStatusTest : testing::RelayChannelTest {
  RelayPairingStatus status{sessions, relay.origin(), "conn-5", "dev-5"};

  std::shared_ptr<testing::Running<State>> state() {
    auto value = std::make_shared<RelayPairingStatus>(status);
    return start<State>([value]() -> Task<State> { co_return co_await value->state("device-token"); });
  }
};

TEST_F(PairingStatusTest, ADeviceLearnsWhetherItsPairingStandsAndTheConnectorRevokesIt) {
  auto active = state();
  runUntil([&] { return active->ended(); });
  EXPECT_EQ(active->result, State::active);
  relay.setPairingState("conn-5", "dev-5", State::deregistered);
  auto gone = state();
  runUntil([&] { return gone->ended(); });
  EXPECT_EQ(gone->result, State::deregistered);

  auto value = std::make_shared<RelayPairingStatus>(status);
  await<void>([value]() -> Task<void> { co_await value->revoke("kiv-token"); });
  EXPECT_EQ(relay.pairingState("conn-5", "dev-5"), State::revoked);
  const auto remove = relay.requestsTo("/pairing/v1/conn-5/device/dev-5").back();
  EXPECT_EQ(remove.method, "DELETE");
  EXPECT_EQ(remove.headers.find("Authorization"), "Bearer kiv-token");
  EXPECT_FALSE(remove.headers.contains("Content-Type"));
}

TEST_F(PairingStatusTest, OnlyAGoneNoticeOnA401Or404NamesAState) {
  struct Case {
    int status;
    std::string body;
    std::optional<State> state;  // none: responseStatus with the status
  };
  const std::vector<Case> cases = {
      {401, R"({"error":"device_gone","reason":"revoked"})", State::revoked},
      {404, R"({"error":"device_gone","reason":"deregistered","extra":1})", State::deregistered},
      {404, R"({"error":"device_gone","reason":"active"})", std::nullopt},
      {403, R"({"error":"device_gone","reason":"revoked"})", std::nullopt},
      {404, R"({"error":"gone","reason":"revoked"})", std::nullopt},
      {401, "not json", std::nullopt},
      {200, "", std::nullopt},
      {302, "", std::nullopt},
  };
  for (const auto& c : cases) {
    relay.clearScripts();
    relay.script([c](const TestRelay::Request&) -> std::optional<TestRelay::ScriptedReply> {
      return TestRelay::ScriptedReply{c.status, {{"Location", "/elsewhere"}}, support::toBytes(c.body)};
    });
    auto answer = state();
    runUntil([&] { return answer->ended(); });
    if (c.state) {
      EXPECT_EQ(answer->result, c.state) << c.body;
    } else {
      EXPECT_EQ(relayError(errorOf(answer)), RelayError::status(c.status)) << c.status << " " << c.body;
    }
  }
  for (const int code : {200, 404}) {
    relay.clearScripts();
    relay.script([code](const TestRelay::Request&) -> std::optional<TestRelay::ScriptedReply> {
      return TestRelay::ScriptedReply{code};
    });
    auto value = std::make_shared<RelayPairingStatus>(status);
    auto revoke = start<void>([value]() -> Task<void> { co_await value->revoke("t"); });
    runUntil([&] { return revoke->ended(); });
    EXPECT_EQ(relayError(errorOf(revoke)), RelayError::status(code));
  }
  EXPECT_TRUE(relay.requestsTo("/elsewhere").empty());
}

TEST_F(PairingStatusTest, EndpointsNeedABareHttpsOriginAndShortSegmentIds) {
  EXPECT_EQ(RelayPairingStatus(sessions, "https://relay.example", "c", "d").endpoint(),
            RelayPairingStatus(sessions, "https://relay.example/", "c", "d").endpoint());
  EXPECT_NO_THROW(RelayPairingStatus(sessions, relay.origin(), std::string(128, 'c'), "d"));
  const RelayError invalid(RelayTransportError::invalidConfiguration);
  for (const auto& [origin, connector] :
       std::vector<std::pair<std::string, std::string>>{{"http://relay.example", "c"},
                                                        {"wss://relay.example", "c"},
                                                        {"https://u:p@relay.example", "c"},
                                                        {"https://relay.example?q", "c"},
                                                        {"https://relay.example#f", "c"},
                                                        {"https://relay.example/x", "c"},
                                                        {"https://relay.example", std::string(129, 'c')},
                                                        {"https://relay.example", "c.d"},
                                                        {"https://relay.example", "c/d"}}) {
    EXPECT_EQ(testing::failureOf([&, origin = origin, connector = connector] {
                RelayPairingStatus(sessions, origin, connector, "d");
              }),
              invalid)
        << origin;
  }
}

// --- the probe mailbox ---

struct ProbeTransportTest : testing::RelayChannelTest {
  std::shared_ptr<RelayHTTPTransport> transport =
      std::make_shared<RelayHTTPTransport>(sessions, relay.origin(), "probe-token");
};

TEST_F(ProbeTransportTest, AProbeTravelsSealedThroughTheMailbox) {
  const RelayPayloadCipher cipher(Bytes(32, 0x66));
  const Uuid operation = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const Bytes request = cipher.seal(support::asBytes("ping?"), operation, RelayPayloadCipher::Direction::request);
  auto t = transport;
  await<void>([t, request, operation]() -> Task<void> { co_await t->submit(request, operation); });
  const auto claim = await<std::optional<RelayHTTPTransport::Claim>>(
      [t]() -> Task<std::optional<RelayHTTPTransport::Claim>> { co_return co_await t->claim(); });
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->operation, operation);
  EXPECT_EQ(support::toString(cipher.open(claim->payload, operation, RelayPayloadCipher::Direction::request)), "ping?");
  const Bytes reply = cipher.seal(support::asBytes("pong"), operation, RelayPayloadCipher::Direction::reply);
  await<void>([t, reply, claim]() -> Task<void> { co_await t->publish(reply, *claim); });
  const auto result = await<std::optional<Bytes>>(
      [t, operation]() -> Task<std::optional<Bytes>> { co_return co_await t->result(operation); });
  ASSERT_TRUE(result);
  EXPECT_EQ(support::toString(cipher.open(*result, operation, RelayPayloadCipher::Direction::reply)), "pong");
  await<void>([t, operation]() -> Task<void> { co_await t->forgetProbeResult(operation); });
  EXPECT_EQ(await<std::optional<Bytes>>(
                [t, operation]() -> Task<std::optional<Bytes>> { co_return co_await t->result(operation); }),
            std::nullopt);

  const auto requests = relay.requests();
  EXPECT_EQ(requests[0].path, "/probe/e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  EXPECT_EQ(requests[0].headers.find("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(requests[1].headers.contains("Content-Type"));  // the claim, a GET
  EXPECT_EQ(requests[2].headers.find("X-Probe-Lease"), claim->lease);
}

TEST_F(ProbeTransportTest, BodiesLeasesAndStatusesAreJudgedExactly) {
  auto t = transport;
  // A lease in upper case goes back as received; an empty result is a result.
  relay.script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.path == "/claim") {
      return TestRelay::ScriptedReply{
          200,
          {{"X-Probe-Operation", Uuid::random().text()}, {"X-Probe-Lease", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}},
          Bytes(2048, 1)};
    }
    if (request.method == "GET") return TestRelay::ScriptedReply{200};
    if (request.method == "POST") return TestRelay::ScriptedReply{200};
    return std::nullopt;
  });
  const auto claim = await<std::optional<RelayHTTPTransport::Claim>>(
      [t]() -> Task<std::optional<RelayHTTPTransport::Claim>> { co_return co_await t->claim(); });
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->payload.size(), 2048u);
  EXPECT_EQ(claim->lease, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const auto empty = await<std::optional<Bytes>>(
      [t]() -> Task<std::optional<Bytes>> { co_return co_await t->result(Uuid::random()); });
  EXPECT_EQ(empty, Bytes{});
  auto submitted = start<void>([t]() -> Task<void> {
    const Bytes body(3, 1);
    co_await t->submit(body, Uuid::random());
  });
  runUntil([&] { return submitted->ended(); });
  EXPECT_EQ(relayError(errorOf(submitted)), RelayError::status(200));

  for (const auto& [headers, size, expected] :
       std::vector<std::tuple<std::vector<std::pair<std::string, std::string>>, std::size_t, RelayError>>{
           {{{"X-Probe-Operation", Uuid::random().text()}, {"X-Probe-Lease", Uuid::random().text()}},
            2049,
            RelayError(RelayTransportError::invalidResponse)},
           {{{"X-Probe-Operation", Uuid::random().text()}, {"X-Probe-Lease", "lease"}},
            1,
            RelayError(RelayTransportError::invalidResponse)},
           {{{"Location", "/elsewhere"}}, 0, RelayError::status(302)}}) {
    relay.clearScripts();
    relay.script([headers = headers, size = size](
                     const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (request.path != "/claim") return std::nullopt;
      return TestRelay::ScriptedReply{headers[0].first == "Location" ? 302 : 200, headers, Bytes(size, 1)};
    });
    auto claimed = start<std::optional<RelayHTTPTransport::Claim>>(
        [t]() -> Task<std::optional<RelayHTTPTransport::Claim>> { co_return co_await t->claim(); });
    runUntil([&] { return claimed->ended(); });
    EXPECT_EQ(relayError(errorOf(claimed)), expected);
  }
  EXPECT_TRUE(relay.requestsTo("/elsewhere").empty());

  const RelayError invalid(RelayTransportError::invalidConfiguration);
  EXPECT_EQ(testing::failureOf([&] { RelayHTTPTransport(sessions, relay.origin(), ""); }), invalid);
  EXPECT_EQ(testing::failureOf([&] { RelayHTTPTransport(sessions, "HTTPS://relay.example", "t"); }), invalid);
  EXPECT_NO_THROW(RelayHTTPTransport(sessions, "https://relay.example/", "t"));
}

}  // namespace relay_small_channels_test
}  // namespace varn::relay
