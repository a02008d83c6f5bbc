// Prompts pushed, superseded, expired, declined and answered, with the frames
// byte for byte, on a date the test moves by hand.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <optional>

#include "connector/discovery/provisioning_auth_orchestrator.h"
#include "support/go.h"
#include "support/tests/async_test_support.h"

namespace varn::connector {
namespace provisioning_auth_orchestrator_test {

using support::Task;
using support::testing::finishedValue;
using support::testing::pump;

const AuthCondition kLink = auth_condition::HappyAccountLink{};
const AuthCondition kOpencode = auth_condition::OpencodeCredential{"http://127.0.0.1:4096"};
// Differs from kOpencode only in its port, which is enough to count as a changed condition for the
// same ecosystem.
const AuthCondition kOpencodeMoved = auth_condition::OpencodeCredential{"http://127.0.0.1:4097"};

// Frames and events go into two separate lists, so a test can assert the order within each list
// but not between a frame and an event.
struct Recorder final : AuthEmitting {
  std::vector<std::string> frames;
  std::vector<AuthOrchestratorEvent> events;
  // What a completed push returns as the devices it reached, so phone and tablet may answer a
  // prompt and the tests' laptop may not.
  AuthRecipients paired{"phone", "tablet"};
  std::optional<support::Go> holdPush;  // when set, pushes wait for it
  Task<AuthRecipients> push(support::Bytes data) override {
    // Recorded before the wait, so a test can see that a push has begun while its recipients are
    // still unknown.
    frames.emplace_back(data.begin(), data.end());
    if (holdPush) {
      // A push ends with its caller's cancellation, as a real one does.
      const bool released = co_await holdPush->waitCancellable();
      // waitCancellable reports cancellation as false, so it is turned into an exception here;
      // returning normally would hand back recipients for a push that never completed.
      if (!released) support::throwCancellation();
    }
    co_return paired;
  }
  Task<void> report(AuthOrchestratorEvent event) override {
    events.push_back(std::move(event));
    co_return;
  }
};

// Spells out the expected JSON by hand, keys in alphabetical order and no spaces, since the tests
// compare whole strings: a reordered key fails as surely as a wrong value.
std::string requestFrame(const std::string& id) {
  return R"({"eco":"happy","kind":"authRequest","request":{"case":"happyAccountLink","deepLink":""},"requestID":")" +
         id + R"(","v":2})";
}
std::string opencodeFrame(const std::string& id, const std::string& port) {
  return R"({"eco":"opencode","kind":"authRequest","request":{"baseURL":"http://127.0.0.1:)" + port +
         R"(","case":"opencodeCredential"},"requestID":")" + id + R"(","v":2})";
}
std::string cancelFrame(const std::string& id, const std::string& reason) {
  return R"({"kind":"authCancel","reason":")" + reason + R"(","requestID":")" + id + R"(","v":1})";
}

class Orchestrator : public ::testing::Test {
 protected:
  // Members initialise in this order and are destroyed in reverse. The orchestrator takes ioc's
  // executor, shares out and calls back into now and nextID, so it has to stay last.
  boost::asio::io_context ioc;
  std::shared_ptr<Recorder> out = std::make_shared<Recorder>();
  support::Date now{1000};
  int nextID = 0;
  // With the clock starting at 1000, 300 gives a prompt the deadline 1300, and 30 lets a changed
  // condition be pushed again from 1030. IDs count up from ID-1 in the order they are requested,
  // which is what lets tests write them out.
  ProvisioningAuthOrchestrator orchestrator{ioc.get_executor(), out, [this] { return now; }, 300, 30,
                                            [this] { return "ID-" + std::to_string(++nextID); }};

  // Starts the coroutine on ioc and drives it to its result, so orchestrator calls read like
  // synchronous ones. The body may capture locals by reference because it has finished when run
  // returns.
  template <class F>
  auto run(F body) {
    return finishedValue(ioc, support::spawn(ioc.get_executor(), std::move(body)));
  }
  void evaluate(std::map<Ecosystem, AuthCondition> conditions) {
    run([&]() { return orchestrator.evaluate(conditions); });
  }
  std::vector<std::string> pendingIDs() {
    std::vector<std::string> ids;
    for (const auto& prompt : run([&]() { return orchestrator.pendingSnapshot(); })) ids.push_back(prompt.requestID);
    return ids;
  }
  void clear() {
    out->frames.clear();
    out->events.clear();
  }
};

