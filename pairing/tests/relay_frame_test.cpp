#include <gtest/gtest.h>

#include "pairing/relay_frame.h"
#include "pairing/tests/wire_test_helpers.h"

namespace varn::pairing {
namespace relay_frame_test {

using support::Bytes;
using testing::hex;
using testing::uuid;

const support::Uuid kConn = uuid("00112233-4455-6677-8899-AABBCCDDEEFF");

TEST(RelayFrame, GoldenBytes) {
  const RelayFrameHeader header{1, RelayFrameType::data, kConn, 258};
  EXPECT_EQ(support::hexEncode(RelayFrame::encode(header, support::asBytes("hi"))),
            "0101" "00112233445566778899aabbccddeeff" "00000102" "6869");
  // Keepalive control frame without payload: 16 zero bytes of connection id.
  const RelayFrameHeader keepalive{1, RelayFrameType::control, RelayFrameHeader::keepaliveConnID, 1};
  EXPECT_EQ(support::hexEncode(RelayFrame::encode(keepalive, {})), "0102" + std::string(32, '0') + "00000001");
  // The encoder writes whatever version and type it is given.
  const RelayFrameHeader odd{9, static_cast<RelayFrameType>(7), kConn, 0};
  const Bytes oddFrame = RelayFrame::encode(odd, {});
  EXPECT_EQ(Bytes(oddFrame.begin(), oddFrame.begin() + 2), (Bytes{9, 7}));
}

TEST(RelayFrame, DecodesWhatItEncodes) {
  for (const RelayFrameType type : {RelayFrameType::data, RelayFrameType::control, RelayFrameType::error}) {
    for (const std::uint32_t seq : {0u, 1u, 256u, 0xFFFFFFFFu}) {
      const RelayFrameHeader header{1, type, kConn, seq};
      const Bytes payload(seq % 300, 0xAB);
      const auto decoded = RelayFrame::decode(RelayFrame::encode(header, payload));
      ASSERT_TRUE(std::holds_alternative<DecodedRelayFrame>(decoded));
      EXPECT_EQ(std::get<DecodedRelayFrame>(decoded), (DecodedRelayFrame{header, payload}));
    }
  }
  // Bytes 18 to 21 are big-endian.
  const auto decoded = RelayFrame::decode(hex("0102" "00112233445566778899aabbccddeeff" "00000100"));
  ASSERT_TRUE(std::holds_alternative<DecodedRelayFrame>(decoded));
  EXPECT_EQ(std::get<DecodedRelayFrame>(decoded).header, (RelayFrameHeader{1, RelayFrameType::control, kConn, 256}));
  EXPECT_TRUE(std::get<DecodedRelayFrame>(decoded).payload.empty());
}

// A payload handed over becomes the frame in its own buffer: the same bytes
// as the copying form, and no new allocation when it has room for the header.
TEST(RelayFrame, HandedOverPayloadsBecomeTheFrameInTheirOwnBuffer) {
  const RelayFrameHeader header{1, RelayFrameType::data, kConn, 258};
  for (const std::size_t size : {0u, 1u, 21u, 22u, 300u, 70000u}) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes copied = RelayFrame::encode(header, payload);
    for (const std::size_t spare : {std::size_t{0}, RelayFrame::headerSize}) {
      Bytes handed;
      handed.reserve(size + spare);
      handed = payload;
      handed.reserve(size + spare);
      const std::uint8_t* buffer = handed.data();
      const Bytes frame = RelayFrame::encode(header, std::move(handed));
      EXPECT_EQ(frame, copied) << size << " " << spare;
      if (spare > 0 && buffer != nullptr) {
        EXPECT_EQ(frame.data(), buffer) << size;
      }
    }
  }
}

TEST(RelayFrame, Refusals) {
  const std::string body = "00112233445566778899aabbccddeeff00000001";
  const struct {
    Bytes frame;
    RelayFrameError expected;
  } cases[] = {
      {{}, RelayFrameError::tooShort},
      {Bytes(21, 1), RelayFrameError::tooShort},
      {hex("02ff00"), RelayFrameError::tooShort},  // short wins over a bad version
      {hex("0001" + body), RelayFrameError::unsupportedVersion},
      {hex("0207" + body), RelayFrameError::unsupportedVersion},  // version wins over type
      {hex("0100" + body), RelayFrameError::invalidType},
      {hex("0104" + body), RelayFrameError::invalidType},
      {hex("01ff" + body + "abcd"), RelayFrameError::invalidType},
  };
  for (const auto& c : cases) {
    const auto result = RelayFrame::decode(c.frame);
    ASSERT_TRUE(std::holds_alternative<RelayFrameError>(result)) << support::hexEncode(c.frame);
    EXPECT_EQ(std::get<RelayFrameError>(result), c.expected) << support::hexEncode(c.frame);
  }
  EXPECT_EQ(relayFrameTypeFromRaw(3), RelayFrameType::error);
  EXPECT_EQ(relayFrameTypeFromRaw(0), std::nullopt);
  EXPECT_EQ(support::rawValue(RelayFrameError::unsupportedVersion), "unsupportedVersion");
}

TEST(SeqGapDetector, ObservesInOrderDuplicatesAndGaps) {
  SeqGapDetector detector;
  const struct {
    std::uint32_t seq;
    SeqGapEvent expected;
    std::uint32_t lastAfter;
  } steps[] = {
      {7, SeqGapEventInOrder{}, 7},     {8, SeqGapEventInOrder{}, 8},      {8, SeqGapEventDuplicate{}, 8},
      {5, SeqGapEventDuplicate{}, 8},   {12, SeqGapEventGap{9, 11}, 12},   {13, SeqGapEventInOrder{}, 13},
      // Half the number space or more ahead counts as behind.
      {0xFFFFFFFF, SeqGapEventDuplicate{}, 13},                            {0x8000000D, SeqGapEventDuplicate{}, 13},
      {0x8000000C, SeqGapEventGap{14, 0x8000000B}, 0x8000000C},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(detector.observe(step.seq), step.expected) << step.seq;
    EXPECT_EQ(detector.lastSeq, step.lastAfter);
  }
  // The first number of a fresh detector is in order whatever it is.
  SeqGapDetector fresh;
  EXPECT_EQ(fresh.observe(4000000000u), SeqGapEvent{SeqGapEventInOrder{}});
}

// After 0xFFFFFFFF every later frame counted as a duplicate, so a long-lived
// connection dropped everything once its numbers wrapped. They continue at 0.
TEST(SeqGapDetector, NumbersContinueThroughTheWrap) {
  const struct {
    std::uint32_t start;
    std::vector<std::uint32_t> seqs;
    std::vector<SeqGapEvent> expected;
    std::uint32_t lastAfter;
  } cases[] = {
      {0xFFFFFFFE, {0xFFFFFFFF, 0, 1}, {SeqGapEventInOrder{}, SeqGapEventInOrder{}, SeqGapEventInOrder{}}, 1},
      {0xFFFFFFFD, {2}, {SeqGapEventGap{0xFFFFFFFE, 1}}, 2},        // a gap that wraps
      {0xFFFFFFFF, {1}, {SeqGapEventGap{0, 0}}, 1},
      {0xFFFFFFFF, {5, 3}, {SeqGapEventGap{0, 4}, SeqGapEventDuplicate{}}, 5},
      {0, {0xFFFFFFFF, 0xFFFFFFF0}, {SeqGapEventDuplicate{}, SeqGapEventDuplicate{}}, 0},  // behind across the wrap
      {1, {0xFFFFFFFF, 0}, {SeqGapEventDuplicate{}, SeqGapEventDuplicate{}}, 1},
      {0xFFFFFFF0, {0x7FFFFFEF}, {SeqGapEventGap{0xFFFFFFF1, 0x7FFFFFEE}}, 0x7FFFFFEF},  // the farthest step ahead
      {0xFFFFFFF0, {0x7FFFFFF0}, {SeqGapEventDuplicate{}}, 0xFFFFFFF0},                     // half way round
  };
  for (const auto& c : cases) {
    SeqGapDetector detector;
    EXPECT_EQ(detector.observe(c.start), SeqGapEvent{SeqGapEventInOrder{}});
    for (std::size_t i = 0; i < c.seqs.size(); ++i) {
      EXPECT_EQ(detector.observe(c.seqs[i]), c.expected[i]) << std::hex << c.start << " then " << c.seqs[i];
    }
    EXPECT_EQ(detector.lastSeq, c.lastAfter) << std::hex << c.start;
  }
}

}  // namespace relay_frame_test
}  // namespace varn::pairing
