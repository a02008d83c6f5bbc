/*
 * Checks in which order the coordinator passes saves to the store, what it remembers while they
 * are unfinished or failed, and which row a restored home list starts from. The save tests share
 * one executor that moves only when a test pumps it or waits for a task, so the state between two
 * steps can be inspected. With writes held, a save ends after release() and another run of the
 * executor. The restore test needs neither store nor executor, because restoreHome is a static
 * function of its arguments.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <stdexcept>

#include "session/navigation_state_coordinator.h"
#include "session/tests/fake_session_store.h"
#include "support/error.h"
#include "support/tests/async_test_support.h"

namespace navigation_state_coordinator_test {

using namespace varn::domain;
using namespace varn::session;
using varn::session::fake_session_store::FakeSessionStore;
using varn::support::TaskHandle;
using varn::support::testing::finishedValue;
using varn::support::testing::pump;

// States with the same revision and a different offset stand for conflicting contents; the other
// fields keep their defaults.
HomeNavigationState homeAt(std::int64_t revision, double offset = 0) {
  HomeNavigationState state;
  state.revision = revision;
  state.offset = offset;
  return state;
}

// The host is the same for all of these, so the agent alone decides which conversation a state
// belongs to.
ThreadReadingState readingAt(std::string agentID, std::int64_t revision, double offset = 0) {
  ThreadReadingState state;
  state.key = ConversationKey{"h", std::move(agentID)};
  state.revision = revision;
  state.offset = offset;
  return state;
}

// True when the task ends with an Error of this code, false when it ends without throwing. An
// exception of another type passes through and fails the test with its own message.
template <class E>
bool failsWith(boost::asio::io_context& ioc, const TaskHandle<void>& task, E code) {
  try {
    finishedValue(ioc, task);
  } catch (const varn::support::Error& e) {
    return e.is(code);
  }
  return false;
}

// Catches by the base std::runtime_error, which is what the fake store throws for a failing write;
// the text shows that the store's own error reached the caller unchanged.
std::string failureText(boost::asio::io_context& ioc, const TaskHandle<void>& task) {
  try {
    finishedValue(ioc, task);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The coordinator gets the same store object that the test holds, so flags set on the store after
// construction still take effect on later writes.
struct NavigationCoordinator : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<FakeSessionStore> store = std::make_shared<FakeSessionStore>();
  std::shared_ptr<NavigationStateCoordinator> coordinator =
      NavigationStateCoordinator::make(store, ioc.get_executor());

  // For members that return a Task, which has to be spawned to run. The pump takes it to its end
  // or its first real wait. Saves already return a handle, so tests call those directly and pump
  // for themselves.
  template <class T>
  TaskHandle<T> start(varn::support::Task<T> task) {
    auto handle = varn::support::spawn(ioc.get_executor(), std::move(task));
    pump(ioc);
    return handle;
  }
};

TEST_F(NavigationCoordinator, HomeSavesReachTheStoreOneAfterAnotherInCallOrder) {
  store->holdWrites = true;
  std::vector<NavigationStateCoordinator::Member> told;
  coordinator->observe([&](NavigationStateCoordinator::Member member) { told.push_back(member); });
  const auto first = coordinator->saveHome(homeAt(1));
  const auto second = coordinator->saveHome(homeAt(2));
  const auto third = coordinator->saveHome(homeAt(3));
  pump(ioc);
  // All three saves are accepted, yet one write has begun: the second waits for the first to end.
  // The unsaved state is already the newest one, revision 3.
  EXPECT_EQ(store->writes, std::vector<std::string>{"home:1"});
  EXPECT_EQ(coordinator->unsavedHome(), homeAt(3));
  store->release();
  // This run ends the first write and lets the second append its switch; without it the next
  // release() would find an empty queue.
  pump(ioc);
  EXPECT_EQ(store->writes, (std::vector<std::string>{"home:1", "home:2"}));
  store->release();
  pump(ioc);
  store->release();
  finishedValue(ioc, third);
  EXPECT_TRUE(first.isDone() && second.isDone());
  EXPECT_EQ(store->writes, (std::vector<std::string>{"home:1", "home:2", "home:3"}));
  EXPECT_EQ(store->home->revision, 3);
  EXPECT_FALSE(coordinator->unsavedHome());
  EXPECT_EQ(told.size(), 4u);  // three new states, then none
}

TEST_F(NavigationCoordinator, AnOutdatedHomeStateWaitsForTheNewerSaveAndIsNotWritten) {
  store->holdWrites = true;
  const auto newer = coordinator->saveHome(homeAt(6));
  // Revision 5 comes after 6 has been accepted, so writing it would put an older state over a
  // newer one. Its handle still ends only once the newer save has ended.
  const auto outdated = coordinator->saveHome(homeAt(5));
  pump(ioc);
  EXPECT_FALSE(outdated.isDone());
  store->release();
  finishedValue(ioc, outdated);
  EXPECT_TRUE(newer.isDone());
  EXPECT_EQ(store->writes, std::vector<std::string>{"home:6"});
}

TEST_F(NavigationCoordinator, TheSameRevisionWithOtherContentsIsAConflictAndTheFirstGoesOn) {
  store->holdWrites = true;
  const auto first = coordinator->saveHome(homeAt(4, 10));
  const auto conflicting = coordinator->saveHome(homeAt(4, 20));
  // The conflict is reported while the first write is still held, so it does not wait in line.
  // Running the executor here also queues the first write's switch for the release() below.
  EXPECT_TRUE(failsWith(ioc, conflicting, NavigationStateError::revisionConflict));
  EXPECT_EQ(coordinator->unsavedHome(), homeAt(4, 10));
  store->release();
  finishedValue(ioc, first);
  EXPECT_EQ(store->home, homeAt(4, 10));
  EXPECT_EQ(store->writes, std::vector<std::string>{"home:4"});
}

TEST_F(NavigationCoordinator, AFailedHomeSaveKeepsTheStateAndFailsTheReadBackWithoutReading) {
  store->failing = {"home:2"};
  const auto save = coordinator->saveHome(homeAt(2));
  EXPECT_EQ(failureText(ioc, save), "disk full");
  EXPECT_EQ(coordinator->unsavedHome(), homeAt(2));
  // With a failed state still unsaved, the store holds something older than what the user last
  // had. The read therefore throws, and the read counter staying at 0 shows that the store was not
  // asked.
  const auto readBack = start(coordinator->homeState());
  EXPECT_THROW(finishedValue(ioc, readBack), std::runtime_error);
  EXPECT_EQ(store->reads, 0);
  // The same state again is written again, behind the failed save.
  store->failing.clear();
  // Same revision and same contents is no conflict, unlike offsets 10 and 20 at revision 4 in the
  // test before.
  finishedValue(ioc, coordinator->saveHome(homeAt(2)));
  EXPECT_FALSE(coordinator->unsavedHome());
  EXPECT_EQ(finishedValue(ioc, start(coordinator->homeState())), homeAt(2));
}

TEST_F(NavigationCoordinator, AFailedNewestReadingSaveIsRememberedAndARetryClearsIt) {
  store->failing = {"reading:a:1"};
  const auto state = readingAt("a", 1, 3.5);
  const auto save = coordinator->saveReading(state);
  EXPECT_EQ(failureText(ioc, save), "disk full");
  EXPECT_TRUE(coordinator->readingSaveErrors().contains(state.key));
  EXPECT_EQ(coordinator->unsavedReading().at(state.key), state);
  EXPECT_THROW(finishedValue(ioc, start(coordinator->readingState(state.key))), std::runtime_error);

  store->failing.clear();
  finishedValue(ioc, start(coordinator->retryReadingSave(state.key)));
  EXPECT_TRUE(coordinator->readingSaveErrors().empty());
  EXPECT_TRUE(coordinator->unsavedReading().empty());
  EXPECT_EQ(finishedValue(ioc, start(coordinator->readingState(state.key))), state);
  // Nothing unsaved: a retry returns at once.
  finishedValue(ioc, start(coordinator->retryReadingSave(state.key)));
  // One failed write and one successful retry; the second retry added nothing.
  EXPECT_EQ(store->writes.size(), 2u);
}

TEST_F(NavigationCoordinator, AFailedOlderReadingSaveDoesNotMarkTheConversation) {
  store->holdWrites = true;
  store->failing = {"reading:a:1"};
  const auto older = coordinator->saveReading(readingAt("a", 1));
  const auto newer = coordinator->saveReading(readingAt("a", 2));
  pump(ioc);
  store->release();
  // Revision 1 fails when revision 2 is already the newest, so the failure goes to the caller of
  // the older save and leaves no mark on the conversation.
  EXPECT_EQ(failureText(ioc, older), "disk full");
  EXPECT_TRUE(coordinator->readingSaveErrors().empty());
  // The failure of the save before does not stop the next.
  store->release();
  finishedValue(ioc, newer);
  EXPECT_TRUE(coordinator->unsavedReading().empty());
  EXPECT_EQ(store->reading.at(ConversationKey{"h", "a"}).revision, 2);
}

TEST_F(NavigationCoordinator, ReadingSavesOfDifferentConversationsDoNotWaitForEachOther) {
  store->holdWrites = true;
  const auto a = coordinator->saveReading(readingAt("a", 1));
  const auto b = coordinator->saveReading(readingAt("b", 1));
  pump(ioc);
  EXPECT_EQ(store->writes, (std::vector<std::string>{"reading:a:1", "reading:b:1"}));
  // Let b's write go first.
  auto aHold = store->held.front();
  // Taking a's switch off the front makes b's the oldest, so release() opens b's; aHold keeps a's
  // switch for later.
  store->held.pop_front();
  store->release();
  finishedValue(ioc, b);
  EXPECT_FALSE(a.isDone());
  aHold->open();
  finishedValue(ioc, a);
  EXPECT_TRUE(coordinator->unsavedReading().empty());
}

TEST_F(NavigationCoordinator, RestorationTokensGoStaleWhenInvalidated) {
  const auto token = coordinator->restorationToken();
  EXPECT_TRUE(coordinator->acceptsRestoration(token));
  // Tokens taken before this call are refused, while one taken afterwards is accepted, so
  // invalidating ends running restorations without blocking new ones.
  coordinator->invalidateRestoration();
  EXPECT_FALSE(coordinator->acceptsRestoration(token));
  EXPECT_TRUE(coordinator->acceptsRestoration(coordinator->restorationToken()));
}

const ConversationKey kAnchorKey{"mac", "t1"};
HomeGroupID groupG() { return HomeGroupID::noProject(ExecutionTarget{"mac", "m1"}); }
HomeRowID anchorRow() { return HomeRowID::projectThread(groupG(), kAnchorKey); }
HomeRowID header() { return HomeRowID::projectHeader(groupG()); }
HomeRowID nextRow() { return HomeRowID::pinned(ConversationKey{"mac", "t2"}); }
HomeRowID previousRow() { return HomeRowID::pinned(ConversationKey{"mac", "t0"}); }

// A saved position with every fallback filled in: the anchor row, its group, and the rows after
// and before it.
HomeNavigationState anchored(double offset) {
  HomeNavigationState state;
  state.anchor = anchorRow();
  state.originalGroup = groupG();
  state.offset = offset;
  state.nextRow = nextRow();
  state.previousRow = previousRow();
  return state;
}

// The arguments after the state are the rows that can be shown, the rows known to be gone, and
// whether an empty result is final. A row in neither list is still undecided, and restoration
// waits for it rather than passing on to the next fallback.
TEST(RestoreHome, TheAnchorItsFallbacksAndTheFirstVisibleRow) {
  using R = HomeRestoration;
  const auto restore = NavigationStateCoordinator::restoreHome;
  EXPECT_EQ(restore(anchored(12.5), {header(), anchorRow()}, {}, false), (R{restoration::Row{anchorRow(), 12.5}}));
  // The header is visible, but the anchor is merely not loaded, so it is asked for first.
  EXPECT_EQ(restore(anchored(12.5), {header()}, {}, false), (R{restoration::NeedsLoad{anchorRow()}}));
  // The header comes before the next row, and with offset 0, since 12.5 was measured against the
  // anchor.
  EXPECT_EQ(restore(anchored(12.5), {nextRow(), header()}, {anchorRow()}, false), (R{restoration::Row{header(), 0}}));
  // The next row wins over the previous one, although the previous one is listed first.
  EXPECT_EQ(restore(anchored(12.5), {previousRow(), nextRow()}, {anchorRow(), header()}, false),
            (R{restoration::Row{nextRow(), 0}}));
  EXPECT_EQ(restore(anchored(12.5), {previousRow()}, {anchorRow(), header()}, false),
            (R{restoration::NeedsLoad{nextRow()}}));
  // Every fallback gone: the first visible row by sort key, else what is missing.
  EXPECT_EQ(restore(anchored(1), {}, {anchorRow(), header(), nextRow(), previousRow()}, false),
            (R{restoration::NeedsLoad{anchorRow()}}));
  // Same input as above except for the flag: with nothing left to wait for, the list counts as
  // empty.
  EXPECT_EQ(restore(anchored(1), {}, {anchorRow(), header(), nextRow(), previousRow()}, true), (R{restoration::Empty{}}));
  const HomeNavigationState none;
  // Without a saved anchor the sort key decides and not the place in the argument: t0 is chosen
  // although t2 is listed first.
  EXPECT_EQ(restore(none, {nextRow(), previousRow()}, {}, false), (R{restoration::Row{previousRow(), 0}}));
  EXPECT_EQ(restore(none, {nextRow(), header()}, {}, false), (R{restoration::Row{header(), 0}}));
  EXPECT_EQ(restore(none, {}, {}, false), (R{restoration::NeedsDirectory{}}));
  EXPECT_EQ(restore(none, {}, {}, true), (R{restoration::Empty{}}));
  // Without an original group the anchor's own group gives the header.
  HomeNavigationState noOriginal = anchored(3);
  noOriginal.originalGroup.reset();
  EXPECT_EQ(restore(noOriginal, {header()}, {anchorRow()}, false), (R{restoration::Row{header(), 0}}));
}

}  // namespace navigation_state_coordinator_test
