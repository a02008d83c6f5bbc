// The encoder: round trips through the decoder, the block kinds it picks, the
// compression it reaches and its bounded form.

#include <gtest/gtest.h>

#include "lzfse/lzfse.h"
#include "lzfse/tests/test_util.h"

namespace varn::lzfse {
namespace encoder_test {

using namespace tests;

Bytes repeated(std::string_view unit, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// Lines of a few fields, each from a small set, as log files hold: their
// matches are long, which takes the search that also follows older positions
// through chains (here over more than the chains' 256 KiB window).
Bytes logRecords(std::size_t size) {
  const char* levels[] = {"debug", "info", "warning", "error"};
  const char* categories[] = {"host.connection", "relay.net", "store.sync"};
  const char* messages[] = {"connected", "session refreshed", "frame dropped", "snapshot merged", "heartbeat missed"};
  const Bytes noise = randomBytes(size, 4);
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    const std::uint8_t r = noise[i];
    out += std::string(R"({"ts":)") + std::to_string(1000000 + 37 * i) + R"(,"level":")" + levels[r % 4] +
           R"(","category":")" + categories[r / 4 % 3] + R"(","message":")" + messages[r / 12 % 5] + R"(","attempt":)" +
           std::to_string(r % 7) + R"(,"fields":{"host":"studio.local","token":"<redacted>"}})" + "\n";
  }
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

struct Sample {
  std::string name;
  Bytes input;
  std::vector<std::string> kinds;  // expected block kinds; empty: not checked
};

std::vector<Sample> samples() {
  const Bytes random = randomBytes(300000, 1);
  const Bytes random1k = randomBytes(1000, 2);
  std::vector<Sample> s = {
      {"empty", {}, {"bvx$"}},
      {"one byte", {'x'}, {"bvx-", "bvx$"}},
      {"run of 1024", Bytes(1024, 'a'), {"bvxn", "bvx$"}},
      {"run of 1 MiB", Bytes(1 << 20, 0), {"bvx2", "bvx$"}},
      {"all byte values", repeated(std::string_view("\x00\x01\x02\x03\xfe\xff", 6), 2000), {}},
      {"random 4 KiB", randomBytes(4096, 3), {"bvx-", "bvx$"}},
      {"random 300 KB", random, {}},
      // Long literal runs and long matches are split into several entries.
      {"random 1000 repeated", concat({random1k, random1k, random1k, random1k, random1k, Bytes(5000, 'z'), random1k}),
       {"bvx2", "bvx$"}},
      // A match 200,000 bytes back, beyond what LZVN can reach.
      {"far repeat", concat({ByteView(random).first(200000), ByteView(random).first(60000)}), {}},
      {"JSON 1 MiB", jsonDocument(1 << 20), {}},
      {"JSON of 1000 bytes", jsonDocument(1000), {"bvxn", "bvx$"}},
      {"JSON of 20000 bytes", jsonDocument(20000), {"bvx2", "bvx$"}},
      {"log records 600 KB", logRecords(600000), {}},
  };
  for (const char* name : {"tiny.txt", "short-text.txt", "transcript-page.json", "random.bin", "zeros.bin"}) {
    s.push_back({name, testData(name), {}});
  }
  return s;
}

TEST(LzfseEncoder, EveryInputRoundTrips) {
  for (const Sample& sample : samples()) {
    const Bytes stream = compress(sample.input);
    EXPECT_EQ(decompress(stream, sample.input.size()), sample.input) << sample.name;
    if (!sample.kinds.empty()) {
      EXPECT_EQ(blockKinds(stream), sample.kinds) << sample.name;
    }
    // Never more than a raw block's header and the end marker over the input.
    EXPECT_LE(stream.size(), sample.input.size() + 12) << sample.name;
  }
}

TEST(LzfseEncoder, CompressesTextAndStoresNoise) {
  const Bytes json = jsonDocument(1 << 20);
  const Bytes stream = compress(json);
  const auto kinds = blockKinds(stream);
  // Large inputs use compressed blocks, several of them when the per-block
  // match limit is reached.
  EXPECT_GE(std::count(kinds.begin(), kinds.end(), "bvx2"), 2);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "bvx2") + 1, static_cast<long>(kinds.size()));
  EXPECT_LT(stream.size() * 5, json.size());

  const Bytes transcript = testData("transcript-page.json");
  EXPECT_LT(compress(transcript).size() * 7, transcript.size());
  const Bytes log = testData("short-text.txt");
  EXPECT_LT(compress(log).size() * 8, log.size());

  // Far matches pay: 60,000 repeated bytes cost far less than themselves.
  const Bytes random = randomBytes(200000, 9);
  const Bytes far = concat({random, ByteView(random).first(60000)});
  EXPECT_LT(compress(far).size(), random.size() + 1000);

  // Noise goes into raw blocks that only add their headers.
  const auto noise = compress(randomBytes(300000, 4));
  const auto noiseKinds = blockKinds(noise);
  EXPECT_EQ(std::count(noiseKinds.begin(), noiseKinds.end(), "bvx-") + 1, static_cast<long>(noiseKinds.size()));
}

// The match search trades depth for speed; on text and noise the streams
// must still be no larger than an independent encoder's.
TEST(LzfseEncoder, StreamsAreNoLargerThanAnIndependentEncoders) {
  for (const char* name : {"tiny.txt", "short-text.txt", "transcript-page.json", "random.bin"}) {
    const Bytes independent = testData(std::string(name) + ".lzfse");
    EXPECT_LE(compress(testData(name)).size(), independent.size()) << name;
  }
}

TEST(LzfseEncoder, CompressWithinGivesTheStreamOnlyWhenItFits) {
  const Bytes json = jsonDocument(20000);
  const Bytes full = compress(json);
  EXPECT_EQ(compressWithin(json, full.size()), full);
  EXPECT_EQ(compressWithin(json, full.size() - 1), std::nullopt);
  EXPECT_EQ(compressWithin({}, 4), bytes("bvx$"));
  EXPECT_EQ(compressWithin({}, 3), std::nullopt);

  // How a peer frame uses it: a body of n bytes goes compressed only when the
  // stream fits in n - 6 bytes.
  const Bytes run(1024, '{');
  const auto small = compressWithin(run, run.size() - 6);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(decompress(*small, run.size()), run);
  const Bytes noise = randomBytes(4096, 5);
  EXPECT_EQ(compressWithin(noise, noise.size() - 6), std::nullopt);
  EXPECT_EQ(compressWithin(randomBytes(300000, 6), 299990), std::nullopt);
  // Nine bytes cannot shrink to fit in one.
  EXPECT_EQ(compressWithin(Bytes(9, 'a'), 1), std::nullopt);
}

}  // namespace encoder_test
}  // namespace varn::lzfse
