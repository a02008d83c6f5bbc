// The swipe answer's state machine: every row of its transition tables as
// (phase, event) -> (phase, effects), the edge cases of the trigger and the
// timers, and invariants over random event sequences.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ui/conversation/cards/permission_interaction.h"

namespace permission_interaction_test {

using namespace varn::ui::conversation;
using namespace std::chrono_literals;
using Kind = PermissionInteractionPhase::Kind;
using E = PermissionInteractionEffect;
using EK = E::Kind;
namespace ev = interaction;

// The fields are the trigger, the allow hold and the reject countdown, in that order. A drag to
// 0.5 reaches the trigger, an allow must then be held for 1 s, and a staged reject waits 3 s
// before it is sent. The rows' progress values and ticks are chosen around these three numbers.
const PermissionInteractionConfiguration kConfig{0.5, 1s, 3s};

// Feeds the events in order to one state, which the reducer changes in place, and returns the
// effects of all of them joined in the order they came. The configuration can be replaced, so that
// a test can move the trigger or lengthen the hold.
std::vector<E> run(PermissionInteractionState& state, const std::vector<PermissionInteractionEvent>& events,
                   const PermissionInteractionConfiguration& config = kConfig) {
  std::vector<E> effects;
  for (const auto& event : events) {
    const auto more = PermissionInteractionReducer::reduce(state, event, config);
    effects.insert(effects.end(), more.begin(), more.end());
  }
  return effects;
}

// A state of request "r" brought into a phase by ordinary events.
PermissionInteractionState in(const std::vector<PermissionInteractionEvent>& setup) {
  // The id matters to the rows below: RequestReplaced with "r" names the request already held and
  // changes nothing, while "s" names another and resets the state.
  PermissionInteractionState state("r");
  // The effects of the setup are dropped here, so a row lists only what its own event causes. A
  // row that starts from kHolding, for example, does not expect startAllowTimer again.
  run(state, setup);
  return state;
}

const std::vector<PermissionInteractionEvent> kIdle = {};
// 0.3 lies below the 0.5 trigger, so the allow side is revealed without a hold.
const std::vector<PermissionInteractionEvent> kRevealAllow = {ev::DragChanged{PermissionSwipeEdge::allow, 0.3}};
// 0.6 is past the trigger, yet a reject drag only reveals; it takes the release to stage it.
const std::vector<PermissionInteractionEvent> kRevealReject = {ev::DragChanged{PermissionSwipeEdge::reject, 0.6}};
// An allow starts holding as soon as the drag passes the trigger, with the finger still down, so
// no release belongs in this setup.
const std::vector<PermissionInteractionEvent> kHolding = {ev::DragChanged{PermissionSwipeEdge::allow, 0.7}};
// Both events are needed: a release from idle does nothing, and a reject drag alone stays
// revealing.
const std::vector<PermissionInteractionEvent> kStaged = {ev::DragChanged{PermissionSwipeEdge::reject, 0.7},
                                                         ev::DragReleased{PermissionSwipeEdge::reject, 0.7}};
// The tick equals the 1 s hold exactly, which is enough to submit.
const std::vector<PermissionInteractionEvent> kSubmitting = {ev::DragChanged{PermissionSwipeEdge::allow, 0.7},
                                                             ev::AllowHoldElapsed{1s}};
// The receipt is taken straight from idle. It is stale where most rows send accepted, so a later
// receipt that replaced it would show as a changed phase.
const std::vector<PermissionInteractionEvent> kReceipt = {ev::Receipt{PermissionInteractionReceipt::stale}};
// The phase stays idle after this event; only isInvalidated() tells this state from a fresh one.
// Rows that start here therefore expect idle even for a drag of 0.9, which would otherwise start a
// hold.
const std::vector<PermissionInteractionEvent> kInvalidated = {ev::RequestInvalidated{}};

// One transition: the setup events, the event under test, and the phase and effects it must give.
// The effects are compared as a whole list, so an extra one, a missing one or another order fails
// the row.
struct Row {
  const char* name;
  std::vector<PermissionInteractionEvent> setup;
  PermissionInteractionEvent event;
  PermissionInteractionPhase phase;
  std::vector<E> effects;
};

PermissionInteractionPhase phase(Kind kind) { return PermissionInteractionPhase::of(kind); }
E effect(EK kind) { return E::of(kind); }

// Leaving allowHolding or rejectStaged by any event must cancel that phase's timer, and the cancel
// comes before a submit or a haptic of the same step. Replacing or invalidating a request that is
// already submitting gives no effects, since its timer was cancelled when the submission began.
TEST(PermissionInteractionReducer, TransitionTable) {
  const auto stale = PermissionInteractionPhase::receiptOf(PermissionInteractionReceipt::stale);
  const auto accepted = PermissionInteractionPhase::receiptOf(PermissionInteractionReceipt::accepted);
  const std::vector<Row> rows = {
      // dragChanged
      {"idle, allow below the trigger", kIdle, ev::DragChanged{PermissionSwipeEdge::allow, 0.2}, phase(Kind::revealing), {}},
      {"idle, allow at the trigger", kIdle, ev::DragChanged{PermissionSwipeEdge::allow, 0.5}, phase(Kind::allowHolding),
       {effect(EK::startAllowTimer), effect(EK::haptic)}},
      {"idle, reject past the trigger reveals only", kIdle, ev::DragChanged{PermissionSwipeEdge::reject, 0.9},
       phase(Kind::revealing), {}},
      {"idle, no progress", kIdle, ev::DragChanged{PermissionSwipeEdge::allow, 0}, phase(Kind::idle), {}},
      {"revealing, back to zero", kRevealAllow, ev::DragChanged{PermissionSwipeEdge::allow, -0.4}, phase(Kind::idle), {}},
      {"revealing, crossing sides", kRevealAllow, ev::DragChanged{PermissionSwipeEdge::reject, 0.2},
       phase(Kind::revealing), {}},
      {"holding, still past", kHolding, ev::DragChanged{PermissionSwipeEdge::allow, 0.9}, phase(Kind::allowHolding), {}},
      {"holding, falls below", kHolding, ev::DragChanged{PermissionSwipeEdge::allow, 0.3}, phase(Kind::revealing),
       {effect(EK::cancelAllowTimer)}},
      {"holding, crosses to reject", kHolding, ev::DragChanged{PermissionSwipeEdge::reject, 0.9},
       phase(Kind::revealing), {effect(EK::cancelAllowTimer)}},
      {"holding, back to zero", kHolding, ev::DragChanged{PermissionSwipeEdge::allow, 0}, phase(Kind::idle),
       {effect(EK::cancelAllowTimer)}},
      {"staged ignores drags", kStaged, ev::DragChanged{PermissionSwipeEdge::allow, 0.9}, phase(Kind::rejectStaged), {}},
      {"submitting ignores drags", kSubmitting, ev::DragChanged{PermissionSwipeEdge::allow, 0.9},
       phase(Kind::submitting), {}},
      {"a receipt ignores drags", kReceipt, ev::DragChanged{PermissionSwipeEdge::allow, 0.9}, stale, {}},
      // dragReleased
      {"idle release", kIdle, ev::DragReleased{PermissionSwipeEdge::allow, 0.9}, phase(Kind::idle), {}},
      {"a reject released past the trigger is staged", kRevealReject, ev::DragReleased{PermissionSwipeEdge::reject, 0.6},
       phase(Kind::rejectStaged), {effect(EK::startRejectTimer)}},
      {"a reject released below the trigger", kRevealReject, ev::DragReleased{PermissionSwipeEdge::reject, 0.4},
       phase(Kind::idle), {}},
      {"a reject release after an allow drag", kRevealAllow, ev::DragReleased{PermissionSwipeEdge::reject, 0.9},
       phase(Kind::idle), {}},
      {"a release never submits an allow", kHolding, ev::DragReleased{PermissionSwipeEdge::allow, 0.9},
       phase(Kind::idle), {effect(EK::cancelAllowTimer)}},
      {"staged ignores releases", kStaged, ev::DragReleased{PermissionSwipeEdge::reject, 0.9}, phase(Kind::rejectStaged),
       {}},
      // timers
      {"a hold tick short of the time", kHolding, ev::AllowHoldElapsed{999ms}, phase(Kind::allowHolding), {}},
      {"the hold time used up exactly", kHolding, ev::AllowHoldElapsed{1s}, phase(Kind::submitting),
       {effect(EK::cancelAllowTimer), E::submit(PermissionDecision::allow)}},
      {"a zero hold tick", kHolding, ev::AllowHoldElapsed{0s}, phase(Kind::allowHolding), {}},
      {"a negative hold tick", kHolding, ev::AllowHoldElapsed{-5s}, phase(Kind::allowHolding), {}},
      {"a hold tick while revealing", kRevealAllow, ev::AllowHoldElapsed{5s}, phase(Kind::revealing), {}},
      {"a countdown tick short", kStaged, ev::RejectCountdownElapsed{2s}, phase(Kind::rejectStaged), {}},
      {"the countdown used up", kStaged, ev::RejectCountdownElapsed{4s}, phase(Kind::submitting),
       {effect(EK::cancelRejectTimer), E::submit(PermissionDecision::reject)}},
      {"a countdown tick while holding", kHolding, ev::RejectCountdownElapsed{4s}, phase(Kind::allowHolding), {}},
      // requestReplaced
      {"the same request", kHolding, ev::RequestReplaced{"r"}, phase(Kind::allowHolding), {}},
      {"another request while holding", kHolding, ev::RequestReplaced{"s"}, phase(Kind::idle),
       {effect(EK::cancelAllowTimer)}},
      {"another request while staged", kStaged, ev::RequestReplaced{"s"}, phase(Kind::idle),
       {effect(EK::cancelRejectTimer)}},
      {"another request while submitting", kSubmitting, ev::RequestReplaced{"s"}, phase(Kind::idle), {}},
      {"another request after a receipt", kReceipt, ev::RequestReplaced{"s"}, phase(Kind::idle), {}},
      // receipt
      {"a receipt while submitting", kSubmitting, ev::Receipt{PermissionInteractionReceipt::accepted}, accepted,
       {effect(EK::haptic)}},
      {"a receipt while idle", kIdle, ev::Receipt{PermissionInteractionReceipt::accepted}, accepted, {effect(EK::haptic)}},
      {"a receipt while holding", kHolding, ev::Receipt{PermissionInteractionReceipt::accepted}, accepted,
       {effect(EK::cancelAllowTimer), effect(EK::haptic)}},
      {"a receipt while staged", kStaged, ev::Receipt{PermissionInteractionReceipt::accepted}, accepted,
       {effect(EK::cancelRejectTimer), effect(EK::haptic)}},
      {"the first receipt wins", kReceipt, ev::Receipt{PermissionInteractionReceipt::accepted}, stale, {}},
      {"a receipt is taken while invalidated", kInvalidated, ev::Receipt{PermissionInteractionReceipt::accepted},
       accepted, {effect(EK::haptic)}},
      // dragCancelled, undo, backgrounded
      {"a cancelled reveal", kRevealAllow, ev::DragCancelled{}, phase(Kind::idle), {}},
      {"a cancelled hold", kHolding, ev::DragCancelled{}, phase(Kind::idle), {effect(EK::cancelAllowTimer)}},
      {"a cancel leaves a staged reject", kStaged, ev::DragCancelled{}, phase(Kind::rejectStaged), {}},
      {"undo a staged reject", kStaged, ev::Undo{}, phase(Kind::idle), {effect(EK::cancelRejectTimer)}},
      {"undo while holding", kHolding, ev::Undo{}, phase(Kind::allowHolding), {}},
      {"backgrounded while revealing", kRevealReject, ev::Backgrounded{}, phase(Kind::idle), {}},
      {"backgrounded while holding", kHolding, ev::Backgrounded{}, phase(Kind::idle), {effect(EK::cancelAllowTimer)}},
      {"backgrounded drops a staged reject", kStaged, ev::Backgrounded{}, phase(Kind::idle),
       {effect(EK::cancelRejectTimer)}},
      {"backgrounded while submitting", kSubmitting, ev::Backgrounded{}, phase(Kind::submitting), {}},
      // requestInvalidated
      {"invalidated after a receipt", kReceipt, ev::RequestInvalidated{}, stale, {}},
      {"invalidated while submitting", kSubmitting, ev::RequestInvalidated{}, phase(Kind::idle), {}},
      {"invalidated while holding", kHolding, ev::RequestInvalidated{}, phase(Kind::idle), {effect(EK::cancelAllowTimer)}},
      {"invalidated while staged", kStaged, ev::RequestInvalidated{}, phase(Kind::idle), {effect(EK::cancelRejectTimer)}},
      // the gate
      {"an invalidated state ignores drags", kInvalidated, ev::DragChanged{PermissionSwipeEdge::allow, 0.9},
       phase(Kind::idle), {}},
      {"an invalidated state ignores undo and timers", kInvalidated, ev::AllowHoldElapsed{5s}, phase(Kind::idle), {}},
  };
  for (const Row& row : rows) {
    // Each row builds its own state, so rows do not depend on their order and can be added
    // anywhere.
    PermissionInteractionState state = in(row.setup);
    const auto effects = PermissionInteractionReducer::reduce(state, row.event, kConfig);
    // The whole phase is compared, including which receipt it carries, so stale and accepted count
    // as different phases.
    EXPECT_EQ(state.phase(), row.phase) << row.name;
    EXPECT_EQ(effects, row.effects) << row.name;
  }
}

// An ignored event must leave no trace, not merely the same phase. A staged reject keeps its
// progress of 0.7, for example: a drag to 0.9 that altered it would pass the table above, which
// looks at phase and effects alone.
TEST(PermissionInteractionReducer, UnchangedMeansTheWholeState) {
  for (const auto& [setup, event] : std::vector<std::pair<std::vector<PermissionInteractionEvent>, PermissionInteractionEvent>>{
           {kStaged, ev::DragChanged{PermissionSwipeEdge::allow, 0.9}},
           {kReceipt, ev::Receipt{PermissionInteractionReceipt::accepted}},
           {kInvalidated, ev::Backgrounded{}},
           {kHolding, ev::RequestReplaced{"r"}},
       }) {
    PermissionInteractionState state = in(setup);
    // The copy has to be taken before the call, because reduce changes its argument.
    const PermissionInteractionState before = state;
    EXPECT_TRUE(PermissionInteractionReducer::reduce(state, event, kConfig).empty());
    EXPECT_EQ(state, before);
  }
}

// Triggers and progress outside 0 to 1 are clamped. A trigger of 1.5 acts as 1, so 0.99 still
// reveals and 1.0 holds; without the clamp no full swipe could reach it. A trigger of 0 or -3 lets
// a progress of 0.01 hold. A NaN trigger does not start a hold even at full progress, and a NaN
// progress counts as no drag at all.
TEST(PermissionInteractionReducer, TriggerEdges) {
  struct Case {
    double trigger;
    double progress;
    Kind expected;
  };
  for (const Case& c : std::vector<Case>{{0, 0.01, Kind::allowHolding},
                                         {-3, 0.01, Kind::allowHolding},
                                         {1.5, 0.99, Kind::revealing},
                                         {1.5, 1.0, Kind::allowHolding},
                                         {1.5, 7.0, Kind::allowHolding},  // clamped to 1
                                         {std::nan(""), 1.0, Kind::revealing},
                                         {0.5, std::nan(""), Kind::idle}}) {
    PermissionInteractionState state("r");
    // The two 1 s durations play no part here, since no tick is sent; the phase follows from the
    // trigger and the progress alone.
    run(state, {ev::DragChanged{PermissionSwipeEdge::allow, c.progress}}, {c.trigger, 1s, 1s});
    EXPECT_EQ(state.phase().kind, c.expected) << c.trigger << " " << c.progress;
  }
}

TEST(PermissionInteractionReducer, DerivedValues) {
  PermissionInteractionState holding = in(kHolding);
  EXPECT_EQ(holding.revealDecision(), PermissionDecision::allow);
  EXPECT_DOUBLE_EQ(holding.revealProgress(), 0.7);
  EXPECT_FALSE(holding.isLocked());
  // Confirming needs an unlocked state and matching ids; the next line shows that one differing id
  // is enough to refuse.
  EXPECT_TRUE(holding.canConfirm("r", "r"));
  EXPECT_FALSE(holding.canConfirm("r", "other"));

  PermissionInteractionState staged = in(kStaged);
  // 1.5 s is short of the 3 s countdown, so the reject stays staged and the elapsed time can be
  // read back below.
  run(staged, {ev::RejectCountdownElapsed{1500ms}});
  // Once staged, the reject is no longer a reveal in progress, so there is no reveal decision,
  // though the progress of 0.7 is kept.
  EXPECT_EQ(staged.revealDecision(), std::nullopt);
  EXPECT_DOUBLE_EQ(staged.revealProgress(), 0.7);
  EXPECT_EQ(staged.stagedRejectElapsed(), 1500ms);

  // Three different ways to be locked. The invalidated state is the one whose phase is idle, so
  // code that looks only at the phase would take it for an open one.
  for (const auto& setup : {kSubmitting, kReceipt, kInvalidated}) {
    const PermissionInteractionState locked = in(setup);
    EXPECT_TRUE(locked.isLocked());
    EXPECT_FALSE(locked.canConfirm("r", "r"));
    EXPECT_EQ(locked.revealProgress(), 0);
  }
  // A new request clears the invalidation.
  PermissionInteractionState replaced = in(kInvalidated);
  // Replacing a request with the same id is no replacement, so it must not lift the invalidation;
  // only the different id "s" below does.
  run(replaced, {ev::RequestReplaced{"r"}});
  EXPECT_TRUE(replaced.isInvalidated());
  run(replaced, {ev::RequestReplaced{"s"}});
  EXPECT_FALSE(replaced.isInvalidated());
  EXPECT_EQ(replaced.requestID(), "s");
}

// Elapsed times close to the largest duration must still count as long ones. A sum that overflowed
// could turn negative, and the hold would then never be reached.
TEST(PermissionInteractionReducer, LongTicksDoNotWrap) {
  PermissionInteractionState state = in(kHolding);
  run(state, {ev::AllowHoldElapsed{PermissionDuration::max() - 1ns}});
  EXPECT_EQ(state.phase().kind, Kind::submitting);
  PermissionInteractionState slow = in(kHolding);
  // With the hold set to the largest duration, only an elapsed time of exactly that value can
  // submit.
  const PermissionInteractionConfiguration forever{0.5, PermissionDuration::max(), 1s};
  // The first tick ends 1 ns short of the hold. The second added to it would exceed what the
  // duration can represent, so the total has to stop at the maximum, which equals the hold and
  // submits.
  run(slow, {ev::AllowHoldElapsed{PermissionDuration::max() - 1ns}, ev::AllowHoldElapsed{PermissionDuration::max()}},
      forever);
  EXPECT_EQ(slow.phase().kind, Kind::submitting);
}

// Random events, checked after each step: a timer runs exactly while its
// phase lasts (every start paired with a cancel, none cancelled that is not
// running), one submission at most per request, submitting is locked, a
// receipt stays until another request, and an invalidated state stays so
// until another request.
TEST(PermissionInteractionReducer, RandomEventsKeepTheInvariants) {
  // The seed is fixed and the values are taken with a plain remainder, not a standard
  // distribution, whose results may differ between libraries. A failing sequence therefore comes
  // back on the next run.
  std::mt19937 random(20261231);
  const std::vector<std::string> ids = {"r", "s"};
  const auto randomEvent = [&]() -> PermissionInteractionEvent {
    const auto edge = random() % 2 ? PermissionSwipeEdge::allow : PermissionSwipeEdge::reject;
    // The remainder runs from 0 to 139, which gives -0.20 to 1.19, so values below zero and above
    // a full swipe occur too. The cast to int comes before the subtraction because the generator's
    // result is unsigned, and 5 - 20 would wrap to a huge number.
    const double progress = static_cast<double>(static_cast<int>(random() % 140) - 20) / 100;
    // Eleven equally likely values; two of them drag, and the default stands for the value 10.
    switch (random() % 11) {
      case 0:
      case 1:
        return ev::DragChanged{edge, progress};
      case 2:
        return ev::DragReleased{edge, progress};
      case 3:
        // From -100 to 799 ms, so no single tick uses up the 1 s hold, and some ticks are
        // negative.
        return ev::AllowHoldElapsed{std::chrono::milliseconds(static_cast<int>(random() % 900) - 100)};
      case 4:
        // From -100 to 1899 ms, again less than the 3 s countdown in one tick.
        return ev::RejectCountdownElapsed{std::chrono::milliseconds(static_cast<int>(random() % 2000) - 100)};
      case 5:
        // Either id may be the one already held, so replacements by the same request are tried as
        // well as real ones.
        return ev::RequestReplaced{ids[random() % 2]};
      case 6:
        return ev::Receipt{kAllPermissionInteractionReceipts[random() % 4]};
      case 7:
        return ev::DragCancelled{};
      case 8:
        return ev::Undo{};
      case 9:
        return ev::Backgrounded{};
      default:
        return ev::RequestInvalidated{};
    }
  };
  for (int round = 0; round < 300; ++round) {
    PermissionInteractionState state("r");
    // These flags follow the timers as an owner carrying out the effects would, and know nothing
    // of the state itself. That lets the checks below compare the two.
    bool allowTimer = false;
    bool rejectTimer = false;
    int submitsForRequest = 0;
    for (int step = 0; step < 200; ++step) {
      const PermissionInteractionState before = state;
      const PermissionInteractionEvent event = randomEvent();
      for (const E& e : PermissionInteractionReducer::reduce(state, event, kConfig)) {
        switch (e.kind) {
          case EK::startAllowTimer:
            // A second start without a cancel between would leave an owner with two timers for one
            // phase.
            ASSERT_FALSE(allowTimer);
            allowTimer = true;
            break;
          case EK::cancelAllowTimer:
            // A cancel is allowed only for a timer that was started, so a needless cancel fails
            // here too.
            ASSERT_TRUE(allowTimer);
            allowTimer = false;
            break;
          case EK::startRejectTimer:
            ASSERT_FALSE(rejectTimer);
            rejectTimer = true;
            break;
          case EK::cancelRejectTimer:
            ASSERT_TRUE(rejectTimer);
            rejectTimer = false;
            break;
          case EK::submit:
            ++submitsForRequest;
            break;
          case EK::haptic:
            break;
        }
      }
      // The count starts over when the id changes, not at each RequestReplaced event: a
      // replacement by the same id must not permit a second submission.
      if (state.requestID() != before.requestID()) submitsForRequest = 0;
      // Checked in both directions: a timer left running after its phase fails, and so does a
      // phase entered without its timer.
      ASSERT_EQ(allowTimer, state.phase().kind == Kind::allowHolding);
      ASSERT_EQ(rejectTimer, state.phase().kind == Kind::rejectStaged);
      ASSERT_LE(submitsForRequest, 1);
      // This holds one way only, because a receipt or an invalidation locks the state as well.
      if (state.phase().kind == Kind::submitting) {
        ASSERT_TRUE(state.isLocked());
      }
      const bool sameRequest = state.requestID() == before.requestID();
      if (sameRequest && before.phase().kind == Kind::receipt) {
        // The whole phase is compared, so a second receipt of another kind may not take the place
        // of the first.
        ASSERT_EQ(state.phase(), before.phase());
      }
      if (sameRequest && before.isInvalidated()) {
        ASSERT_TRUE(state.isInvalidated());
      }
    }
  }
}

}  // namespace permission_interaction_test
