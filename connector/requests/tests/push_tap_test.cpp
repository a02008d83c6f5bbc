// The push tap on the engine's own executor: its prerequisites and their
// once-per-cycle record, suppression, the events handed to a scripted
// dispatcher with the owner's app state, and a failing dispatch.

#include <atomic>
#include <optional>
#include <stdexcept>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/push_tap.h"
#include "connector/push/push_desk.h"
#include "connector/pairing/pairing_book.h"
#include "connector/requests/tests/request_fixture.h"

namespace push_tap_test {

using namespace request_fixture;

// Feeds domain changes to the push tap and checks which become dispatches, with what app state and
// host, and which end as a "pushTapMissing" record. The slot store here only hands out a slot that
// the tests set by hand, and the dispatchers record, fail or hold the call. The tap starts a
// dispatch without waiting for it to finish, so tests wait for the dispatcher or the log before
// they read a result. State that lasts between changes, such as the extractor's memory and the
// once-only record, is tested by passing several changes through one fixture, where their order
// matters.
class SlotStore final : public PushCapabilityStoring {
 public:
  support::Task<void> markStale() override { co_return; }
  support::Task<std::optional<PushSlot>> current() override { co_return slot; }
  support::Task<std::optional<std::int64_t>> apply(std::string, std::optional<std::string>, std::int64_t,
                                                   std::optional<std::string>) override {
    co_return std::nullopt;
  }
  std::optional<PushSlot> slot;
};

// Keeps every call, including those it then fails. Calls are guarded by the mutex because a
// dispatch may run while the test is reading them.
class RecordingDispatcher final : public PushDispatching {
 public:
  struct Call {
    PushEvent event;
    support::Bytes capability;
    std::optional<std::string> appState;
  };
  support::Task<void> dispatch(PushEvent event, support::Bytes capability,
                               std::optional<std::string> appState) override {
    {
      // The inner block releases the lock before the throw, and the call is stored by then, so a
      // failed dispatch is visible to the test too.
      std::lock_guard lock(mutex);
      calls.push_back({std::move(event), std::move(capability), std::move(appState)});
    }
    if (fail) throw std::runtime_error("worker said 503");
    co_return;
  }
  // Hands out a copy made under the lock; a reference to `calls` could change while the test reads
  // it.
  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
  bool fail = false;
  std::mutex mutex;
  std::vector<Call> calls;
};

// "AAEC" is the capability 00 01 02.
const PushSlot kSlot{"AAEC", 1, "hide", false, std::nullopt};

// The request ID is built from the agent: "a" gives "p-a". Two calls with one agent therefore
// describe the same request, which the suppression check needs, and different agents give distinct
// ones.
domain::TolmChange permissionChange(std::string agent) {
  domain::PermissionRequest request;
  request.id = "p-" + agent;
  request.agentID = std::move(agent);
  request.title = "Run ls?";
  request.createdAt = kNow;
  return domain::change::PermissionsAdded{{request}};
}
// The turn ID is always "t1", so only the agent tells two completed turns apart.
domain::TolmChange completedTurn(std::string agent) {
  domain::ChatTurn turn;
  turn.id = "t1";
  turn.agentID = std::move(agent);
  turn.status = domain::TurnStatus::completed;
  turn.endedAt = kNow;
  return domain::change::TurnChanged{turn};
}

// Starts with every prerequisite in place; a test then takes away or alters the one it is about.
// The slot is set even if the store is not attached.
struct TapFixture : Fixture {
  explicit TapFixture(bool withDispatcher = true, bool withStore = true) {
    tap = std::make_unique<PushTap>(road->core(), road->slots().pairing.get());
    if (withDispatcher) road->h->engine->setPushDispatching(dispatcher);
    if (withStore) road->h->engine->setPushStore(store);
    store->slot = kSlot;
  }
  // Returns once the tap has run, which can be before its dispatch is over. Tests that expect a
  // dispatch follow this with waitUntil.
  void pass(domain::TolmChange change, Ecosystem eco = Ecosystem::paseo) {
    road->run(tap->pushTap(std::move(change), eco));
    road->settle();
  }
  // The reasons in the order they were logged, so tests can check both which prerequisite was
  // missing and how often it was recorded.
  std::vector<std::string> reasons() {
    std::vector<std::string> out;
    for (const auto& record : log().withEvent("pushTapMissing")) out.push_back(field(record, "reason"));
    return out;
  }
  std::shared_ptr<SlotStore> store = std::make_shared<SlotStore>();
  std::shared_ptr<RecordingDispatcher> dispatcher = std::make_shared<RecordingDispatcher>();
  std::unique_ptr<PushTap> tap;
};

TEST(PushTap, AMissingPrerequisiteIsRecordedAndNothingDispatched) {
  struct Case {
    std::string reason;
    std::function<void(TapFixture&)> arrange;
  };
  // A missing store and an empty slot share the reason "no-slot". The capability "AAE" lacks its
  // base64 padding, and "Hide" fails on its capital letter. The last row needs no further change
  // because the fixture sets no iroh host ID, which a slot owned by "iroh:phone" requires.
  const std::vector<Case> cases = {
      {"no-dispatching", [](TapFixture& f) { f.road->h->engine->setPushDispatching(nullptr); }},
      {"no-slot", [](TapFixture& f) { f.road->h->engine->setPushStore(nullptr); }},
      {"no-slot", [](TapFixture& f) { f.store->slot.reset(); }},
      {"slot-stale", [](TapFixture& f) { f.store->slot->stale = true; }},
      {"slot-owner-revoked",
       [](TapFixture& f) {
         f.store->slot->owner = "phone-1";
         f.road->slots().pairing->revoke("phone-1");
       }},
      {"slot-capability-malformed", [](TapFixture& f) { f.store->slot->capabilityB64 = "AAE"; }},
      {"slot-privacy-unknown", [](TapFixture& f) { f.store->slot->privacy = "Hide"; }},
      {"iroh-host-unavailable", [](TapFixture& f) { f.store->slot->owner = "iroh:phone"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TapFixture f;
    c.arrange(f);
    f.pass(permissionChange("a"));
    // Exactly one reason per change, even though a slot could fail several checks at once.
    EXPECT_EQ(f.reasons(), std::vector<std::string>{c.reason});
    const auto records = f.log().withEvent("pushTapMissing");
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(field(records[0], "eco"), "paseo");
    EXPECT_TRUE(f.dispatcher->taken().empty());
  }
}

// Changes "a" and "b" both find no store but write one record. "c" finds everything in place and
// re-arms the record, so "d" writes the second one.
TEST(PushTap, TheMissingRecordIsWrittenOncePerPassingChange) {
  TapFixture f;
  f.road->h->engine->setPushStore(nullptr);
  f.pass(permissionChange("a"));
  f.pass(permissionChange("b"));
  EXPECT_EQ(f.reasons().size(), 1u);
  f.road->h->engine->setPushStore(f.store);
  f.pass(permissionChange("c"));
  f.road->h->engine->setPushStore(nullptr);
  f.pass(permissionChange("d"));
  EXPECT_EQ(f.reasons(), (std::vector<std::string>{"no-slot", "no-slot"}));
  // Changes that are no candidates are not even looked at.
  f.pass(domain::change::MessagesUpserted{});
  EXPECT_EQ(f.reasons().size(), 2u);
}

TEST(PushTap, EventsGoToTheDispatcherWithTheOwnersAppState) {
  struct Case {
    std::optional<std::string> owner;
    std::optional<std::int64_t> leaseAgeMs;
    std::optional<std::string> appState;
    std::string hostID;
  };
  const std::int64_t nowMs = static_cast<std::int64_t>(kNow.unixSeconds() * 1000);
  // Without an owner there is no app state at all. A lease 1,000 ms old still says "foreground";
  // at 55,000 ms it has run out and the state becomes "unknown", as it is for an owner with no
  // lease. Only an iroh owner's event carries the peer host ID; the others carry the ecosystem
  // name.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, "paseo"},
      {"phone-1", 1'000, "foreground", "paseo"},
      {"phone-1", 55'000, "unknown", "paseo"},
      {"iroh:phone", std::nullopt, "unknown", "peer-host"},
  };
  for (const auto& c : cases) {
    TapFixture f;
    f.store->slot->owner = c.owner;
    // Set for every row, so the rows that expect "paseo" also prove that the peer host ID is not
    // used for other owners.
    f.road->core().push().setIrohHostID("peer-host");
    if (c.leaseAgeMs) {
      // The observation time is computed back from now: an age of 55,000 puts it 55 seconds before
      // kNow.
      f.road->core().push().noteVisibility(
          *c.owner, {pairing::PushControlWire::Visibility::foreground, nowMs - *c.leaseAgeMs});
    }
    f.pass(permissionChange("a"));
    f.road->waitUntil([&] { return !f.dispatcher->taken().empty(); });
    const auto calls = f.dispatcher->taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].capability, (support::Bytes{0, 1, 2}));
    EXPECT_EQ(calls[0].appState, c.appState);
    EXPECT_EQ(calls[0].event.hostID, c.hostID);
    EXPECT_EQ(calls[0].event.kind, PushKind::needsAttention);
    EXPECT_EQ(calls[0].event.title, std::nullopt);  // the slot hides details
    // The tap installed one extractor and uses it: the same change again is suppressed.
    f.pass(permissionChange("a"));
    EXPECT_EQ(f.dispatcher->taken().size(), 1u);
    // A suppressed repeat is not a missing prerequisite and leaves no record.
    EXPECT_TRUE(f.reasons().empty());
  }
}

// The uplink of the engine's transports hands every change to the tap, which
// asks the pairing book whether the slot's owner is revoked: a live owner's
// event is dispatched, a revoked owner's is not.
TEST(PushTap, TheUplinkPushesForALiveOwnerAndNotForARevokedOne) {
  TapFixture f;
  f.store->slot->owner = "phone-1";
  // Goes through the transports' uplink and never touches the fixture's own tap, so it proves that
  // the engine has wired in a tap with a working revocation check.
  const auto uplink = [&](std::string agent) {
    f.road->run(f.road->core().transports().uplink(permissionChange(std::move(agent)), Ecosystem::paseo));
    f.road->settle();
  };
  uplink("a");
  f.road->waitUntil([&] { return !f.dispatcher->taken().empty(); });
  ASSERT_EQ(f.dispatcher->taken().size(), 1u);
  EXPECT_EQ(f.dispatcher->taken()[0].event.kind, PushKind::needsAttention);
  EXPECT_TRUE(f.reasons().empty());

  f.road->slots().pairing->revoke("phone-1");
  uplink("b");
  // Both events would differ by agent, so the extractor's memory cannot be what stops the second;
  // the recorded reason confirms it was the revocation.
  EXPECT_EQ(f.dispatcher->taken().size(), 1u);
  EXPECT_EQ(f.reasons(), std::vector<std::string>{"slot-owner-revoked"});
}

// A tap given no revocation check cannot tell whether the slot's owner is
// still paired: it sends nothing for an owned slot, and still does for one
// without an owner.
TEST(PushTap, AnOwnerThatCannotBeCheckedGetsNoPush) {
  TapFixture f;
  // Replaces the fixture's tap with one that has a null pairing book; store, slot and dispatcher
  // stay as they were.
  f.tap = std::make_unique<PushTap>(f.road->core(), nullptr);
  f.store->slot->owner = "phone-1";
  f.pass(permissionChange("a"));
  EXPECT_TRUE(f.dispatcher->taken().empty());
  // An owner that cannot be checked is treated as revoked, under the same reason.
  EXPECT_EQ(f.reasons(), std::vector<std::string>{"slot-owner-revoked"});
  f.store->slot->owner.reset();
  f.pass(permissionChange("b"));
  f.road->waitUntil([&] { return !f.dispatcher->taken().empty(); });
  EXPECT_EQ(f.dispatcher->taken().size(), 1u);
}

// Suppression lasts five seconds on the fixture's clock. The completed turn inside it is dropped,
// the permission request passes, and after a step of six seconds a completed turn passes again.
TEST(PushTap, SuppressionLetsOnlyAttentionThrough) {
  TapFixture f;
  f.road->h->engine->beginPushSuppression(5);
  f.pass(completedTurn("a"));
  f.pass(domain::change::AgentsChanged{});
  EXPECT_TRUE(f.dispatcher->taken().empty());
  f.pass(permissionChange("a"));
  f.road->waitUntil([&] { return f.dispatcher->taken().size() == 1; });
  f.clock()->advance(std::chrono::seconds(6));
  // Uses another agent than the dropped turn, so the result does not depend on whether the dropped
  // one was remembered.
  f.pass(completedTurn("b"));
  f.road->waitUntil([&] { return f.dispatcher->taken().size() == 2; });
  EXPECT_EQ(f.dispatcher->taken()[1].event.kind, PushKind::completed);
}

TEST(PushTap, AFailedDispatchIsRecordedWithoutTheCapability) {
  TapFixture f;
  f.dispatcher->fail = true;
  f.pass(completedTurn("a"), Ecosystem::herdr);
  f.road->waitUntil([&] { return !f.log().withEvent("pushDispatchFailed").empty(); });
  const auto failed = f.log().withEvent("pushDispatchFailed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, LogLevel::warning);
  // The exception's text is copied into the message, so whatever a dispatcher throws ends up in
  // the log.
  EXPECT_EQ(failed[0].message, "push dispatch failed: worker said 503");
  EXPECT_EQ(field(failed[0], "eco"), "herdr");
  EXPECT_EQ(field(failed[0], "kind"), "completed");
  for (const auto& record : f.log().records()) EXPECT_EQ(record.message.find("AAEC"), std::string::npos);
}

// A dispatcher that holds every dispatch until released, then fails it.
class HeldDispatcher final : public PushDispatching {
 public:
  // The stream serves as a gate: nothing is ever sent on it, and finishing `release` is what wakes
  // the waiting dispatch.
  HeldDispatcher() {
    auto [stream, input] = support::makeAsyncStream<int>();
    gate.emplace(std::move(stream));
    release = std::move(input);
  }
  support::Task<void> dispatch(PushEvent, support::Bytes, std::optional<std::string>) override {
    // Counted before the wait, so the test can tell that the dispatch has started and is now held.
    // Atomic because the test polls it from outside the coroutine.
    ++entered;
    co_await gate->next();
    throw std::runtime_error("worker said 503");
  }
  std::optional<support::AsyncStream<int>> gate;
  support::StreamContinuation<int> release;
  std::atomic<int> entered{0};
};

// A dispatch outlives the engine that started it (the push worker is slow,
// the app quits): it ends without touching the engine that is gone.
TEST(PushTap, ADispatchThatOutlivesTheEngineEndsQuietly) {
  // The test owns the dispatcher through its own pointer, so the gate can still be released after
  // the engine is gone.
  auto dispatcher = std::make_shared<HeldDispatcher>();
  auto store = std::make_shared<SlotStore>();
  store->slot = kSlot;
  Harness h;
  h.engine->setPushStore(store);
  h.engine->setPushDispatching(dispatcher);
  // The tap is a temporary and is destroyed at the end of this statement, while the dispatch it
  // started is still held. The dispatch must therefore not depend on the tap either.
  h.run(PushTap(h.core(), h.slots.pairing.get()).pushTap(permissionChange("a"), Ecosystem::paseo));
  h.waitUntil([&] { return dispatcher->entered == 1; });
  ASSERT_EQ(dispatcher->entered, 1);
  // A weak pointer observes the core without keeping it alive, which would defeat the test.
  const std::weak_ptr<EngineCore> engine = h.core().weak_from_this();
  h.stop();
  h.engine.reset();
  h.poll();
  // Checked while the dispatch is still waiting: if it held a strong reference, the core would not
  // have expired here.
  EXPECT_TRUE(engine.expired());
  // Ends the stream, so the held dispatch resumes and throws with no engine left. The poll after
  // it runs that failure to its end.
  dispatcher->release.finish();
  h.poll();
  // The same failure is logged when the engine is alive; here it must be dropped without a record.
  EXPECT_TRUE(h.log->withEvent("pushDispatchFailed").empty());
}

}  // namespace push_tap_test
