/*
 * Pins the bytes that peers exchange: requests with their varint lengths, the frame around them,
 * reply items and duplex frames. Short cases are compared with bytes written out by hand, while
 * long frames are compared with the encoding plus a separately appended length. Decoding is
 * checked by round trips and by malformed input that has to be refused. The tests share no state,
 * just the helper that builds byte strings.
 */
#include "peer-transport/wire.h"

#include <gtest/gtest.h>

#include "peer-transport/rpc.h"

namespace varn::peer_transport {
namespace wire_test {

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(Wire, EncodesEachCaseAsIndexLengthAndBytes) {
  EXPECT_EQ(encodeWire(Request{bytes({0x61, 0x62, 0x63})}), bytes({0x00, 0x03, 0x61, 0x62, 0x63}));
  EXPECT_EQ(encodeWire(SubscriptionRequest{}), bytes({0x01, 0x00}));
  EXPECT_EQ(encodeWire(DuplexRequest{}), bytes({0x02, 0x00}));
  // 300 bytes: the length takes two varint bytes, AC 02.
  const Bytes encoded = encodeWire(Request{Bytes(300, 0x55)});
  // One index byte, two length bytes and the payload. 300 is 2 * 128 + 44, so 44 goes first with
  // the continuation bit set, 0xAC, and then 2.
  ASSERT_EQ(encoded.size(), 303u);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 3), bytes({0x00, 0xAC, 0x02}));
  // Framed: the encoding's length first, at every length where a varint
  // grows (the frame is written in place, not from the encoding).
  EXPECT_EQ(frameWire(Request{bytes({0x61})}), bytes({0x03, 0x00, 0x01, 0x61}));
  // A payload of 125 encodes to 127 bytes and its frame length fits one byte; 126 encodes to 128
  // and needs two. From 128 the inner length grows as well. Likewise 16380 encodes to 16383, the
  // last two-byte length, 16381 to 16384, and at 16384 the inner length takes three bytes.
  for (const std::size_t size : {0, 125, 126, 127, 128, 16379, 16380, 16381, 16383, 16384, 70000}) {
    for (const Wire& wire : {Wire{Request{Bytes(size, 1)}}, Wire{SubscriptionRequest{Bytes(size, 2)}},
                             Wire{DuplexRequest{Bytes(size, 3)}}}) {
      const Bytes encoding = encodeWire(wire);
      Bytes expected;
      appendVarint(expected, encoding.size());
      expected.insert(expected.end(), encoding.begin(), encoding.end());
      EXPECT_EQ(frameWire(wire), expected) << "payload of " << size << " bytes, case " << wire.index();
    }
  }
}

TEST(Wire, DecodesExactlyWhatItEncodesAndNothingElse) {
  for (const Wire& wire : {Wire{Request{bytes({1, 2, 3})}}, Wire{SubscriptionRequest{}},
                           Wire{DuplexRequest{Bytes(4096, 7)}}, Wire{Request{Bytes(200'000, 9)}}}) {
    EXPECT_EQ(decodeWire(encodeWire(wire)), wire);
  }
  // Each input breaks one rule. 80 01 is 128, far above the last case index. In "bytes left over"
  // the length says one but two bytes follow, so a decoder that ignored the rest would wrongly
  // accept it.
  const struct {
    const char* why;
    Bytes input;
  } bad[] = {
      {"empty", {}},
      {"case index 3", bytes({0x03, 0x00})},
      {"case index as a long varint above 2", bytes({0x80, 0x01, 0x00})},
      {"no length", bytes({0x00})},
      {"cut short", bytes({0x00, 0x03, 0x61, 0x62})},
      {"bytes left over", bytes({0x00, 0x01, 0x61, 0x62})},
      {"length varint never ends", bytes({0x00, 0xFF, 0xFF})},
  };
  for (const auto& c : bad) EXPECT_FALSE(decodeWire(c.input)) << c.why;
}

TEST(Wire, VarintsAreUnsignedLeb128UpTo64Bits) {
  // 127 is the last value in one byte and 128 the first in two. 16'777'216 is 8 * 2^21, hence
  // three empty groups of seven bits and then 8. UINT64_MAX fills nine groups, 63 bits, and leaves
  // one bit for the tenth byte.
  const struct {
    std::uint64_t value;
    Bytes encoding;
  } cases[] = {
      {0, bytes({0x00})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {300, bytes({0xAC, 0x02})},
      {16'777'216, bytes({0x80, 0x80, 0x80, 0x08})},
      {UINT64_MAX, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const auto& c : cases) {
    Bytes out;
    appendVarint(out, c.value);
    EXPECT_EQ(out, c.encoding) << c.value;
    EXPECT_EQ(varintLength(c.value), c.encoding.size());
    const auto read = readVarint(c.encoding);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, c.value);
    EXPECT_EQ(read->length, c.encoding.size());
  }
  // Past 64 bits, or longer than ten bytes: malformed.
  EXPECT_FALSE(readVarint(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02})));
  // The value here would be zero, so it is the eleventh byte alone that makes it malformed.
  EXPECT_FALSE(readVarint(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})));
  EXPECT_FALSE(readVarint(bytes({0x80})));  // cut short
}

TEST(Wire, ReplyItemsAreFramedOptionalByteStrings) {
  EXPECT_EQ(frameReplyItem(std::nullopt), bytes({0x01, 0x00}));
  // An empty reply differs from an absent one: the flag is 1 and a zero length follows, which
  // makes the frame two bytes long.
  EXPECT_EQ(frameReplyItem(Bytes{}), bytes({0x02, 0x01, 0x00}));
  EXPECT_EQ(frameReplyItem(bytes({0x61, 0x62})), bytes({0x04, 0x01, 0x02, 0x61, 0x62}));
  // 2 MiB is 2^21, one more than three groups of seven bits can hold, so its length needs a fourth
  // byte.
  const Bytes large = frameReplyItem(Bytes(kMaxReplyBytes, 1));
  // 1 + 4 (varint of 2 MiB) + 2 MiB, itself as a 4-byte varint.
  const auto frame = readVarint(large);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->value, 1 + 4 + kMaxReplyBytes);
  EXPECT_EQ(large.size(), frame->length + frame->value);
}

