/*
 * Runs overlapping restorations on one io_context and a manual clock, and checks which of them may
 * change the context's in-flight flag and error. A test starts a body with restore(), polls so
 * that it reaches its sleep, then calls pass() to move the clock and let the due bodies end. Time
 * moves only through pass(), so the durations decide the order of the endings. The RestorePosition
 * tests need no coroutine: they write the restore position or a pending anchor directly and look
 * at what else is dropped.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "support/task_handle.h"
#include "timeline/tests/presentation_test_support.h"

namespace varn::timeline {
namespace reading_restoration_test {

using namespace presentation_support;
using Member = ConversationPresentationContext::Member;

// Restorations whose bodies sleep on the fixture's manual clock, so that the
// test decides in which order they end.
struct Restoring : ContextFixture {
  // Active from the start, since an inactive context would skip the body.
  Restoring() { context->setActive(true); }

  // The failure is thrown after the sleep, so a failing restoration stays in flight as long as a
  // succeeding one.
  support::TaskHandle<void> restore(std::chrono::seconds takes, bool fails = false) {
    ++started;
    auto body = [this, takes, fails](support::Uuid) -> support::Task<void> {
      ++bodies;
      co_await clock->sleep(takes);
      if (fails) throw std::runtime_error("the stored position could not be read");
    };
    return support::spawn(ioc.get_executor(), [this, body]() -> support::Task<void> {
      // The context is looked up through the fixture when the task gets here, so a test must call
      // run() before it resets that pointer.
      co_await context->performReadingRestoration(body);
    });
  }
  // An io_context that ran out of work counts as stopped, and poll() would then return at once
  // without restart().
  void run() {
    ioc.restart();
    ioc.poll();
  }
  // The clock moves before the poll, so a body first started by this call sleeps from the new
  // time.
  void pass(std::chrono::seconds by) {
    clock->advance(by);
    run();
  }

  boost::asio::io_context ioc;
  int started = 0;
  // Counts bodies entered, whether or not they end.
  int bodies = 0;
};

TEST(ReadingRestoration, AnInactiveContextNeverRunsTheBody) {
  Restoring r;
  r.context->setActive(false);
  r.restore(std::chrono::seconds(1));
  r.run();
  EXPECT_EQ(r.bodies, 0);
  EXPECT_TRUE(r.context->readingRestoreInFlight());  // as a new context has it
}

TEST(ReadingRestoration, OnlyTheNewestRestorationPublishesAndEndsTheFlight) {
  Restoring r;
  r.restore(std::chrono::seconds(5), /*fails=*/true);
  r.run();
  r.restore(std::chrono::seconds(1));
  r.run();
  ASSERT_EQ(r.bodies, 2);
  r.pass(std::chrono::seconds(1));  // the second ends first
  EXPECT_FALSE(r.context->readingRestoreInFlight());
  EXPECT_FALSE(r.context->readingRestoreError());
  r.pass(std::chrono::seconds(4));  // the first, overtaken, fails late: ignored
  EXPECT_FALSE(r.context->readingRestoreError());
  EXPECT_FALSE(r.context->readingRestoreInFlight());

  Restoring s;
  s.restore(std::chrono::seconds(1));
  s.run();
  s.restore(std::chrono::seconds(5));
  s.run();
  s.pass(std::chrono::seconds(1));  // the first ends: the second still flies
  EXPECT_TRUE(s.context->readingRestoreInFlight());
  s.pass(std::chrono::seconds(4));
  EXPECT_FALSE(s.context->readingRestoreInFlight());
}

TEST(ReadingRestoration, AFailureIsPublishedAndTheNextSuccessClearsIt) {
  Restoring r;
  r.restore(std::chrono::seconds(1), true);
  // Starts the body without moving the clock. With pass(1) alone, it would begin its sleep at
  // second 1 and end at second 2.
  r.pass(std::chrono::seconds(0));
  r.pass(std::chrono::seconds(1));
  EXPECT_TRUE(r.context->readingRestoreError());
  EXPECT_FALSE(r.context->readingRestoreInFlight());
  r.restore(std::chrono::seconds(1));
  r.pass(std::chrono::seconds(0));
  EXPECT_TRUE(r.context->readingRestoreInFlight());
  r.pass(std::chrono::seconds(1));
  EXPECT_FALSE(r.context->readingRestoreError());
}

TEST(ReadingRestoration, LeavingTheScreenWithholdsTheOutcomeButEndsTheFlight) {
  Restoring r;
  r.restore(std::chrono::seconds(1), true);
  r.run();
  r.context->setActive(false);
  r.pass(std::chrono::seconds(1));
  EXPECT_FALSE(r.context->readingRestoreError());
  EXPECT_FALSE(r.context->readingRestoreInFlight());
}

TEST(ReadingRestoration, ACancelledRestorationLeavesTheFlagAndACancelledOwnerPublishesNothing) {
  Restoring r;
  support::TaskHandle<void> running = r.restore(std::chrono::seconds(5), true);
  r.run();
  running.cancel();
  r.run();
  // Cancelling the task leaves the flag up, whereas cancelReadingRestoration() below lowers it at
  // once, without a poll.
  EXPECT_TRUE(r.context->readingRestoreInFlight());
  EXPECT_FALSE(r.context->readingRestoreError());

  Restoring s;
  s.restore(std::chrono::seconds(1), true);
  s.run();
  s.context->cancelReadingRestoration();
  EXPECT_FALSE(s.context->readingRestoreInFlight());
  s.pass(std::chrono::seconds(1));
  EXPECT_FALSE(s.context->readingRestoreError());
}

TEST(ReadingRestoration, ARestorationOutlivedByItsContextWritesNothing) {
  Restoring r;
  r.restore(std::chrono::seconds(1));
  r.run();
  std::weak_ptr<ConversationPresentationContext> weak = r.context;
  r.context.reset();
  // Expiry while the body still sleeps shows that the suspended restoration holds no owning
  // reference to the context.
  EXPECT_TRUE(weak.expired());
  r.pass(std::chrono::seconds(1));  // resumes with no context to write to
}

TEST(RestorePosition, EveryWriteDropsTheTailIntentsButOnlyAChangeTells) {
  ContextFixture f;
  NativeHost host(*f.context);
  f.context->setActive(true);
  int told = 0;
  f.context->observe([&](Member m) { told += m == Member::restore ? 1 : 0; });
  session::ThreadReadingState state;
  state.key = domain::ConversationKey{"h1", "a1"};
  state.messageID = "m";
  f.context->setRestore(state);
  EXPECT_EQ(told, 1);
  ASSERT_TRUE(f.context->beginManualLayout([](bool) {}));
  // The same state again: observers hear nothing, yet the manual layout begun above must still go.
  f.context->setRestore(state);
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(f.context->manualLayout());
}

TEST(RestorePosition, CancellingTheRestorationDropsAPreservedAnchorToo) {
  ContextFixture f;
  f.context->setActive(true);
  f.context->setPendingAnchor(ReadingAnchor{"m", 12});
  f.context->cancelRestoration();
  EXPECT_FALSE(f.context->pendingAnchor());
  EXPECT_FALSE(f.context->restore());
}

}  // namespace reading_restoration_test
}  // namespace varn::timeline
