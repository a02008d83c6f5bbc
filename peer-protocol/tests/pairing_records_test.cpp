// Pairing records: the lower-case hex rules, the QR text both ways, the claim
// message and its signature, and the verification of credentials with every
// fault the listener must refuse.

#include "peer-protocol/pairing_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/crypto_error.h"
#include "crypto/signatures.h"
#include "peer-protocol/message_json.h"
#include "peer-protocol/tests/failure_of.h"
#include "support/base64.h"

namespace varn::peer_protocol {
namespace pairing_records_test {

using support::Bytes;

// Builds valid pairing records, alters them one part at a time and checks which IrohPairingFailure
// comes back. Identities come from fixed 32-byte seeds, so keys and signatures are the same in
// each run: seed 1 gives kiv, seed 2 the phone and seed 9 the signer of credentials. The
// invitation, the challenge and the credential share this expiry. The current time is an argument
// of scanned and verify, so the expiry tests can name the exact second.
constexpr std::int64_t kExpires = 1'900'000'000;

// Fixes the failure type for the tests below. An empty result equals no enumerator, so an
// EXPECT_EQ against one also fails when the run raised nothing.
std::optional<IrohPairingFailure> failureOf(const std::function<void()>& run) {
  return testing::failureOf<IrohPairingFailure>(run);
}

Bytes seed(std::uint8_t fill) { return Bytes(32, fill); }
// The Ed25519 public key as hex, 32 bytes giving 64 characters. Equal fills give equal identities,
// which is why seed(2) can later sign for identityOf(2).
std::string identityOf(std::uint8_t fill) { return pairingHex(crypto::ed25519KeypairFromSeed(seed(fill)).publicKey); }

IrohPairingInvite sampleInvite() {
  IrohPairingInvite invite;
  invite.invite = std::string(32, 'a');
  invite.secret = std::string(64, 'b');
  invite.kiv = identityOf(1);
  invite.expires = kExpires;
  return invite;
}

// Puts any text behind a correct scheme, host and base64 layer, so that a case reaches the size
// and JSON checks further in.
std::string qrOfJson(const std::string& json) { return "varn-iroh://pair?ticket=" + support::base64Encode(json); }

TEST(PairingHex, ReadsOnlyLowerCaseHexOfEvenLength) {
  EXPECT_EQ(bytesFromPairingHex(""), Bytes{});
  EXPECT_EQ(bytesFromPairingHex("00ff7a"), (Bytes{0x00, 0xFF, 0x7A}));
  EXPECT_FALSE(bytesFromPairingHex("abc"));
  EXPECT_FALSE(bytesFromPairingHex("AB"));
  EXPECT_FALSE(bytesFromPairingHex("0g"));
  EXPECT_EQ(pairingHex(Bytes{0xAB, 0x01}), "ab01");
  // The second argument counts bytes, not characters: 16 bytes need exactly 32 hex digits, so 30
  // digits are refused.
  EXPECT_TRUE(isPairingHex(std::string(32, 'f'), 16));
  EXPECT_FALSE(isPairingHex(std::string(30, 'f'), 16));
}

TEST(IrohPairingInvite, QrTextRoundTripsUntilItsExpirySecond) {
  const IrohPairingInvite invite = sampleInvite();
  const std::string qr = invite.qrCode();
  EXPECT_EQ(qr.rfind("varn-iroh://pair?ticket=", 0), 0u);
  // The time is fractional and the bound is exclusive: half a second before the expiry still
  // scans, while the expiry second itself is already too late.
  EXPECT_EQ(IrohPairingInvite::scanned(qr, kExpires - 0.5), invite);
  EXPECT_EQ(failureOf([&] { IrohPairingInvite::scanned(qr, kExpires); }), IrohPairingFailure::expired);
  EXPECT_EQ(failureOf([&] { IrohPairingInvite::scanned(qr, kExpires + 10); }), IrohPairingFailure::expired);
}

TEST(IrohPairingInvite, RefusesTextsThatAreNoValidInvitation) {
  const IrohPairingInvite invite = sampleInvite();
  const std::string ticket = support::base64Encode(encodeMessage(invite));
  // Alters a copy and encodes it again. This relies on qrCode() writing malformed fields as they
  // are, since the refusal is expected from scanned().
  auto withInvite = [&](const std::function<void(IrohPairingInvite&)>& change) {
    IrohPairingInvite changed = invite;
    change(changed);
    return changed.qrCode();
  };
  // A valid invitation padded with an unknown member to 603 bytes of JSON:
  // 804 characters of base64, over the 800-byte bound.
  std::string padded = encodeMessage(invite);
  // The 9 is the fixed part of the inserted member: seven characters for "pad":" and two for the
  // closing quote and comma. Position 1 is just after the opening brace, so the result stays valid
  // JSON.
  padded.insert(1, "\"pad\":\"" + std::string(603 - padded.size() - 9, 'x') + "\",");
  ASSERT_EQ(padded.size(), 603u);
  std::string fits = encodeMessage(invite);
  fits.insert(1, "\"pad\":\"" + std::string(600 - fits.size() - 9, 'x') + "\",");
  ASSERT_EQ(support::base64Encode(fits).size(), 800u);
  // 600 bytes make 200 groups of three and so 800 characters, exactly at the bound. That it scans
  // shows that the unknown member is not what refuses the longer ticket.
  EXPECT_EQ(IrohPairingInvite::scanned(qrOfJson(fits), 0), invite);

  const std::pair<const char*, std::string> cases[] = {
      {"upper-case scheme", "VARN-IROH://pair?ticket=" + ticket},
      {"another host", "varn-iroh://pairs?ticket=" + ticket},
      {"upper-case host", "varn-iroh://PAIR?ticket=" + ticket},
      {"a path", "varn-iroh://pair/x?ticket=" + ticket},
      {"a second item", "varn-iroh://pair?ticket=" + ticket + "&x=1"},
      {"another name", "varn-iroh://pair?tickets=" + ticket},
      {"no value", "varn-iroh://pair?ticket"},
      {"not base64", "varn-iroh://pair?ticket=%%%"},
      {"not JSON", qrOfJson("{nope")},
      {"a ticket over 800 bytes", qrOfJson(padded)},
      {"upper-case invitation id", withInvite([](auto& i) { i.invite = std::string(32, 'A'); })},
      {"a 62-character identity", withInvite([](auto& i) { i.kiv.resize(62); })},
      {"a short secret", withInvite([](auto& i) { i.secret = "00"; })},
      {"version 2", withInvite([](auto& i) { i.version = 2; })},
  };
  // Each case by name: clang 14 captures no structured binding in a lambda.
  for (const auto& c : cases) {
    const std::string& text = c.second;
    // Time 0 lies far before the expiry, so a refusal here cannot be an expired one in disguise.
    EXPECT_EQ(failureOf([&] { IrohPairingInvite::scanned(text, 0); }), IrohPairingFailure::invalidInvite) << c.first;
  }
}

// A claim whose parts agree: the challenge ends with the invitation, and tolm belongs to seed(2).
// Each test breaks one part and leaves the rest intact.
struct Claim {
  IrohPairingInvite invite = sampleInvite();
  IrohPairingChallenge challenge{std::string(32, 'c'), std::string(64, 'd'), kExpires};
  std::string tolm = identityOf(2);
  std::string claim = std::string(32, 'e');
};

TEST(IrohPairingChallenge, ClaimMessageIsTheCompactArrayWithUnescapedSlashes) {
  Claim c;
  // The slash would show up as a backslash pair if the encoder escaped it, which would change the
  // signed bytes. It also shows that claimMessage builds the text without checking that kiv is
  // hex.
  c.invite.kiv = "a/b";
  EXPECT_EQ(IrohPairingChallenge::claimMessage(c.invite, c.tolm, c.claim, c.challenge),
            "[\"varn-tolm iroh claim1\",\"a/b\",\"" + c.tolm + "\",\"" + c.invite.invite + "\",\"" + c.claim + "\",\"" +
                c.challenge.id + "\",\"" + c.challenge.nonce + "\",1900000000]");
}

TEST(IrohPairingChallenge, SignsOnlyForThePhonesOwnIdentityWithinTheInvitation) {
  Claim c;
  // An Ed25519 signature has 64 bytes, hence 128 hex characters.
  const std::string signature = c.challenge.signature(c.invite, c.tolm, c.claim, seed(2));
  ASSERT_EQ(signature.size(), 128u);
  const std::string message = IrohPairingChallenge::claimMessage(c.invite, c.tolm, c.claim, c.challenge);
  EXPECT_TRUE(crypto::detachedVerify(*bytesFromPairingHex(signature), support::asBytes(message),
                                     crypto::ed25519KeypairFromSeed(seed(2)).publicKey));

  EXPECT_EQ(failureOf([&] { c.challenge.signature(c.invite, c.tolm, c.claim, seed(3)); }),
            IrohPairingFailure::invalidProof);
  // A challenge may not outlast its invitation; one second more is enough for a refusal.
  IrohPairingChallenge late = c.challenge;
  late.expires = kExpires + 1;
  EXPECT_EQ(failureOf([&] { late.signature(c.invite, c.tolm, c.claim, seed(2)); }), IrohPairingFailure::invalidProof);
  IrohPairingChallenge upper = c.challenge;
  upper.nonce = std::string(64, 'D');
  EXPECT_EQ(failureOf([&] { upper.signature(c.invite, c.tolm, c.claim, seed(2)); }), IrohPairingFailure::invalidProof);
  EXPECT_EQ(failureOf([&] { c.challenge.signature(c.invite, c.tolm, "short", seed(2)); }),
            IrohPairingFailure::invalidProof);
}

// The pairing control service's side: a credential text signed with `seed(9)`.
std::string sign(const std::string& payload, std::uint8_t signer = 9) {
  // The signature covers the raw payload bytes, not their hex form; both halves are turned into
  // hex only for the joined text.
  const auto key = crypto::ed25519KeypairFromSeed(seed(signer));
  return pairingHex(support::asBytes(payload)) + "." +
         pairingHex(crypto::detachedSign(support::asBytes(payload), key.secretKey));
}

// What a listener knows when it checks a credential. The signing key matches the default signer of
// sign(), and the default time is one second before the expiry, so an unaltered credential passes.
struct Listener {
  Bytes signingKey = crypto::ed25519KeypairFromSeed(seed(9)).publicKey;
  std::string kiv = identityOf(1);
  std::string phone = identityOf(2);
  IrohPairingCredential credential{identityOf(1), identityOf(2), std::string(32, '1'), std::string(32, '2'), kExpires};

