// Paseo plan and approval modes over the real road: a device seals
// "paseoPlanMode" requests; the real ingress routes them; the routine reads
// a scripted approval-mode source behind a bridge tunnel over the fake host;
// the bare response comes back sealed. Byte-exact replies, the notice cut,
// and the one mode-change slot contended by the relay and the HTTPS entry.

#include <gtest/gtest.h>

#include "connector/requests/paseo_plan_modes.h"
#include "connector/requests/paseo_plan_writes.h"
#include "connector/requests/tests/request_road.h"
#include "domain/paseo_plan_exit.h"

namespace paseo_plan_test {

using namespace request_road;
namespace wire = domain::PaseoPlanModeWire;

// Makes the approval modes that the scripted source offers. From there a request takes one of two
// ways to the same routine: sealed over the relay by a device, or typed through the HTTPS entry by
// Fixture::http(). Both share the write state held in the road's slots, which is how a change made
// through one can hold back the other. Tests script the source, send a request, and compare the
// answer with what the source was asked to do. The manual clock decides when held or unconfirmed
// changes move on.
domain::ApprovalMode mode(std::string id, domain::ApprovalColorTier tier) {
  domain::ApprovalMode m;
  m.id = id;
  m.label = id + " label";
  m.colorTier = tier;
  return m;
}

// The Paseo bridge's approval modes, scripted; `holdApply` makes a change wait
// for the engine clock to move a second.
class ScriptedModes final : public domain::SessionApprovalSource, public domain::PaseoDodivPlanModeSource {
 public:
  // The clock has to be the engine's own, or advancing the road's time would not release a held
  // change.
  explicit ScriptedModes(std::shared_ptr<support::ManualClock> clock) : clock_(std::move(clock)) {}
  support::Task<std::vector<domain::ApprovalMode>> approvalModes(std::string) override { co_return modes; }
  support::Task<std::optional<std::string>> currentApprovalModeID(std::string) override { co_return current; }
  support::Task<std::optional<std::string>> defaultApprovalModeID(std::string) override { co_return defaultMode; }
  support::Task<domain::ApprovalApplyOutcome> applyApprovalMode(std::string, std::string modeID) override {
    // Counted before the hold, so a test that sees the count rise knows the change is under way
    // and not yet finished.
    ++applied;
    if (holdApply) co_await clock_->sleep(std::chrono::seconds(1));
    // What the bridge answers and what it later shows are scripted apart, so a change can be
    // accepted and still never appear as the current mode.
    if (showApplied) current = modeID;
    co_return outcome;
  }
  support::Task<std::optional<domain::PaseoDodivPlanState>> dodivPlanMode(std::string) override {
    ++planReads;
    co_return planState;
  }
  support::Task<domain::ApprovalApplyOutcome> setDodivPlanMode(std::string, bool enabled,
                                                               domain::PaseoDodivPlanState,
                                                               domain::AuthorizationCheck authorized) override {
    // The check comes before the state is touched, so a refused caller changes nothing. A test has
    // to set planState before a write can get here, since it is dereferenced without a check.
    if (!authorized()) co_return domain::ApprovalApplyRejected{};
    planState->enabled = enabled;
    co_return domain::ApprovalApplyAccepted{};
  }

  // One mode per kind that matters: an ordinary one, the planning one, and a third that is
  // neither, for changes that do not involve plan mode.
  std::vector<domain::ApprovalMode> modes = {mode("default", domain::ApprovalColorTier::safe),
                                             mode("plan", domain::ApprovalColorTier::planning),
                                             mode("auto", domain::ApprovalColorTier::dangerous)};
  std::optional<std::string> current = "default";
  std::optional<std::string> defaultMode = "default";
  // Empty means that plan mode is just one of the approval modes. When set, it holds the
  // underlying approval mode's ID and whether the plan switch is on, as in {"default", true}.
  std::optional<domain::PaseoDodivPlanState> planState;
  domain::ApprovalApplyOutcome outcome = domain::ApprovalApplyAccepted{};
  bool holdApply = false;
  bool showApplied = true;
  int applied = 0;
  int planReads = 0;

