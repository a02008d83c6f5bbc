#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

#include "net/callback_completion.h"
#include "net/tolm_net_frame.h"
#include "net/tests/net_test_support.h"

namespace varn::net {
namespace tolm_net_frame_test {

using support::Bytes;
using support::Task;
using support::Uuid;

const Uuid someConn = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

TEST(TolmNetWire, KeepalivePingHasTheFixedLayout) {
  const Bytes frame = TolmNetWire::encode(TolmNetFrameHeader{1, 2, TolmNetFrameHeader::keepaliveConnID, 0},
                                          TolmNetControlPayload::ping());
  Bytes expected{0x01, 0x02};
  expected.resize(22, 0x00);
  const std::string ping = R"({"type":"ping"})";
  expected.insert(expected.end(), ping.begin(), ping.end());
  EXPECT_EQ(frame.size(), 37u);
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(support::toString(TolmNetControlPayload::pong()), R"({"type":"pong"})");
}

TEST(TolmNetWire, WritesTheConnectionIdInTextOrderAndTheSequenceBigEndian) {
  const Bytes frame = TolmNetWire::encode(TolmNetFrameHeader{1, 1, someConn, 0x01020304}, support::toBytes("xy"));
  ASSERT_EQ(frame.size(), 24u);
  EXPECT_EQ(support::hexEncode(support::ByteView(frame).subspan(2, 16)), "e621e1f8c36c495a93fc0c247a3e6e5f");
  EXPECT_EQ(Bytes(frame.begin() + 18, frame.begin() + 22), (Bytes{0x01, 0x02, 0x03, 0x04}));
}

TEST(TolmNetWire, RoundTripsEveryTypeAndAnyPayload) {
  for (const std::uint8_t type : {1, 2, 3}) {
    for (const Bytes& payload : {Bytes{}, support::toBytes("payload"), Bytes(70000, 0xAB)}) {
      const TolmNetFrameHeader header{1, type, someConn, 0xFFFFFFFF};
      const auto decoded = TolmNetWire::decode(TolmNetWire::encode(header, payload));
      ASSERT_TRUE(std::holds_alternative<TolmNetFrame>(decoded));
      EXPECT_EQ(std::get<TolmNetFrame>(decoded), (TolmNetFrame{header, payload}));
    }
  }
}

TEST(TolmNetWire, RefusesBadFramesInOrder) {
  auto frameOf = [](std::uint8_t version, std::uint8_t type, std::size_t size) {
    Bytes bytes(size, 0);
    if (size > 0) bytes[0] = version;
    if (size > 1) bytes[1] = type;
    return bytes;
  };
  struct Case {
    Bytes bytes;
    TolmNetWireError error;
  };
  const std::vector<Case> cases = {
      {Bytes{}, TolmNetWireError::tooShort},
      {frameOf(1, 1, 21), TolmNetWireError::tooShort},
      {frameOf(2, 9, 10), TolmNetWireError::tooShort},
      {frameOf(2, 1, 22), TolmNetWireError::unsupportedVersion},
      {frameOf(2, 9, 30), TolmNetWireError::unsupportedVersion},
      {frameOf(1, 0, 22), TolmNetWireError::invalidType},
      {frameOf(1, 4, 22), TolmNetWireError::invalidType},
      {TolmNetWire::encode(TolmNetFrameHeader{7, 1, someConn, 1}, {}), TolmNetWireError::unsupportedVersion},
  };
  for (const auto& c : cases) {
    const auto decoded = TolmNetWire::decode(c.bytes);
    ASSERT_TRUE(std::holds_alternative<TolmNetWireError>(decoded)) << c.bytes.size();
    EXPECT_EQ(std::get<TolmNetWireError>(decoded), c.error) << c.bytes.size();
  }
  const auto empty = TolmNetWire::decode(frameOf(1, 3, 22));
  ASSERT_TRUE(std::holds_alternative<TolmNetFrame>(empty));
  EXPECT_TRUE(std::get<TolmNetFrame>(empty).payload.empty());
}

// --- CallbackCompletion -----------------------------------------------------------

struct CallbackCompletionTest : ::testing::Test {
  testing::Loop loop;
  std::shared_ptr<CallbackCompletion<int>> completion = std::make_shared<CallbackCompletion<int>>();
  std::optional<int> received;
  std::string failure;
  int resumed = 0;

  void startWaiter() {
    support::spawn(loop.executor(), [this]() -> Task<void> {
      try {
        received = co_await completion->wait();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      ++resumed;
    });
    loop.poll();
  }
};

TEST_F(CallbackCompletionTest, FirstClaimWinsAndIsDeliveredOnce) {
  startWaiter();
  EXPECT_FALSE(completion->isClaimed());
  EXPECT_TRUE(completion->claim(1));
  EXPECT_FALSE(completion->claim(std::make_exception_ptr(std::runtime_error("late"))));
  EXPECT_TRUE(completion->isClaimed());
  loop.poll();
  EXPECT_EQ(resumed, 0);  // claimed, not yet delivered
  completion->deliver();
  completion->deliver();
  loop.poll();
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(received, 1);
}

TEST_F(CallbackCompletionTest, DeliveryBeforeAdoptionResumesAtOnce) {
  completion->deliver();  // nothing claimed: nothing happens
  EXPECT_TRUE(completion->claim(std::make_exception_ptr(std::runtime_error("socket closed"))));
  completion->deliver();
  startWaiter();
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(failure, "socket closed");
  EXPECT_FALSE(received);
}

TEST_F(CallbackCompletionTest, CancellingTheWaiterClaimsTheCancellation) {
  auto handle = support::spawn(loop.executor(), [this]() -> Task<void> { received = co_await completion->wait(); });
  loop.poll();
  handle.cancel();
  loop.poll();
  EXPECT_TRUE(completion->isClaimed());
  EXPECT_FALSE(completion->claim(5));
  EXPECT_TRUE(handle.isDone());
  EXPECT_FALSE(received);
}

}  // namespace tolm_net_frame_test
}  // namespace varn::net
