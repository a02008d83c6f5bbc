// Push control of the peer path on a real engine with the production
// services (the pairing book, push control) and the real slot ledger in
// memory: metadata, register and clear through the store's cloud road,
// visibility leases with their window, a revoked or unauthorized device
// refused, authorization lost in the middle of an action, revocation.
#include <gtest/gtest.h>

#include <cmath>

#include "connector/engine/connector_engine.h"
#include "connector/engine/contracts/push_control.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/keys/push_slot_stores.h"
#include "connector/pairing/pairing_book.h"
#include "connector/push/push_desk.h"
#include "connector/requests/push_control.h"

namespace push_control_test {

using namespace varn;
using namespace varn::connector;
using engine_fakes::Harness;
using pairing::PushControlWire::Action;
using pairing::PushControlWire::Outcome;
using pairing::PushControlWire::Reply;
using pairing::PushControlWire::Request;
using pairing::PushControlWire::Visibility;

constexpr const char* kCapability = "c2VjcmV0LWNhcGFiaWxpdHk=";

Harness::Options options() {
  Harness::Options o;
  o.services = {o.slots.push.filledBy(PushControl::maker(o.slots.pairing))};
  return o;
}

struct PushControlRoad {
  PushControlRoad() : h(options()) {
    h.engine->start();
    h.poll();
  }
  ~PushControlRoad() { h.stop(); }

  IrohPushControl& push() { return *h.engine->irohPush(); }
  Reply run(Request request, std::function<bool()> authorized = [] { return true; }) {
    return h.run(push().executeIrohPushControl(std::move(request), "phone", std::move(authorized)));
  }
  std::int64_t nowMs() const { return static_cast<std::int64_t>(std::trunc(h.clock->now().unixSeconds() * 1000.0)); }
  Request visibility(Visibility v, std::int64_t offsetMs) const {
    return Request(Action::visibility, std::nullopt, std::nullopt, std::nullopt, v, nowMs() + offsetMs);
  }
  void withStore() {
    h.engine->setPushStore(store);
    h.engine->setPushHostKey("host-key");
    h.engine->setPushDispatching(std::make_shared<engine_fakes::IdlePushDispatcher>());
  }

