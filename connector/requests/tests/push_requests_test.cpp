// Push capability requests over the reply's real road, with an in-memory
// push slot store that keeps the store's rules (version gate, owner lock).

#include "connector/ingress/response_send.h"
#include "connector/push/push_desk.h"
#include "connector/requests/push_requests.h"
#include "connector/requests/tests/request_fixture.h"
#include "connector/requests/tests/request_road.h"

namespace push_requests_test {

using namespace request_fixture;

// The slot store's rules over one slot in memory; `refuseWrites` stands for
// a failed persistence.
class MemorySlotStore final : public PushCapabilityStoring {
 public:
  support::Task<void> markStale() override { co_return; }
  support::Task<std::optional<PushSlot>> current() override { co_return slot; }
  // Returns the version now in force, or nothing for a refusal of whatever kind; the caller cannot
  // tell an owned slot from an old version or a failed write.
  support::Task<std::optional<std::int64_t>> apply(std::string action, std::optional<std::string> capabilityB64,
                                                   std::int64_t version,
                                                   std::optional<std::string> privacy) override {
    // Tested before the action is looked at, so an owned slot refuses a clear as well as a
    // registration.
    if (refuseWrites || (slot && slot->owner)) co_return std::nullopt;
    // A clear carries no privacy and needs no capability, so it is handled before the check that
    // demands both.
    if (action == "clear") {
      slot.reset();
      co_return version;
    }
    if (action != "register" || !capabilityB64 || !privacy) co_return std::nullopt;
    // An equal version passes, so a repeated registration succeeds: with 5 stored, 5 is accepted
    // and 4 refused. An empty slot counts as version 0.
    if (version < (slot ? slot->version : 0)) co_return std::nullopt;
    // A registration made here leaves the slot without an owner, so a later request can still
    // replace it. Tests that need an owner set the slot directly.
    slot = PushSlot{*capabilityB64, version, *privacy, false, std::nullopt};
    co_return version;
  }

  std::optional<PushSlot> slot;
  bool refuseWrites = false;
};

// Also the text the tests search the log for, so it must stay distinctive enough not to occur in a
// record by chance.
constexpr const char* kCapability = "c2VjcmV0LWNhcGFiaWxpdHk=";

struct PushFixture : Fixture {
  explicit PushFixture(bool withStore = true) {
    push =
        std::make_unique<PushRequests>(road->core(), *engineReplies, road->core().push(), road->core().sharedClock());
    // `store` is built by its member initializer before this body runs, so tests may write to it
    // even when the engine was given no store.
    if (withStore) road->h->engine->setPushStore(store);
  }
  // Settles after the handler returns, so tests can check at once for a reply that must not exist.
  void request(std::string action, std::optional<std::string> capability, std::int64_t version,
               std::optional<std::string> privacy) {
    road->run(push->handlePushCapability(contextOf(device()), {std::move(action), std::move(capability), version,
                                                               std::move(privacy)}));
    road->settle();
  }
  // The caller shares ownership, so an extractor taken here stays alive after a later request has
  // replaced it.
  std::shared_ptr<PushEventExtractor> extractor() {
    return road->core().push().extractor();
  }
  // Whether any record holds `needle` in its message or a field.
  bool logged(const std::string& needle) {
    for (const auto& record : log().records()) {
      if (record.message.find(needle) != std::string::npos) return true;
      for (const auto& [key, value] : record.fields) {
        // Visits every alternative a field can hold, so the search covers private values as well
        // as public ones. The explicit return type keeps this a reference to the field's text, not
        // a copy.
        const std::string& shown = std::visit([](const auto& v) -> const std::string& { return v.text; }, value);
        if (shown.find(needle) != std::string::npos) return true;
      }
    }
    return false;
  }
  std::shared_ptr<MemorySlotStore> store = std::make_shared<MemorySlotStore>();
  std::unique_ptr<PushRequests> push;
};

// Three requests in a row on one fixture: each replaces what the one before installed, and the
// acknowledgements add up, so the last check asks for three replies.
TEST(PushRequests, AcceptedRequestsAreAcknowledgedAndRebuildTheExtractor) {
  PushFixture f;
  f.request("register", kCapability, 5, "show");
  EXPECT_EQ(f.replies(1), std::vector<std::string>{R"({"kind":"pushCapabilityAck","v":2,"version":5})"});
  // Held to the end of the test on purpose: while the first extractor lives, its state cannot be
  // freed and its address reused, which the pointer comparison further down relies on.
  const std::shared_ptr<PushEventExtractor> first = f.extractor();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->privacy, PushPrivacy::showDetails);
  EXPECT_EQ(first->window, 300);

  // A new registration starts a fresh suppression memory.
  f.request("register", kCapability, 6, "hide");
  const std::shared_ptr<PushEventExtractor> second = f.extractor();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->privacy, PushPrivacy::hideDetails);
  // Compares identity, not content: both memories may well be empty, but they must not be the same
  // object.
  EXPECT_NE(second->state, first->state);

  // A clear is acknowledged with the store's version and leaves no extractor.
  f.request("clear", std::nullopt, 7, std::nullopt);
  EXPECT_EQ(f.replies(3).back(), R"({"kind":"pushCapabilityAck","v":2,"version":7})");
  EXPECT_EQ(f.extractor(), nullptr);

  const auto done = f.log().withEvent("serviceCompleted");
  ASSERT_EQ(done.size(), 3u);
  for (const auto& record : done) {
    EXPECT_EQ(field(record, "service"), "pushCapability");
    EXPECT_EQ(field(record, "outcome"), "ok");
    EXPECT_EQ(field(record, "eco"), "<none>");
    EXPECT_EQ(field(record, "sourceMs"), "<none>");
    EXPECT_EQ(record.corr, f.device().session.connID.text().substr(0, 12));
  }
  EXPECT_FALSE(f.logged(kCapability));
}

