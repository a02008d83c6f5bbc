// The key document, the connector id, the signed strings, both tokens and the
// device token check.

#include <gtest/gtest.h>

#include "connector/transport/device_token_verifier.h"
#include "connector/transport/relay_error_body.h"
#include "connector/transport/relay_registration.h"
#include "connector/transport/relay_signing_labels.h"
#include "crypto/key_agreement.h"
#include "support/base64.h"
#include "support/error.h"

namespace varn::connector {
namespace relay_registration_test {

namespace Reg = RelayRegistration;

// RFC 8032 test 1: seed and public key.
const support::Bytes kSeed =
    *support::hexDecode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
// jwkJSON takes both halves, so the tests can also hand it a seed and a public key that do not
// belong together.
const support::Bytes kPub =
    *support::hexDecode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

support::Bytes doc(const std::string& json) { return support::toBytes(json); }

std::string b64url(const support::Bytes& bytes) { return support::base64UrlEncode(bytes); }

// True only when f throws a support::Error that carries the given code. A normal return and a
// support::Error with another code both give false; an exception of any other type passes through
// to gtest.
template <class F>
bool failsWith(F f, RelayRegistrationError code) {
  try {
    f();
  } catch (const support::Error& e) {
    return e.is(code);
  }
  return false;
}

TEST(RelayRegistrationKey, JwkIsSortedCompactAndRoundTrips) {
  const auto jwk = Reg::jwkJSON(kSeed, kPub);
  // The members stand in alphabetical order with no spaces, and both keys are unpadded base64url:
  // 32 bytes make 43 characters.
  EXPECT_EQ(support::toString(jwk), "{\"crv\":\"Ed25519\",\"d\":\"" + b64url(kSeed) + "\",\"kty\":\"OKP\",\"x\":\"" +
                                        b64url(kPub) + "\"}");
  EXPECT_EQ(Reg::signingKey(jwk).publicKey, kPub);
  const auto pair = Reg::signKeyPair(jwk);
  EXPECT_EQ(pair.privateKeyJWK, jwk);
  EXPECT_EQ(pair.publicKeyB64, support::base64Encode(kPub));
  // Standard base64 with padding: 32 bytes fill 11 groups of three, the last one short, so 11 * 4
  // = 44 characters with one "=" at the end.
  EXPECT_EQ(pair.publicKeyB64.size(), 44u);

  // A random pair has no expected text, so it is read back from its own private document and
  // compared as a whole. That ties the generated public half to the seed in the document.
  const auto generated = Reg::generateSignKeyPair();
  EXPECT_EQ(Reg::signKeyPair(generated.privateKeyJWK), generated);
}

TEST(RelayRegistrationKey, DocumentsThatAreRefused) {
  const std::string d = b64url(kSeed);
  const std::string x = b64url(kPub);
  // Two verdicts per document, because the readers differ in strictness: signingKey does without a
  // usable x, while signKeyPair also wants an x that belongs to d.
  struct Case {
    std::string document;
    bool signingKeyOk;
    bool signKeyPairOk;
  };
  // Member order and unknown members do not matter, but the values of kty and crv are
  // case-sensitive. d must decode to exactly 32 bytes, which the 31- and 33-byte rows check from
  // both sides.
  const Case cases[] = {
      {R"({"x":")" + x + R"(","kty":"OKP","d":")" + d + R"(","crv":"Ed25519","extra":1})", true, true},
      {R"({"kty":"OKP","crv":"Ed25519","d":")" + d + "=\"}", true, false},  // padded d, no x
      {R"({"kty":"okp","crv":"Ed25519","d":")" + d + R"(","x":")" + x + "\"}", false, false},
      {R"({"kty":"OKP","crv":"ed25519","d":")" + d + R"(","x":")" + x + "\"}", false, false},
      {R"({"kty":"OKP","crv":"Ed25519","d":")" + b64url(support::Bytes(31, 1)) + R"(","x":")" + x + "\"}", false,
       false},
      {R"({"kty":"OKP","crv":"Ed25519","d":")" + b64url(support::Bytes(33, 1)) + R"(","x":")" + x + "\"}", false,
       false},
      {R"({"kty":"OKP","crv":"Ed25519","d":")" + d + R"(","x":")" + b64url(support::Bytes(32, 5)) + "\"}", true,
       false},  // x of another key
      {R"({"kty":"OKP","crv":"Ed25519","d":")" + d + R"(","x":")" + b64url(support::Bytes(31, 5)) + "\"}", true,
       false},
      {R"({"kty":"OKP","crv":"Ed25519","d":"a b"})", false, false},
      {"[]", false, false},
      {"not json", false, false},
  };
  for (const auto& c : cases) {
    const auto bytes = doc(c.document);
    EXPECT_EQ(!failsWith([&] { Reg::signingKey(bytes); }, RelayRegistrationError::badPrivateKeyJWK), c.signingKeyOk)
        << c.document;
    EXPECT_EQ(!failsWith([&] { Reg::signKeyPair(bytes); }, RelayRegistrationError::badPrivateKeyJWK), c.signKeyPairOk)
        << c.document;
  }
}

