#include <gtest/gtest.h>

#include <string>

#include "pairing/pairing_code.h"

namespace varn::pairing {
namespace pairing_code_test {

using support::Bytes;
using support::Date;

// The moment against which every expiry here is judged; the code must expire strictly later.
const Date kNow = Date::fromUnixSeconds(1'700'000'000);
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // bytes 0x00...0x1f
const std::string kNonce = "oKGio6SlpqeoqaqrrK2urw";                       // bytes 0xa0...0xaf
// Not a complete code: each test adds exp and caps itself, so it can vary them without a
// duplicate. A duplicate would be ignored, since the first item of a name counts.
const std::string kBase = "varn://pair?v=1&relay=r&key=" + kKey + "&nonce=" + kNonce;

// Gives count consecutive byte values, matching the base64 constants: range(0, 32) is kKey and
// range(0xa0, 16) is kNonce.
Bytes range(int from, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(from + i));
  return out;
}

// The relay holds reserved characters, a blank and a two-byte UTF-8 letter, so encoding has to
// escape byte by byte: the letter becomes %C3%A9. The expiry lies 600 seconds after kNow, so the
// code can be parsed back.
PairingCode sampleCode() {
  PairingCode code;
  code.relay = "wss://relay.example/v1?x=1 \xC3\xA9";
  code.connectorPublicKey = range(0, 32);
  code.nonce = range(0xa0, 16);
  code.expiresAt = Date::fromUnixSeconds(1'700'000'600);
  code.capabilities = Capabilities::happy | Capabilities::paseo;
  return code;
}

std::optional<PairingCode> parseAt(const std::string& text) { return PairingCode::parse(text, kNow); }

TEST(PairingCode, GoldenRelayModeUrl) {
  // Exactly six parameters, in order; upper-case escapes; no padding.
  EXPECT_EQ(sampleCode().encode(),
            "varn://pair?v=1&relay=wss%3A%2F%2Frelay.example%2Fv1%3Fx%3D1%20%C3%A9"
            "&key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8&nonce=oKGio6SlpqeoqaqrrK2urw&exp=1700000600&caps=3");
}

TEST(PairingCode, GoldenDirectModeUrlWithOptionals) {
  PairingCode code = sampleCode();
  code.relay = "";
  code.expiresAt = Date::fromUnixSeconds(1'700'000'600.9);  // fractions cut toward zero
  // 8 + 64 gives the 72 in the URL.
  code.capabilities = Capabilities(8 | 64);
  code.mode = DirectMode{"mac.local", 7777};
  code.token = "t&k=n";
  // The names are joined with a comma first and escaped afterwards, which gives a%2Cb.
  code.lineage = std::vector<std::string>{"a", "b"};
  code.machineID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string url = code.encode();
  EXPECT_EQ(url,
            "varn://pair?v=1&relay=&key=" + kKey + "&nonce=" + kNonce +
                "&exp=1700000600&caps=72&mode=direct&host=mac.local&port=7777&token=t%26k%3Dn&lineage=a%2Cb"
                "&machineID=0f8fad5b-d9cb-469f-a165-70867728950e");
  auto parsed = parseAt(url);
  ASSERT_TRUE(parsed);
  // Writing dropped the 0.9 seconds, so the original must be cut to the whole second before the
  // two can be equal.
  code.expiresAt = Date::fromUnixSeconds(1'700'000'600);
  EXPECT_EQ(*parsed, code);

  // Empty optionals are not written.
  code.token = "";
  code.lineage = std::vector<std::string>{};
  code.machineID = "";
  // The whole parameter disappears, unlike an empty relay, which direct mode still writes as
  // "relay=". For machineID this matters, because parse refuses a code with an empty one.
  EXPECT_EQ(code.encode().find("token"), std::string::npos);
  EXPECT_EQ(code.encode().find("lineage"), std::string::npos);
  EXPECT_EQ(code.encode().find("machineID"), std::string::npos);
}

TEST(PairingCode, RoundTrip) {
  const PairingCode code = sampleCode();
  EXPECT_EQ(parseAt(code.encode()), code);
}

TEST(PairingCode, Refusals) {
  const std::string ok = kBase + "&exp=1700000001&caps=1";
  // Proves that the unchanged URL is accepted; otherwise the rows below could be refused for a
  // reason they all share.
  ASSERT_TRUE(parseAt(ok));
  // Common number readers such as strtod take inf, nan, hexadecimal and leading blanks, so the
  // expiry needs checks beyond a successful conversion. A machine ID must appear once, in lower
  // case, with hyphens and not all zero; a bad one refuses the whole code instead of being
  // dropped.
  const struct {
    std::string text;
    const char* why;
  } refused[] = {
      {"VARN://pair?v=1", "prefix is case-sensitive"},
      {"varn://pair?V=1&relay=r&key=" + kKey + "&nonce=" + kNonce + "&exp=1700000001&caps=1", "upper-case V"},
      {"varn://pair?v=2&relay=r&key=" + kKey + "&nonce=" + kNonce + "&exp=1700000001&caps=1", "version 2"},
      {"varn://pair?v=1&relay&key=" + kKey + "&nonce=" + kNonce + "&exp=1700000001&caps=1", "relay without value"},
      {"varn://pair?v=1&relay=r&key=" + kKey.substr(1) + "&nonce=" + kNonce + "&exp=1700000001&caps=1", "bad key"},
      {"varn://pair?v=1&relay=r&key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg&nonce=" + kNonce +
           "&exp=1700000001&caps=1",
       "31-byte key"},
      {"varn://pair?v=1&relay=r&key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g&nonce=" + kNonce +
           "&exp=1700000001&caps=1",
       "33-byte key"},
      {"varn://pair?v=1&relay=r&key=" + kKey + "&nonce=oKGio6SlpqeoqaqrrK2u&exp=1700000001&caps=1", "15-byte nonce"},
      {"varn://pair?v=1&relay=r&key=" + kKey + "&nonce=oKGio6SlpqeoqaqrrK2ur7A&exp=1700000001&caps=1", "17-byte nonce"},
      {"varn://pair?v=1&relay=r&key=" + kKey + "&nonce=" + kNonce + "!!&exp=1700000001&caps=1", "bad base64"},
      {kBase + "&exp=1700000000&caps=1", "expiry equal to now"},
      {kBase + "&exp=soon&caps=1", "expiry not a number"},
      {kBase + "&exp=inf&caps=1", "infinite expiry"},
      {kBase + "&exp=infinity&caps=1", "infinite expiry, long form"},
      {kBase + "&exp=nan&caps=1", "not a number"},
      {kBase + "&exp=1e300&caps=1", "expiry past the 64-bit range"},
      {kBase + "&exp=9223372036854775808&caps=1", "2^63 seconds"},
      {kBase + "&exp=0x7fffffff&caps=1", "hexadecimal expiry"},
      {kBase + "&exp=%201700000001&caps=1", "leading blank"},
      {kBase + "&exp=1700000001&caps=-1", "negative caps"},
      {kBase + "&exp=1700000001&caps=18446744073709551616", "caps past 64 bits"},
      {kBase + "&exp=1700000001", "caps missing"},
      {ok + "&mode=direct&host=h", "direct without port"},
      {ok + "&mode=direct&port=1", "direct without host"},
      {ok + "&mode=direct&host=h&port=1.5", "fractional port"},
      {ok + "&machineID=0F8FAD5B-D9CB-469F-A165-70867728950E", "upper-case machine id"},
      {ok + "&machineID=0f8fad5b-d9cb-469f-a165-70867728950e&machineID=0f8fad5b-d9cb-469f-a165-70867728950e",
       "two machine ids"},
      {ok + "&machineID=", "empty machine id"},
      {ok + "&machineID", "machine id without value"},
      {ok + "&machineID=00000000-0000-0000-0000-000000000000", "all-zero machine id"},
      {ok + "&machineID=0f8fad5bd9cb469fa16570867728950e", "machine id without hyphens"},
  };
  for (const auto& c : refused) EXPECT_FALSE(parseAt(c.text)) << c.why;
}

// An expiry half a second after kNow is enough: 17000000005e-1 is 1,700,000,000.5. Parsing keeps
// that fraction, although encode would cut it.
TEST(PairingCode, LenientReadings) {
  const std::string ok = kBase + "&exp=1700000001&caps=1";
  // One second after now is accepted; fractions and exponents are read.
  EXPECT_EQ(parseAt(kBase + "&exp=17000000005e-1&caps=1")->expiresAt, Date::fromUnixSeconds(1'700'000'000.5));
  EXPECT_EQ(parseAt(kBase + "&exp=+1.7e9%2B1&caps=1"), std::nullopt);  // one number only
  // Standard base64 with padding is accepted too.
  EXPECT_TRUE(parseAt("varn://pair?v=1&relay=r&key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8%3D&nonce=" + kNonce +
                      "&exp=1700000001&caps=1"));
  // Other bits of caps are carried.
  EXPECT_EQ(parseAt(kBase + "&exp=1700000001&caps=18446744073709551615")->capabilities.rawValue, ~std::uint64_t{0});
  // Mode other than direct is relay, and host and port are not read.
  EXPECT_EQ(parseAt(ok + "&mode=relay&host=h&port=x")->mode, Mode{RelayMode{}});
  // Ports are kept as written.
  EXPECT_EQ(parseAt(ok + "&mode=direct&host=&port=99999")->mode, Mode(DirectMode{"", 99999}));
  // Neither port lies within 0 to 65535, and the host above is empty, so code that connects cannot
  // rely on parse for usable values.
  EXPECT_EQ(parseAt(ok + "&mode=direct&host=h&port=-1")->mode, Mode(DirectMode{"h", -1}));
  // The first item of a name counts, in any order.
  EXPECT_EQ(parseAt("varn://pair?caps=4&exp=1700000001&nonce=" + kNonce + "&key=" + kKey +
                    "&relay=first&relay=second&v=1&caps=8")
                ->relay,
            "first");
  // An empty token is no token; "+" stays "+".
  EXPECT_EQ(parseAt(ok + "&token=")->token, std::nullopt);
  // HTML form decoding would turn the plus into a blank and so change the token.
  EXPECT_EQ(parseAt(ok + "&token=a+b")->token, "a+b");
}

TEST(PairingCode, Lineage) {
  const std::string ok = kBase + "&exp=1700000001&caps=1";
  // The value is unescaped, split at commas, trimmed and stripped of empty names. The second row
  // becomes " a\t", "", " " and " b c ", which leaves "a" and "b c". When no name remains, the
  // result is nullopt and not an empty list.
  const struct {
    std::string value;
    std::optional<std::vector<std::string>> expected;
  } cases[] = {
      {"a%2Cb", std::vector<std::string>{"a", "b"}},
      {"%20a%09%2C%2C%20%2C%20b%20c%20", std::vector<std::string>{"a", "b c"}},
      {"%2C%2C%2C", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAt(ok + "&lineage=" + c.value)->lineage, c.expected) << c.value;
  // A name without a value is harmless here, whereas the same form of machineID refuses the code.
  EXPECT_EQ(parseAt(ok + "&lineage")->lineage, std::nullopt);
}

// Follows the bits: happy 1 and herdr 4 give 5, opencode adds 8 for 13, and removing happy leaves
// 12. insert and remove return true only when they change the set.
TEST(Capabilities, SetOperations) {
  Capabilities caps{Capabilities::happy, Capabilities::herdr};
  EXPECT_EQ(caps.rawValue, 5u);
  EXPECT_TRUE(caps.contains(Capabilities::herdr));
  EXPECT_FALSE(caps.contains(Capabilities::paseo));
  EXPECT_TRUE(caps.insert(Capabilities::opencode));
  EXPECT_FALSE(caps.insert(Capabilities::opencode));
  EXPECT_TRUE(caps.remove(Capabilities::happy));
  EXPECT_FALSE(caps.remove(Capabilities::happy));
  EXPECT_EQ(caps, Capabilities(12));
  EXPECT_TRUE(Capabilities(4).isSubset(caps));
  EXPECT_TRUE(caps.isDisjoint(Capabilities::paseo));
}

}  // namespace pairing_code_test
}  // namespace varn::pairing
