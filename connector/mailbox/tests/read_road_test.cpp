// Whole reads through the HTTPS read mailbox: a device of our own (the relay
// client's device halves) posts sealed reads to a test relay on loopback, the
// engine's lane loops claim them, the dispatcher answers from a real
// conversation store and the device streams, and the device opens what the
// engine sealed: timeline heads and the conversation stream, the home watch
// with its first two updates, host setup, the rejection of a read of the
// wrong kind, and a device revoked while its reply is built; and one read of
// each of the transcript, history, pages, catalog and foreground lanes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "connector/engine/relay_service_clients.h"
#include "connector/engine/bridge_registry.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/mailbox/tests/cloud_road_options.h"
#include "connector/handlers/handler_parts.h"
#include "connector/handlers/mailbox_faces.h"
#include "connector/handlers/stream_parts.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/mailbox/tests/keyed_face.h"
#include "connector/pairing/pairing_book.h"
#include "connector/engine/creation_bindings.h"
#include "connector/streams/host_setup_state.h"
#include "connector/streams/timeline_streams.h"
#include "pairing/host_setup_wire.h"
#include "relay/relay_host_directory.h"
#include "relay/relay_sessions.h"
#include "relay/relay_timeline_frames.h"
#include "relay/testing/test_relay.h"
#include "domain/sync_event.h"
#include "domain/tolm_snapshot.h"
#include "store/snapshot_read.h"
#include "domain/tests/transcript_builders.h"
#include "store/tolm_store.h"
#include "connector/model/creation_options_wire.h"
#include "connector/model/provider_status_wire.h"
#include "support/json_codec.h"
#include "support/text.h"

namespace read_road_test {

using namespace varn;
using namespace varn::connector;
using namespace engine_fakes;
using keyed_face::KeyedFace;
using keyed_face::StoreBridge;
using relay::RelayReadLane;
using relay::testing::TestRelay;
using Direction = relay::RelayReadCipher::Direction;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string connectorID = "connector-1";
const std::string device = "relay-device-1";
const std::string fingerprint = "0123456789abcdef";
const support::Bytes sessionKey(32, 0x42);

struct Road {
  // `productionCache`: the engine's host page cache is the production one,
  // which the provider and options replies read through.
  explicit Road(bool productionCache = false) {
    TestRelay::Options relayOptions;
    relayOptions.longPoll = milliseconds(50);
    relayService = std::make_unique<TestRelay>(relayOptions);
    Harness::Options options = mailbox_testing::cloudRoadOptions(*relayService, transport, connectorID);
    if (productionCache) options.hostPageCache = hostPageCacheMaker();
    h = std::make_unique<Harness>(std::move(options));
    face = std::make_shared<KeyedFace>(mailboxEngine(h->core(), h->slots), fingerprint, device, sessionKey);
    mailbox = std::make_shared<HTTPSReadMailbox>(face);
    store = store::TolmStore::make(h->ioc.get_executor(), h->clock, seconds(600));
    h->core().bridges().registry().with([&](std::map<Ecosystem, std::shared_ptr<HostBridging>>& bridges) {
      bridges[Ecosystem::paseo] = std::make_shared<StoreBridge>(store);
    });
    deviceSessions = std::make_shared<relay::RelaySessions>(
        relay::RelayHTTPEnvironment{h->ioc.get_executor(), h->clock, relayService->trust()});
  }
  ~Road() {
    for (auto& loop : loops) loop.cancel();
    h->run(face->timelineStreams().retireAll());
    // Let the loops, pumps and relay closes wind down before the io_context goes.
    waitFor([&] {
      for (const auto& loop : loops) {
        if (!loop.isDone()) return false;
      }
      return true;
    });
    deviceSessions->cancelAll();
    clients()->sessions()->cancelAll();
    for (int i = 0; i < 50; ++i) {
      h->ioc.restart();
      h->ioc.run_for(milliseconds(2));
    }
    mailbox.reset();
    face.reset();
    store.reset();  // before the io_context they run on
    deviceSessions.reset();
    loops.clear();
    h.reset();
  }
  RelayServiceClients* clients() { return dynamic_cast<RelayServiceClients*>(h->core().relayClients().get()); }

