/*
 * Checks when a timeline frame changes the model, first by calling advanceFrame directly and then
 * through a FrameGateway. A frame may reveal more of the streaming text, beat for a live turn, or
 * do nothing, and the frame version tells which frames counted. In the gateway tests ManualTimers
 * stands for the timer, a manual clock gives the time and an io_context holds the posted frames. A
 * frame there reaches the model only after the test fires the timers and then polls the context,
 * in that order.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>

#include "domain/tolm_snapshot.h"
#include "renderer/display_store.h"
#include "renderer/reveal_buffer.h"
#include "timeline/frame_gateway.h"
#include "timeline/tests/timeline_test_support.h"

namespace varn::timeline {
namespace timeline_frames_test {

using namespace test_support;
using Member = TimelineListModel::Member;

TEST(TimelineFrames, AnIdleFrameWithNothingLiveChangesNothing) {
  ModelFixture f;
  f.upsertLive(agentMessage("m", {text("done")}));
  const std::int64_t frame = f.model->frameVersion();
  f.model->advanceFrame(100.5);
  EXPECT_EQ(f.model->frameVersion(), frame);
  // The idle path must not even report a change of the heartbeat second, or observers would be
  // told about frames in which nothing happened.
  EXPECT_EQ(f.toldOf(Member::idleHeartbeatSecond), 0u);
}

TEST(TimelineFrames, ALiveTurnBeatsOnceASecond) {
  ModelFixture f;
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{turn("t1", TurnStatus::active)}));
  const std::int64_t frame = f.model->frameVersion();
  const std::size_t traces = f.delivered.size();
  // All three times fall in second 100, so only the first beats; 101.0 starts the next second and
  // beats again.
  for (const double now : {100.1, 100.5, 100.9}) f.model->advanceFrame(now);
  EXPECT_EQ(f.model->frameVersion(), frame + 1);
  f.model->advanceFrame(101.0);
  EXPECT_EQ(f.model->frameVersion(), frame + 2);
  EXPECT_EQ(f.delivered.size(), traces + 2);
}

TEST(TimelineFrames, AFrameThatRevealsRaisesOnceForAllItsMessagesAndBeatsAtOnceAfter) {
  ModelFixture f;
  f.model->apply(domain::TolmChange(domain::change::TurnChanged{turn("t1", TurnStatus::active)}));
  f.model->advanceFrame(100.38);  // a beat in second 100
  // "b" goes in before "a", so the order expected in the trace below can only come from sorting,
  // not from insertion.
  f.model->upsert(agentMessage("b", {text("bbbbbbbbbb")}, "t1", MessageState::streaming), false, true);
  f.model->upsert(agentMessage("a", {text("aaaaaaaaaa")}, "t1", MessageState::streaming), false, true);
  const std::int64_t frame = f.model->frameVersion();
  f.delivered.clear();
  f.model->advanceFrame(100.4);
  EXPECT_EQ(f.model->frameVersion(), frame + 1);
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(f.delivered[0].messageIDs, (std::vector<std::string>{"a", "b"}));  // sorted
  // The first frame reveals only two of the ten letters; the display holds the revealed part, not
  // the full text received.
  EXPECT_EQ(f.model->display().entry("a")->display().nodes.at(0).asTextBlock()->content, "aa");
  // Everything revealed: the next idle frame beats although second 100 beat
  // already.
  f.model->advanceFrame(110.0);  // a lagging track snaps whole
  const std::int64_t revealed = f.model->frameVersion();
  f.model->advanceFrame(110.1);
  EXPECT_EQ(f.model->frameVersion(), revealed + 1);
}

TEST(TimelineFrames, ARetractedMessageWhoseRevealMovedIsSkipped) {
  ModelFixture f;
  f.model->upsert(agentMessage("m", {text("abcdef")}, "t1", MessageState::streaming), false, true);
  f.model->upsert(agentMessage("n", {text("abcdef")}, "t1", MessageState::streaming), false, true);
  // The message goes after its reveal was set up but before a frame runs, so the frame may still
  // meet a track without a row.
  f.model->apply(domain::TolmChange(domain::change::LocalMessageRetracted{"m"}));
  const std::int64_t frame = f.model->frameVersion();
  f.model->advanceFrame(100.0);
  // The raise is for "n" alone; "m" must neither stop the frame nor be put back into the display.
  EXPECT_EQ(f.model->frameVersion(), frame + 1);
  EXPECT_EQ(f.model->display().entry("m"), nullptr);
  EXPECT_EQ(f.model->messageIDs(), (std::vector<std::string>{"n"}));
}

TEST(TimelineFrames, RevealCutOffsAreKeptForTracesOnlyWhenSomeoneListens) {
  ModelFixture quiet(std::string("a1"), /*traces=*/false);
  quiet.model->upsert(agentMessage("m", {text("abcdef")}, "t1", MessageState::streaming), false, true);
  quiet.model->advanceFrame(100.0);
  EXPECT_EQ(quiet.toldOf(Member::appliedTraceCutoffs), 0u);
  ModelFixture listening;
  listening.model->upsert(agentMessage("m", {text("abcdef")}, "t1", MessageState::streaming), false, true);
  // Counted after the upsert, which may itself have reported cut-offs, so the +1 below belongs to
  // the frame.
  const std::size_t before = listening.toldOf(Member::appliedTraceCutoffs);
  listening.model->advanceFrame(100.0);
  EXPECT_EQ(listening.toldOf(Member::appliedTraceCutoffs), before + 1);
}

