/*
 * Runs a bridge against a scripted daemon to pin down how Dodiv plan mode is read, switched and
 * left. servePlan installs a read handler and a write handler that share one PlanDaemon, so a
 * write that changes the toggle shows up in the next read. The tests edit that shared state, call
 * the bridge, then compare the result and often the number of reads or writes. A plain read gives
 * an optional state, a switch gives an outcome or throws, and leaving plan mode turns failures
 * into outcomes too.
 */
#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "domain/paseo_plan_exit.h"

namespace varn::paseo {
namespace paseo_bridge_plan_mode_test {

using namespace bridge_test_support;
using domain::PaseoDodivPlanState;
using PlanExit = domain::PaseoPlanExit::Outcome;

// The Dodiv agent a1 as the daemon keeps it, and how the daemon treats its
// plan-mode writes.
struct PlanDaemon {
  // An accepted write changes features[0] by position, without looking at featureId, so the plan
  // toggle has to stay first in any case that reaches a write.
  Json agent;
  bool accept = true;           // the feature reply's "accepted"
  bool apply = true;            // whether an accepted write changes the toggle
  // Starts as JSON null, which counts as not set. It alters the reply alone: with accept and apply
  // still true the toggle changes even when the reply is malformed.
  Json acknowledgement;         // replaces "accepted" in the reply when set
  bool failReads = false;       // agent reads answered with an rpc_error
  // -1 holds nothing back. With 0 even the first read stays open; with 1 the first is answered and
  // the second stays open.
  int heldReadsAfter = -1;      // reads after this many go unanswered
  // Counted before the handler decides how to answer, so held and failed reads are included.
  int reads = 0;
  int writes = 0;
  // Runs while the daemon handles the write, before the toggle changes and before the reply goes
  // out. Tests use it to withdraw the caller's right in mid-request.
  std::function<void()> onWrite;
};

// Agent a1 on Dodiv, at rest, with the plan toggle `plan` and the plan request plan-1 pending.
Json dodivAgent(bool plan) {
  // activeTurn is present and null on purpose: an agent without the key is refused a switch just
  // like one with a turn under way.
  return Json{{"id", "a1"},
              {"provider", "dodiv"},
              {"status", "idle"},
              {"activeTurn", nullptr},
              {"currentModeId", "default"},
              {"features", Json::array({Json{{"id", "plan_mode"}, {"type", "toggle"}, {"value", plan}}})},
              {"pendingPermissions", Json::array({Json{{"id", "plan-1"}, {"name", "DodivPlanApproval"}}})}};
}

// Both handlers hold the returned state by shared pointer, so a test can change it after
// installation and the next request sees the change. Calling this again on the same fixture puts a
// fresh state, with counters at 0, in place of the former one.
std::shared_ptr<PlanDaemon> servePlan(BridgeFixture& f, bool plan) {
  auto d = std::make_shared<PlanDaemon>();
  d->agent = dodivAgent(plan);
  f.daemon.respond("fetch_agent_request", [d](const Json& r) -> std::vector<Json> {
    ++d->reads;
    // No message at all leaves the bridge waiting, unlike the rpc_error below, which fails the
    // read at once. This check comes first, so it wins when both are set.
    if (d->heldReadsAfter >= 0 && d->reads > d->heldReadsAfter) return {};
    if (d->failReads) {
      return {Json{{"type", "rpc_error"}, {"payload", {{"requestId", r["requestId"]}, {"message", "no agent"}}}}};
    }
    return {Json{{"type", "fetch_agent_response"}, {"payload", {{"requestId", r["requestId"]}, {"agent", d->agent}}}}};
  });
  f.daemon.respond("set_agent_feature_request", [d](const Json& r) -> std::vector<Json> {
    ++d->writes;
    if (d->onWrite) d->onWrite();
    // Changed before the reply is built, so a read that follows the acknowledgement already finds
    // the new value.
    if (d->accept && d->apply) d->agent["features"][0]["value"] = r["value"];
    const Json accepted = d->acknowledgement.is_null() ? Json(d->accept) : d->acknowledgement;
    return {Json{{"type", "set_agent_feature_response"},
                 {"payload", {{"requestId", r["requestId"]}, {"agentId", r["agentId"]}, {"accepted", accepted}}}}};
  });
  return d;
}

// Gives the same answer however often the bridge asks. Tests in which the right is lost midway
// pass a lambda over a local flag instead.
domain::AuthorizationCheck always(bool answer) {
  return [answer] { return answer; };
}

TEST(PaseoBridgePlanMode, ThePlanFlagIsReadFromTheDodivToggle) {
  BridgeFixture f;
  auto d = servePlan(f, true);
  // Offline: nothing, without asking.
  EXPECT_EQ(f.run(f.bridge->dodivPlanMode("a1")), std::nullopt);
  f.connect();
  // Checked after connecting, so neither the offline question nor the connection itself has read
  // the agent.
  EXPECT_EQ(d->reads, 0);

  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::optional<PaseoDodivPlanState> expected;
  };
  // The edits below capture this by reference, so it has to stay in scope as long as the cases
  // that call it.
  const auto features = [](std::vector<Json> list) { return Json(std::move(list)); };
  // Two kinds of odd feature are treated differently: an entry without an id is skipped, while a 7
  // appended behind a good toggle spoils the whole answer. The mode id of 129 bytes is one past
  // the limit.
  const std::vector<Case> cases = {
      {"top-level provider, toggle on", [](Json&) {}, PaseoDodivPlanState{"default", true}},
      {"runtimeInfo names another provider", [](Json& a) { a["runtimeInfo"] = {{"provider", "other"}}; }, std::nullopt},
      {"runtimeInfo wins over the top level",
       [](Json& a) {
         // The two places disagree here, and the answer is still a plan state, so the top-level
         // provider counts only where runtimeInfo names none.
         a["provider"] = "other";
         a["runtimeInfo"] = {{"provider", "dodiv"}};
       },
       PaseoDodivPlanState{"default", true}},
      {"no provider", [](Json& a) { a.erase("provider"); }, std::nullopt},
      {"value 1 is no boolean", [](Json& a) { a["features"][0]["value"] = 1; }, std::nullopt},
      {"the first plan_mode is no toggle",
       [&](Json& a) {
         // The first entry with the id decides. The second one is a well-formed toggle, but the
         // search does not go on to it.
         a["features"] = features({Json{{"id", "plan_mode"}, {"type", "select"}, {"value", true}},
                                   Json{{"id", "plan_mode"}, {"type", "toggle"}, {"value", true}}});
       },
       std::nullopt},
      {"a feature without id is passed over",
       [&](Json& a) {
         // The skipped entry holds true and the real one false, so the expected false shows which
         // of them was read.
         a["features"] = features({Json{{"type", "toggle"}, {"value", true}},
                                   Json{{"id", "plan_mode"}, {"type", "toggle"}, {"value", false}}});
       },
       PaseoDodivPlanState{"default", false}},
      {"a feature that is no object", [](Json& a) { a["features"].push_back(7); }, std::nullopt},
      {"no current mode", [](Json& a) { a.erase("currentModeId"); }, std::nullopt},
      {"a mode id over 128 bytes", [](Json& a) { a["currentModeId"] = std::string(129, 'm'); }, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh agent, so no deviation leaks into the next one.
    d->agent = dodivAgent(true);
    c.edit(d->agent);
    EXPECT_EQ(f.run(f.bridge->dodivPlanMode("a1")), c.expected) << c.name;
  }

  // A readback of another agent is refused.
  d->agent = dodivAgent(true);
  d->agent["id"] = "a2";
  // Started rather than run, because the exception itself is wanted: the handle is kept until the
  // task is done and the failure is then taken from it.
  auto other = f.start(f.bridge->dodivPlanMode("a1"));
  ASSERT_TRUE(f.runUntil([&] { return other.isDone(); }));
  const std::exception_ptr failure = f.failure(other);
  EXPECT_TRUE(failedWith(failure, PaseoBridgeError::rpcFailure));
  EXPECT_EQ(detailOf(failure), "invalid Plan mode readback");
}

// Each case breaks one precondition of a switch: the right to do it, the expected mode and flag, a
// real change, an idle agent without a turn, and a readable plan state. All of them end as a
// rejection without a reason, not as an exception.
TEST(PaseoBridgePlanMode, ASwitchWhoseGuardFailsIsRefusedWithoutAWrite) {
  BridgeFixture f;
  auto d = servePlan(f, false);
  f.connect();
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    bool enabled;
    PaseoDodivPlanState expected;
    domain::AuthorizationCheck authorized;
  };
  // Two cases look alike but fail on different grounds. In "the flag is not the expected one" the
  // toggle is true, the caller expects false and asks for false, so the mismatch refuses it. In
  // "the state already in force" the expectation matches, and asking for true on true is what is
  // refused.
  const std::vector<Case> cases = {
      {"not entitled", [](Json&) {}, true, {"default", false}, always(false)},
      {"no check given", [](Json&) {}, true, {"default", false}, nullptr},
      {"another approval mode", [](Json&) {}, true, {"auto", false}, always(true)},
      {"the flag is not the expected one", [](Json& a) { a["features"][0]["value"] = true; }, false, {"default", false},
       always(true)},
      {"the state already in force", [](Json& a) { a["features"][0]["value"] = true; }, true, {"default", true},
       always(true)},
      {"a running agent", [](Json& a) { a["status"] = "running"; }, true, {"default", false}, always(true)},
      {"no activeTurn key", [](Json& a) { a.erase("activeTurn"); }, true, {"default", false}, always(true)},
      {"an active turn", [](Json& a) { a["activeTurn"] = {{"turnId", "t1"}}; }, true, {"default", false}, always(true)},
      {"no plan state", [](Json& a) { a["provider"] = "other"; }, true, {"default", false}, always(true)},
  };
  for (const Case& c : cases) {
    d->agent = dodivAgent(false);
    c.edit(d->agent);
    const domain::ApprovalApplyOutcome outcome =
        f.run(f.bridge->setDodivPlanMode("a1", c.enabled, c.expected, c.authorized));
    EXPECT_EQ(outcome, domain::ApprovalApplyOutcome(domain::ApprovalApplyRejected{std::nullopt})) << c.name;
  }
  // The counter is not reset inside the loop, so a write in any one case would show here.
  EXPECT_EQ(d->writes, 0);