  Harness h;
  std::shared_ptr<InMemoryPushSlotStore> store = std::make_shared<InMemoryPushSlotStore>();
};

// A test that answers true `times` times, then false.
std::function<bool()> trueFor(int times) {
  auto left = std::make_shared<int>(times);
  return [left] { return (*left)-- > 0; };
}

TEST(PushControl, TheProductionServiceFillsThePeerContract) {
  PushControlRoad road;
  ASSERT_NE(road.h.engine->irohPush(), nullptr);
  road.push().setIrohPushHostID("peer-host");
  EXPECT_EQ(road.h.core().push().irohHostID(), "peer-host");
}

TEST(PushControl, VisibilityIsKeptWithinItsWindowAndOrderedByObservation) {
  struct Case {
    const char* name;
    std::int64_t offsetMs;
    Outcome outcome;
  };
  for (const Case c : {Case{"54999 ms ago", -54'999, Outcome::committed},
                       Case{"55000 ms ago", -55'000, Outcome::expired},
                       Case{"10000 ms ahead", 10'000, Outcome::committed},
                       Case{"10001 ms ahead", 10'001, Outcome::expired}}) {
    PushControlRoad road;
    const Reply reply = road.run(road.visibility(Visibility::foreground, c.offsetMs));
    EXPECT_EQ(reply.action, Action::visibility) << c.name;
    EXPECT_EQ(reply.outcome, c.outcome) << c.name;
  }

  PushControlRoad road;
  const Request foreground = road.visibility(Visibility::foreground, 0);
  EXPECT_EQ(road.run(foreground).outcome, Outcome::committed);
  EXPECT_EQ(road.run(foreground).outcome, Outcome::committed);  // a repeat
  EXPECT_EQ(road.h.log->count("pushVisibilityCommitted"), 2U);
  EXPECT_EQ(road.h.log->withEvent("pushVisibilityCommitted").front().category, "relay.data");
  Request background = foreground;
  background.visibility = Visibility::background;
  EXPECT_EQ(road.run(background).outcome, Outcome::superseded);
  // The peer phone's lease is its own, apart from a relay device named alike.
  EXPECT_EQ(road.h.core().push().leasedAppState("iroh:phone"), "foreground");
  EXPECT_EQ(road.h.core().push().leasedAppState("phone"), std::nullopt);
  background.observedAt = *foreground.observedAt + 1;
  EXPECT_EQ(road.run(background).outcome, Outcome::committed);
  EXPECT_EQ(road.h.log->count("pushVisibilityCommitted"), 3U);
}

TEST(PushControl, AnInvalidRevokedOrUnauthorizedRequestIsUnavailable) {
  PushControlRoad road;
  road.withStore();
  Request invalid(Action::metadata, 3);  // metadata takes no version
  EXPECT_EQ(road.run(invalid).outcome, Outcome::unavailable);
  const Request registration(Action::registration, 1, kCapability, "show");
  const Reply refused = road.run(registration, [] { return false; });
  EXPECT_EQ(refused.action, Action::registration);
  EXPECT_EQ(refused.outcome, Outcome::unavailable);
  EXPECT_EQ(refused.version, std::nullopt);
  EXPECT_EQ(road.h.run(road.store->current()), std::nullopt);

  road.h.slots.pairing->revoke("iroh:phone");
  EXPECT_EQ(road.run(road.visibility(Visibility::foreground, 0)).outcome, Outcome::unavailable);
  EXPECT_EQ(road.h.log->count("pushVisibilityCommitted"), 0U);
}

TEST(PushControl, RegisterAndClearGoThroughTheStoresCloudRoad) {
  PushControlRoad road;
  // Without a store: metadata is unavailable, with nothing else.
  const Reply none = road.run(Request(Action::metadata));
  EXPECT_EQ(none, (Reply{Action::metadata, Outcome::unavailable, std::nullopt, std::nullopt}));

  road.withStore();
  const Reply registered = road.run(Request(Action::registration, 5, kCapability, "show"));
  EXPECT_EQ(registered, (Reply{Action::registration, Outcome::committed, 5, std::nullopt}));
  const auto slot = road.h.run(road.store->current());
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->owner, "iroh:phone");
  // The extractor was rebuilt from the new slot before the reply.
  ASSERT_NE(road.h.core().push().extractor(), nullptr);
  EXPECT_EQ(road.h.core().push().extractor()->privacy, PushPrivacy::showDetails);

  EXPECT_EQ(road.run(Request(Action::metadata)), (Reply{Action::metadata, Outcome::metadata, 5, "host-key"}));
  EXPECT_EQ(road.run(Request(Action::clear, 4)), (Reply{Action::clear, Outcome::superseded, 5, std::nullopt}));
  EXPECT_EQ(road.run(Request(Action::clear, 6)), (Reply{Action::clear, Outcome::committed, 6, std::nullopt}));
  EXPECT_EQ(road.h.run(road.store->current()), std::nullopt);
  EXPECT_EQ(road.h.core().push().extractor(), nullptr);
}

// With a slot store but nothing that could post a notification, a phone is
// not told its registration took: nothing is stored; a clear still clears.
TEST(PushControl, ARegistrationWithoutADispatcherIsUnavailable) {
  PushControlRoad road;
  road.h.engine->setPushStore(road.store);
  road.h.engine->setPushHostKey("host-key");
  EXPECT_EQ(road.run(Request(Action::registration, 5, kCapability, "show")),
            (Reply{Action::registration, Outcome::unavailable, std::nullopt, std::nullopt}));
  EXPECT_EQ(road.h.run(road.store->current()), std::nullopt);
  EXPECT_EQ(road.run(Request(Action::clear, 6)).outcome, Outcome::committed);
  EXPECT_EQ(road.h.core().push().extractor(), nullptr);
}

TEST(PushControl, AuthorizationLostDuringAnActionStopsIt) {
  PushControlRoad road;
  road.withStore();
  // Lost after the first test: nothing is written.
  EXPECT_EQ(road.run(Request(Action::registration, 1, kCapability, "show"), trueFor(1)).outcome,
            Outcome::unavailable);
  // Lost before the store's own test, under its lock: nothing is written.
  EXPECT_EQ(road.run(Request(Action::registration, 1, kCapability, "show"), trueFor(2)).outcome,
            Outcome::unavailable);
  EXPECT_EQ(road.h.run(road.store->current()), std::nullopt);
  // Lost while the revision was read: no metadata.
  EXPECT_EQ(road.run(Request(Action::metadata), trueFor(2)).outcome, Outcome::unavailable);
}

TEST(PushControl, RevokingAPeerPhoneDropsItsLeaseAndItsSlot) {
  PushControlRoad road;
  // Without a store only the lease goes.
  EXPECT_EQ(road.run(road.visibility(Visibility::foreground, 0)).outcome, Outcome::committed);
  road.h.run(road.push().revokeIrohPush("phone"));
  EXPECT_EQ(road.h.core().push().leasedAppState("iroh:phone"), std::nullopt);

  road.withStore();
  EXPECT_EQ(road.run(Request(Action::registration, 2, kCapability, "hide")).outcome, Outcome::committed);
  EXPECT_EQ(road.run(road.visibility(Visibility::foreground, 1)).outcome, Outcome::committed);
  ASSERT_NE(road.h.core().push().extractor(), nullptr);
  road.h.run(road.push().revokeIrohPush("phone"));
  EXPECT_EQ(road.h.core().push().leasedAppState("iroh:phone"), std::nullopt);
  EXPECT_EQ(road.h.run(road.store->current()), std::nullopt);
  EXPECT_EQ(road.h.core().push().extractor(), nullptr);
}

}  // namespace push_control_test