 private:
  std::shared_ptr<support::ManualClock> clock_;
};

// Upper-case hex on purpose to the byte-exact tests: the reply has to carry the ID back in the
// same case.
const char* kRequestID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Without a modeID the request is a read. With one it is a write, and the mode the device believes
// to be current goes along with it.
std::string planRequest(const std::string& requestID, std::optional<std::string> modeID = std::nullopt,
                        std::optional<std::string> expected = std::nullopt) {
  std::string out = R"({"v":1,"kind":"paseoPlanMode","eco":"paseo","requestID":")" + requestID +
                    R"(","agentID":"a1")";
  if (modeID) out += R"(,"modeID":")" + *modeID + R"(","expectedModeID":")" + expected.value_or("") + "\"";
  return out + "}";
}

// The short answer, with no mode fields, that a relay write gets; a read's snapshot carries more.
std::string answer(const std::string& requestID, const std::string& outcome) {
  return R"({"agentID":"a1","eco":"paseo","kind":"paseoPlanModeResponse","outcome":")" + outcome +
         R"(","requestID":")" + requestID + R"(","v":2})";
}

struct Fixture {
  // The order matters: the scripted source needs the started road's clock, the host must be
  // attached before its source is set, and the device must exist before it is granted the
  // capability.
  Fixture() {
    road.start();
    modes = std::make_shared<ScriptedModes>(road.road.h->clock);
    road.attachPaseoHost();
    road.host->approvalSource = modes;
    device = &road.addDevice();
    grant(*device);
  }
  // The capability belongs to the session, so a further device needs its own grant; without it,
  // plan requests are answered "unsupported".
  void grant(Device& d) {
    engine_fakes::EngineProbe(road.core()).editSession(d.session.connID, [&](Session& s) { s.paseoPlanMode = true; });
  }
  wire::Request request(std::optional<std::string> modeID = std::nullopt,
                        std::optional<std::string> expected = std::nullopt) {
    return wire::Request("a1", std::move(modeID), std::move(expected));
  }
  // Makes a new PaseoPlanModes for each call. Whatever must last between calls, such as the held
  // slot and unconfirmed changes, therefore lives in the road's paseoPlanWrites. It runs the
  // request to its answer, so it does not suit a case where the clock has to move meanwhile.
  wire::Response http(wire::Request r, bool approvalOnly) {
    return road.road.run(PaseoPlanModes({road.core(), road.core(), road.core().bridges()},
                                        *road.slots().paseoPlanWrites, road.slots().pairing.get())
                             .paseoPlanHTTPResponse(std::move(r), "phone", approvalOnly, nullptr));
  }
  // Looks under the state's own guard, because the routines change the same value.
  bool slotHeld() {
    return road.slots().paseoPlanWrites->with(
        [](PaseoPlanWriteState& state) { return state.mutationInFlight.has_value(); });
  }

  RequestRoad road;
  std::shared_ptr<ScriptedModes> modes;
  Device* device = nullptr;
};

TEST(PaseoPlanModes, AReadAnswersTheOfferedModesByteForByte) {
  Fixture f;
  f.road.sendSealed(*f.device, planRequest(kRequestID), 0);
  const auto replies = f.road.replies(*f.device, 1);
  ASSERT_EQ(replies.size(), 1u);
  // Keys come in alphabetical order, and a field without a value, such as the underlying mode, is
  // left out rather than sent as null.
  EXPECT_EQ(replies[0],
            std::string(R"({"agentID":"a1","currentModeID":"default","defaultModeID":"default","eco":"paseo",)") +
                R"("kind":"paseoPlanModeResponse","modes":[)" +
                R"({"colorTier":"safe","id":"default","isUnattended":false,"label":"default label"},)" +
                R"({"colorTier":"planning","id":"plan","isUnattended":false,"label":"plan label"},)" +
                R"({"colorTier":"dangerous","id":"auto","isUnattended":false,"label":"auto label"}],)" +
                R"("outcome":"snapshot","requestID":")" + kRequestID + R"(","v":2})");
}

