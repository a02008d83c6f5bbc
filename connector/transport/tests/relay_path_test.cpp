// The edge detector and the fan-out of path events.

#include <gtest/gtest.h>

#include <vector>

#include "connector/transport/relay_path.h"
#include "connector/transport/tests/transport_test_loop.h"

namespace varn::connector {
namespace relay_path_test {

using net::TolmNetPathEvent;
using testing::Loop;

// Checks the reducer that turns path samples into changes, and the fan-out that hands path events
// to its subscribers. The reducer's steps run in order through one instance, so each expected
// answer depends on the samples before it. For the fan-out, a `Subscriber` task drains a stream
// into `events`, and yielded events show up there once the loop is polled.
TEST(PathEventReducer, ReportsEdgesOnly) {
  struct Step {
    bool sample;
    std::optional<RelayPathState> answer;
  };
  const Step steps[] = {
      {true, std::nullopt},  // up at the start: nothing
      {false, RelayPathState::unsatisfied},
      {false, std::nullopt},
      {true, RelayPathState::satisfied},
      {true, std::nullopt},
      {false, RelayPathState::unsatisfied},
  };
  PathEventReducer reducer;
  for (const auto& step : steps) EXPECT_EQ(reducer.reduce(step.sample), step.answer);
}

// Collects one subscriber's events until its stream ends. Its task writes
// into the subscriber, so the subscriber stops it before it goes.
struct Subscriber {
  Loop& loop;
  std::vector<TolmNetPathEvent> events;
  bool ended = false;
  support::TaskHandle<void> task;

  Subscriber(Loop& loop, support::AsyncStream<TolmNetPathEvent> stream) : loop(loop) {
    // The task owns the stream but writes through `this`, so a `Subscriber` has to stay where it
    // was built.
    task = support::spawn(loop.executor(), [this, s = std::move(stream)]() mutable -> support::Task<void> {
      while (auto event = co_await s.next()) events.push_back(*event);
      ended = true;
    });
    // Runs the task up to its first wait, so an event replayed on subscribing is collected before
    // the constructor returns.
    loop.poll();
  }
  ~Subscriber() {
    task.cancel();
    // Cancelling only asks the task to stop; this poll lets it unwind before the members it writes
    // to are destroyed.
    loop.poll();
  }
};

TEST(PathEventFanout, LateSubscribersGetTheLatestEventThenLaterOnes) {
  Loop loop;
  auto fanout = std::make_shared<PathEventFanout>();
  Subscriber early(loop, fanout->subscribe());
  fanout->yield(TolmNetPathEvent::unsatisfied);
  fanout->yield(TolmNetPathEvent::restored);
  // Joins after two events and receives just the latest, `restored`; the earlier `unsatisfied` is
  // not replayed.
  Subscriber late(loop, fanout->subscribe());
  fanout->yield(TolmNetPathEvent::unsatisfied);
  loop.poll();
  EXPECT_EQ(early.events, (std::vector{TolmNetPathEvent::unsatisfied, TolmNetPathEvent::restored,
                                       TolmNetPathEvent::unsatisfied}));
  EXPECT_EQ(late.events, (std::vector{TolmNetPathEvent::restored, TolmNetPathEvent::unsatisfied}));
}

TEST(PathEventFanout, FinishEndsEveryoneOnceAndIsFinal) {
  Loop loop;
  auto fanout = std::make_shared<PathEventFanout>();
  Subscriber a(loop, fanout->subscribe());
  Subscriber b(loop, fanout->subscribe());
  fanout->yield(TolmNetPathEvent::restored);
  fanout->finish();
  // A second finish changes nothing, and the event yielded after it reaches nobody.
  fanout->finish();
  fanout->yield(TolmNetPathEvent::unsatisfied);
  loop.poll();
  EXPECT_TRUE(a.ended);
  EXPECT_TRUE(b.ended);
  // Yielded before the finish but not yet collected: finishing a stream still delivers what was
  // queued.
  EXPECT_EQ(a.events, std::vector{TolmNetPathEvent::restored});
  // Subscribing after the finish gives a stream that ends at once, without replaying the latest
  // event.
  Subscriber after(loop, fanout->subscribe());
  EXPECT_TRUE(after.ended);
  EXPECT_TRUE(after.events.empty());
}

TEST(PathEventFanout, EndingOneSubscriberLeavesTheOthers) {
  Loop loop;
  auto fanout = std::make_shared<PathEventFanout>();
  FanoutPathWatchBridge bridge(fanout);
  Subscriber kept(loop, bridge.events());
  {
    Subscriber dropped(loop, bridge.events());
    // Each `events()` call on the bridge is a subscription of its own.
    EXPECT_EQ(fanout->subscriberCount(), 2u);
    dropped.task.cancel();
    loop.poll();
  }
  // The cancelled task has let go of its stream, which removed that subscription and left the
  // other in place.
  EXPECT_EQ(fanout->subscriberCount(), 1u);
  fanout->yield(TolmNetPathEvent::unsatisfied);
  loop.poll();
  EXPECT_EQ(kept.events, std::vector{TolmNetPathEvent::unsatisfied});
}

}  // namespace relay_path_test
}  // namespace varn::connector
