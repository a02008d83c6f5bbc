// The received-frame queue: order, waiters, retirement and the receive bound.

#include <gtest/gtest.h>

#include <vector>

#include "connector/transport/relay_frame_fifo.h"
#include "connector/transport/tests/transport_test_loop.h"

namespace varn::connector {
namespace relay_frame_fifo_test {

using testing::Loop;

// Feeds the received-frame queue through `push` and drains it through `next`, either directly or
// from a task that `take` leaves waiting. Frames are told apart by the sequence number in their
// header. `take` polls before it returns, so consumers line up in the order of the calls. After a
// push, a waiting consumer's result appears once the loop is polled again.
pairing::RelayFrameHeader header(std::uint32_t seq) {
  pairing::RelayFrameHeader h;
  h.seq = seq;
  return h;
}

// The task refers to `fifo` and does not own it, so the queue has to outlive the task.
support::TaskHandle<std::optional<RelayLegFrame>> take(Loop& loop, RelayFrameFIFO& fifo) {
  auto handle = support::spawn(loop.executor(), [&fifo]() -> support::Task<std::optional<RelayLegFrame>> {
    co_return co_await fifo.next();
  });
  loop.poll();
  return handle;
}

TEST(RelayFrameFIFO, FramesPushedWhileNobodyWaitsComeOutInOrder) {
  Loop loop;
  RelayFrameFIFO fifo;
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(fifo.push(header(i), support::Bytes(i, 1)));
  EXPECT_EQ(fifo.queuedCount(), 3u);
  // Each frame is charged 22 header bytes besides its payload, so an empty one still counts: 66 +
  // 3 = 69.
  EXPECT_EQ(fifo.queuedBytes(), 3u * 22 + 0 + 1 + 2);
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto frame = loop.run(fifo.next());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header.seq, i);
    EXPECT_EQ(frame->payload.size(), i);
  }
  EXPECT_EQ(fifo.queuedBytes(), 0u);
}

TEST(RelayFrameFIFO, ALongerWaitingConsumerGetsTheFrameFirst) {
  Loop loop;
  RelayFrameFIFO fifo;
  auto first = take(loop, fifo);
  auto second = take(loop, fifo);
  EXPECT_FALSE(first.isDone());
  fifo.push(header(1), {});
  loop.poll();
  ASSERT_TRUE(first.isDone());
  // One frame wakes one waiter; the second stays parked until the next push.
  EXPECT_FALSE(second.isDone());
  EXPECT_EQ(loop.run(first.value())->header.seq, 1u);
  fifo.push(header(2), {});
  loop.poll();
  EXPECT_EQ(loop.run(second.value())->header.seq, 2u);
}

TEST(RelayFrameFIFO, RetireEndsWaitersDropsQueuedAndLaterFrames) {
  Loop loop;
  RelayFrameFIFO fifo;
  auto waiting = take(loop, fifo);
  fifo.retire();
  loop.poll();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_FALSE(loop.run(waiting.value()));
  // True although the frame is dropped: the answer tells the reader whether it may go on, not
  // whether the frame was kept.
  EXPECT_TRUE(fifo.push(header(1), {}));
  // Ends at once with no value; on a retired queue a consumer does not wait.
  EXPECT_FALSE(loop.run(fifo.next()));

  RelayFrameFIFO queued;
  queued.push(header(1), {});
  queued.retire();
  EXPECT_FALSE(loop.run(queued.next()));
}

TEST(RelayFrameFIFO, ACancelledConsumerLeavesTheQueueWithoutLosingAFrame) {
  Loop loop;
  RelayFrameFIFO fifo;
  auto cancelled = take(loop, fifo);
  auto next = take(loop, fifo);
  // Cancels the waiter at the head of the line, the one the next frame would have gone to.
  cancelled.cancel();
  loop.poll();
  ASSERT_TRUE(cancelled.isDone());
  EXPECT_THROW(loop.run(cancelled.value()), std::exception);
  fifo.push(header(9), {});
  loop.poll();
  ASSERT_TRUE(next.isDone());
  EXPECT_EQ(loop.run(next.value())->header.seq, 9u);
}

TEST(RelayFrameFIFO, ThePushPastTheBoundPausesUntilTheQueueDrainsBack) {
  Loop loop;
  RelayFrameFIFO fifo;
  int resumed = 0;
  fifo.setOnBelowBound([&] { ++resumed; });
  // Leaves room for the 22 header bytes, so each such frame is charged exactly `maxMessageBytes`
  // and two of them fill the bound.
  const std::size_t big = RelayFrameFIFO::maxMessageBytes - 22;
  EXPECT_TRUE(fifo.push(header(1), support::Bytes(big, 0)));
  EXPECT_TRUE(fifo.push(header(2), support::Bytes(big, 0)));  // exactly at the bound
  EXPECT_FALSE(fifo.push(header(3), support::Bytes(1, 0)));   // one frame past it
  EXPECT_EQ(resumed, 0);
  // Taking one big frame brings the queue back under the bound, and the callback fires during this
  // call.
  ASSERT_TRUE(loop.run(fifo.next()));
  EXPECT_EQ(resumed, 1);
  ASSERT_TRUE(loop.run(fifo.next()));
  EXPECT_EQ(resumed, 1);  // once per pause

  RelayFrameFIFO paused;
  paused.setOnBelowBound([&] { ++resumed; });
  paused.push(header(1), support::Bytes(big, 0));
  paused.push(header(2), support::Bytes(big, 0));
  // Even an empty payload goes past the full bound, because its header is charged.
  EXPECT_FALSE(paused.push(header(3), {}));
  paused.retire();  // a paused reader learns that it may finish
  // `resumed` is shared with the first queue and stood at 1, so retiring added one call.
  EXPECT_EQ(resumed, 2);
}

}  // namespace relay_frame_fifo_test
}  // namespace varn::connector