  IrohPairingCredential verify(const std::string& encoded, double now = kExpires - 1) const {
    return IrohPairingCredential::verify(encoded, signingKey, phone, kiv, now);
  }
};

TEST(IrohPairingCredential, VerifiesTheServicesSignatureAndTheTwoIdentities) {
  const Listener l;
  EXPECT_EQ(l.verify(sign(l.credential.payload())), l.credential);
  EXPECT_EQ(failureOf([&] { l.verify(sign(l.credential.payload()), kExpires); }), IrohPairingFailure::expired);

  const std::string good = sign(l.credential.payload());
  const std::string payloadHex = good.substr(0, good.find('.'));
  // Signs the altered credential anew, so its signature is valid and only the check of the changed
  // field can refuse it.
  auto changed = [&](const std::function<void(IrohPairingCredential&)>& change) {
    IrohPairingCredential c = l.credential;
    change(c);
    return sign(c.payload());
  };
  // The payload of 513 spaces becomes 1,026 hex characters. The hand-written arrays are correctly
  // signed too, so their label, element count or expiry has to be the cause.
  const std::pair<const char*, std::string> cases[] = {
      {"three segments", good + ".00"},
      {"one segment", payloadHex},
      {"an empty signature", payloadHex + "."},
      {"upper-case hex", payloadHex + "." +
                             [&] {
                               // Only the signature half is raised to upper case; its bytes would
                               // be the same, so the refusal comes from the spelling.
                               std::string s = good.substr(good.find('.') + 1);
                               for (auto& ch : s) ch = static_cast<char>(std::toupper(ch));
                               return s;
                             }()},
      {"a payload of 1,026 characters", sign(std::string(513, ' '))},
      {"another signer", sign(l.credential.payload(), 8)},
      {"a signature of other bytes", payloadHex + good.substr(good.find('.'), 1) + std::string(128, '0')},
      {"another phone", changed([](auto& c) { c.tolm = identityOf(5); })},
      {"another listener", changed([](auto& c) { c.kiv = identityOf(6); })},
      {"a malformed claim id", changed([](auto& c) { c.claim = "12"; })},
      {"another label", sign(R"(["other",")" + l.kiv + R"(",")" + l.phone + R"(",")" + std::string(32, '1') + R"(",")" +
                             std::string(32, '2') + R"(",1900000000])")},
      {"five elements", sign(R"(["varn-tolm iroh credential1","a","b","c","d"])")},
      {"an expiry that is no whole number",
       sign(R"(["varn-tolm iroh credential1",")" + l.kiv + R"(",")" + l.phone + R"(",")" + std::string(32, '1') +
            R"(",")" + std::string(32, '2') + R"(",1.5])")},
  };
  for (const auto& c : cases) {
    const std::string& text = c.second;
    EXPECT_EQ(failureOf([&] { l.verify(text); }), IrohPairingFailure::invalidProof) << c.first;
  }
}

TEST(IrohPairingCredential, PassesOnTheCryptoAndJsonErrors) {
  const Listener l;
  try {
    // A key of the wrong length is a fault of the caller's setup, so it surfaces as a CryptoError
    // and not as an invalid proof.
    IrohPairingCredential::verify(sign(l.credential.payload()), Bytes(31, 1), l.phone, l.kiv, 0);
    ADD_FAILURE() << "a 31-byte key";
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.as<crypto::CryptoError>());
  }
  // This text carries a good signature, so verification gets as far as parsing, and the broken
  // JSON surfaces as a DecodeError. Well-formed JSON of the wrong shape, such as the five elements
  // above, is an invalidProof instead.
  EXPECT_THROW(l.verify(sign("[1,")), support::DecodeError);
}

}  // namespace pairing_records_test
}  // namespace varn::peer_protocol
