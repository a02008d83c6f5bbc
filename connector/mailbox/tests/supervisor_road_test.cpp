// The mailbox supervisor as the engine runs it: a real engine on the cloud
// transport with the relay client's sessions, the read mailbox service and
// the supervisor made by `makeHTTPSMailboxSupervisor`, against a test relay
// on loopback. The engine's start registers both scopes and every target
// under its consumer id, every lane's read loop claims, a device's operation
// reaches admission, and a 409 on a claim stops the engine's two pools.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "connector/engine/relay_service_clients.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/mailbox/tests/cloud_road_options.h"
#include "connector/handlers/handler_parts.h"
#include "connector/handlers/stream_parts.h"
#include "connector/mailbox/operation_road.h"
#include "connector/mailbox/read_mailbox.h"
#include "relay/relay_operation_channel.h"
#include "relay/relay_read_lane.h"
#include "relay/relay_sessions.h"
#include "relay/testing/test_relay.h"
#include "support/text.h"

namespace supervisor_road_test {

using namespace varn;
using namespace varn::connector;
using namespace engine_fakes;
using relay::testing::TestRelay;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string connectorID = "connector-1";
const std::string base = "/operation/v1/" + connectorID;

// Records the operations handed to admission.
class RecordingAdmission final : public HTTPOperationAdmitting {
 public:
  support::Task<void> admitHTTPOperation(OperationClaim claim, std::shared_ptr<const relay::RelayOperationChannel> channel,
                                         std::shared_ptr<CloudRelayTransporting> cloud) override {
    std::lock_guard lock(mutex);
    claims.push_back(claim.id);
    channels.push_back(channel != nullptr && cloud != nullptr);
    co_return;
  }
  std::mutex mutex;
  std::vector<support::Uuid> claims;
  std::vector<bool> channels;
};

struct Road {
  Road() {
    TestRelay::Options relayOptions;
    relayOptions.longPoll = milliseconds(50);
    relayService = std::make_unique<TestRelay>(relayOptions);
    Harness::Options options = mailbox_testing::cloudRoadOptions(*relayService, transport, connectorID);
    options.services = {options.slots.readMailbox.filledBy(readMailboxMaker(options.slots))};
    options.httpsOperations = [admission = admission, slots = options.slots](EngineCore& core,
                                                                              const HTTPActionPools& pools) {
      return makeHTTPSMailboxSupervisor(core, slots, admission, pools);
    };
    h = std::make_unique<Harness>(std::move(options));
    deviceSessions = std::make_shared<relay::RelaySessions>(
        relay::RelayHTTPEnvironment{h->ioc.get_executor(), h->clock, relayService->trust()});
  }
  ~Road() {
    h->stop();
    deviceSessions->cancelAll();
    deviceSessions.reset();
    auto* clients = dynamic_cast<RelayServiceClients*>(h->core().relayClients().get());
    if (clients) clients->sessions()->cancelAll();
    h->poll();
    h.reset();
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
  std::string consumer() { return support::toLowercase(h->core().httpConsumer().text()); }
  // Lanes whose claims reached the relay under the engine's consumer.
  std::set<std::string> lanesClaiming() {
    std::set<std::string> lanes;
    for (const auto lane : relay::allReadLanes) {
      const std::string name(support::rawValue(lane));
      for (const auto& request : relayService->requestsTo("/" + name + "/v1/" + connectorID)) {
        if (request.path.ends_with("/claim") && request.headers.find("X-Varn-Consumer") == consumer()) {
          lanes.insert(name);
        }
      }
    }
    return lanes;
  }
  std::size_t readConsumerActivations() {
    std::size_t n = 0;
    for (const auto& request : relayService->requestsTo(base + "/read-consumer")) {
      n += request.method == "PUT" && request.path == base + "/read-consumer" &&
           request.headers.find("X-Varn-Consumer") == consumer();
    }
    return n;
  }

  std::unique_ptr<TestRelay> relayService;
  std::shared_ptr<FakeCloudTransport> transport = std::make_shared<FakeCloudTransport>();
  std::shared_ptr<RecordingAdmission> admission = std::make_shared<RecordingAdmission>();
  std::unique_ptr<Harness> h;
  std::shared_ptr<relay::RelaySessions> deviceSessions;
};

TEST(SupervisorRoad, TheEnginesStartRegistersBothScopesAndEveryTargetReadsEveryLaneAndAdmitsOperations) {
  Road road;
  road.h->engine->start();
  road.waitFor([&] {
    return road.relayService->consumer(base) == road.h->core().httpConsumer() && road.readConsumerActivations() == 1 &&
           road.relayService->targets(base).size() == 13 && road.lanesClaiming().size() == 11;
  });
  EXPECT_EQ(road.relayService->targets(base).count("home-timeline"), 1u);

  // A device's operation is claimed and handed to admission.
  const relay::RelayOperationChannel device(road.deviceSessions, road.relayService->origin(), connectorID,
                                            relay::RelayOperationChannel::Purpose::operation);
  const support::Uuid id = support::Uuid::random();
  const relay::RelayOperationCipher cipher(support::Bytes(32, 7), connectorID, "device-1", "fingerprint", id);
  const support::Bytes sealed = cipher.sealRequest(support::toBytes("request"));
  bool submitted = false;
  support::spawn(road.h->ioc.get_executor(), [&]() -> support::Task<void> {
    co_await device.submit(sealed, id, "device-1", "fingerprint", "device-token", false, false);
    submitted = true;
  });
  road.waitFor([&] {
    std::lock_guard lock(road.admission->mutex);
    return submitted && road.admission->claims.size() == 1;
  });
  EXPECT_EQ(road.admission->claims.front(), id);
  EXPECT_TRUE(road.admission->channels.front());
  EXPECT_EQ(road.h->log->count("operationHTTPFailed"), 0u);
}

TEST(SupervisorRoad, ASupersededOperationConsumerStopsTheEnginesActionAndUploadPools) {
  Road road;
  road.relayService->script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.path != base + "/claim") return std::nullopt;
    return TestRelay::ScriptedReply{409};
  });
  road.h->engine->start();
  road.waitFor([&] { return road.h->log->count("operationConsumerSuperseded") == 1; });
  ASSERT_EQ(road.h->actionTasks.size(), 2u);
  EXPECT_TRUE(road.h->actionTasks[0]->stopped);
  EXPECT_TRUE(road.h->actionTasks[1]->stopped);
  // The read side carries on.
  road.waitFor([&] { return road.lanesClaiming().size() == 11; });
  EXPECT_EQ(road.relayService->requestsTo(base + "/claim").size(), 1u);
}

}  // namespace supervisor_road_test