TEST(RelayRegistrationKey, ConnectorIdComesFromXAlone) {
  const auto id = Reg::connectorID(Reg::jwkJSON(kSeed, kPub));
  // The id is "cdc-" and the first 16 hex digits, so the first 8 bytes, of the SHA-256 of the raw
  // public key, not of its base64 text. That gives 4 + 16 = 20 characters.
  EXPECT_EQ(id, "cdc-" + support::hexEncode(crypto::sha256(kPub)).substr(0, 16));
  EXPECT_EQ(id.size(), 20u);
  // Another seed beside the same x gives the same id, and so does a document with x and nothing
  // else. Only a missing x is refused.
  EXPECT_EQ(Reg::connectorID(Reg::jwkJSON(support::Bytes(32, 9), kPub)), id);
  EXPECT_EQ(Reg::connectorID(doc(R"({"x":")" + b64url(kPub) + "\"}")), id);
  EXPECT_TRUE(failsWith([] { Reg::connectorID(doc(R"({"d":"x"})")); }, RelayRegistrationError::badPrivateKeyJWK));
}

TEST(RelayRegistrationSigning, MessagesPutTheirFieldsInMessageOrderAfterTheLabel) {
  const auto jwk = Reg::jwkJSON(kSeed, kPub);
  // Each signature comes from the code under test, while its message is put together here by hand,
  // so a changed separator or field order makes the verification fail.
  struct Case {
    std::string signature;
    std::string message;
  };
  // The argument order is not the message order: signRegistration takes name, then key, but signs
  // "cdc-1:PUB:Mac:N". V2 puts its extra field between key and name. Each field has a value of its
  // own, so two swapped fields cannot pass unnoticed.
  const Case cases[] = {
      {Reg::signRegistration("cdc-1", "Mac", "PUB", "N", jwk), std::string(RelaySigningLabels::registration) + "cdc-1:PUB:Mac:N"},
      {Reg::signRegistrationV2("cdc-1", "Mac", "PUB", "M", "N", jwk),
       std::string(RelaySigningLabels::registrationV2) + "cdc-1:PUB:M:Mac:N"},
      {Reg::signRecovery("cdc-1", "PUB", "N", jwk), std::string(RelaySigningLabels::recovery) + "cdc-1:PUB:N"},
      {Reg::signDeregister("cdc-1", "PUB", "M", "N", jwk),
       std::string(RelaySigningLabels::deregistration) + "cdc-1:PUB:M:N"},
  };
  for (const auto& c : cases) {
    // These signatures travel as standard base64, unlike the hex in the connector token. The
    // assertion has to stop the test here, since the optional is dereferenced next.
    const auto signature = support::base64Decode(c.signature);
    ASSERT_TRUE(signature) << c.message;
    EXPECT_TRUE(crypto::detachedVerify(*signature, support::asBytes(c.message), kPub)) << c.message;
  }
  // A document without a key is refused with the same error as a broken one, before anything is
  // signed.
  EXPECT_TRUE(failsWith([] { Reg::sign(doc("{}"), "m"); }, RelayRegistrationError::badPrivateKeyJWK));
}

