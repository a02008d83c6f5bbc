// The peer JSON frame: which bodies are compressed, the header bytes, the
// size bounds on both sides, and every malformed frame refused with
// InvalidFrame.

#include "peer-protocol/json_frame.h"

#include <gtest/gtest.h>

#include <random>

#include "lzfse/lzfse.h"
#include "support/error.h"

namespace varn::peer_protocol {
namespace json_frame_test {

using support::Bytes;
namespace frame = IRPCJSONFrame;

// A JSON-like body of `size` bytes that compresses well.
Bytes repetitiveBody(std::size_t size) {
  const std::string unit = R"({"id":"agent-7","title":"a title","status":"idle"},)";
  Bytes body;
  body.reserve(size);
  // The opening bracket keeps the first byte different from the compression marker. It also means
  // that a size of 0 still gives a body of one byte.
  body.push_back('[');
  while (body.size() < size) body.push_back(static_cast<std::uint8_t>(unit[body.size() % unit.size()]));
  return body;
}

// The seed is fixed by the caller, so each run sees the same bytes.
Bytes randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  // A plain body that began with the marker would be read as a compressed frame.
  if (!bytes.empty() && bytes[0] == frame::compressedMarker) bytes[0] = '[';
  return bytes;
}

// A compressed frame whose header declares `declared` for the stream of `body`.
Bytes frameDeclaring(std::size_t declared, const Bytes& body) {
  // The length follows the marker with its high byte first: 1,024 becomes 00 00 04 00. It need not
  // be the size of `body`, which lets tests declare a wrong length.
  Bytes out{frame::compressedMarker, static_cast<std::uint8_t>(declared >> 24),
            static_cast<std::uint8_t>(declared >> 16), static_cast<std::uint8_t>(declared >> 8),
            static_cast<std::uint8_t>(declared)};
  const Bytes stream = lzfse::compress(body);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// A compressed frame of exactly the length it declares, whose stream decodes
// to that length: random bytes followed by zeros, tuned until the stream fits.
Bytes frameAsLongAsItsBody() {
  for (std::size_t length = 2'000; length < 2'100; ++length) {
    for (std::size_t noise = 0; noise < length; ++noise) {
      Bytes body = randomBytes(noise, 7);
      body.resize(length, 0);
      const Bytes stream = lzfse::compress(body);
      // More noise makes the stream longer, so once marker, length and stream together pass the
      // target, this length is given up and the next is tried.
      if (stream.size() + 5 > length) break;
      if (stream.size() + 5 == length) return frameDeclaring(length, body);
    }
  }
  // Throwing makes the test fail loudly if no length in the range fits, rather than go on without
  // the case.
  throw std::runtime_error("no such frame found");
}

// Only InvalidFrame counts as refused. Another support::Error gives false, and any other exception
// leaves the helper and fails the test.
bool refused(const Bytes& input) {
  try {
    frame::decode(input);
    return false;
  } catch (const support::Error& error) {
    return error.is(IRPCJSONFrameError::InvalidFrame);
  }
}

TEST(IRPCJSONFrame, CompressesOnlyBodiesFrom1KiBTo2MiBThatSaveSixBytes) {
  EXPECT_EQ(frame::encode(repetitiveBody(1'023)), repetitiveBody(1'023));
  EXPECT_EQ(frame::encode(Bytes{}), Bytes{});

  const Bytes at1k = frame::encode(repetitiveBody(1'024));
  ASSERT_LT(at1k.size(), 1'024u);
  // The marker, then 1,024 in four bytes.
  EXPECT_EQ(Bytes(at1k.begin(), at1k.begin() + 5), (Bytes{0x01, 0x00, 0x00, 0x04, 0x00}));

  const Bytes at2m = frame::encode(repetitiveBody(frame::maximumBytes));
  EXPECT_EQ(at2m[0], frame::compressedMarker);
  EXPECT_EQ(frame::decode(at2m), repetitiveBody(frame::maximumBytes));

  const Bytes over = repetitiveBody(frame::maximumBytes + 1);
  // Encoding leaves an oversized body as it is, without an error; it is decoding that refuses it.
  EXPECT_EQ(frame::encode(over), over);
  EXPECT_TRUE(refused(over)) << "a writer keeps framed bodies at or under 2 MiB";

  // Random bytes do not shrink, so the body stays plain although its size is within the range.
  const Bytes noise = randomBytes(4'096, 1);
  EXPECT_EQ(frame::encode(noise), noise);
}

TEST(IRPCJSONFrame, EveryBodyComesBackByteForByte) {
  // The sizes sit on both sides of the 1,024-byte threshold, and the random bodies cover the plain
  // path at sizes where the repetitive ones are compressed.
  for (std::size_t size : {0u, 1u, 1'023u, 1'024u, 1'025u, 70'000u, 500'000u}) {
    for (const Bytes& body : {repetitiveBody(size), randomBytes(size, static_cast<unsigned>(size))}) {
      EXPECT_EQ(frame::decode(frame::encode(body)), body) << size;
    }
  }
}

TEST(IRPCJSONFrame, PlainFramesPassUnread) {
  EXPECT_EQ(frame::decode(Bytes{}), Bytes{});
  EXPECT_EQ(frame::decode(Bytes{0x00, 0xFF, 0x02}), (Bytes{0x00, 0xFF, 0x02}));
  EXPECT_EQ(frame::decode(support::toBytes("not json")), support::toBytes("not json"));
}

TEST(IRPCJSONFrame, RefusesMalformedCompressedFrames) {
  const Bytes body = repetitiveBody(10'000);
  const Bytes good = frame::encode(body);
  ASSERT_EQ(good[0], frame::compressedMarker);
  Bytes corrupt = good;
  // The middle of the frame lies well behind the five header bytes, so the damage hits the stream
  // and not the declared length.
  corrupt[corrupt.size() / 2] ^= 0x5A;
  Bytes cut = good;
  cut.resize(cut.size() - 3);
  const Bytes selfSized = frameAsLongAsItsBody();

  struct Case {
    const char* name;
    Bytes frame;
  };
  // Each case breaks one rule. The second declares 4,096 bytes with no stream behind it; the sixth
  // declares 4, less than its own five-byte header, so the frame cannot be shorter than the body.
  // The self-sized frame decodes to its declared length and is refused only because it saves
  // nothing.
  const Case cases[] = {
      {"the marker alone", {0x01}},
      {"a header without a stream", {0x01, 0x00, 0x00, 0x10, 0x00}},
      {"a length one short", frameDeclaring(body.size() - 1, body)},
      {"a length one over", frameDeclaring(body.size() + 1, body)},
      {"a length over 2 MiB", frameDeclaring(frame::maximumBytes + 1, body)},
      {"a length no greater than the frame", frameDeclaring(4, Bytes{'[', ']', ' ', ' '})},
      {"a length equal to the frame's", selfSized},
      {"a damaged stream", corrupt},
      {"a cut stream", cut},
      {"a frame over 2 MiB", Bytes(frame::maximumBytes + 1, 0x01)},
  };
  for (const auto& c : cases) EXPECT_TRUE(refused(c.frame)) << c.name;
}

}  // namespace json_frame_test
}  // namespace varn::peer_protocol
