/*
 * Feeds hand-written qlog text to a QlogObserver and checks the two things it extracts: a running
 * count of lost packets and the STOP_SENDING frames the peer sent. Each test uses one observer for
 * all its inputs, so the expected values are totals over every feed. The inputs go from ordinary
 * records to unusual layouts and then to text that must leave no trace.
 */
#include "peer-transport/qlog_observer.h"

#include <gtest/gtest.h>

namespace varn::peer_transport {
namespace qlog_observer_test {

// Records as ngtcp2 0.12 writes them (copied from its output, shortened).
constexpr std::string_view kLost =
    "\x1e{\"time\":12,\"name\":\"recovery:packet_lost\",\"data\":{\"header\":{\"packet_type\":\"1RTT\","
    "\"packet_number\":31}}}\n";
// Two stop_sending frames sit between frames of other types, which must yield no notice even
// though one also names stream 0. The second error code is 2^64 - 1, the largest an unsigned
// 64-bit value holds, so it must be read without loss.
constexpr std::string_view kReceivedWithStop =
    "\x1e{\"time\":1,\"name\":\"transport:packet_received\",\"data\":{\"frames\":[{\"frame_type\":\"new_connection_id\","
    "\"sequence_number\":1},{\"frame_type\":\"stop_sending\",\"stream_id\":0,\"error_code\":77},"
    "{\"frame_type\":\"stop_sending\",\"stream_id\":4,\"error_code\":18446744073709551615},"
    "{\"frame_type\":\"stream\",\"stream_id\":0,\"offset\":0,\"length\":17,\"fin\":true}],"
    "\"header\":{\"packet_type\":\"1RTT\",\"packet_number\":0}}}\n";
// Stream 8 appears in this record alone, so a notice for it would mean the direction was ignored.
constexpr std::string_view kSentWithStop =
    "\x1e{\"time\":1,\"name\":\"transport:packet_sent\",\"data\":{\"frames\":[{\"frame_type\":\"stop_sending\","
    "\"stream_id\":8,\"error_code\":1}]}}\n";

TEST(QlogObserver, CountsLostPacketsAndCollectsReceivedStopSendingFrames) {
  QlogObserver observer;
  observer.feed(kLost);
  observer.feed(kReceivedWithStop);
  observer.feed(kSentWithStop);  // our own STOP_SENDING is no notice
  observer.feed(std::string(kLost) + std::string(kLost));  // two records in one write
  // One from the first feed and two from the joined write.
  EXPECT_EQ(observer.lostPackets(), 3u);
  const std::vector<StopSendingNotice> expected = {{0, 77}, {4, 18446744073709551615ull}};
  EXPECT_EQ(observer.takeStopSending(), expected);
  // Taking the notices also clears them, so a second call finds none.
  EXPECT_TRUE(observer.takeStopSending().empty());
}

TEST(QlogObserver, ReadsBothEventsInRecordsOfOtherShapesToo) {
  // The name not right after the time, no time, no separator, a fraction.
  QlogObserver observer;
  const std::string_view shapes[] = {
      "\x1e{\"time\":12.25,\"name\":\"recovery:packet_lost\",\"data\":{}}\n",
      "\x1e{\"time\":3,\"group\":1,\"name\":\"recovery:packet_lost\",\"data\":{}}\n",
      "{\"name\":\"recovery:packet_lost\"}",
      "\x1e{\"time\":x,\"name\":\"transport:packet_received\",\"data\":{\"frames\":[{\"frame_type\":\"stop_sending\","
      "\"stream_id\":12,\"error_code\":5}]}}\n",
      "\x1e{\"time\":4,\"name\":\"recovery:packet_lostx\"}\n",
      "\x1e{\"time\":4,\"name\":\"transport:packet_receivedx\",\"data\":{\"frames\":[{\"frame_type\":\"stop_sending\","
      "\"stream_id\":16,\"error_code\":6}]}}\n",
  };
  for (auto text : shapes) observer.feed(text);
  // The first three shapes count; "packet_lostx" does not, as the event name must match to its
  // end.
  EXPECT_EQ(observer.lostPackets(), 3u);
  // Stream 12 is reported although its record's time is not a number; stream 16 belongs to the
  // longer name "packet_receivedx" and is left out.
  const std::vector<StopSendingNotice> expected = {{12, 5}};
  EXPECT_EQ(observer.takeStopSending(), expected);
}

TEST(QlogObserver, IgnoresRecordsItDoesNotKnow) {
  QlogObserver observer;
  // The stop_sending frames here have a stream id or error code without digits, or an id too large
  // for 64 bits. Such a frame must be dropped whole, not reported with a zero or wrapped number.
  const std::string_view noise[] = {
      "",
      "\x1e",
      "{\"qlog_format\":\"JSON-SEQ\",\"qlog_version\":\"0.3\"}",
      "\x1e{\"time\":0,\"name\":\"recovery:metrics_updated\",\"data\":{\"pto_count\":0}}",
      "\x1e{\"name\":\"transport:packet_received\",\"data\":{\"frames\":[{\"frame_type\":\"stop_sending\","
      "\"stream_id\":-,\"error_code\":1},{\"frame_type\":\"stop_sending\",\"stream_id\":2,\"error_code\":x}",
      "\x1e{\"name\":\"transport:packet_received\",\"data\":{\"frames\":[{\"frame_type\":\"stop_sending\","
      "\"stream_id\":99999999999999999999999,\"error_code\":1}]}}",
  };
  for (auto text : noise) observer.feed(text);
  EXPECT_EQ(observer.lostPackets(), 0u);
  EXPECT_TRUE(observer.takeStopSending().empty());
}

}  // namespace qlog_observer_test
}  // namespace varn::peer_transport