TEST(RelayRegistrationTokens, ConnectorTokenForExpZero) {
  // An expiry of 0 is written out as "0" and still signed; signing does not compare it with the
  // clock.
  const auto token = Reg::signConnectorToken("cdc-0123456789abcdef", Reg::jwkJSON(kSeed, kPub), 0);
  const std::string prefix = "cdc-0123456789abcdef:0:";
  ASSERT_EQ(token.rfind(prefix, 0), 0u);
  const std::string hex = token.substr(prefix.size());
  // An Ed25519 signature has 64 bytes, hence 128 hex digits, and the next check admits lower case
  // only.
  EXPECT_EQ(hex.size(), 128u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The signed message is the label followed by the token's own text up to the second colon. The
  // label is not part of the token, so whoever verifies has to put it in front again.
  const std::string message = std::string(RelaySigningLabels::connectorLegToken) + "cdc-0123456789abcdef:0";
  EXPECT_TRUE(crypto::detachedVerify(*support::hexDecode(hex), support::asBytes(message), kPub));
}

TEST(RelayRegistrationTokens, DevicePayloadEscapesLikeJsonButLeavesTheSolidus) {
  EXPECT_EQ(Reg::deviceTokenPayloadJSON("c\"1", "d\t/\x01", 42),
            R"({"v":1,"connectorID":"c\"1","deviceID":"d\t/\u0001","exp":42})");
  EXPECT_EQ(Reg::jsonEscape(""), "");
  // Control characters with a short JSON escape use it. 0x7f and the two UTF-8 bytes of a
  // non-ASCII letter pass through unchanged.
  EXPECT_EQ(Reg::jsonEscape("\b\f\n\r\\\x7f\xc3\xa9"), "\\b\\f\\n\\r\\\\\x7f\xc3\xa9");
}

TEST(RelayRegistrationTokens, DeviceTokenRoundTripsAndBadPayloadsAreRefused) {
  const auto jwk = Reg::jwkJSON(kSeed, kPub);
  const auto token = Reg::signDeviceToken("cdc-c", "dev\"ice", jwk, 2000000000);
  // The quote in the device id is escaped when the payload is written and restored when it is
  // read. Reading takes no key, so it says nothing about the signature.
  EXPECT_EQ(Reg::deviceTokenPayload(token), (DeviceTokenPayload{"cdc-c", "dev\"ice", 2000000000}));

  // Gives every payload the same second piece, so that the payload alone decides the outcome.
  const auto piece = [](const std::string& json) { return b64url(support::toBytes(json)) + ".c2ln"; };
  // First the shape: a third piece, an empty payload piece, no dot at all. Then the payload: an
  // unknown version, members missing or of the wrong JSON type, an array, and text that is not
  // base64.
  const std::string refused[] = {
      token + ".x",
      "." + token.substr(token.find('.') + 1),
      "nodot",
      piece(R"({"v":2,"connectorID":"c","deviceID":"d","exp":1})"),
      piece(R"({"v":"1","connectorID":"c","deviceID":"d","exp":1})"),
      piece(R"({"v":1,"deviceID":"d","exp":1})"),
      piece(R"({"v":1,"connectorID":"c","deviceID":7,"exp":1})"),
      piece(R"({"v":1,"connectorID":"c","deviceID":"d","exp":"1"})"),
      piece(R"([1])"),
      "!!!.c2ln",
  };
  for (const auto& t : refused) {
    EXPECT_TRUE(failsWith([&] { Reg::deviceTokenPayload(t); }, RelayRegistrationError::badDeviceToken)) << t;
  }
}

