/*
 * Checks key handling against a published Ed25519 vector, then the limits on what counts as a
 * secret or an id. Fixed inputs pin exact results, while generated keys show that fresh identities
 * differ and that printing and parsing agree. Parsing accepts upper-case digits but text() gives
 * lower case, so an id has one printed form.
 */
#include "peer-transport/endpoint_id.h"

#include <gtest/gtest.h>

namespace varn::peer_transport {
namespace endpoint_id_test {

TEST(EndpointId, SeedGivesTheEd25519PublicKeyInLowerCaseHex) {
  // RFC 8032, section 7.1, test 1: secret key (seed) and public key.
  const std::array<std::uint8_t, 32> seed = {
      0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
      0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  const auto key = SecretKey::fromBytes(seed);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->endpointId().text(), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(SecretKey::fromBytes(seed)->endpointId(), key->endpointId());
}

TEST(EndpointId, SecretKeysMustBeExactly32Bytes) {
  const std::vector<std::uint8_t> bytes(33, 7);
  EXPECT_FALSE(SecretKey::fromBytes(std::span(bytes).first(31)));
  EXPECT_FALSE(SecretKey::fromBytes(bytes));
  EXPECT_FALSE(SecretKey::fromBytes({}));
  EXPECT_TRUE(SecretKey::fromBytes(std::span(bytes).first(32)));
  EXPECT_NE(SecretKey::generate().endpointId(), SecretKey::generate().endpointId());
}

TEST(EndpointId, ParsesExactlyTheTextOfAValidKey) {
  const std::string text = SecretKey::generate().endpointId().text();
  std::string upper = text;
  // std::toupper() is undefined for a negative char, hence the step through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(text.size(), 64u);
  EXPECT_EQ(EndpointId::parse(text)->text(), text);
  EXPECT_EQ(EndpointId::parse(upper)->text(), text);

  // Each bad text is the good one (or a constant) with one thing changed.
  auto changed = [](std::string base, std::size_t at, char to) {
    base[at] = to;
    return base;
  };
  struct Case {
    std::string text;
    const char* why;
  };
  // Ed25519 stores y with the low byte first and a sign bit on top. Zeros with '1' at index 1 give
  // the bytes 01 00 ... 00, so y = 1, the neutral element. All 'f' gives y = 2^255 - 1, which is
  // above the prime 2^255 - 19.
  const Case bad[] = {
      {"", "empty"},
      {text.substr(0, 63), "63 digits"},
      {std::string(text).append(1, '0'), "65 digits"},
      {changed(text, 63, 'g'), "not hexadecimal"},
      {changed(text, 0, ' '), "leading space"},
      {std::string(64, '0'), "the identity point, of small order"},
      {changed(std::string(64, '0'), 1, '1'), "neutral element encoding"},
      {std::string(64, 'f'), "not a canonical point"},
  };
  for (const auto& c : bad) EXPECT_FALSE(EndpointId::parse(c.text)) << c.why;
}

}  // namespace endpoint_id_test
}  // namespace varn::peer_transport