// Builds a credential check that says yes for the listed ecosystems and, if asked is given, logs
// each query, so a test can tell a refusal from a check that never ran. The captures live in the
// closure and not in the coroutine frame, so the closure must outlive a task it returns.
ProvisioningAuthOrchestrator::EcosystemCheck answering(std::set<Ecosystem> yes, std::vector<Ecosystem>* asked = nullptr) {
  return [yes, asked](Ecosystem eco) -> Task<bool> {
    if (asked) asked->push_back(eco);
    co_return yes.contains(eco);
  };
}

TEST_F(Orchestrator, PushesOnePromptPerConditionInEcosystemOrderAndNeverRepeatsALiveOne) {
  evaluate({{Ecosystem::opencode, kOpencode}, {Ecosystem::happy, kLink}});
  EXPECT_EQ(out->frames, (std::vector{requestFrame("ID-1"), opencodeFrame("ID-2", "4096")}));
  EXPECT_EQ(out->events, (std::vector<AuthOrchestratorEvent>{auth_event::Pushed{"ID-1", Ecosystem::happy, kLink},
                                                             auth_event::Pushed{"ID-2", Ecosystem::opencode, kOpencode}}));
  const auto snapshot = run([&]() { return orchestrator.pendingSnapshot(); });
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0], (PendingAuth{"ID-1", Ecosystem::happy, kLink, support::Date{1300}}));

  clear();
  now = support::Date{1299};  // alive however long it has waited
  evaluate({{Ecosystem::happy, kLink}, {Ecosystem::opencode, kOpencode}});
  EXPECT_TRUE(out->frames.empty());

  now = support::Date{1300};  // a deadline reached is dead: expired, then prompted afresh
  evaluate({{Ecosystem::happy, kLink}});
  EXPECT_EQ(out->frames, (std::vector{requestFrame("ID-3")}));
  // ID-2 expires too although only happy was passed in: an evaluation also expires overdue prompts
  // of ecosystems it was not given.
  EXPECT_EQ(out->events, (std::vector<AuthOrchestratorEvent>{auth_event::Expired{"ID-1"}, auth_event::Expired{"ID-2"},
                                                             auth_event::Pushed{"ID-3", Ecosystem::happy, kLink}}));
}

TEST_F(Orchestrator, AChangedConditionWaitsOutTheRepushIntervalThenSupersedes) {
  evaluate({{Ecosystem::opencode, kOpencode}});
  clear();
  // 29.9 s after the push at 1000, just short of the 30 s interval, so the changed port is held
  // back and the old prompt stays; at exactly 1030 the interval counts as over.
  now = support::Date{1029.9};
  evaluate({{Ecosystem::opencode, kOpencodeMoved}});
  EXPECT_TRUE(out->frames.empty());
  now = support::Date{1030};
  evaluate({{Ecosystem::opencode, kOpencodeMoved}});
  // The old prompt is withdrawn before the new one goes out. The new ID is ID-2, so the evaluation
  // that was held back used none up.
  EXPECT_EQ(out->frames, (std::vector{cancelFrame("ID-1", "superseded"), opencodeFrame("ID-2", "4097")}));
  EXPECT_EQ(out->events,
            (std::vector<AuthOrchestratorEvent>{auth_event::Cancelled{"ID-1", "superseded"},
                                                auth_event::Pushed{"ID-2", Ecosystem::opencode, kOpencodeMoved}}));
  EXPECT_EQ(pendingIDs(), (std::vector<std::string>{"ID-2"}));
}