TEST(DeviceTokenVerifier, Verdicts) {
  const auto jwk = Reg::jwkJSON(kSeed, kPub);
  const DeviceTokenVerifier verifier{kPub};
  const auto now = support::Date::fromUnixSeconds(1000);
  // One second after now is the earliest expiry that still counts. The next check uses 1000, equal
  // to now, and gets expired.
  const auto valid = Reg::signDeviceToken("cdc-c", "dev", jwk, 1001);
  EXPECT_EQ(verifier.verify(valid, now), DeviceTokenVerdict(DeviceTokenValid{"dev", "cdc-c"}));
  EXPECT_EQ(verifier.verify(Reg::signDeviceToken("cdc-c", "dev", jwk, 1000), now),
            DeviceTokenVerdict(DeviceTokenExpired{}));
  // The public half does not belong to this seed, which does not hinder signing. The token is well
  // formed and unexpired, so the signature is the only thing left to fail.
  const auto otherKey = Reg::jwkJSON(support::Bytes(32, 3), support::Bytes(32, 0));
  EXPECT_EQ(verifier.verify(Reg::signDeviceToken("cdc-c", "dev", otherKey, 1001), now),
            DeviceTokenVerdict(DeviceTokenBadSignature{}));
  // The signature covers the payload piece: another payload with this signature fails.
  const auto forged = Reg::signDeviceToken("cdc-c", "other", jwk, 1001);
  // The payload piece of one token joined to the signature piece of the other, both from the same
  // key and both unexpired.
  const auto spliced = forged.substr(0, forged.find('.')) + valid.substr(valid.find('.'));
  EXPECT_EQ(verifier.verify(spliced, now), DeviceTokenVerdict(DeviceTokenBadSignature{}));
  for (const std::string& bad : std::vector<std::string>{"", "a.b.c", valid.substr(0, valid.find('.')) + ".!!", "e30.c2ln"}) {
    EXPECT_EQ(verifier.verify(bad, now), DeviceTokenVerdict(DeviceTokenMalformed{})) << bad;
  }
  // The signature piece reads as standard base64 too: padded, or with "+" and
  // "/"; a length that leaves 1 over four is malformed; an empty one is a bad
  // signature (after the expiry, which comes first).
  const std::string payloadPiece = valid.substr(0, valid.find('.'));
  std::string standard = valid.substr(valid.find('.') + 1);
  // Turns the URL alphabet back into the standard one. A 64-byte signature has 86 characters
  // unpadded, so the loop below adds two "=" to reach 88.
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard += '=';
  EXPECT_EQ(verifier.verify(payloadPiece + "." + standard, now), DeviceTokenVerdict(DeviceTokenValid{"dev", "cdc-c"}));
  EXPECT_EQ(verifier.verify(payloadPiece + ".AAAAA", now), DeviceTokenVerdict(DeviceTokenMalformed{}));
  EXPECT_EQ(verifier.verify(payloadPiece + ".", now), DeviceTokenVerdict(DeviceTokenBadSignature{}));
  const auto expired = Reg::signDeviceToken("cdc-c", "dev", jwk, 999);
  EXPECT_EQ(verifier.verify(expired.substr(0, expired.find('.')) + ".", now), DeviceTokenVerdict(DeviceTokenExpired{}));
}

TEST(RelayErrorBody, Shapes) {
  struct Case {
    const char* body;
    std::optional<std::string> code;
    std::optional<std::string> reason;
  };
  // Two shapes are read: an error object with code and reason inside it, or an error string with
  // the reason beside it. Text is trimmed, so "  gone \n" gives "gone". An outer reason counts
  // only next to a non-blank error string, while one inside the object stands even without a code.
  const Case cases[] = {
      {R"({"error":{"code":"device_gone","reason":"  gone \n"}})", "device_gone", "gone"},
      {R"({"error":"device_gone"})", "device_gone", std::nullopt},
      {R"({"error":"x","reason":" why "})", "x", "why"},
      {R"({"reason":"why"})", std::nullopt, std::nullopt},
      {R"({"error":"   ","reason":"why"})", std::nullopt, std::nullopt},
      {R"({"error":{"reason":"why"}})", std::nullopt, "why"},
      {R"({"error":{"code":5,"reason":true}})", std::nullopt, std::nullopt},
      {R"({"error":5,"reason":"why"})", std::nullopt, std::nullopt},
      {R"([{"error":"x"}])", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"<html>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Parsing raises no error: an array, an empty body or an HTML page just leaves both fields
    // unset.
    const auto body = RelayErrorBody::parse(support::toBytes(c.body));
    EXPECT_EQ(body.code, c.code) << c.body;
    EXPECT_EQ(body.reason, c.reason) << c.body;
  }
  // The code is compared whole, so a longer code that merely begins with device_gone does not
  // count.
  EXPECT_TRUE(RelayErrorBody::parse(support::toBytes(R"({"error":{"code":"device_gone"}})")).isDeviceGone());
  EXPECT_FALSE(RelayErrorBody::parse(support::toBytes(R"({"error":"device_gone_not"})")).isDeviceGone());
}

}  // namespace relay_registration_test
}  // namespace varn::connector
