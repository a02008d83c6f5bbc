// The decoder on streams of an independent encoder, and on malformed streams
// built by hand or damaged on purpose.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "lzfse/compressed_block.h"
#include "lzfse/fse.h"
#include "lzfse/lzfse.h"
#include "lzfse/tests/test_util.h"

namespace varn::lzfse {
namespace decoder_test {

using namespace detail;
using namespace tests;

constexpr const char* kSources[] = {"tiny.txt", "short-text.txt", "transcript-page.json", "random.bin", "zeros.bin"};

TEST(LzfseDecoder, IndependentStreamsDecodeToTheirSources) {
  for (const char* name : kSources) {
    const Bytes source = testData(name);
    const Bytes stream = testData(std::string(name) + ".lzfse");
    ASSERT_FALSE(source.empty()) << name;
    EXPECT_EQ(decompress(stream, source.size()), source) << name;
    // The bound is exact: one byte less is refused before it is produced.
    EXPECT_EQ(refusal(stream, source.size() - 1), LzfseError::outputLimitExceeded) << name;
  }
  // The set covers every kind an encoder emits.
  EXPECT_EQ(blockKinds(testData("tiny.txt.lzfse")), (std::vector<std::string>{"bvx-", "bvx$"}));
  EXPECT_EQ(blockKinds(testData("short-text.txt.lzfse")), (std::vector<std::string>{"bvxn", "bvx$"}));
  EXPECT_EQ(blockKinds(testData("random.bin.lzfse")), (std::vector<std::string>{"bvx2", "bvx2", "bvx$"}));
}

TEST(LzfseDecoder, EveryTruncationIsRefused) {
  for (const char* name : kSources) {
    const Bytes stream = testData(std::string(name) + ".lzfse");
    // Every cut of the small streams; for the large ones, cuts spread over
    // the stream and every cut in its last 64 bytes.
    const std::size_t step = stream.size() > 4096 ? 61 : 1;
    for (std::size_t cut = 0; cut < stream.size(); cut += (stream.size() - cut <= 64 ? 1 : step)) {
      const auto code = refusal(ByteView(stream).first(cut));
      EXPECT_TRUE(code.has_value()) << name << " cut at " << cut;
    }
  }
}

// A stream of one LZVN block with the given declared size and payload.
Bytes lzvnStream(std::uint32_t rawBytes, const Bytes& payload) {
  return concat({bytes("bvxn"), word32(rawBytes), word32(static_cast<std::uint32_t>(payload.size())), payload, kEnd});
}

const Bytes kLzvnEnd = {0x06, 0, 0, 0, 0, 0, 0, 0};

TEST(LzfseDecoder, MalformedStreamsAreRefusedWithTheirCode) {
  // "abcd" as literals, then 6 bytes from distance 4: "abcdabcdab".
  const Bytes lzvnPayload = concat({Bytes{0xE4}, bytes("abcd"), Bytes{0x18, 0x04}, kLzvnEnd});
  struct Case {
    const char* what;
    Bytes stream;
    std::optional<LzfseError> expected;
  };
  const Case cases[] = {
      {"end of stream only", kEnd, std::nullopt},
      {"empty input", {}, LzfseError::truncated},
      {"no end of stream", concat({bytes("bvx-"), word32(2), bytes("hi")}), LzfseError::truncated},
      {"bytes after the end", concat({kEnd, bytes("x")}), LzfseError::trailingData},
      {"unknown magic", concat({bytes("bvx3"), word32(0), kEnd}), LzfseError::unknownBlock},
      {"raw block shorter than declared", concat({bytes("bvx-"), word32(6), bytes("hello"), kEnd}),
       LzfseError::truncated},
      {"raw block longer than declared", concat({bytes("bvx-"), word32(4), bytes("hello"), kEnd}),
       LzfseError::unknownBlock},
      {"raw block of 4 GiB", concat({bytes("bvx-"), word32(0xFFFFFFFF), kEnd}), LzfseError::truncated},
      {"LZVN as declared", lzvnStream(10, lzvnPayload), std::nullopt},
      {"LZVN block of 4 GiB", lzvnStream(0xFFFFFFFF, lzvnPayload), LzfseError::outputLimitExceeded},
      {"LZVN declares one byte more", lzvnStream(11, lzvnPayload), LzfseError::sizeMismatch},
      {"LZVN declares one byte less", lzvnStream(9, lzvnPayload), LzfseError::sizeMismatch},
      {"LZVN payload longer than the stream",
       concat({bytes("bvxn"), word32(10), word32(200), lzvnPayload, kEnd}), LzfseError::truncated},
      {"LZVN without its end instruction", lzvnStream(4, concat({Bytes{0xE4}, bytes("abcd")})),
       LzfseError::truncated},
      {"LZVN bytes after its end instruction", lzvnStream(4, concat({Bytes{0xE4}, bytes("abcd"), kLzvnEnd, Bytes{0}})),
       LzfseError::sizeMismatch},
      {"LZVN match before the start", lzvnStream(10, concat({Bytes{0xE4}, bytes("abcd"), Bytes{0x18, 0x05}, kLzvnEnd})),
       LzfseError::invalidMatch},
      {"LZVN match of distance 0", lzvnStream(10, concat({Bytes{0xE4}, bytes("abcd"), Bytes{0x18, 0x00}, kLzvnEnd})),
       LzfseError::invalidMatch},
      {"LZVN previous distance before any", lzvnStream(7, concat({Bytes{0xE4}, bytes("abcd"), Bytes{0xF3}, kLzvnEnd})),
       LzfseError::invalidMatch},
      {"LZVN large distance before the start",
       lzvnStream(7, concat({Bytes{0xE4}, bytes("abcd"), Bytes{0x07, 0x00, 0x01}, kLzvnEnd})),
       LzfseError::invalidMatch},
      // Found by fuzzing: an instruction without literals in a block of no
      // bytes copied zero bytes into no buffer.
      {"LZVN match in an empty block", lzvnStream(0, concat({Bytes{0x00, 0x01}, kLzvnEnd})), LzfseError::invalidMatch},
      {"LZVN undefined 0x1E", lzvnStream(0, concat({Bytes{0x1E}, kLzvnEnd})), LzfseError::invalidOpcode},
      {"LZVN undefined 0x70", lzvnStream(0, concat({Bytes{0x70}, kLzvnEnd})), LzfseError::invalidOpcode},
      {"LZVN undefined 0xD0", lzvnStream(0, concat({Bytes{0xD0}, kLzvnEnd})), LzfseError::invalidOpcode},
      {"LZVN no-ops", lzvnStream(0, concat({Bytes{0x0E, 0x16}, kLzvnEnd})), std::nullopt},
      {"LZVN literals past the payload", lzvnStream(15, concat({Bytes{0xEF}, bytes("ab")})), LzfseError::truncated},
      {"LZVN cut inside an instruction", lzvnStream(4, concat({Bytes{0xE4}, bytes("abcd"), Bytes{0x07, 0x01}})),
       LzfseError::truncated},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.stream), c.expected) << c.what;
}

// A compressed block that builds "abcdabcdabcd" from four literals and one
// match, with its header open to damage.
struct BlockFixture {
  Bytes literals = bytes("abcd");
  std::vector<LmdEntry> entries = {{4, 8, 4}};
  std::uint32_t rawBytes = 12;