  void serve(RelayReadLane lane) {
    auto channel =
        std::make_shared<const relay::RelayReadChannel>(clients()->sessions(), relayService->origin(), connectorID, lane);
    HTTPReadCloud cloud{channel, transport};
    auto service = mailbox;
    loops.push_back(support::spawn(h->ioc.get_executor(), [service, cloud]() { return service->runHTTPReads(cloud); }));
    // The relay refuses a device's read on a lane nobody has polled yet.
    const std::string prefix = "/" + std::string(support::rawValue(lane)) + "/v1/" + connectorID + "/";
    waitFor([&] {
      for (const auto& request : relayService->requestsTo(prefix)) {
        if (request.path.ends_with("/claim")) return true;
      }
      return false;
    });
  }

  // The device's read: the reply opened, or none when the relay gave none in time.
  std::optional<std::string> read(RelayReadLane lane, const support::Uuid& operation, const std::string& body) {
    auto channel = std::make_shared<relay::RelayReadChannel>(deviceSessions, relayService->origin(), connectorID, lane);
    const relay::RelayReadCipher cipher(sessionKey, connectorID, device, fingerprint, lane);
    struct Outcome {
      std::optional<support::Bytes> sealed;
      bool ended = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto reading = support::spawn(
        h->ioc.get_executor(), [outcome, channel, operation,
                                sealedRequest = cipher.seal(support::toBytes(body), operation, Direction::request)]()
                                   -> support::Task<void> {
          try {
            outcome->sealed = co_await channel->read(device, fingerprint, "device-token", operation, sealedRequest, 5.0);
          } catch (...) {
            // A failed read leaves no reply, which the test looks at.
          }
          outcome->ended = true;
        });
    // The device polls the relay while it answers 202, on the engine's clock.
    waitFor([&] {
      h->clock->advance(milliseconds(20));
      return outcome->ended || handled(lane, operation);
    });
    if (!outcome->ended) {
      reading.cancel();  // no reply is coming: the device stops waiting
      waitFor([&] { return outcome->ended; });
    }
    if (!outcome->sealed) return std::nullopt;
    return support::toString(cipher.open(*outcome->sealed, operation, Direction::reply));
  }
  // The loop ended the read without a reply: nothing to publish, or a
  // failure (each lane's first failure is written at once).
  bool handled(RelayReadLane lane, const support::Uuid& operation) {
    const auto named = [&](const observability::LogRecord& record) {
      auto found = record.fields.find("operation");
      return found != record.fields.end() && found->second == observability::public_(shortOperation(operation));
    };
    const std::string name(support::rawValue(lane));
    for (const auto& record : h->log->withEvent(name + "KivTiming")) {
      if (named(record) && record.fields.at("phase") == observability::public_("noReply")) return true;
    }
    for (const auto& record : h->log->withEvent(name + "HTTPFailed")) {
      if (named(record)) return true;
    }
    return false;
  }
  // The payloads a device following `stream` reassembles from what the relay holds.
  std::vector<std::string> followed(const support::Uuid& stream, bool homeJournal) {
    const relay::RelayTimelineCipher cipher(sessionKey, connectorID, device, stream, homeJournal);
    relay::RelayTimelineAssembler assembler;
    std::vector<std::string> payloads;
    const auto sealed = relayService->timelineEvents(stream);
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      if (auto payload = assembler.append(cipher.open(sealed[i], i + 1), i + 1)) {
        payloads.push_back(support::toString(*payload));
      }
    }
    return payloads;
  }
  // Real I/O until `done`, for at most 120 s of wall time (a hang).
  void waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      h->ioc.restart();
      h->ioc.run_for(milliseconds(2));
    }
    ASSERT_TRUE(done());
  }

  std::unique_ptr<TestRelay> relayService;
  std::shared_ptr<FakeCloudTransport> transport = std::make_shared<FakeCloudTransport>();
  std::unique_ptr<Harness> h;
  std::shared_ptr<KeyedFace> face;
  std::shared_ptr<HTTPSReadMailbox> mailbox;
  std::shared_ptr<store::TolmStore> store;
  std::shared_ptr<relay::RelaySessions> deviceSessions;
  std::vector<support::TaskHandle<void>> loops;
};