TEST_F(Orchestrator, ARefusalSticksAndAnApprovalJustEndsThePrompt) {
  evaluate({{Ecosystem::happy, kLink}, {Ecosystem::opencode, kOpencode}});
  clear();
  run([&]() { return orchestrator.authDecision("ID-1", "phone", false); });
  run([&]() { return orchestrator.authDecision("ID-2", "phone", true); });
  run([&]() { return orchestrator.authDecision("ID-unknown", "phone", false); });
  EXPECT_EQ(out->events, (std::vector<AuthOrchestratorEvent>{auth_event::DeclinedSticky{Ecosystem::happy, kLink}}));
  EXPECT_TRUE(out->frames.empty());  // decisions withdraw nothing on the other devices

  clear();
  now = support::Date{5000};
  // The old deadlines and the re-push interval are long past at 5000, so time alone would allow
  // both prompts. Only opencode comes back: the refusal of happy does not lapse, whereas an
  // approval leaves its condition free to prompt again.
  evaluate({{Ecosystem::happy, kLink}, {Ecosystem::opencode, kOpencode}});
  EXPECT_EQ(out->frames, (std::vector{opencodeFrame("ID-3", "4096")}));

  // markDeclined withdraws the matching prompt without a cancelled event, and
  // reports once even when nothing was pending.
  clear();
  run([&]() { return orchestrator.markDeclined(Ecosystem::opencode, kOpencode); });
  run([&]() { return orchestrator.markDeclined(Ecosystem::herdr, kLink); });
  EXPECT_EQ(out->frames, (std::vector{cancelFrame("ID-3", "superseded")}));
  EXPECT_EQ(out->events, (std::vector<AuthOrchestratorEvent>{auth_event::DeclinedSticky{Ecosystem::opencode, kOpencode},
                                                             auth_event::DeclinedSticky{Ecosystem::herdr, kLink}}));
  EXPECT_TRUE(pendingIDs().empty());
}

TEST_F(Orchestrator, ActiveDecisionsApplyOnlyToLivePrompts) {
  evaluate({{Ecosystem::happy, kLink}});
  now = support::Date{1300};
  // A prompt is already dead at its deadline, so the decision is turned down without removing it.
  // Moving the clock back to 1299 then shows the same prompt still answerable, so the refused call
  // left no mark.
  EXPECT_FALSE(run([&]() { return orchestrator.applyActiveDecision("ID-1", "phone", false); }));
  EXPECT_EQ(pendingIDs(), (std::vector<std::string>{"ID-1"}));  // no change
  now = support::Date{1299};
  EXPECT_TRUE(run([&]() { return orchestrator.applyActiveDecision("ID-1", "phone", false); }));
  EXPECT_TRUE(pendingIDs().empty());
}

TEST_F(Orchestrator, ACredentialForALivePromptIsAcceptedOnceAndWithdrawnEverywhere) {
  evaluate({{Ecosystem::opencode, kOpencode}});
  clear();
  std::vector<Ecosystem> asked;
  // The check would say no to everything, but a credential for a live prompt is accepted without
  // consulting it, as the empty asked list shows.
  run([&]() { return orchestrator.authCredential("ID-1", "phone", answering({}, &asked)); });
  EXPECT_EQ(out->events, (std::vector<AuthOrchestratorEvent>{auth_event::CredentialAccepted{"ID-1", Ecosystem::opencode},
                                                             auth_event::Cancelled{"ID-1", "superseded"}}));
  EXPECT_EQ(out->frames, (std::vector{cancelFrame("ID-1", "superseded")}));
  EXPECT_TRUE(asked.empty());

  clear();
  run([&]() { return orchestrator.authCredential("ID-1", "phone", answering({Ecosystem::opencode}, &asked)); });
  EXPECT_TRUE(out->events.empty());
  EXPECT_TRUE(asked.empty());
}

TEST_F(Orchestrator, ALateCredentialServesOnlyTheEcosystemItWasAskedFor) {
  evaluate({{Ecosystem::happy, kLink}, {Ecosystem::opencode, kOpencode}});
  run([&]() { return orchestrator.authDecision("ID-1", "phone", false); });  // happy declined
  now = support::Date{2000};
  // ID-2, due at 1300, expires here; ID-1 already ended with the refusal. From now on an answer to
  // either is a late one.
  run([&]() { return orchestrator.sweep(); });
  clear();

  const std::set<Ecosystem> allHold{Ecosystem::happy, Ecosystem::paseo, Ecosystem::herdr, Ecosystem::opencode};
  std::vector<Ecosystem> asked;
  // A late answer is put to the check, and only for the ecosystem its ID was issued for. The no
  // drops this credential but does not use up the ID, which is why the same call with a yes
  // succeeds below.
  run([&]() { return orchestrator.authCredential("ID-2", "phone", answering({Ecosystem::paseo}, &asked)); });
  EXPECT_EQ(asked, (std::vector{Ecosystem::opencode}));
  EXPECT_TRUE(out->events.empty());  // opencode no longer needs it: dropped, not given to paseo

  run([&]() { return orchestrator.authCredential("ID-2", "phone", answering(allHold, &asked)); });
  EXPECT_EQ(out->events,
            (std::vector<AuthOrchestratorEvent>{auth_event::CredentialAccepted{"ID-2", Ecosystem::opencode}}));
  EXPECT_TRUE(out->frames.empty());

  clear();
  asked.clear();
  run([&]() { return orchestrator.authCredential("ID-2", "phone", answering(allHold, &asked)); });        // consumed
  run([&]() { return orchestrator.authCredential("ID-1", "phone", answering(allHold, &asked)); });        // refused ecosystem
  run([&]() { return orchestrator.authCredential("NEVER-ISSUED", "phone", answering(allHold, &asked)); });  // made up
  // One query for three calls: the used-up ID and the invented one stop before the check. ID-1
  // does reach it and gets a yes, but happy was refused, so the credential is still not accepted.
  EXPECT_EQ(asked, (std::vector{Ecosystem::happy}));
  EXPECT_TRUE(out->events.empty());
}