  EncodedBlock encode() const { return encodeCompressedBlock(rawBytes, literals, entries); }

  static Bytes stream(const EncodedBlock& block, int version = 2) {
    Bytes out;
    if (version == 1) {
      appendV1Header(out, block.header);
    } else {
      appendV2Header(out, block.header);
    }
    return concat({out, block.payload, kEnd});
  }
};

TEST(LzfseDecoder, DamagedCompressedBlocksAreRefused) {
  const BlockFixture fixture;
  EXPECT_EQ(decompress(BlockFixture::stream(fixture.encode()), 100), bytes("abcdabcdabcd"));
  EXPECT_EQ(decompress(BlockFixture::stream(fixture.encode(), 1), 100), bytes("abcdabcdabcd"));

  struct Case {
    const char* what;
    std::function<void(BlockFixture&, EncodedBlock&)> damage;
    LzfseError expected;
    int version = 2;
  };
  const Case cases[] = {
      {"declares one byte more", [](auto&, auto& b) { ++b.header.rawBytes; }, LzfseError::sizeMismatch},
      {"declares one byte less", [](auto&, auto& b) { --b.header.rawBytes; }, LzfseError::sizeMismatch},
      {"match before the start", [](auto& f, auto&) { f.entries = {{4, 8, 5}}; }, LzfseError::invalidMatch},
      {"repeat with no previous distance", [](auto& f, auto&) { f.entries = {{4, 8, 0}}; }, LzfseError::invalidMatch},
      {"literal run past the literals", [](auto& f, auto&) { f.entries = {{8, 4, 4}}; }, LzfseError::invalidMatch},
      {"literal table over its states", [](auto&, auto& b) { ++b.header.literalFreq[0]; }, LzfseError::invalidTable},
      {"literal table under its states", [](auto&, auto& b) { --b.header.literalFreq['a']; }, LzfseError::invalidTable},
      {"distance table over its states", [](auto&, auto& b) { ++b.header.dFreq[63]; }, LzfseError::invalidTable},
      {"L state out of range", [](auto&, auto& b) { b.header.lState = 64; }, LzfseError::invalidHeader},
      {"D state out of range", [](auto&, auto& b) { b.header.dState = 256; }, LzfseError::invalidHeader},
      {"literal state out of range", [](auto&, auto& b) { b.header.literalStates[2] = 1024; },
       LzfseError::invalidHeader, 1},
      {"too many literals", [](auto&, auto& b) { b.header.literalCount = kMaxLiteralsPerBlock + 4; },
       LzfseError::invalidHeader},
      {"too many matches", [](auto&, auto& b) { b.header.matchCount = kMaxMatchesPerBlock + 1; },
       LzfseError::invalidHeader},
      {"more literals than bytes", [](auto&, auto& b) { b.header.literalCount = 16; }, LzfseError::invalidHeader},
      {"more matches than bytes", [](auto&, auto& b) { b.header.matchCount = 13; }, LzfseError::invalidHeader},
      {"stream cut at its start",
       [](auto&, auto& b) {
         const auto lmdStart = b.payload.begin() + b.header.literalPayloadBytes;
         b.payload.erase(lmdStart, lmdStart + 9);
         b.header.lmdPayloadBytes -= 9;
       },
       LzfseError::invalidBitstream},
      {"padding byte that is not zero",
       [](auto&, auto& b) {
         b.payload.push_back(0x80);
         ++b.header.lmdPayloadBytes;
         b.header.lmdBits = -8;
       },
       LzfseError::invalidBitstream, 1},
      {"padding out of range", [](auto&, auto& b) { b.header.literalBits = -9; }, LzfseError::invalidHeader, 1},
      {"payload past the stream", [](auto&, auto& b) { b.header.lmdPayloadBytes += 100; }, LzfseError::truncated},
  };
  for (const Case& c : cases) {
    BlockFixture f;
    EncodedBlock block = f.encode();
    c.damage(f, block);
    if (f.entries != BlockFixture{}.entries) block = f.encode();  // damaged entries are encoded as given
    EXPECT_EQ(refusal(BlockFixture::stream(block, c.version)), c.expected) << c.what;
  }

  // The same padding byte, zero, is accepted.
  EncodedBlock padded = fixture.encode();
  padded.payload.push_back(0);
  ++padded.header.lmdPayloadBytes;
  padded.header.lmdBits = -8;
  EXPECT_EQ(refusal(BlockFixture::stream(padded, 1)), std::nullopt);
}

// The block decoder is compiled once per instruction set; each must give
// the same bytes, and refuse a damaged block with the same error, as the
// baseline. Only the sets this processor has can be run.
TEST(LzfseDecoder, EveryInstructionSetGivesTheSameBytesAndErrors) {
  const Bytes input = jsonDocument(50000);
  const Bytes stream = compress(input);
  CompressedHeader h;
  const std::size_t headerBytes = readV2Header(stream, h);
  const Bytes payload(stream.begin() + static_cast<std::ptrdiff_t>(headerBytes),
                      stream.begin() + static_cast<std::ptrdiff_t>(headerBytes + h.literalPayloadBytes + h.lmdPayloadBytes));
  const auto decodeWith = [&h](DecoderIsa isa, ByteView damaged) -> std::string {
    Bytes out(h.rawBytes + kOutputSlackBytes);
    OutputWindow window{out.data(), 0, h.rawBytes};
    BlockScratch scratch;
    try {
      decodeCompressedBlock(h, damaged, window, scratch, isa);
      return std::string(out.begin(), out.begin() + h.rawBytes);
    } catch (const support::Error& e) {
      return std::string("refused: ") + e.what();
    }
  };
  EXPECT_EQ(decodeWith(DecoderIsa::baseline, payload), std::string(input.begin(), input.begin() + h.rawBytes));
  std::mt19937 random(11);
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = payload;
    for (int flips = 1 + round % 3; flips > 0; --flips) damaged[random() % damaged.size()] ^= 1u << (random() % 8);
    const std::string baseline = decodeWith(DecoderIsa::baseline, damaged);
    refused += baseline.starts_with("refused: ");
    for (DecoderIsa isa : {DecoderIsa::bmi2}) {
      if (decoderIsaSupported(isa)) {
        EXPECT_EQ(decodeWith(isa, damaged), baseline) << "round " << round;
      }
    }
  }
  EXPECT_GT(refused, 100);  // the damage reaches the checks, not only the bytes
}