// A refusal leaves three traces to check: a specific warning, a completion record with the
// outcome, and a slot that is exactly as it was.
TEST(PushRequests, RefusedRequestsAreRecordedAndUnanswered) {
  struct Case {
    std::string name;
    bool withStore;
    std::optional<PushSlot> stored;
    bool refuseWrites;
    std::string action;
    std::int64_t version;
    std::string event;
    std::string outcome;
  };
  const PushSlot newer{kCapability, 9, "show", false, std::nullopt};
  // The clear in its row carries version 5 against the stored 1, so only the owner can be the
  // reason for the refusal.
  const PushSlot owned{kCapability, 1, "show", false, "iroh:phone"};
  const std::vector<Case> cases = {
      {"no store", false, std::nullopt, false, "register", 5, "pushStoreMissing", "noSource"},
      {"older version", true, newer, false, "register", 5, "pushRejected", "rejected"},
      {"owned slot", true, owned, false, "clear", 5, "pushRejected", "rejected"},
      {"failed write", true, std::nullopt, true, "register", 5, "pushRejected", "rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PushFixture f(c.withStore);
    f.store->slot = c.stored;
    f.store->refuseWrites = c.refuseWrites;
    f.request(c.action, kCapability, c.version, "show");
    EXPECT_TRUE(f.device().opened().empty());
    // Holds for the row without a store too, since the fixture's store object exists but is not
    // attached to the engine.
    EXPECT_EQ(f.store->slot, c.stored);
    EXPECT_EQ(f.extractor(), nullptr);
    const auto refused = f.log().withEvent(c.event);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, LogLevel::warning);
    // The refusal carries the whole connection ID, where the completion record has only its first
    // 12 characters.
    EXPECT_EQ(refused[0].corr, f.device().session.connID.text());
    EXPECT_EQ(field(refused[0], "action"), c.action);
    EXPECT_EQ(field(refused[0], "connID"), f.device().session.connID.text());
    // The record for a missing store is not checked for a version; only a request that reached the
    // store is.
    if (c.event == "pushRejected") {
      EXPECT_EQ(field(refused[0], "version"), "5");
    }
    const auto done = f.log().withEvent("serviceCompleted");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(field(done[0], "outcome"), c.outcome);
    EXPECT_EQ(done[0].level, LogLevel::warning);
    // A refusal by the store is not a malformed frame and leaves the counter alone, unlike a
    // refused provisioning request.
    EXPECT_EQ(f.stats().badFrames, 0);
    EXPECT_FALSE(f.logged(kCapability));
  }
}

TEST(PushRequests, RefreshKeepsAnExtractorOnlyForAKnownPrivacy) {
  struct Case {
    std::optional<std::string> privacy;  // none: no slot
    std::optional<PushPrivacy> expected;
  };
  // Privacy words match by exact case: "Show" is unknown and, like an empty slot, leaves no
  // extractor at all instead of the old one.
  const std::vector<Case> cases = {
      {"show", PushPrivacy::showDetails},
      {"hide", PushPrivacy::hideDetails},
      {"Show", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    PushFixture f;
    // An extractor from before is always replaced.
    f.road->core().push().replaceExtractor(
        std::make_shared<PushEventExtractor>(PushPrivacy::showDetails, 300, f.clock()));
    // Written straight into the slot, past apply, so that the refresh alone has to cope with an
    // unknown word.
    if (c.privacy) f.store->slot = PushSlot{kCapability, 1, *c.privacy, false, std::nullopt};
    f.road->run(f.push->refreshPushExtractor(f.store));
    const std::shared_ptr<PushEventExtractor> extractor = f.extractor();
    if (!c.expected) {
      EXPECT_EQ(extractor, nullptr);
      continue;
    }
    ASSERT_NE(extractor, nullptr);
    EXPECT_EQ(extractor->privacy, *c.expected);
    // The replacement must not inherit the earlier extractor's record of what was dispatched.
    EXPECT_TRUE(extractor->state->lastDispatched.empty());
  }
}

// The other tests call the handler directly. This one sends sealed JSON from a device, so it also
// covers opening the frame, decoding it and routing it to the handler.
TEST(PushRequests, ARegistrationTravelsTheWholeRoad) {
  request_road::RequestRoad road;
  road.start();
  auto store = std::make_shared<MemorySlotStore>();
  road.road.h->engine->setPushStore(store);
  Device& device = road.addDevice();
  road.sendSealed(device,
                  std::string(R"({"v":1,"kind":"pushCapability","action":"register","capability":")") + kCapability +
                      R"(","version":3,"privacy":"hide"})",
                  0);
  // The request is sent as "v":1 and the acknowledgement comes back as "v":2; the two numbers are
  // separate from the slot version 3.
  EXPECT_EQ(road.replies(device, 1), std::vector<std::string>{R"({"kind":"pushCapabilityAck","v":2,"version":3})"});
  ASSERT_TRUE(store->slot);
  EXPECT_EQ(store->slot->privacy, "hide");
  const auto extractor = road.core().push().extractor();
  ASSERT_NE(extractor, nullptr);
  EXPECT_EQ(extractor->privacy, PushPrivacy::hideDetails);
}

}  // namespace push_requests_test