TEST_F(Orchestrator, StoringACredentialHoldsThePromptAgainstEveryOtherPath) {
  evaluate({{Ecosystem::opencode, kOpencode}});
  clear();
  support::Go stored;
  bool storedOK = false;
  auto apply = support::spawn(ioc.get_executor(), [&]() {
    return orchestrator.applyActiveCredential("ID-1", "phone", [&](Ecosystem eco) -> Task<bool> {
      EXPECT_EQ(eco, Ecosystem::opencode);
      co_await stored.wait();
      co_return storedOK;
    });
  });
  // Runs the apply task up to its wait on stored, so the calls below meet a prompt in the middle
  // of being stored.
  pump(ioc);

  now = support::Date{1100};  // alive, and the re-push interval long past
  EXPECT_FALSE(run([&]() { return orchestrator.applyActiveDecision("ID-1", "phone", false); }));
  evaluate({{Ecosystem::opencode, kOpencodeMoved}});  // not superseded while being stored
  run([&]() { return orchestrator.authCredential("ID-1", "phone", answering({Ecosystem::opencode})); });
  now = support::Date{1400};  // past its deadline, yet not expired while being stored
  run([&]() { return orchestrator.sweep(); });
  EXPECT_TRUE(out->frames.empty());
  EXPECT_TRUE(out->events.empty());

  // A failed store leaves the prompt pending, and the next sweep expires it.
  stored.signal();
  // storedOK is still false, so the store reports failure and the hold ends with the prompt in
  // place. The clock at 1400 is past the deadline 1300, so the sweep can now take it.
  EXPECT_FALSE(finishedValue(ioc, apply));
  EXPECT_EQ(pendingIDs(), (std::vector<std::string>{"ID-1"}));
  run([&]() { return orchestrator.sweep(); });
  EXPECT_EQ(out->events, (std::vector<AuthOrchestratorEvent>{auth_event::Expired{"ID-1"}}));

  // A live prompt stored: a cancelled event and no frame.
  clear();
  evaluate({{Ecosystem::opencode, kOpencode}});
  storedOK = true;
  const std::string id = pendingIDs().at(0);
  EXPECT_TRUE(run([&]() { return orchestrator.applyActiveCredential(id, "phone", answering({Ecosystem::opencode})); }));
  EXPECT_FALSE(run([&]() { return orchestrator.applyActiveCredential(id, "phone", answering({Ecosystem::opencode})); }));
  EXPECT_EQ(out->frames, (std::vector{opencodeFrame(id, "4096")}));
  EXPECT_EQ(out->events.back(), AuthOrchestratorEvent(auth_event::Cancelled{id, "superseded"}));
  EXPECT_TRUE(pendingIDs().empty());
}

TEST_F(Orchestrator, ACancelledStoreReleasesThePrompt) {
  evaluate({{Ecosystem::opencode, kOpencode}});
  support::Go never;
  auto apply = support::spawn(ioc.get_executor(), [&]() {
    return orchestrator.applyActiveCredential("ID-1", "phone", [&](Ecosystem) -> Task<bool> {
      const bool opened = co_await never.waitCancellable();
      // Turns the cancelled wait into a cancelled task. Without it the lambda would go on to
      // return true, as if the credential had been stored.
      if (!opened) co_await support::checkCancellation();
      co_return true;
    });
  });
  pump(ioc);
  apply.cancel();
  EXPECT_TRUE(support::testing::endedByCancellation(ioc, apply));
  // During a store this call returns false, so true here shows that cancellation lifted the hold
  // and kept the prompt alive.
  EXPECT_TRUE(run([&]() { return orchestrator.applyActiveDecision("ID-1", "phone", true); }));
}