TEST(LzfseDecoder, DamagedV2HeaderFieldsAreRefused) {
  const Bytes good = BlockFixture::stream(BlockFixture{}.encode());
  const std::uint32_t headerBytes = load32(good.data() + 24);
  auto withHeaderSize = [&](std::uint32_t size) {
    Bytes s = good;
    const Bytes w = word32(size);
    std::copy(w.begin(), w.end(), s.begin() + 24);
    return s;
  };
  EXPECT_EQ(refusal(withHeaderSize(headerBytes)), std::nullopt);
  EXPECT_EQ(refusal(withHeaderSize(headerBytes + 1)), LzfseError::invalidTable);
  EXPECT_EQ(refusal(withHeaderSize(headerBytes - 1)), LzfseError::invalidTable);
  EXPECT_EQ(refusal(withHeaderSize(31)), LzfseError::invalidHeader);
  EXPECT_EQ(refusal(withHeaderSize(0x7FFFFFFF)), LzfseError::truncated);
  EXPECT_EQ(refusal(ByteView(good).first(31)), LzfseError::truncated);

  // A v1 header whose payload size disagrees with its two parts.
  Bytes v1 = BlockFixture::stream(BlockFixture{}.encode(), 1);
  v1[8] ^= 1;
  EXPECT_EQ(refusal(v1), LzfseError::invalidHeader);
}

