// HTTPS action admission made by the handlers' maker over a real engine:
// its face reaches the engine's delivery journal, bridges and command count,
// the push control service and the organisation-state store the
// application installed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/handlers/handler_parts.h"
#include "connector/keys/org_state_store.h"
#include "connector/mailbox/action_admission.h"
#include "connector/model/data_plane_codec.h"
#include "connector/requests/push_control.h"
#include "support/async_stream.h"
#include "support/json_codec.h"

namespace action_faces_test {

namespace fs = std::filesystem;
using namespace varn;
using namespace varn::connector;
using support::Bytes;

// Accepts every command and counts it, so a test can tell a command that reached the bridge from
// one answered out of the journal.
class CountingBridge final : public HostBridging {
 public:
  explicit CountingBridge(std::shared_ptr<support::Clock> clock) : clock_(std::move(clock)) {}
  support::Task<domain::CommandReceipt> handle(domain::DomainCommand command) override {
    ++calls;
    const support::Date now = clock_->now();
    co_return domain::CommandReceipt{domain::commandID(command), domain::ReceiptState::accepted, now, now};
  }
  support::AsyncStream<domain::TolmChange> changes() override {
    // Returns only the reading half of a new stream; this bridge never reports a change.
    return support::makeAsyncStream<domain::TolmChange>().first;
  }
  std::atomic<int> calls{0};

 private:
  std::shared_ptr<support::Clock> clock_;
};

// Sends three kinds of request through one admission object, each needing a different part of the
// engine, so a face wired to the wrong part shows up as a wrong reply or count.
TEST(ActionFaces, TheEngineFaceReachesTheJournalBridgesPushControlAndTheOrganisationState) {
  std::string pattern = (fs::temp_directory_path() / "varn-action-faces-XXXXXX").string();
  // `mkdtemp` replaces the X's in the string itself, so `root` may be taken from it only
  // afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  auto clock = std::make_shared<support::ManualClock>();
  auto bridge = std::make_shared<CountingBridge>(clock);
  engine_fakes::Harness::Options options;
  // Gives the engine a place of its own for the journal that the repeated message below depends
  // on.
  options.config.messageWriteDirectory = root / "MessageOperations";
  options.bridges[Ecosystem::paseo] = bridge;
  options.services = {options.slots.push.filledBy(PushControl::maker(options.slots.pairing))};
  {
    // The inner block destroys the harness before the directory beneath its files is removed.
    engine_fakes::Harness h(std::move(options));
    auto store = std::make_shared<OrgStateStore>((root / "org").string());
    h.core().setters().setOrgStateStore(store);
    // The cast reaches `httpActionReply`, which the test calls directly with a claim of its own
    // instead of going through a relay.
    const auto admission = std::dynamic_pointer_cast<HTTPActionAdmission>(
        makeHTTPActionAdmission(h.core(), h.slots, nullptr, nullptr, nullptr, h.actionTasks.at(0)));
    ASSERT_NE(admission, nullptr);
    OperationClaim claim;
    claim.id = support::Uuid::random();
    claim.device = "D";
    claim.fingerprint = "fp";
    // Plays one request through: decode it, derive its key together with the claim, run the reply
    // to its end and parse the JSON. The claim is the same each time, so equal payloads get equal
    // keys.
    const auto reply = [&](const Bytes& payload) {
      DataPlaneCodec::DeviceRequest request = DataPlaneCodec::decodeDeviceRequest(payload);
      std::string key = HTTPActionAdmission::actionKey(request, claim);
      const Bytes bytes = h.run(admission->httpActionReply(request, payload, key, claim, [] { return true; }));
      return support::parseJson(std::string(bytes.begin(), bytes.end()));
    };

    const Bytes message =
        DataPlaneCodec::encodeCommand(domain::SendMessageCommand{"a1", "hi", {}, "m1"}, Ecosystem::paseo);
    EXPECT_EQ(reply(message).at("state"), "accepted");
    EXPECT_EQ(reply(message).at("state"), "accepted");  // from the journal
    // Two accepted replies but one call and one counted command: the repeat neither ran the
    // message again nor raised the count.
    EXPECT_EQ(bridge->calls.load(), 1);
    EXPECT_EQ(h.core().withState([](EngineBox& box) { return box.stats.commandsHandled; }), 1);

    const Bytes push = support::toBytes(support::encodeJsonText(
        pairing::PushControlWire::Request(pairing::PushControlWire::Action::metadata)));
    EXPECT_EQ(reply(push).at("action"), "metadata");

    // The store starts out empty, so the single entry with `updatedAt` 7 checked below can only
    // come from this request.
    const Bytes archive = support::toBytes(
        R"({"kind":"orgStateSet","v":2,"key":{"hostID":"companion:D","agentID":"a1"},"archived":true,)"
        R"("updatedAt":7,"deviceID":"D"})");
    EXPECT_EQ(reply(archive).at("kind"), "orgStateSnapshot");
    ASSERT_EQ(store->snapshot().size(), 1u);
    EXPECT_EQ(store->snapshot()[0].updatedAt, 7);
    h.stop();
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace action_faces_test
