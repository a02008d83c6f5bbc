/*
 * Pins the ecosystem names and capability bits, the equality and text of codec errors, the exact
 * bytes of a downlink envelope, and the order in which an incoming envelope is checked. Expected
 * errors are built with the same factory functions whose equality is tested here, then handed to
 * failsWith together with the decoding call. The envelope checks are reached through the command
 * decoder and the required strings through the device request decoder. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "connector/model/data_plane_codec.h"
#include "connector/model/tests/codec_test_util.h"
#include "support/json_codec.h"

namespace varn::connector {
namespace data_plane_envelope_test {

using namespace testing;
namespace Codec = DataPlaneCodec;

// Each ecosystem owns a single bit, so a set of them fits in one integer. The names are checked in
// both directions, to text and back.
TEST(Ecosystem, RawValuesAndCapabilityBits) {
  const struct {
    Ecosystem eco;
    std::string_view raw;
    std::uint64_t bit;
  } cases[] = {{Ecosystem::happy, "happy", 1}, {Ecosystem::paseo, "paseo", 2}, {Ecosystem::herdr, "herdr", 4},
               {Ecosystem::opencode, "opencode", 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(support::rawValue(c.eco), c.raw);
    EXPECT_EQ(ecosystemFromRaw(c.raw), c.eco);
    EXPECT_EQ(capabilityBit(c.eco).rawValue, c.bit);
  }
  // Names match exactly: another letter case or a stray space gives no value instead of a near
  // match.
  for (std::string_view other : {"Happy", " happy", "happy ", "companion", ""}) {
    EXPECT_FALSE(ecosystemFromRaw(other).has_value()) << other;
  }
  // 8 | 1 is 9. The repeated happy must not count twice; adding the bits instead of combining them
  // would give 10.
  EXPECT_EQ(capabilities({Ecosystem::opencode, Ecosystem::happy, Ecosystem::happy}).rawValue, 9u);
  // Bits that name no ecosystem are ignored; the order is the declaration order.
  EXPECT_EQ(ecosystems(pairing::Capabilities(0xF0 | 8 | 2)),
            (std::vector<Ecosystem>{Ecosystem::paseo, Ecosystem::opencode}));
}

TEST(DataPlaneCodecError, PayloadsEqualityAndDescriptions) {
  // Equality covers both the kind and its payload: the same text under another kind differs, and
  // so does another version number under the same kind.
  EXPECT_EQ(badEnvelope("eco"), badEnvelope("eco"));
  EXPECT_NE(badEnvelope("eco"), unsupportedCase("eco"));
  EXPECT_NE(unsupportedVersion(2), unsupportedVersion(3));
  EXPECT_EQ(unsupportedVersion(3).version(), 3);
  EXPECT_STREQ(unsupportedVersion(3).what(), "unsupportedVersion: 3");
  EXPECT_STREQ(badEnvelope("not json").what(), "badEnvelope: not json");
  EXPECT_TRUE(badEnvelope("x").is(DataPlaneCodecErrorKind::badEnvelope));

  // Device text of any length stays whole in the error, but its description
  // and every log of it show at most 64 bytes, cut between scalars.
  std::string longKind(63, 'k');
  longKind += "\xC3\xA9";  // é straddles byte 64
  longKind += std::string(1000, 'z');
  const auto error = unsupportedCase(longKind);
  EXPECT_EQ(error.text(), longKind);
  // The two bytes of the accented letter are bytes 64 and 65, so a cut at 64 would split it. The
  // description therefore stops at 63.
  EXPECT_EQ(error.describedText(), std::string(63, 'k'));
  EXPECT_EQ(error.detail(), std::string(63, 'k'));
  EXPECT_EQ(std::string(error.what()), "unsupportedCase: " + std::string(63, 'k'));
  // Equality works on the whole text, so two errors that print alike can still differ.
  EXPECT_NE(error, unsupportedCase(std::string(63, 'k')));
}

TEST(DataPlaneCodecEnvelope, DownlinkEnvelopeBytes) {
  support::Json extras = support::Json::object();
  extras["requestID"] = "r1";
  EXPECT_EQ(text(Codec::downlinkEnvelope(Ecosystem::herdr, "paneList", extras)),
            R"({"eco":"herdr","kind":"paneList","requestID":"r1","v":2})");
  // Extras replace the envelope's own keys; "/" stays unescaped; nesting is sorted too.
  support::Json replacing = support::Json::object();
  replacing["v"] = 7;
  replacing["kind"] = "other";
  replacing["path"] = "/a/b";
  replacing["nested"] = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(text(Codec::downlinkEnvelope(Ecosystem::paseo, "k", replacing)),
            R"({"eco":"paseo","kind":"other","nested":{"a":2,"z":1},"path":"/a/b","v":7})");
  // A default Json is null rather than an object and simply adds no keys.
  EXPECT_EQ(text(Codec::downlinkEnvelope(Ecosystem::happy, "k", support::Json())), R"({"eco":"happy","kind":"k","v":2})");
  // JSON has no number for NaN, so the encoder must throw instead of writing a document with a
  // substitute.
  support::Json notFinite = support::Json::object();
  notFinite["x"] = std::nan("");
  EXPECT_THROW(Codec::downlinkEnvelope(Ecosystem::happy, "k", notFinite), support::Error);
}

// The body envelope's checks, in their order, through the command decoder.
TEST(DataPlaneCodecEnvelope, OpeningChecksInOrder) {
  // Rows with two faults show which check wins. Version 2 without an eco reports the version, so
  // the version comes before the ecosystem. A version of 9223372036854775808, one past the signed
  // 64-bit maximum, is an envelope error and must not wrap to a negative number.
  const struct {
    const char* payload;
    DataPlaneCodecError error;
  } cases[] = {
      {"", badEnvelope("not json")},
      {"{", badEnvelope("not json")},
      {"5", badEnvelope("not json")},
      {R"("text")", badEnvelope("not json")},
      {"null", badEnvelope("not json")},
      {"[1]", badEnvelope("envelope")},
      {"{}", badEnvelope("envelope")},
      {R"({"v":"1","eco":"happy"})", badEnvelope("envelope")},
      {R"({"eco":"nope"})", badEnvelope("envelope")},
      {R"({"v":1.0,"eco":"happy","command":{}})", badEnvelope("envelope")},
      {R"({"v":true,"eco":"happy","command":{}})", badEnvelope("envelope")},
      {R"({"v":9223372036854775808,"eco":"happy","command":{}})", badEnvelope("envelope")},
      {R"({"v":2,"command":{}})", unsupportedVersion(2)},
      {R"({"v":-1,"eco":"happy"})", unsupportedVersion(-1)},
      {R"({"v":1,"eco":"Happy","command":{}})", badEnvelope("eco")},
      {R"({"v":1,"eco":5,"command":{}})", badEnvelope("eco")},
      {R"({"v":1,"eco":"happy"})", badEnvelope("command")},
      {R"({"v":1,"eco":"happy","command":null})", badEnvelope("command body")},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failsWith([&] { Codec::decodeCommandEnvelope(bytes(c.payload)); }, c.error)) << c.payload;
  }
  // Nesting beyond the parser's limit is not JSON either.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // The brackets balance, 600 opening and 600 closing, so depth is the sole reason for the
  // refusal.
  EXPECT_TRUE(failsWith([&] { Codec::decodeCommandEnvelope(bytes(deep)); }, badEnvelope("not json")));
}

TEST(DataPlaneCodecEnvelope, RequiredStrings) {
  // A required string must really be a string: the number 7 below is refused under the field's
  // name, not converted.
  const auto decoded = Codec::decodeDeviceRequest(bytes(R"({"kind":"paneList","v":1,"eco":"herdr","requestID":""})"));
  EXPECT_EQ(std::get<Codec::request::PaneList>(decoded).requestID, "");
  EXPECT_TRUE(failsWith(
      [] { Codec::decodeDeviceRequest(bytes(R"({"kind":"paneList","v":1,"eco":"herdr","requestID":7})")); },
      badEnvelope("requestID")));
}

}  // namespace data_plane_envelope_test
}  // namespace varn::connector