TEST(LzfseDecoder, BlocksOfEveryKindFollowEachOtherAndShareHistory) {
  // A raw block, an LZVN block, and compressed blocks with both header
  // versions whose matches reach back into the earlier blocks.
  const EncodedBlock block = BlockFixture{}.encode();
  Bytes v1;
  appendV1Header(v1, block.header);
  v1.insert(v1.end(), block.payload.begin(), block.payload.end());
  Bytes v2;
  appendCompressedBlock(v2, 6, bytes("xy"), std::vector<LmdEntry>{{2, 4, 20}});
  const Bytes stream =
      concat({bytes("bvx-"), word32(3), bytes("raw"), bytes("bvxn"), word32(7), word32(13),
              concat({Bytes{0xE2}, bytes("nv"), Bytes{0x10, 0x05}, kLzvnEnd}), v1, v2, kEnd});
  EXPECT_EQ(blockKinds(stream), (std::vector<std::string>{"bvx-", "bvxn", "bvx1", "bvx2", "bvx$"}));
  // The LZVN block repeats "rawnv" from 5 back, into the raw block; the last
  // block copies "vraw" from 20 back, across two blocks.
  EXPECT_EQ(decompress(stream, 100), bytes("rawnvrawnvabcdabcdabcdxyvraw"));
}

// The bit reader gives the fields as they were written, last first, bit by
// bit from the stream's end, and runs out at the stream's first bit,
// whichever of its refills it takes. Fields of up to 27 bits, read in groups
// of up to 54 between refills as the triple loop does, so that the window's
// bits below the buffered ones are exercised.
TEST(LzfseDecoder, BitReaderReadsTheFieldsAsWritten) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<int> widths(1 + random() % 200);
    for (int& w : widths) w = static_cast<int>(random() % 28);
    Bytes stream;
    int padding = 0;
    {
      BitWriter bits(stream, widths.size() * 27 / 8 + 1);
      for (int w : widths) {
        bits.add(random() & ((std::uint64_t{1} << w) - 1), w);
        bits.flush();
      }
      padding = bits.finish();
    }
    // Written first, read last.
    std::reverse(widths.begin(), widths.end());
    // The plain reading: the field read next ends at bit `end` of the
    // stream (bits counted from the first byte's lowest), its first bit read
    // is its highest.
    std::size_t end = 8 * stream.size() - static_cast<std::size_t>(-padding);
    const auto expected = [&](int w) {
      std::uint64_t field = 0;
      for (int k = 0; k < w; ++k, --end) field = field << 1 | ((stream[(end - 1) / 8] >> ((end - 1) % 8)) & 1);
      return field;
    };
    BackwardWindowReader in(stream, padding);
    const bool fastWhenAllowed = round % 2 == 0;
    for (std::size_t i = 0; i < widths.size();) {
      if (fastWhenAllowed && in.fastRefills() > 0) {
        in.refillFast();
      } else {
        in.refill();
      }
      for (int group = 0; i < widths.size() && group + widths[i] <= 54; group += widths[i], ++i) {
        const int w = widths[i];
        const std::uint64_t field = expected(w);
        in.require(w);
        ASSERT_EQ(w == 0 ? 0 : in.window() >> (64 - w), field) << "round " << round << " field " << i;
        in.consume(static_cast<std::size_t>(w));
      }
    }
    in.refill();
    EXPECT_THROW(in.require(1), support::Error) << "round " << round;
  }

  // A padding bit that is not zero, and padding longer than the stream.
  const Bytes one = {0x01};
  EXPECT_THROW(BackwardWindowReader(one, -8), support::Error);
  EXPECT_NO_THROW(BackwardWindowReader(one, -7));
  EXPECT_THROW(BackwardWindowReader(Bytes{}, -1), support::Error);
}

}  // namespace decoder_test
}  // namespace varn::lzfse