TEST(Wire, AReplyItemIsReadWithinTheFrameItAnnounces) {
  // The ten length bytes from 0xF6 to 0x01 mean 2^64 - 10. Added to the flag byte and those ten
  // bytes, the sum wraps to 1, exactly the announced frame length, so a check by plain addition
  // would accept it.
  const Bytes wrapping = bytes({0x01, 0x01, 0xF6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x61});
  struct Case {
    const char* what;
    Bytes stream;
    ReplyItem::Kind kind;
    std::size_t taken;
    Bytes body;
  };
  // `taken` counts the frame's length byte too: 1 + 4 = 5, with the next item left unread. 81 00
  // is 1 written in two bytes, which fills a frame of 3 and leaves no room for the body, so
  // reading stops after 4. In the last two cases the flag already fills the frame, so it stops
  // after 2.
  const Case cases[] = {
      {"a reply, then the next item", bytes({0x04, 0x01, 0x02, 0x61, 0x62, 0x01, 0x00}), ReplyItem::Kind::present, 5,
       bytes({0x61, 0x62})},
      {"a length written longer than it needs", bytes({0x04, 0x01, 0x81, 0x00, 0x61, 0x01, 0x00}),
       ReplyItem::Kind::present, 5, bytes({0x61})},
      {"a frame one byte short of that length", bytes({0x03, 0x01, 0x81, 0x00, 0x61}), ReplyItem::Kind::broken, 4, {}},
      {"a length near 2^64 in a one-byte frame", wrapping, ReplyItem::Kind::broken, 2, {}},
      {"a frame with no room for a length", bytes({0x01, 0x01, 0x05, 0x61}), ReplyItem::Kind::broken, 2, {}},
  };
  for (const Case& c : cases) {
    // Both settings must agree: a length that contradicts its frame is broken, not oversized,
    // however large it claims to be.
    for (const bool skipOversized : {false, true}) {
      ReplyItemReader reader(skipOversized);
      EXPECT_EQ(reader.feed(c.stream), c.taken) << c.what;
      ASSERT_TRUE(reader.item()) << c.what;
      EXPECT_EQ(reader.item()->kind, c.kind) << c.what;
      EXPECT_EQ(reader.item()->bytes, c.body) << c.what;
    }
  }
}

TEST(Wire, DuplexFramesCarryABigEndianLength) {
  EXPECT_EQ(frameDuplex(bytes({0x61, 0x62, 0x63})), bytes({0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63}));
  EXPECT_EQ(frameDuplex({}), bytes({0x00, 0x00, 0x00, 0x00}));
  // 0x00010001 is 65536 + 1. Read in the opposite byte order it would be 16'777'472, so a swapped
  // order shows.
  const std::uint8_t header[kDuplexHeaderBytes] = {0x00, 0x01, 0x00, 0x01};
  EXPECT_EQ(duplexLength(header), 65'537u);
}

}  // namespace wire_test
}  // namespace varn::peer_transport
