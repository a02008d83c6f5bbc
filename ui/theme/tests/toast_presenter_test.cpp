/*
 * Drives the toast presenter with a clock moved by hand and an event loop polled on demand, so a
 * lifetime of three seconds is checked to the millisecond without waiting. Each test presents or
 * dismisses toasts, moves the clock where time matters, and then reads the presenter's state or
 * the fixture's signal counters.
 */
#include "ui/theme/toast_presenter.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>

#include "support/clock.h"

namespace toast_presenter_test {

using namespace varn;
using namespace std::chrono_literals;

// Members are destroyed in reverse order, so the presenter goes before the clock and the loop it
// was built on. Keep it declared after them.
struct Fixture {
  boost::asio::io_context ioc;
  support::ManualClock clock;
  std::unique_ptr<ui::ToastPresenter> presenter =
      std::make_unique<ui::ToastPresenter>(ioc.get_executor(), clock, 3s);
  int currentChanges = 0;
  int actionChanges = 0;
  Fixture() {
    QObject::connect(presenter.get(), &ui::ToastPresenter::currentChanged, [this] { ++currentChanges; });
    QObject::connect(presenter.get(), &ui::ToastPresenter::actionChanged, [this] { ++actionChanges; });
  }
  void run() {
    // poll() leaves the context stopped once it runs out of work, and a stopped context runs
    // nothing until it is restarted.
    ioc.restart();
    ioc.poll();
  }
  void advance(support::Duration by) {
    // Lets a dismissal that was just queued begin its sleep before the clock moves; the second run
    // completes the sleeps that have come due.
    run();
    clock.advance(by);
    run();
  }
};

TEST(ToastPresenter, DismissesItselfAfterItsDuration) {
  Fixture f;
  f.presenter->present({"Copied"});
  EXPECT_TRUE(f.presenter->shown());
  EXPECT_EQ(f.presenter->message().toStdString(), "Copied");
  f.advance(2999ms);
  EXPECT_TRUE(f.presenter->shown());
  f.advance(1ms);
  EXPECT_FALSE(f.presenter->shown());
  EXPECT_FALSE(f.presenter->dismissalPending());
  // One change for showing and one for hiding.
  EXPECT_EQ(f.currentChanges, 2);
}

TEST(ToastPresenter, ASecondToastGetsTheFullDurationAndTheFirstTimerNeverHidesIt) {
  Fixture f;
  f.presenter->present({"First"});
  f.advance(2s);
  f.presenter->present({"Second"});
  EXPECT_EQ(f.presenter->message().toStdString(), "Second");
  f.advance(1500ms);  // the first toast's timer would have fired here
  EXPECT_TRUE(f.presenter->shown());
  f.advance(1500ms);
  EXPECT_FALSE(f.presenter->shown());
}

TEST(ToastPresenter, TheSameMessageAgainIsNotAnnouncedButRestartsTheTimer) {
  Fixture f;
  f.presenter->present({"Copied"});
  f.advance(2s);
  const int before = f.currentChanges;
  f.presenter->present({"Copied"});
  EXPECT_EQ(f.currentChanges, before);
  // Now 4 s after the first present but only 2 s after the second, so the toast must still be up.
  f.advance(2s);
  EXPECT_TRUE(f.presenter->shown());
  f.advance(1s);
  EXPECT_FALSE(f.presenter->shown());
}

TEST(ToastPresenter, ATapRunsTheActionAfterDismissing) {
  Fixture f;
  int runs = 0;
  f.presenter->present({"Undo?"}, [&] {
    ++runs;
    EXPECT_FALSE(f.presenter->shown());  // dismissed before the action runs
    f.presenter->present({"Undone"});
  });
  EXPECT_TRUE(f.presenter->hasAction());
  f.presenter->tap();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(f.presenter->shown());  // the action's own toast stays
  EXPECT_EQ(f.presenter->message().toStdString(), "Undone");
  EXPECT_FALSE(f.presenter->hasAction());
}

TEST(ToastPresenter, PresentingWithoutAnActionClearsTheEarlierOne) {
  Fixture f;
  int runs = 0;
  f.presenter->present({"With action"}, [&] { ++runs; });
  f.presenter->present({"Plain"});
  EXPECT_FALSE(f.presenter->hasAction());
  // One change when the action arrives, one when the plain toast removes it.
  EXPECT_EQ(f.actionChanges, 2);
  f.presenter->tap();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(f.presenter->shown());
}

TEST(ToastPresenter, DismissWhenHiddenChangesNothingAndAGonePresenterIsNotTouched) {
  Fixture f;
  f.presenter->dismiss();
  EXPECT_EQ(f.currentChanges, 0);
  f.presenter->present({"Bye"});
  // Without this run the dismissal would not have reached its sleep, and the count below would not
  // see it.
  f.run();
  EXPECT_EQ(f.clock.pendingSleepers(), 1u);
  f.presenter.reset();  // released while its dismissal sleeps
  f.advance(5s);        // the task wakes and does nothing
}

}  // namespace toast_presenter_test