// A timer source the test fires by hand.
class ManualTimers final : public FrameTimerSource {
 public:
  // Stands for one running timer: destroying it removes its callback from the owner. It keeps a
  // plain reference, so the ManualTimers must outlive every Timer it handed out.
  class Timer final : public FrameTimer {
   public:
    Timer(ManualTimers& owner, int id) : owner_(owner), id_(id) {}
    ~Timer() override { owner_.running_.erase(id_); }

   private:
    ManualTimers& owner_;
    int id_;
  };

  std::unique_ptr<FrameTimer> startRepeating(std::chrono::nanoseconds interval, std::function<void()> fire) override {
    intervals.push_back(interval);
    // Ids count up from 1 and are not reused after a stop, so an old Timer's destructor cannot
    // remove a newer callback.
    running_.emplace(++started, std::move(fire));
    return std::make_unique<Timer>(*this, started);
  }
  // Runs the callbacks while walking the map, so a callback must not destroy its own timer: that
  // would erase the entry being visited.
  void fireAll() {
    for (auto& [id, fire] : running_) fire();
  }
  std::size_t runningCount() const { return running_.size(); }

  int started = 0;
  std::vector<std::chrono::nanoseconds> intervals;

 private:
  std::map<int, std::function<void()>> running_;
};

// A model and its gateway on one manual clock that starts at 100. Nothing runs the io_context by
// itself, so a test decides when posted frames execute. Members are destroyed in reverse order,
// which releases the gateway before the context whose executor it was given.
struct Driven {
  Driven() {
    clock = std::make_shared<support::ManualClock>(support::Date{100});
    TimelineListModel::Options options;
    options.clock = clock;
    options.texts = spellOut;
    model = std::make_shared<TimelineListModel>(std::move(options));
    timers = std::make_shared<ManualTimers>();
    gateway = FrameGateway::make(model, timers, clock, ioc.get_executor());
  }
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock;
  std::shared_ptr<TimelineListModel> model;
  std::shared_ptr<ManualTimers> timers;
  std::shared_ptr<FrameGateway> gateway;
};

TEST(FrameGateway, StartsOneSixtiethTimerAndStopsItIdempotently) {
  Driven d;
  d.gateway->stop();  // never started: nothing
  EXPECT_EQ(d.timers->started, 0);
  d.gateway->start();
  d.gateway->start();
  EXPECT_EQ(d.timers->started, 1);
  EXPECT_EQ(d.timers->intervals.at(0), FrameGateway::kFrameInterval);
  // One second divided by sixty is 16,666,666.67 ns, rounded up to a whole nanosecond.
  EXPECT_EQ(FrameGateway::kFrameInterval.count(), 16'666'667);
  d.gateway->stop();
  EXPECT_EQ(d.timers->runningCount(), 0u);
  d.gateway->start();  // each start a new timer
  EXPECT_EQ(d.timers->started, 2);
}

TEST(FrameGateway, EachFiringAdvancesTheModelInATaskOfItsOwnAtTheClocksTime) {
  Driven d;
  d.model->upsert(agentMessage("m", {text("abcdefghijklmnop")}, std::nullopt, MessageState::streaming, "a1"), false,
                  true);
  d.gateway->start();
  const std::int64_t frame = d.model->frameVersion();
  d.timers->fireAll();
  EXPECT_EQ(d.model->frameVersion(), frame);  // not from the timer's own call
  d.ioc.poll();
  EXPECT_EQ(d.model->frameVersion(), frame + 1);
  EXPECT_EQ(d.model->revealBuffer()->revealed("m", 0), "ab");
  d.clock->advance(std::chrono::milliseconds(100));
  d.timers->fireAll();
  // A poll that runs out of work leaves the io_context stopped; without the restart the next poll
  // would return at once and the second frame would never run.
  d.ioc.restart();
  d.ioc.poll();
  EXPECT_EQ(d.model->revealBuffer()->revealed("m", 0), "ab" "cdefghijklmn");  // 0.1 s at 120 a second: 12 more
}

TEST(FrameGateway, AReleasedGatewayEndsItsFramesWithoutAStop) {
  Driven d;
  d.model->upsert(agentMessage("m", {text("abcdef")}, std::nullopt, MessageState::streaming, "a1"), false, true);
  d.gateway->start();
  d.timers->fireAll();  // a frame is posted
  const std::int64_t frame = d.model->frameVersion();
  d.gateway.reset();
  // The posted frame is still queued here, yet the timer is already gone: neither the timer's
  // callback nor the queued task may keep the gateway alive.
  EXPECT_EQ(d.timers->runningCount(), 0u);
  // The queued task still runs, but finds no gateway and must leave the model as it was.
  d.ioc.poll();
  EXPECT_EQ(d.model->frameVersion(), frame);
}

}  // namespace timeline_frames_test
}  // namespace varn::timeline
