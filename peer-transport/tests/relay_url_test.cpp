/*
 * Checks how outside text and bytes become relay URLs, 32-byte secrets, a path mode and endpoint
 * ids. Accepted input is compared with its normalised or typed form, and rejected input shows in
 * two ways: relayUrl and parseKey raise a configuration error, while parseHexOrBase32 gives an
 * empty result. The tests are independent of one another, and the endpoint id test builds its
 * base32 text by hand from a fresh key.
 */
#include "peer-transport/relay_url.h"

#include <gtest/gtest.h>

#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace varn::peer_transport {
namespace relay_url_test {

// Only a configuration error counts as a refusal. Another support::Error gives false, and an
// exception of an unrelated type leaves the helper and fails the calling test.
bool refused(std::string_view text) {
  try {
    relayUrl(text);
    return false;
  } catch (const support::Error& error) {
    return error.is(TransportError::Configuration);
  }
}

TEST(RelayUrl, OnlyAbsoluteHttpsUrlsInAnyLetterCase) {
  EXPECT_EQ(relayUrl("https://relay.example.com").text, "https://relay.example.com/");
  EXPECT_EQ(relayUrl("HTTPS://Relay.Example.COM:443/").text, "https://relay.example.com/");
  EXPECT_EQ(relayUrl("https://relay.example.com:8443/r/").text, "https://relay.example.com:8443/r/");
  EXPECT_EQ(relayUrl("https://relay.example.com:8443/r/").port, 8443);
  EXPECT_EQ(relayUrl("https://127.0.0.1:4433").host, "127.0.0.1");
  const RelayUrl v6 = relayUrl("https://[2001:DB8::1]:4433/");
  EXPECT_EQ(v6.host, "2001:db8::1");
  EXPECT_TRUE(v6.hostIsAddress);
  for (const char* text : {"http://relay.example.com", "wss://relay.example.com", "relay.example.com", "", "https://",
                           "https://relay.example.com:99999/", "https:///path", "not a url at all"}) {
    EXPECT_TRUE(refused(text)) << text;
  }
}

TEST(RelayUrl, SecretsAreExactly32Bytes) {
  EXPECT_EQ(parseKey(support::Bytes(32, 7)).bytes()[0], 7);
  for (std::size_t size : {0, 31, 33}) {
    EXPECT_RAISES(TransportError::Configuration, parseKey(support::Bytes(size, 7))) << size;
  }
}

TEST(RelayUrl, TheRelayOnlySwitchCountsOnlyAsAWholeArgumentAfterTheProgram) {
  const std::string on(kRelayOnlySwitch);
  // Pins the length separately, because the cases below build on the constant and would follow a
  // changed spelling.
  EXPECT_EQ(kRelayOnlySwitch.size(), 25u);
  EXPECT_EQ(serverPathMode({"/bin/kiv", "--x", on}), PathMode::relayOnly);
  EXPECT_EQ(serverPathMode({on}), PathMode::automatic);  // in the program path's place
  EXPECT_EQ(serverPathMode({"/bin/kiv", on + "=1"}), PathMode::automatic);
  EXPECT_EQ(serverPathMode({"/bin/kiv", " " + on}), PathMode::automatic);
  EXPECT_EQ(serverPathMode({}), PathMode::automatic);
  EXPECT_FALSE(processArguments().empty());
}

TEST(RelayUrl, EndpointIdsReadAsHexOrUnpaddedBase32) {
  const SecretKey key = SecretKey::generate();
  const std::string hex = key.endpointId().text();
  // The same 32 bytes in base32, both cases.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string base32;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : key.endpointId().bytes()) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    // At most four bits wait here when a byte arrives, so the bits that shifting pushes off the
    // top of the buffer were already written out. A first byte of 0xFF gives index 31, '7', and
    // leaves three bits.
    while (bits >= 5) {
      bits -= 5;
      base32.push_back(kAlphabet[(buffer >> bits) & 31]);
    }
  }
  // 256 bits are 51 groups of five and one bit over. Shifted left by four, that bit gives index 0
  // or 16.
  base32.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  ASSERT_EQ(base32.size(), 52u);
  std::string lower = base32;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(EndpointId::parseHexOrBase32(hex), key.endpointId());
  EXPECT_EQ(EndpointId::parseHexOrBase32(base32), key.endpointId());
  EXPECT_EQ(EndpointId::parseHexOrBase32(lower), key.endpointId());
  std::string padded = base32 + "====";
  EXPECT_FALSE(EndpointId::parseHexOrBase32(padded));
  // The last character holds the key's last bit and four unused ones ('A' or
  // 'Q'); setting an unused bit must be refused.
  std::string trailingBits = base32;
  // Index 0 becomes 1 and 16 becomes 17, so the key bit stays and just the lowest unused bit
  // changes.
  trailingBits.back() = trailingBits.back() == 'A' ? 'B' : 'R';
  EXPECT_FALSE(EndpointId::parseHexOrBase32(trailingBits));
  // An odd number of hex digits cannot make whole bytes.
  EXPECT_FALSE(EndpointId::parseHexOrBase32(hex.substr(1)));
}

}  // namespace relay_url_test
}  // namespace varn::peer_transport