std::string timelineHead(const support::Uuid& operation, bool snapshotOnly, std::optional<std::string> mode) {
  support::Json request = {{"kind", "timelineHead"}, {"eco", "paseo"}, {"v", 1},
                           {"requestID", operation.text()}, {"agentID", "agent-1"}, {"snapshotOnly", snapshotOnly}};
  if (mode) request["timelineMode"] = *mode;
  return request.dump();
}

support::Json parsed(const std::optional<std::string>& text) {
  return support::decodeJsonText<support::Json>(text.value_or("null"));
}

TEST(HTTPSReadRoad, TimelineHeadsAnswerAHeadOrOpenTheConversationStream) {
  Road road;
  road.serve(RelayReadLane::history);
  const support::Uuid head = support::Uuid::random();
  const support::Json snapshot = parsed(road.read(RelayReadLane::history, head, timelineHead(head, true, std::nullopt)));
  EXPECT_EQ(snapshot["cursor"], 0);
  EXPECT_EQ(snapshot["snapshotOnly"], true);
  EXPECT_FALSE(snapshot.contains("mode"));
  EXPECT_TRUE(snapshot["projection"].is_object());
  const support::Uuid backfill = support::Uuid::random();
  const support::Json older =
      parsed(road.read(RelayReadLane::history, backfill, timelineHead(backfill, false, "backfill/v1")));
  EXPECT_EQ(older["mode"], "backfill/v1");
  EXPECT_FALSE(older["projection"].contains("permissions"));
  EXPECT_TRUE(road.relayService->requestsTo("/timeline/").empty());  // a backfill opens no stream
  // A watch opens the conversation's stream, named by the read.
  const support::Uuid watch = support::Uuid::random();
  const support::Json watched =
      parsed(road.read(RelayReadLane::history, watch, timelineHead(watch, false, "compact-watch/v1")));
  EXPECT_EQ(watched["mode"], "compact-watch/v1");
  EXPECT_FALSE(watched.contains("snapshotOnly"));
  EXPECT_EQ(road.relayService->timelineClass(watch), "background");
  EXPECT_EQ(road.h->run(road.face->timelineStreams().ids()), std::vector<support::Uuid>{watch});
}

TEST(HTTPSReadRoad, AReadOfTheWrongKindOrForAnotherOperationIsNotAnswered) {
  Road road;
  road.serve(RelayReadLane::live);
  road.serve(RelayReadLane::pages);
  road.serve(RelayReadLane::history);
  const support::Uuid op = support::Uuid::random();
  // The live lane serves only watches; the pages lane no heads; a request id
  // of another read is no read of this one.
  EXPECT_EQ(road.read(RelayReadLane::live, op, timelineHead(op, true, std::nullopt)), std::nullopt);
  const support::Uuid second = support::Uuid::random();
  EXPECT_EQ(road.read(RelayReadLane::pages, second, timelineHead(second, false, "compact-watch/v1")), std::nullopt);
  const support::Uuid third = support::Uuid::random();
  EXPECT_EQ(road.read(RelayReadLane::history, third, timelineHead(support::Uuid::random(), true, std::nullopt)),
            std::nullopt);
  for (const std::string lane : {"live", "pages", "history"}) {
    const auto failed = road.h->log->withEvent(lane + "HTTPFailed");
    ASSERT_EQ(failed.size(), 1u) << lane;
    EXPECT_EQ(failed[0].fields.at("phase"), observability::public_("prepare"));
    EXPECT_EQ(failed[0].fields.at("failureCode"), observability::public_("invalidResponse"));
  }
  road.h->advance(seconds(1));  // the live lane's wait after its failure
  // The accepted live watch is a foreground stream.
  const support::Uuid watch = support::Uuid::random();
  EXPECT_TRUE(road.read(RelayReadLane::live, watch, timelineHead(watch, false, "compact-watch/v1")));
  EXPECT_EQ(road.relayService->timelineClass(watch), "foreground");
}

