/*
 * Covers the step from scanned or pasted text to a pairing payload. PairingScan sorts raw text
 * into kinds, the Paseo and Varn parsers turn text into payloads or nullopt, and complete adds a
 * name, a fresh ID and an encryption flag. The scan and the parsers apply different rules, so a
 * text's kind does not settle whether a parser will accept it. Both trim surrounding blanks first.
 */
#include <gtest/gtest.h>

#include "pairing/pairing_text.h"
#include "support/uuid.h"

namespace varn::pairing {
namespace pairing_text_test {

using domain::PairingPayload;
using Kind = PairingScan::Kind;
namespace cases = domain::pairing;

// {"serverId":"srv-1","daemonPublicKeyB64":"a2V5/+==","relay":{"endpoint":"relay.paseo.dev:443"}}
const std::string kOffer =
    "eyJzZXJ2ZXJJZCI6InNydi0xIiwiZGFlbW9uUHVibGljS2V5QjY0IjoiYTJWNS8rPT0iLCJyZWxheSI6eyJlbmRwb2ludCI6InJlbGF5LnBhc2VvLmRl"
    "djo0NDMifX0";
// The same shape with "useTls": false, "useTls": "no", "serverId": 1, and no endpoint.
const std::string kOfferNoTls =
    "eyJzZXJ2ZXJJZCI6InMiLCJkYWVtb25QdWJsaWNLZXlCNjQiOiJrIiwicmVsYXkiOnsiZW5kcG9pbnQiOiJlIiwidXNlVGxzIjpmYWxzZX19";
// A useTls that is not a boolean is treated as absent, so this offer parses with TLS on despite
// its "no".
const std::string kOfferTlsText =
    "eyJzZXJ2ZXJJZCI6InMiLCJkYWVtb25QdWJsaWNLZXlCNjQiOiJrIiwicmVsYXkiOnsiZW5kcG9pbnQiOiJlIiwidXNlVGxzIjoibm8ifX0";
const std::string kOfferNumericServer =
    "eyJzZXJ2ZXJJZCI6MSwiZGFlbW9uUHVibGljS2V5QjY0IjoiayIsInJlbGF5Ijp7ImVuZHBvaW50IjoiZSJ9fQ";
const std::string kOfferNoEndpoint = "eyJzZXJ2ZXJJZCI6InMiLCJkYWVtb25QdWJsaWNLZXlCNjQiOiJrIiwicmVsYXkiOnt9fQ";

TEST(PairingScan, Classify) {
  // URL schemes match in any letter case, but the "#offer=" marker only in lower case, and what
  // follows it must decode as an offer. Anything else falls back to plain text. The returned text
  // is trimmed and keeps its original case.
  const struct {
    std::string raw;
    Kind kind;
    std::string text;
  } table[] = {
      {" \tWSS://Mac.local:7777/ws\n", Kind::directWebSocket, "WSS://Mac.local:7777/ws"},
      {"ws://h", Kind::directWebSocket, "ws://h"},
      {"VARN://PAIR?v=1", Kind::relayPairing, "VARN://PAIR?v=1"},
      {"https://paseo.dev/pair#offer=" + kOffer, Kind::paseoOffer, "https://paseo.dev/pair#offer=" + kOffer},
      {kOffer, Kind::text, kOffer},  // a bare offer is text to the scan
      {"https://paseo.dev/pair#OFFER=" + kOffer, Kind::text, "https://paseo.dev/pair#OFFER=" + kOffer},
      {"https://x#offer=garbage", Kind::text, "https://x#offer=garbage"},
      {"  \n ", Kind::text, ""},
      {"hello", Kind::text, "hello"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(PairingScan::classify(row.raw), (PairingScan{row.kind, row.text})) << row.raw;
  }
}

TEST(PaseoPairingParser, Parse) {
  const PaseoPairingParser parser;
  // The final true comes from the default, as this offer has no useTls field.
  const PairingPayload expected = cases::PaseoOffer{"srv-1", "a2V5/+==", "relay.paseo.dev:443", true};
  EXPECT_EQ(parser.parse("https://paseo.dev/pair#offer=" + kOffer), expected);
  EXPECT_EQ(parser.parse(" " + kOffer + "\n"), expected);  // a bare offer
  // Pads to a multiple of four. The outer remainder turns 4 into 0, so a length that already fits
  // gets no padding signs.
  EXPECT_EQ(parser.parse(kOffer + std::string((4 - kOffer.size() % 4) % 4, '=')), expected);  // padded
  // Nothing needs to stand before the marker; the address in front of it plays no part in the
  // result.
  EXPECT_EQ(parser.parse("#offer=" + kOfferNoTls), PairingPayload(cases::PaseoOffer{"s", "k", "e", false}));
  EXPECT_EQ(parser.parse("#offer=" + kOfferTlsText), PairingPayload(cases::PaseoOffer{"s", "k", "e", true}));
  EXPECT_EQ(parser.parse("  wss://h/x "), PairingPayload(cases::DirectWebSocket{"wss://h/x"}));

  // The first entry shows the difference from the scan, which would classify the same text as a
  // direct web socket.
  const std::string refused[] = {
      "WSS://h/x",                                   // the parser compares the scheme with letter case
      "#offer=",                                     // only the marker
      "https://paseo.dev/pair#OFFER=" + kOffer,      // whole text tried as base64
      "a#offer=" + kOffer + "#offer=" + kOffer,      // split at the first marker only
      "#offer=" + kOfferNumericServer,
      "#offer=" + kOfferNoEndpoint,
      "#offer=" + kOffer.substr(0, kOffer.size() - 3),
      "#offer=W10",                                  // [] is not an object
      std::string(maximumPairingTextBytes + 1, 'a'),
  };
  for (const auto& text : refused) EXPECT_EQ(parser.parse(text), std::nullopt) << text.substr(0, 60);
}

TEST(VarnPairingParser, Parse) {
  const VarnPairingParser parser;
  EXPECT_EQ(parser.parse("varn://opencode?baseURL=http%3A%2F%2F127.0.0.1%3A4096&username=me&password=s%26cret"),
            PairingPayload(cases::Opencode{"http://127.0.0.1:4096", "me", "s&cret"}));
  // Scheme and host match in any letter case, while path and fragment are ignored. A username
  // without a value becomes nullopt, but a missing password becomes empty text.
  EXPECT_EQ(parser.parse(" VARN://OpenCode/any/path?baseURL=https://host:1/x&username#frag "),
            PairingPayload(cases::Opencode{"https://host:1/x", std::nullopt, ""}));
  // The parameter name is case-sensitive, and its value must be a URL with an accepted scheme,
  // which ftp is not.
  const char* const refused[] = {
      "varn://opencode?baseURL=ftp://host/",
      "varn://opencode?BASEURL=http://host/",
      "varn://opencode?baseURL",
      "varn://opencode",
      "varn://other?baseURL=http://host/",
      "http://opencode?baseURL=http://host/",
      "varn://opencode?baseURL=not%20a%20url",
  };
  for (const char* text : refused) EXPECT_EQ(parser.parse(text), std::nullopt) << text;
}

TEST(PairingParsers, Complete) {
  const PaseoPairingParser paseo;
  const VarnPairingParser varn;
  const PairingPayload direct = cases::DirectWebSocket{"ws://h"};
  const PairingPayload offer = cases::PaseoOffer{"s", "k", "e", true};
  // The same payload completed twice gets two IDs, so the ID cannot serve to recognise a repeated
  // pairing.
  const auto first = paseo.complete(direct, "Mac");
  const auto second = paseo.complete(direct, "Mac");
  EXPECT_NE(first.id, second.id);
  ASSERT_TRUE(support::Uuid::parse(first.id));
  // Parsing and writing the ID again must change nothing, which proves that it is already in the
  // canonical form of Uuid.
  EXPECT_EQ(support::Uuid::parse(first.id)->text(), first.id);
  EXPECT_EQ(first.name, "Mac");
  EXPECT_EQ(first.payload, direct);
  EXPECT_FALSE(first.requiresEncryption);
  EXPECT_TRUE(paseo.complete(offer, "Mac").requiresEncryption);
  // The same offer needs encryption when the Paseo parser completes it, so the flag depends on the
  // parser as well as on the payload.
  EXPECT_FALSE(varn.complete(offer, "Mac").requiresEncryption);
}

}  // namespace pairing_text_test
}  // namespace varn::pairing
