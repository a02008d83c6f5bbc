// The listener's handlers against the connector engine itself: the engine's
// peer operations (the production service) as the peer interface the
// handlers call, a conversation store on the fake host behind the Paseo tunnel.
// A message, an approval and a timeline watch travel handler, contract,
// engine, store and host and back; push control reaches the engine's push
// state with the phone's approval check; the service tier reaches the Paseo
// creation source with the phone's approval check, "unavailable" without one.
#include <gtest/gtest.h>

#include <utility>

#include "connector/engine/connector_engine.h"
#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/engine_core.h"
#include "connector/keys/push_slot_stores.h"
#include "connector/model/work_records.h"
#include "connector/push/push_desk.h"
#include "identity/in_memory_credential_store.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/kiv_business_engine.h"
#include "peer-listener/kiv_iroh_projects.h"
#include "peer-listener/kiv_request_handlers.h"
#include "peer-listener/testing/connector_engine_road.h"
#include "peer-listener/testing/fake_peer_engine.h"
#include "peer-protocol/json_frame.h"
#include "support/json_codec.h"

namespace varn::peer_listener {
namespace connector_engine_road_test {

using namespace std::chrono_literals;
using peer_road::PeerRoad;
using support::Bytes;
using support::Task;

using testing::agentMessage;
using testing::hostConversation;
using testing::pendingSource;

// Puts the harness's own engine into the shared_ptr that sharedPeerEngine takes, so the fixture
// and the factory test below reach the engine the same way.
std::shared_ptr<connector::ConnectorEngine> borrowed(engine_fakes::Harness& h) { return testing::borrowedEngine(h); }

// Undoes the JSON framing a handler puts on what it sends, so a test can search the plain text for
// a message id such as "m1".
std::string unframed(const Bytes& frame) { return support::toString(peer_protocol::IRPCJSONFrame::decode(frame)); }

// Builds the whole road once per test: the fake host and store in `road`, the engine's peer
// interface over it, and the handler context that requests pass through. Tests call the
// kiv_handlers functions directly, so no peer link is involved.
class ConnectorEngineRoad : public ::testing::Test {
 protected:
  ConnectorEngineRoad() : road(hostConversation()) {
    road.attach();
    // The peer interface is made from the same engine that `road` drives, so what a handler does
    // through `engine` can be checked on road.h and road.host.
    engine = connector::sharedPeerEngine(borrowed(road.h));
    // Attached before any test runs, so the gate already has its engine when a handler is called.
    gate->attach(engine);
    context->gate = gate;
    context->approvals = approvals;
    context->listenerID = "LISTENER";
    // The context takes the harness's clock for both its time source and its start, so the two
    // share one time base.
    context->clock = road.h.clock;
    context->start = road.h.clock->monotonicNow();
  }