TEST(HTTPSReadRoad, ADeviceRevokedWhileItsReplyIsBuiltGetsNothing) {
  Road road;
  road.serve(RelayReadLane::history);
  road.face->onStore = [&] { road.h->slots.pairing->revoke(fingerprint); };
  const support::Uuid op = support::Uuid::random();
  EXPECT_EQ(road.read(RelayReadLane::history, op, timelineHead(op, true, std::nullopt)), std::nullopt);
  EXPECT_TRUE(road.relayService->requestsTo("/history/v1/" + connectorID + "/result/").empty());
  // And a read claimed afterwards is not even opened.
  road.face->onStore = nullptr;
  const support::Uuid later = support::Uuid::random();
  EXPECT_EQ(road.read(RelayReadLane::history, later, timelineHead(later, true, std::nullopt)), std::nullopt);
}

TEST(HTTPSReadRoad, AHomeWatchSendsTheDirectoryAndSetupFirstAndIsStartedOncePerOperation) {
  Road road;
  road.serve(RelayReadLane::home);
  const support::Uuid op = support::Uuid::random();
  const std::string body = support::Json{{"kind", "hostConversationDirectory"},
                                         {"operation", op.text()},
                                         {"mode", "home-watch/v2"}}
                               .dump();
  const support::Json ready = parsed(road.read(RelayReadLane::home, op, body));
  EXPECT_EQ(ready["version"], 2);
  EXPECT_EQ(ready["homeJournal"], true);
  const support::Uuid stream = *support::Uuid::parse(ready["stream"].get<std::string>());
  road.waitFor([&] { return road.followed(stream, true).size() == 2; });
  const std::vector<std::string> updates = road.followed(stream, true);
  EXPECT_TRUE(parsed(updates[0]).contains("directory"));
  EXPECT_TRUE(parsed(updates[1]).contains("setup"));
  EXPECT_EQ(road.relayService->timelineClass(stream), "foreground");  // the home journal
  EXPECT_EQ(road.h->log->count("homeWatchOpened"), 1u);
  EXPECT_EQ(road.face->setupAnnounced.load(), 1);
  // The same read again within 90 s: the same ready record, no second stream.
  EXPECT_EQ(parsed(road.read(RelayReadLane::home, op, body)), ready);
  EXPECT_EQ(road.h->log->count("homeWatchOpened"), 1u);
  EXPECT_EQ(road.h->run(road.face->timelineStreams().ids()).size(), 1u);
}

TEST(HTTPSReadRoad, AHostSetupWatchAnswersItsBootstrapAndFollowsChanges) {
  Road road;
  road.serve(RelayReadLane::catalog);
  const support::Uuid op = support::Uuid::random();
  const std::string body = support::Json{{"kind", "hostSetupWatch"}, {"operation", op.text()}}.dump();
  const support::Json bootstrap = parsed(road.read(RelayReadLane::catalog, op, body));
  EXPECT_EQ(bootstrap["cursor"], 0);
  EXPECT_TRUE(bootstrap["projection"].contains("instance"));
  EXPECT_EQ(road.h->run(road.face->hostSetup().latestReadyDevice()), fingerprint);
  EXPECT_EQ(road.face->setupAnnounced.load(), 1);
  road.h->run(road.face->hostSetup().updateNeeds(support::toBytes("{\"needs\":1}")));
  road.waitFor([&] { return road.followed(op, false).size() == 1; });
  EXPECT_TRUE(parsed(road.followed(op, false)[0]).contains("needs"));
}