// Each case sets the bridge's modes, the plan state and the current mode, then reads once through
// the HTTPS entry.
TEST(PaseoPlanModes, WhatIsOfferedDependsOnTheMenuAndThePlanSwitch) {
  struct Case {
    std::string name;
    bool approvalOnly;
    std::vector<domain::ApprovalMode> modes;
    std::optional<domain::PaseoDodivPlanState> planState;
    std::string current;
    wire::Outcome outcome;
    std::vector<std::string> offered;
    std::optional<std::string> currentModeID;
    std::optional<std::string> underlying;
  };
  const auto safe = mode("default", domain::ApprovalColorTier::safe);
  const auto planning = mode("plan", domain::ApprovalColorTier::planning);
  const auto think = mode("think", domain::ApprovalColorTier::planning);
  // In the second case {default, plan, think} shrinks to {default}, because the approval menu
  // drops the planning tier by colour and not by ID. In the fourth the bridge offers only default,
  // but the plan state adds "plan"; as the switch is on, "plan" is current and "default" is
  // reported as the mode beneath it.
  const std::vector<Case> cases = {
      {"plan switch offers all", false, {safe, planning}, std::nullopt, "default", wire::Outcome::snapshot,
       {"default", "plan"}, "default", std::nullopt},
      {"approval menu drops planning modes", true, {safe, planning, think}, std::nullopt, "default",
       wire::Outcome::snapshot, {"default"}, "default", std::nullopt},
      {"approval menu while plan is current", true, {safe, planning}, std::nullopt, "plan",
       wire::Outcome::unsupported, {}, std::nullopt, std::nullopt},
      {"plan switch over an approval mode", false, {safe}, domain::PaseoDodivPlanState{"default", true}, "default",
       wire::Outcome::snapshot, {"default", "plan"}, "plan", "default"},
      {"plan state without approval mode", false, {safe}, domain::PaseoDodivPlanState{"", false}, "default",
       wire::Outcome::unsupported, {}, std::nullopt, std::nullopt},
      {"default not offered is left out", false, {planning, mode("x", domain::ApprovalColorTier::safe)},
       std::nullopt, "x", wire::Outcome::snapshot, {"plan", "x"}, "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.modes->modes = c.modes;
    f.modes->planState = c.planState;
    f.modes->current = c.current;
    const wire::Response r = f.http(f.request(), c.approvalOnly);
    EXPECT_EQ(r.outcome, c.outcome);
    std::vector<std::string> offered;
    // An unsupported answer may have no mode list at all; that is treated as an empty one to match
    // the table.
    for (const auto& m : r.modes.value_or(std::vector<wire::Mode>{})) offered.push_back(m.id);
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(r.currentModeID, c.currentModeID);
    EXPECT_EQ(r.underlyingApprovalModeID, c.underlying);
    // The source still names "default" as its default, but this case offers only "plan" and "x". A
    // default that cannot be picked must not be reported.
    if (c.name == "default not offered is left out") {
      EXPECT_EQ(r.defaultModeID, std::nullopt);
    }
  }
}

TEST(PaseoPlanModes, WritesTurnPlanModeOnOrOffOnly) {
  struct Case {
    std::string name;
    std::string modeID;
    std::string expected;
    domain::ApprovalApplyOutcome bridge;
    wire::Outcome outcome;
  };
  // All four start with "default" current. The second expects the right mode and the bridge would
  // accept it, so it is refused only because neither end of the change is plan mode. The third is
  // refused because it expects "auto".
  const std::vector<Case> cases = {
      {"on", "plan", "default", domain::ApprovalApplyAccepted{}, wire::Outcome::accepted},
      {"between two other modes", "auto", "default", domain::ApprovalApplyAccepted{}, wire::Outcome::rejected},
      {"stale expectation", "plan", "auto", domain::ApprovalApplyAccepted{}, wire::Outcome::rejected},
      {"bridge refuses", "plan", "default", domain::ApprovalApplyRejected{}, wire::Outcome::rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.modes->outcome = c.bridge;
    EXPECT_EQ(f.http(f.request(c.modeID, c.expected), false).outcome, c.outcome);
    // The slot must be free after a refusal as well as a success, or every later write would be
    // turned away.
    EXPECT_FALSE(f.slotHeld());
  }
}

TEST(PaseoPlanModes, ThePlanSwitchIsReadOnlyWhereItMatters) {
  Fixture f;
  // No mode here has the planning tier, so plan mode exists only through the plan state.
  f.modes->modes = {mode("default", domain::ApprovalColorTier::safe), mode("auto", domain::ApprovalColorTier::other)};
  f.modes->planState = domain::PaseoDodivPlanState{"default", true};
  // An approval-mode read never asks for the plan state.
  EXPECT_EQ(f.http(f.request(), true).outcome, wire::Outcome::snapshot);
  // The read is answered without the extra question to the bridge.
  EXPECT_EQ(f.modes->planReads, 0);
  // An approval-mode write does, and is refused while the switch is on.
  EXPECT_EQ(f.http(f.request("auto", "default"), true).outcome, wire::Outcome::rejected);
  // The one read so far comes from the write just refused.
  EXPECT_EQ(f.modes->planReads, 1);
  // The plan switch turns off through the plan state, not the approval modes.
  EXPECT_EQ(f.http(f.request("default", "plan"), false).outcome, wire::Outcome::accepted);
  EXPECT_FALSE(f.modes->planState->enabled);
  // Neither the refused write nor the switch-off went through applyApprovalMode().
  EXPECT_EQ(f.modes->applied, 0);
}

TEST(PaseoPlanModes, ANoticeIsCutTo2040BytesOnAWholeCharacter) {
  Fixture f;
  // 2039 ASCII bytes, then a 3-byte character across the cut.
  f.modes->outcome = domain::ApprovalApplyAcceptedNotice{std::string(2039, 'n') + "\xE2\x82\xAC" + std::string(3000, 'm')};
  const wire::Response r = f.http(f.request("plan", "default"), false);
  // Asserted, not just expected, because the next line dereferences the notice.
  ASSERT_EQ(r.outcome, wire::Outcome::acceptedNotice);
  // The cut at 2040 bytes keeps the 2039 letters and only the first byte of the three-byte
  // character. That broken piece becomes one replacement character, itself three bytes long, so
  // the notice ends up at 2042 bytes and must still pass as valid.
  EXPECT_EQ(*r.notice, std::string(2039, 'n') + "\xEF\xBF\xBD");
  EXPECT_TRUE(r.isValid());
  // The bridge did not confirm: the next write is not held back.
  EXPECT_TRUE(
      f.road.slots().paseoPlanWrites->with([](PaseoPlanWriteState& state) { return state.unconfirmedModes.empty(); }));
}

TEST(PaseoPlanModes, AnUnconfirmedChangeIsUnknownAndBlocksTheNextWrite) {
  Fixture f;
  // The bridge accepts the change but goes on showing "default", so the routine never sees it
  // confirmed.
  f.modes->showApplied = false;
  std::optional<wire::Response> first;
  // Spawned because the routine waits on the manual clock while it looks for the new mode, and
  // only this test moves that clock.
  support::spawn(f.road.road.h->ioc.get_executor(), [&]() -> support::Task<void> {
    first = co_await PaseoPlanModes({f.road.core(), f.road.core(), f.road.core().bridges()},
                                    *f.road.slots().paseoPlanWrites, f.road.slots().pairing.get())
                .paseoPlanHTTPResponse(f.request("plan", "default"), "phone", false, nullptr);
  });
  // At most 25 steps of 100 ms, 2.5 s in all. Settling before each step lets the routine go to
  // sleep first, so that the advance wakes it.
  for (int i = 0; i < 25 && !first; ++i) {
    f.road.road.settle();
    f.road.road.h->clock->advance(std::chrono::milliseconds(100));
  }
  f.road.road.waitUntil([&] { return first.has_value(); });
  EXPECT_EQ(first->outcome, wire::Outcome::unknown);
  // The expected mode still matches, so it is the remembered unconfirmed change that refuses this
  // write.
  EXPECT_EQ(f.http(f.request("plan", "default"), false).outcome, wire::Outcome::rejected);
  // Once the bridge shows the mode, a read drops the record and writes pass again.
  f.modes->current = "plan";
  EXPECT_EQ(f.http(f.request(), false).outcome, wire::Outcome::snapshot);
  // Applied changes show again, so the next write can be confirmed without moving the clock.
  f.modes->showApplied = true;
  EXPECT_EQ(f.http(f.request("default", "plan"), false).outcome, wire::Outcome::accepted);
}

TEST(PaseoPlanModes, OneChangeAtATimeAcrossTheRelayAndTheHttpsEntry) {
  Fixture f;
  f.modes->holdApply = true;
  const std::string first = "11111111-1111-4111-8111-111111111111";
  const std::string second = "22222222-2222-4222-8222-222222222222";
  f.road.sendSealed(*f.device, planRequest(first, "plan", "default"), 0);
  // From here the first write is inside the bridge, asleep for a second and holding the slot;
  // anything sent sooner might get there before it.
  f.road.road.waitUntil([&] { return f.modes->applied == 1; });
  // The HTTPS entry finds the slot held.
  EXPECT_EQ(f.http(f.request("plan", "default"), false).outcome, wire::Outcome::rejected);
  // A second relay write finds the write task busy; a repeat of the first gets nothing.
  f.road.sendSealed(*f.device, planRequest(second, "plan", "default"), 1);
  f.road.sendSealed(*f.device, planRequest(first, "plan", "default"), 2);
  // One reply for two messages: the second write is refused, and the repeat of the first ID is
  // dropped without an answer because its write is still running.
  EXPECT_EQ(f.road.replies(*f.device, 1), std::vector<std::string>{answer(second, "rejected")});
  // A read still answers while the write runs.
  f.road.sendSealed(*f.device, planRequest("33333333-3333-4333-8333-333333333333"), 3);
  // Waits for the read's answer before time moves, which makes the held write's answer certain to
  // be the last.
  f.road.replies(*f.device, 2);
  // Ends the one-second hold, and the first write can finish.
  f.road.road.h->clock->advance(std::chrono::seconds(1));
  f.road.road.settle();
  const auto replies = f.road.replies(*f.device, 3);
  EXPECT_EQ(replies.back(), answer(first, "accepted"));
  // Four messages and three replies; the repeat stays unanswered even after its original is done.
  EXPECT_EQ(replies.size(), 3u);
  EXPECT_FALSE(f.slotHeld());
  EXPECT_TRUE(
      f.road.slots().paseoPlanWrites->with([](PaseoPlanWriteState& state) { return !state.writeTask.has_value(); }));
}

// These refusals depend on the session and the switches alone, so they come back before the bridge
// is asked to change anything.
TEST(PaseoPlanModes, TheSessionAdmissionAnswersWritesAtOnce) {
  struct Case {
    std::string name;
    std::function<void(engine_fakes::EngineProbe&, const support::Uuid& conn)> arrange;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"no capability",
       [](engine_fakes::EngineProbe& sessions, const support::Uuid& conn) {
         // Takes back what the fixture granted.
         sessions.editSession(conn, [](Session& s) { s.paseoPlanMode = false; });
       },
       "unsupported"},
      {"paseo switched off",
       [](engine_fakes::EngineProbe& sessions, const support::Uuid&) { sessions.setSwitch(Ecosystem::paseo, false); },
       "unsupported"},
      {"256 writes remembered",
       [](engine_fakes::EngineProbe& sessions, const support::Uuid& conn) {
         // Fills the session's memory of write IDs. A full memory refuses a new write instead of
         // forgetting an old ID, since a forgotten ID could be applied twice. The loop tests the
         // size because inserting a duplicate would add nothing.
         sessions.editSession(conn, [](Session& s) {
           while (s.paseoPlanWriteIDs.size() < 256) s.paseoPlanWriteIDs.insert(support::Uuid::random());
         });
       },
       "rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    engine_fakes::EngineProbe sessions(f.road.core());
    // Runs after the fixture has made its grant, so that the case's change is the one in force.
    c.arrange(sessions, f.device->session.connID);
    f.road.sendSealed(*f.device, planRequest(kRequestID, "plan", "default"), 0);
    EXPECT_EQ(f.road.replies(*f.device, 1), std::vector<std::string>{answer(kRequestID, c.outcome)});
    // The answer alone would not show that the bridge was left untouched.
    EXPECT_EQ(f.modes->applied, 0);
  }
}

}  // namespace paseo_plan_test