  // Declared first because the initialisers of `gate` and `context` below read road.h.clock, and
  // members are initialised in declaration order.
  PeerRoad road;
  std::shared_ptr<peer_engine::PeerEngine> engine;
  std::shared_ptr<testing::RecordingLogSink> sink = std::make_shared<testing::RecordingLogSink>();
  std::shared_ptr<identity::InMemoryCredentialStore> approvals = std::make_shared<identity::InMemoryCredentialStore>();
  std::shared_ptr<KivBusinessEngine> gate = std::make_shared<KivBusinessEngine>(road.h.clock, 10s, [] {});
  // Starts with null and empty fields. The constructor body then fills gate, approvals,
  // listenerID, clock and start. `sink` must be declared above this, since the log is built from
  // it here.
  std::shared_ptr<KivHandlerContext> context = std::make_shared<KivHandlerContext>(
      KivHandlerContext{nullptr, KivListenerLog(sink, road.h.clock), nullptr, nullptr, nullptr, "", {}, nullptr, {}});
};

// A message is recognised by phone and message id together. "msg-1" from "phone" sent twice gives
// two "accepted" answers but one host send; the same id from "tablet" is a second send.
TEST_F(ConnectorEngineRoad, AMessageReachesTheHostOnceAndItsRepeatAnswersTheFirstReceipt) {
  const peer_protocol::MessageSendRPC request("a2", "msg-1", "hello", {}, std::nullopt);
  EXPECT_EQ(support::toString(road.h.run(kiv_handlers::sendMessage(context, engine, request, "phone", {}))), "accepted");
  EXPECT_EQ(road.sent(), 1U);
  EXPECT_EQ(support::toString(road.h.run(kiv_handlers::sendMessage(context, engine, request, "phone", {}))), "accepted");
  // The unchanged count is what tells a repeated receipt from a second delivery, since both calls
  // answer "accepted".
  EXPECT_EQ(road.sent(), 1U);
  // Another phone's message of the same id is its own.
  EXPECT_EQ(support::toString(road.h.run(kiv_handlers::sendMessage(context, engine, request, "tablet", {}))), "accepted");
  EXPECT_EQ(road.sent(), 2U);
}

TEST_F(ConnectorEngineRoad, AnApprovalReachesTheHostOnceAndAnAnswerToAnOldVersionIsStale) {
  // Sends one answer through the handler. The source goes as encoded JSON bytes, the form the
  // request carries it in, so decoding on the listener's side is exercised too.
  const auto answer = [&](domain::AttentionSourceReference source, std::string action) {
    const peer_protocol::ApprovalResponseRPC request(support::toBytes(support::encodeJson(source).dump()),
                                                     std::move(action), std::nullopt);
    return support::toString(road.h.run(kiv_handlers::respondToApproval(context, engine, request)));
  };
  // The same pending request with its version set back to 0, so it differs from the current one in
  // the version alone.
  domain::AttentionSourceReference old = pendingSource();
  old.version.value = 0;
  EXPECT_EQ(answer(old, "allow"), "stale");
  // The stale answer must stop before the host: a count of 1 here would mean an outdated approval
  // was acted on.
  EXPECT_EQ(road.sent(), 0U);
  EXPECT_EQ(answer(pendingSource(), "allow"), "accepted");
  EXPECT_EQ(road.sent(), 1U);
  // The opposite answer to a request already allowed. Either "stale" or "pending" is accepted as
  // the reply; what must hold is that the "deny" causes no second send, so the count stays 1.
  const std::string again = answer(pendingSource(), "deny");
  EXPECT_TRUE(again == "stale" || again == "pending") << again;
  EXPECT_EQ(road.sent(), 1U);
}

TEST_F(ConnectorEngineRoad, ATimelineWatchSendsTheStoreHeadThenItsChangesAndEndsWhenThePhoneGoes) {
  std::vector<std::string> frames;
  bool phoneGone = false;
  // Stands for the phone's stream. Once `phoneGone` is set it throws before storing the frame, so
  // a frame that could not be delivered is not counted in `frames`.
  FrameSend send = [&](Bytes frame) -> Task<void> {
    if (phoneGone) throw std::runtime_error("the phone is gone");
    frames.push_back(unframed(frame));
    co_return;
  };
  peer_protocol::TimelineWatchRequest request;
  request.agentID = "a1";
  // The watch keeps running beside the test on the harness's io_context. It uses `send`, which
  // refers to the locals above, so the test does not return on its normal path until the watch is
  // done.
  auto watch = peer_bindings::testing::start(road.h.ioc, kiv_handlers::timelineWatch(context, engine, request, send));
  ASSERT_TRUE(peer_bindings::testing::runUntil(road.h.ioc, [&] { return frames.size() == 1; }));
  EXPECT_NE(frames[0].find("\"m1\""), std::string::npos) << frames[0];

  // Pushed only after the first frame has arrived, so "m2" cannot already be part of the head.
  road.host->push(domain::SyncEvent{domain::sync_event::MessageAppended{agentMessage("m2")}});
  ASSERT_TRUE(peer_bindings::testing::runUntil(road.h.ioc, [&] { return frames.size() == 2; }));
  EXPECT_NE(frames[1].find("\"m2\""), std::string::npos) << frames[1];
  // Without "m1" the second frame is shown to carry the change alone and not the whole timeline
  // again.
  EXPECT_EQ(frames[1].find("\"m1\""), std::string::npos) << frames[1];

  // Setting the flag ends nothing by itself. The watch meets the failure when it next sends, which
  // is why "m3" is pushed right after.
  phoneGone = true;
  road.host->push(domain::SyncEvent{domain::sync_event::MessageAppended{agentMessage("m3")}});
  ASSERT_TRUE(peer_bindings::testing::runUntil(road.h.ioc, [&] { return watch->done; }));
  // The exception from `send` ends the watch as its error, and the frame count stays at 2 because
  // "m3" was never stored.
  EXPECT_TRUE(watch->error);
  EXPECT_EQ(frames.size(), 2U);
}

// A Paseo creation source that answers service tiers while its check holds.
class TierSource final : public engine_fakes::IdleCreationSource, public connector::PaseoServiceTierSourcing {
 public:
  Task<domain::PaseoServiceTierWire::Response> serviceTierResponse(domain::PaseoServiceTierWire::Request request,
                                                                   std::function<bool()> authorized) override {
    // Counted before the check, so a request that reaches this source and is refused here still
    // raises `asked`. The test below uses that to tell where a refusal happened.
    ++asked;
    using domain::PaseoServiceTierWire::Outcome;
    // Asks the phone's check again at the source, because an approval that held when the engine
    // looked may have ended by now.
    if (!authorized()) co_return domain::PaseoServiceTierWire::Response(request, Outcome::unavailable);
    co_return domain::PaseoServiceTierWire::Response(
        request, Outcome::snapshot, domain::SessionServiceTier::standard,
        std::vector<domain::SessionServiceTier>{domain::SessionServiceTier::standard});
  }
  int asked = 0;
};

TEST_F(ConnectorEngineRoad, TheInterfacesOwnTermsAndTheServiceTierOfTheCreationSource) {
  // A catalog of an ecosystem the engine does not know is the engine's refusal.
  EXPECT_THROW(road.h.run(engine->readIrohProjectCatalog("no-such-ecosystem", std::nullopt)),
               connector::IrohProjectCatalogUnavailable);
  using domain::PaseoServiceTierWire::Outcome;
  // One request is reused for the calls below, so the answers differ only through the bound source
  // and the check that is passed.
  const auto tier = domain::PaseoServiceTierWire::Request::forThread("a1", std::nullopt, std::nullopt, std::nullopt);
  // No Paseo creation source: unavailable.
  auto response = road.h.run(engine->irohServiceTier(tier, [] { return true; }));
  // The reply repeats the request's id even when the outcome is "unavailable", so the caller can
  // match it to its question.
  EXPECT_EQ(response.id, tier.id);
  EXPECT_EQ(response.outcome, Outcome::unavailable);
  // With one, its answer; the phone's check is asked (a failing one never reaches it).
  const auto source = std::make_shared<TierSource>();
  road.h.engine->bindCreation(connector::Ecosystem::paseo, source, nullptr, nullptr);
  road.h.poll();
  response = road.h.run(engine->irohServiceTier(tier, [] { return true; }));
  EXPECT_EQ(response.outcome, Outcome::snapshot);
  EXPECT_EQ(source->asked, 1);
  bool granted = true;
  int checks = 0;
  // A check that passes once and fails afterwards: exchange returns true and leaves false behind.
  // The engine's own look succeeds, the source's look fails, and the reply is "unavailable" after
  // at least two checks.
  response = road.h.run(engine->irohServiceTier(tier, [&] {
    ++checks;
    return std::exchange(granted, false);
  }));
  EXPECT_EQ(response.outcome, Outcome::unavailable);
  EXPECT_GE(checks, 2);
  response = road.h.run(engine->irohServiceTier(tier, [] { return false; }));
  EXPECT_EQ(response.outcome, Outcome::unavailable);
  // The count went 1, 2 and stays 2: the check that passed once got as far as the source, the one
  // that fails from the start was refused before it.
  EXPECT_EQ(source->asked, 2);
}

TEST_F(ConnectorEngineRoad, PushControlReachesTheEnginesPushStateOnlyForAnApprovedPhone) {
  auto store = std::make_shared<connector::InMemoryPushSlotStore>();
  road.h.engine->setPushStore(store);
  road.h.engine->setPushDispatching(std::make_shared<engine_fakes::IdlePushDispatcher>());
  // Set on the gate and read back from the engine's push state in the next line, which shows that
  // the gate hands the id on to its attached engine.
  gate->setPushHostID("peer-host");
  EXPECT_EQ(road.h.core().push().irohHostID(), "peer-host");
  // Runs one push request as "phone" showing the given approval: encodes it, calls the handler and
  // decodes the reply. The approval is compared with what `approvals` holds for that phone.
  const auto control = [&](const pairing::PushControlWire::Request& request, std::string approval) {
    const Bytes reply = road.h.run(kiv_handlers::pushControl(
        context, engine, support::toBytes(support::encodeJson(request).dump()), "phone", std::move(approval)));
    return support::decodeJson<pairing::PushControlWire::Reply>(nlohmann::json::parse(support::toString(reply)));
  };
  const pairing::PushControlWire::Request registration(pairing::PushControlWire::Action::registration, 3,
                                                       "Y2FwYWJpbGl0eQ==", "show");
  // An unpaired phone, and a phone whose grant is not the one it shows.
  EXPECT_EQ(control(registration, "claim-1").outcome, pairing::PushControlWire::Outcome::unavailable);
  // Now the phone has a grant, but it is "claim-2" while the request shows "claim-1", so holding
  // some grant is not enough.
  approvals->save("phone", support::asBytes("claim-2"));
  EXPECT_EQ(control(registration, "claim-1").outcome, pairing::PushControlWire::Outcome::unavailable);
  // Neither refused registration may leave a slot behind, so the store is still empty before the
  // approved attempt.
  EXPECT_EQ(road.h.run(store->current()), std::nullopt);

  // Replaces "claim-2" under the same id, so the request refused twice above now matches and is
  // committed.
  approvals->save("phone", support::asBytes("claim-1"));
  EXPECT_EQ(control(registration, "claim-1").outcome, pairing::PushControlWire::Outcome::committed);
  const auto slot = road.h.run(store->current());
  ASSERT_TRUE(slot);
  // The slot belongs to the phone's endpoint id with "iroh:" in front, the same key leasedAppState
  // is asked with below.
  EXPECT_EQ(slot->owner, "iroh:phone");
  // The visibility request carries its time in milliseconds, while the clock gives seconds as a
  // floating-point number, so it is scaled before the cast.
  const auto nowMs = static_cast<std::int64_t>(road.h.clock->now().unixSeconds() * 1000.0);
  const pairing::PushControlWire::Request visible(pairing::PushControlWire::Action::visibility, std::nullopt,
                                                  std::nullopt, std::nullopt,
                                                  pairing::PushControlWire::Visibility::foreground, nowMs);
  EXPECT_EQ(control(visible, "claim-1").outcome, pairing::PushControlWire::Outcome::committed);
  EXPECT_EQ(road.h.core().push().leasedAppState("iroh:phone"), "foreground");

  // The listener's revocation drops the phone's push state in the engine.
  road.h.run(engine->revokeIrohPush("phone"));
  // Revocation clears both parts of the phone's push state, the leased app state and the
  // registered slot. The stored approval is a separate record, and this engine call is not what
  // removes it.
  EXPECT_EQ(road.h.core().push().leasedAppState("iroh:phone"), std::nullopt);
  EXPECT_EQ(road.h.run(store->current()), std::nullopt);
}

TEST(SharedPeerEngine, IsMadeOnlyFromAnEngineWithItsPeerOperationsAndTheListenerEnvironmentTakesIt) {
  // Both a missing engine and one without peer operations are refused when the interface is made,
  // so the mistake shows at start and not at a phone's first request.
  EXPECT_THROW(connector::sharedPeerEngine(nullptr), std::invalid_argument);
  {
    engine_fakes::Harness bare;  // no peer operations among its services
    EXPECT_THROW(connector::sharedPeerEngine(borrowed(bare)), std::invalid_argument);
    bare.stop();
  }
  peer_road::TempRoot root;
  engine_fakes::Harness h(peer_road::peerOptions(root.path));
  KivListenerSettings settings;
  // The listener itself is left disabled; the test looks only at which engine the environment
  // carries.
  settings.enabled = false;
  const KivListenerEnvironment environment =
      KivListenerEnvironment::production(settings, h.ioc.get_executor(), h.clock, nullptr,
                                         connector::sharedPeerEngine(borrowed(h)));
  EXPECT_TRUE(environment.engine);
  // Leaving out the last argument gives an environment without an engine, so the one found above
  // came from the argument.
  EXPECT_FALSE(KivListenerEnvironment::production(settings, h.ioc.get_executor(), h.clock, nullptr).engine);
  h.stop();
}

}  // namespace connector_engine_road_test
}  // namespace varn::peer_listener