TEST(HTTPSReadRoad, TheReadLanesAnswerTheirReadsOrTheRejection) {
  Road road;
  // One conversation of three messages in the paseo store.
  domain::AgentSummary agent;
  agent.id = "agent-1";
  agent.hostID = "host-1";
  agent.title = "Agent";
  road.h->run(road.store->apply(domain::sync_event::AgentChanged{agent}, nullptr));
  domain::TolmSnapshot view;
  for (int i = 0; i < 3; ++i) {
    domain::ChatMessage message = domain::testing::message("m" + std::to_string(i), "agent-1");
    message.position = domain::testing::at("s", i);
    message.parts = {domain::MessagePart::text("hi")};
    view.messages.push_back(std::move(message));
  }
  road.h->run(road.store->applySnapshot(view, std::nullopt, false, false));
  for (const RelayReadLane lane : {RelayReadLane::transcript, RelayReadLane::history, RelayReadLane::pages,
                                   RelayReadLane::catalog, RelayReadLane::foreground}) {
    road.serve(lane);
  }
  const auto transcript = [](const std::string& eco) {
    return [eco](const support::Uuid& op) {
      return support::Json{{"kind", "hostTranscript"}, {"operation", op.text()}, {"action", "page"},
                           {"ecosystem", eco},         {"agentID", "agent-1"},   {"offset", 0}};
    };
  };
  const auto page = [](const support::Uuid& op) {
    return support::Json{{"kind", "historyPage"},  {"v", 1},                {"eco", "paseo"},
                         {"requestID", op.text()}, {"agentID", "agent-1"}, {"limit", 20}};
  };
  const auto directory = [](const std::string& mode) {
    return [mode](const support::Uuid& op) {
      return support::Json{{"kind", "hostConversationDirectory"}, {"operation", op.text()}, {"mode", mode}};
    };
  };
  const auto head = [](const support::Uuid& op) { return support::Json::parse(timelineHead(op, true, std::nullopt)); };
  const auto staleRead = [](const support::Json& reply, const support::Uuid&) {
    EXPECT_EQ(reply["readFailure"], "staleRead");
    EXPECT_EQ(reply["error"]["message"], "Kiv rejected the read because its source or revision changed.");
  };
  // The bridge has no history source: the page says so, for this request.
  const auto noHistory = [](const support::Json& reply, const support::Uuid& op) {
    EXPECT_EQ(reply["kind"], "historyPageResponse");
    EXPECT_EQ(reply["requestID"], op.text());
    EXPECT_EQ(reply["page"]["issue"], "orderUnavailable");
  };
  struct Case {
    RelayReadLane lane;
    std::function<support::Json(const support::Uuid&)> body;
    std::function<void(const support::Json&, const support::Uuid&)> check;
  };
  const std::vector<Case> cases = {
      {RelayReadLane::transcript, transcript("paseo"),
       [](const support::Json& reply, const support::Uuid&) {
         ASSERT_EQ(reply["changes"].size(), 3u) << reply.dump();
         EXPECT_EQ(reply["changes"][0]["messagesUpserted"]["_0"][0]["id"], "m0");
       }},
      {RelayReadLane::transcript, transcript("happy"), staleRead},  // no store for that ecosystem
      {RelayReadLane::history, page, noHistory},
      {RelayReadLane::pages, page, noHistory},
      {RelayReadLane::catalog, directory("snapshot/v2"),
       [](const support::Json& reply, const support::Uuid&) {
         ASSERT_EQ(reply["directory"]["groups"].size(), 1u);
         EXPECT_EQ(reply["directory"]["groups"][0]["ecosystem"], "paseo");
         EXPECT_EQ(reply["directory"]["groups"][0]["agents"][0]["id"], "agent-1");
         EXPECT_TRUE(reply["setup"].contains("instance"));
       }},
      {RelayReadLane::catalog, directory("setup-snapshot/v2"),
       [](const support::Json& reply, const support::Uuid&) {
         EXPECT_EQ(reply["cursor"], 0);
         EXPECT_TRUE(reply["projection"].contains("instance"));
       }},
      {RelayReadLane::catalog,
       [](const support::Uuid& op) {
         return support::Json{{"kind", "threadCatalog"}, {"v", 1}, {"eco", "paseo"}, {"requestID", op.text()},
                              {"remainingMs", 200}};
       },
       // A bridge without a creation source has an empty catalog.
       [](const support::Json& reply, const support::Uuid& op) {
         EXPECT_EQ(reply["kind"], "threadCatalogResponse");
         EXPECT_EQ(reply["requestID"], op.text());
         EXPECT_TRUE(reply["catalog"]["directories"].empty());
       }},
      {RelayReadLane::foreground, head,
       [](const support::Json& reply, const support::Uuid&) {
         EXPECT_EQ(reply["snapshotOnly"], true);
         ASSERT_EQ(reply["projection"]["messages"].size(), 3u);
         EXPECT_EQ(reply["projection"]["messages"][2]["id"], "m2");
       }},
  };
  for (const Case& c : cases) {
    const support::Uuid op = support::Uuid::random();
    SCOPED_TRACE(std::string(support::rawValue(c.lane)) + " " + c.body(op).dump());
    const std::optional<std::string> reply = road.read(c.lane, op, c.body(op).dump());
    ASSERT_TRUE(reply);
    c.check(parsed(reply), op);
  }
}