TEST_F(Orchestrator, AnswersCountOnlyFromDevicesThePromptWentToEvenWhenTheyOvertakeItsPush) {
  out->holdPush.emplace();
  auto pushing = support::spawn(ioc.get_executor(), [&]() {
    return orchestrator.evaluate({{Ecosystem::opencode, kOpencode}});
  });
  pump(ioc);
  ASSERT_EQ(out->frames.size(), 1u);  // handed over, not yet returned

  std::vector<Ecosystem> asked;
  auto early = support::spawn(ioc.get_executor(), [&]() {
    return orchestrator.authCredential("ID-1", "laptop", answering({Ecosystem::opencode}, &asked));
  });
  auto decided = support::spawn(ioc.get_executor(), [&]() {
    return orchestrator.applyActiveDecision("ID-1", "laptop", false);
  });
  pump(ioc);
  EXPECT_FALSE(early.isDone());  // waits for the push to say who got the prompt
  out->holdPush->signal();
  finishedValue(ioc, pushing);
  finishedValue(ioc, early);
  // The push returned phone and tablet, so the laptop's answers are discarded, the two that waited
  // as well as the two sent afterwards.
  EXPECT_FALSE(finishedValue(ioc, decided));
  EXPECT_FALSE(run([&]() {
    return orchestrator.applyActiveCredential("ID-1", "laptop", answering({Ecosystem::opencode}));
  }));
  run([&]() { return orchestrator.authDecision("ID-1", "laptop", false); });
  EXPECT_EQ(out->events, (std::vector<AuthOrchestratorEvent>{auth_event::Pushed{"ID-1", Ecosystem::opencode, kOpencode}}));
  EXPECT_EQ(pendingIDs(), (std::vector<std::string>{"ID-1"}));

  // The discarded answers did not use up the ID: one from a device that got the prompt is still
  // accepted.
  run([&]() { return orchestrator.authCredential("ID-1", "tablet", answering({})); });
  EXPECT_EQ(out->events.at(1), AuthOrchestratorEvent(auth_event::CredentialAccepted{"ID-1", Ecosystem::opencode}));
}

// A push cancelled before it said who got the prompt: the answers that
// waited for it end (none counts) instead of waiting for ever.
TEST_F(Orchestrator, AnswersWaitingForACancelledPushEndAndCountForNothing) {
  out->holdPush.emplace();
  auto pushing = support::spawn(ioc.get_executor(), [&]() {
    return orchestrator.evaluate({{Ecosystem::opencode, kOpencode}});
  });
  pump(ioc);
  ASSERT_EQ(out->frames.size(), 1u);
  auto decided = support::spawn(ioc.get_executor(), [&]() {
    return orchestrator.applyActiveDecision("ID-1", "phone", true);
  });
  pump(ioc);
  EXPECT_FALSE(decided.isDone());
  // Cancellation reaches the held wait in Recorder::push, which throws, so the recipients never
  // come back and the waiting decision has to be released with false.
  pushing.cancel();
  pump(ioc);
  ASSERT_TRUE(decided.isDone()) << "the answer waits for a push that will never end";
  EXPECT_FALSE(finishedValue(ioc, decided));
  // Even the pushed event is absent: it is reported only after the push has returned.
  EXPECT_EQ(out->events, std::vector<AuthOrchestratorEvent>{});
}

TEST_F(Orchestrator, DisablingAnEcosystemWithdrawsItsPromptsAndLetsTheNextPushGoAtOnce) {
  evaluate({{Ecosystem::happy, kLink}, {Ecosystem::opencode, kOpencode}});
  clear();
  run([&]() { return orchestrator.ecoDisabled(Ecosystem::opencode); });
  EXPECT_EQ(out->frames, (std::vector{cancelFrame("ID-2", "ecoDisabled")}));
  EXPECT_EQ(out->events, (std::vector<AuthOrchestratorEvent>{auth_event::Cancelled{"ID-2", "ecoDisabled"}}));
  EXPECT_EQ(pendingIDs(), (std::vector<std::string>{"ID-1"}));

  clear();
  // The clock has not moved from 1000, so without the switch-off this changed port would be held
  // back until 1030.
  evaluate({{Ecosystem::opencode, kOpencodeMoved}});  // no 30 s wait after a switch-off
  EXPECT_EQ(out->frames, (std::vector{opencodeFrame("ID-3", "4097")}));
}

}  // namespace provisioning_auth_orchestrator_test
}  // namespace varn::connector
