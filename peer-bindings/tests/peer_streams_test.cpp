// Subscriptions and two-way streams through the real library: frames and
// their end, the failure marker, a subscriber that closes, the size bounds of
// duplex requests and frames, deadlines and cancel flags that end a stream.

#include <gtest/gtest.h>

#include "peer-bindings/tests/peer_fixture.h"

namespace varn::peer_bindings {
namespace peer_streams_test {

using namespace std::chrono_literals;
using testing::await;
using testing::awaitFailure;

class PeerStreamsTest : public testing::PeerFixture {
 protected:
  // Collects frames until `next` gives an empty optional. A frame of zero bytes still counts as a
  // frame, since the test is on the optional and not on its size.
  std::vector<Bytes> readAll(const std::shared_ptr<PeerSubscription>& subscription) {
    std::vector<Bytes> frames;
    for (;;) {
      auto frame = await(io, subscription->next());
      if (!frame) return frames;
      frames.push_back(frame->bytes);
    }
  }
};

TEST_F(PeerStreamsTest, ASubscriptionDeliversItsFramesThenItsEndOrItsFailure) {
  startServer();
  auto connection = connect(client(PathMode::directOnly));
  // The first request byte is the number of frames and the second chooses the ending: {3, 0} gives
  // frames 0, 1, 2 and then a normal end, {3, 1} the same frames and then a failure.
  auto ends = await(io, connection->subscribe(Bytes{3, 0}, 30'000));
  EXPECT_EQ(readAll(ends), (std::vector<Bytes>{{0}, {1}, {2}}));
  EXPECT_FALSE(await(io, ends->next())) << "the end stays the end";

  auto fails = await(io, connection->subscribe(Bytes{3, 1}, 30'000));
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(await(io, fails->next())->bytes, Bytes{i});
  // The failure comes after the frames sent before it, so a reader loses none of them.
  EXPECT_EQ(awaitFailure(io, fails->next()), TransportError::Remote);
}

TEST_F(PeerStreamsTest, AServerWithoutSubscriptionsAnswersWithTheFailureMarker) {
  startServer({.subscriptions = false});
  auto connection = connect(client(PathMode::relayOnly));
  // Subscribing itself succeeds here; the refusal shows at the first `next`. Callers therefore
  // have to handle Remote while reading too.
  auto subscription = await(io, connection->subscribe(Bytes{3}, 30'000));
  EXPECT_EQ(awaitFailure(io, subscription->next()), TransportError::Remote);
}

TEST_F(PeerStreamsTest, ClosingASubscriptionEndsAWaitingNext) {
  startServer();
  auto connection = connect(client(PathMode::directOnly));
  auto subscription = await(io, connection->subscribe(Bytes{testing::kSilentSubscription}, 30'000));
  // The read must already be pending when the subscription is closed, which the 200 ms wait below
  // confirms.
  auto waiting = testing::start(io, subscription->next());
  ASSERT_FALSE(testing::runUntil(
      io, [&] { return waiting->done; }, 200ms));
  await(io, subscription->close());
  ASSERT_TRUE(testing::runUntil(io, [&] { return waiting->done; }));
  EXPECT_FALSE(waiting->error);
  // The outer optional says that the task finished with a value, the inner one is the frame. An
  // empty inner one means that a local close looks like a normal end, not like an error.
  EXPECT_FALSE(waiting->value.value());
}

TEST_F(PeerStreamsTest, DuplexRequestsAndFramesKeepTheirBounds) {
  startServer();
  auto connection = connect(client(PathMode::directOnly));
  // The request bound is inclusive: 4,097 bytes are refused and 4,096 accepted. The refusal leaves
  // the connection able to open the next stream.
  EXPECT_EQ(awaitFailure(io, connection->duplex(Bytes(4'097, 1), 30'000)), TransportError::Response);
  auto duplex = await(io, connection->duplex(Bytes(4'096, 1), 30'000));
  // Frames have a larger bound of their own, 65,536 bytes, again inclusive.
  EXPECT_EQ(awaitFailure(io, duplex->send(Bytes(65'537, 2), 30'000)), TransportError::Response);
  await(io, duplex->send(Bytes(65'536, 3), 30'000));
  EXPECT_EQ(await(io, duplex->next(30'000)), Bytes(65'536, 3)) << "the refused frame left the stream usable";
  await(io, duplex->send(Bytes{}, 30'000));
  // An empty frame comes back as a present optional holding no bytes, which keeps it distinct from
  // the end of the stream.
  EXPECT_EQ(await(io, duplex->next(30'000)), Bytes{}) << "an empty frame is present";
  await(io, duplex->send(Bytes{9}, 30'000));
  // Ends just the sending direction. The echo of the last frame is still read afterwards, then the
  // end, and the end repeats.
  await(io, duplex->finishSending());
  EXPECT_EQ(await(io, duplex->next(30'000)), Bytes{9});
  EXPECT_FALSE(await(io, duplex->next(30'000)));
  EXPECT_FALSE(await(io, duplex->next(30'000)));
}

TEST_F(PeerStreamsTest, ADeadlineOrACancelEndsTheWholeStream) {
  startServer();
  duplexes->onExchange = [](std::shared_ptr<PeerDuplex> stream) -> Task<void> {
    // Reads without answering until the client goes.
    for (;;) {
      auto frame = co_await stream->next(60'000);
      if (!frame) co_return;
    }
  };
  auto connection = connect(client(PathMode::directOnly));
  auto timed = await(io, connection->duplex(Bytes{}, 30'000));
  // The read deadline of 100 ms ends both directions, so the send that follows fails with
  // Connection although its own 30 s have hardly begun.
  EXPECT_EQ(awaitFailure(io, timed->next(100)), TransportError::Deadline);
  EXPECT_EQ(awaitFailure(io, timed->send(Bytes{1}, 30'000)), TransportError::Connection);

  // A second stream opens on the same connection, so the first one's deadline did not close the
  // connection under it.
  auto cancelled = await(io, connection->duplex(Bytes{}, 30'000));
  auto waiting = testing::start(io, cancelled->next(60'000));
  ASSERT_FALSE(testing::runUntil(
      io, [&] { return waiting->done; }, 200ms));
  // The cancel is a plain call with nothing to await. It wakes the pending read with Connection,
  // not Deadline, and later sends fail the same way.
  cancelled->cancel();
  ASSERT_TRUE(testing::runUntil(io, [&] { return waiting->done; }));
  EXPECT_EQ(testing::transportErrorOf(waiting->error), TransportError::Connection);
  EXPECT_EQ(awaitFailure(io, cancelled->send(Bytes{1}, 30'000)), TransportError::Connection);
}

TEST_F(PeerStreamsTest, AServerWithoutDuplexesClosesTheStream) {
  startServer({.duplexes = false});
  auto connection = connect(client(PathMode::directOnly));
  auto duplex = await(io, connection->duplex(Bytes{}, 30'000));
  const auto failure = awaitFailure(io, duplex->next(30'000));
  // The closed stream may surface as either error, so the test accepts both and no third.
  EXPECT_TRUE(failure == TransportError::Connection || failure == TransportError::Response);
}

}  // namespace peer_streams_test
}  // namespace varn::peer_bindings