TEST(HTTPSReadRoad, ThePairingLanePublishesWhatTheConfirmationSealsWithoutTheReadChecks) {
  Road road;
  road.serve(RelayReadLane::pairing);
  std::vector<CloudPairingClaim> confirmed;
  road.face->onConfirm = [&](CloudPairingClaim claim, std::string connector) -> support::Task<std::optional<support::Bytes>> {
    EXPECT_EQ(connector, connectorID);
    confirmed.push_back(claim);
    const relay::RelayReadCipher cipher(sessionKey, connectorID, device, fingerprint, RelayReadLane::pairing);
    co_return cipher.seal(support::toBytes("confirmed"), claim.operation, Direction::reply);
  };
  // The confirmation applies the pairing gate itself: a revoked fingerprint
  // is no reason for the loop to hold the reply back.
  road.h->slots.pairing->revoke(fingerprint);
  const support::Uuid op = support::Uuid::random();
  EXPECT_EQ(road.read(RelayReadLane::pairing, op, "hello"), "confirmed");
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].operation, op);
  EXPECT_EQ(confirmed[0].device, device);
  EXPECT_EQ(confirmed[0].fingerprint, fingerprint);
  EXPECT_EQ(road.h->log->count("pairingKivTiming"), 0u);  // the pairing lane writes no timing
  // No answer from the confirmation: nothing is published, the loop goes on.
  road.face->onConfirm = [&](CloudPairingClaim, std::string) -> support::Task<std::optional<support::Bytes>> {
    co_return std::nullopt;
  };
  const support::Uuid none = support::Uuid::random();
  EXPECT_EQ(road.read(RelayReadLane::pairing, none, "hello"), std::nullopt);
}

// The provider and options lanes over the relay, for a Paseo bridge without a
// creation source: both reads answer, for this request, that there is no
// source of creation options (the provider read keeps what the device holds);
// a read without a budget is not served.
TEST(HTTPSReadRoad, ProviderStatusAndCreationOptionsReadsAnswerOverTheRelay) {
  Road road(true);
  road.serve(RelayReadLane::provider);
  road.serve(RelayReadLane::options);

  const support::Uuid optionsOp = support::Uuid::random();
  CreationOptionsRequest options;
  options.eco = Ecosystem::paseo;
  options.requestID = optionsOp.text();
  options.provider = "claude";
  options.remainingMs = 500;
  const support::Json answer = parsed(
      road.read(RelayReadLane::options, optionsOp, support::toString(CreationOptionsWire::encodeUplink(options))));
  EXPECT_EQ(answer["kind"], "creationOptionsResponse");
  EXPECT_EQ(answer["requestID"], optionsOp.text());
  EXPECT_EQ(answer["options"]["case"], "unavailable");
  EXPECT_EQ(answer["options"]["reason"], "no-creation-options-source");

  const support::Uuid providerOp = support::Uuid::random();
  ProviderStatusRequest provider;
  provider.eco = Ecosystem::paseo;
  provider.requestID = providerOp.text();
  provider.remainingMs = 500;
  const support::Json status = parsed(
      road.read(RelayReadLane::provider, providerOp, support::toString(ProviderStatusWire::encodeUplink(provider))));
  EXPECT_EQ(status["kind"], "providerStatusResponse");
  EXPECT_EQ(status["requestID"], providerOp.text());
  EXPECT_EQ(status["outcome"], "retained");
  EXPECT_EQ(status["reason"], "no-creation-options-source");
  EXPECT_EQ(road.h->log->count("providerHTTPFailed"), 0u);

  const support::Uuid unbudgeted = support::Uuid::random();
  options.requestID = unbudgeted.text();
  options.remainingMs.reset();
  EXPECT_EQ(road.read(RelayReadLane::options, unbudgeted, support::toString(CreationOptionsWire::encodeUplink(options))),
            std::nullopt);
}

}  // namespace read_road_test