  // A refusal by the daemon is a rejection too.
  d->agent = dodivAgent(false);
  d->accept = false;
  EXPECT_EQ(f.run(f.bridge->setDodivPlanMode("a1", true, {"default", false}, always(true))),
            domain::ApprovalApplyOutcome(domain::ApprovalApplyRejected{std::nullopt}));
  // The agent passes every guard this time. The single write shows that the request went out and
  // that the rejection came from the daemon's answer.
  EXPECT_EQ(d->writes, 1);
}

// The steps build on each other, because each expected state has to match what the step before
// left. The toggle goes from false to true, stays true when the daemon does not apply the write,
// goes to false in the withdrawn case, and the malformed case starts from that false.
TEST(PaseoBridgePlanMode, AnAcceptedSwitchCountsOnlyWhenTheReadBackShowsIt) {
  BridgeFixture f;
  auto d = servePlan(f, false);
  f.connect();
  EXPECT_EQ(f.run(f.bridge->setDodivPlanMode("a1", true, {"default", false}, always(true))),
            domain::ApprovalApplyOutcome(domain::ApprovalApplyAccepted{}));
  const Json sent = f.daemon.sessionRequests("set_agent_feature_request").at(0);
  EXPECT_EQ(sent["agentId"], "a1");
  EXPECT_EQ(sent["featureId"], "plan_mode");
  EXPECT_EQ(sent["value"], Json(true));
  EXPECT_EQ(d->agent["features"][0]["value"], Json(true));

  // The daemon says yes but the agent keeps its toggle.
  d->apply = false;
  // The reply says accepted, but the read after it still finds true where false was asked for.
  // That is an exception and not a rejection, since the daemon did not refuse.
  auto kept = f.start(f.bridge->setDodivPlanMode("a1", false, {"default", true}, always(true)));
  ASSERT_TRUE(f.runUntil([&] { return kept.isDone(); }));
  const std::exception_ptr failure = f.failure(kept);
  EXPECT_TRUE(failedWith(failure, PaseoBridgeError::rpcFailure));
  EXPECT_EQ(detailOf(failure), "unconfirmed Plan mode change");
  // The change went through, but the caller lost its right meanwhile.
  d->apply = true;
  d->writes = 0;
  bool entitled = true;
  // The check still holds when the switch is guarded and fails once the write is being handled.
  // The toggle really ends up false, yet the call fails, so the right is asked for again after the
  // write.
  d->onWrite = [&] { entitled = false; };
  auto withdrawn = f.start(f.bridge->setDodivPlanMode("a1", false, {"default", true}, [&] { return entitled; }));
  ASSERT_TRUE(f.runUntil([&] { return withdrawn.isDone(); }));
  EXPECT_EQ(detailOf(f.failure(withdrawn)), "unconfirmed Plan mode change");
  EXPECT_EQ(d->agent["features"][0]["value"], Json(false));

  // An acknowledgement whose "accepted" is no boolean.
  d->onWrite = nullptr;
  // A number is not taken for true. The handler has changed the toggle all the same, so the
  // failure comes from the shape of the reply.
  d->acknowledgement = 1;
  auto malformed = f.start(f.bridge->setDodivPlanMode("a1", true, {"default", false}, always(true)));
  ASSERT_TRUE(f.runUntil([&] { return malformed.isDone(); }));
  EXPECT_EQ(detailOf(f.failure(malformed)), "invalid Plan mode acknowledgement");
}

// The writes column tells whether the switch-off was sent. Stale, unavailable and already
// confirmed cost no write; rejected and unknown come after one. Unknown covers the cases in which
// the toggle may or may not have changed.
TEST(PaseoBridgePlanMode, LeavingPlanModeAnswersAnOutcomeForEveryCase) {
  struct Case {
    const char* name;
    std::function<void(PlanDaemon&)> setup;
    PlanExit expected;
    int writes;
  };
  // The request has to match by id and by name: plan-1 under another name is as stale as a missing
  // one. With the request still pending, a toggle already off is confirmed without a write.
  const std::vector<Case> cases = {
      {"plan request gone", [](PlanDaemon& d) { d.agent["pendingPermissions"] = Json::array(); }, PlanExit::stale, 0},
      {"no pending list", [](PlanDaemon& d) { d.agent.erase("pendingPermissions"); }, PlanExit::stale, 0},
      {"the id names another request",
       [](PlanDaemon& d) { d.agent["pendingPermissions"][0]["name"] = "ExitPlanMode"; }, PlanExit::stale, 0},
      {"already out of plan mode", [](PlanDaemon& d) { d.agent["features"][0]["value"] = false; }, PlanExit::confirmed, 0},
      {"toggle unreadable", [](PlanDaemon& d) { d.agent.erase("features"); }, PlanExit::unavailable, 0},
      {"agent unreadable", [](PlanDaemon& d) { d.failReads = true; }, PlanExit::unavailable, 0},
      {"switched off and read back", [](PlanDaemon&) {}, PlanExit::confirmed, 1},
      {"the daemon refuses", [](PlanDaemon& d) { d.accept = false; }, PlanExit::rejected, 1},
      {"accepted but still on", [](PlanDaemon& d) { d.apply = false; }, PlanExit::unknown, 1},
      {"a malformed acknowledgement", [](PlanDaemon& d) { d.acknowledgement = "yes"; }, PlanExit::unknown, 1},
  };
  BridgeFixture f;
  f.connect();
  for (const Case& c : cases) {
    // A new state for each case on the same connected bridge, so flags such as failReads and the
    // write counter do not carry over.
    auto d = servePlan(f, true);
    c.setup(*d);
    EXPECT_EQ(f.run(f.bridge->exitDodivPlan("a1", "plan-1", always(true))), c.expected) << c.name;
    EXPECT_EQ(d->writes, c.writes) << c.name;
  }
  // Requests pile up over the cases, so this looks at the last one sent, which belongs to the
  // malformed acknowledgement.
  const std::size_t sent = f.daemon.sessionRequests("set_agent_feature_request").size();
  EXPECT_EQ(f.daemon.sessionRequests("set_agent_feature_request").at(sent - 1)["value"], Json(false));

  // Not entitled: nothing is read.
  auto d = servePlan(f, true);
  EXPECT_EQ(f.run(f.bridge->exitDodivPlan("a1", "plan-1", always(false))), PlanExit::unavailable);
  EXPECT_EQ(d->reads, 0);
  // The right is withdrawn once the switch-off was sent.
  bool entitled = true;
  // Both the acknowledgement and the toggle are in order here; losing the right alone turns a
  // confirmed exit into unknown.
  d->onWrite = [&] { entitled = false; };
  EXPECT_EQ(f.run(f.bridge->exitDodivPlan("a1", "plan-1", [&] { return entitled; })), PlanExit::unknown);
  EXPECT_EQ(d->writes, 1);
}

// A caller that gives up while the daemon is asked still gets an outcome:
// unavailable before the switch-off is sent, unknown after.
TEST(PaseoBridgePlanMode, ACancelledPlanExitStillAnswersAnOutcome) {
  BridgeFixture f;
  f.connect();
  // With 0 the first read hangs, so no switch-off has been sent. With 1 the first read is answered
  // and the write accepted, and the read meant to confirm it hangs.
  for (const auto& [heldAfter, expected] : {std::pair{0, PlanExit::unavailable}, std::pair{1, PlanExit::unknown}}) {
    auto d = servePlan(f, true);
    d->heldReadsAfter = heldAfter;
    auto exit = f.start(f.bridge->exitDodivPlan("a1", "plan-1", always(true)));
    // Cancelling has to wait until the held read has reached the daemon; sooner, the second case
    // could be cancelled before its write and give the other outcome.
    ASSERT_TRUE(f.runUntil([&, heldAfter = heldAfter] { return d->reads > heldAfter; }));
    f.pump();
    exit.cancel();
    ASSERT_TRUE(f.runUntil([&] { return exit.isDone(); }));
    // The cancelled task is asked for a value, so cancellation must not escape from it as an
    // exception.
    EXPECT_EQ(support::testing::finishedValue(f.ioc, exit), expected) << heldAfter;
  }
}

}  // namespace paseo_bridge_plan_mode_test
}  // namespace varn::paseo
