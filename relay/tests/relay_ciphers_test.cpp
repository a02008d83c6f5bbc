// The channel ciphers: byte-exact keys and authenticated data (each cipher
// opens what a plain AES-GCM seal under the documented key and AAD made), and
// every binding of a message to its channel and position.

#include "relay/relay_ciphers.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "crypto/aes_gcm.h"
#include "crypto/key_agreement.h"
#include "relay/relay_labels.h"
#include "relay/relay_read_lane.h"
#include "relay/relay_transport_error.h"
#include "relay/tests/relay_test_support.h"

namespace varn::relay {
namespace relay_ciphers_test {

using support::Bytes;
using support::Uuid;

// 32 bytes is the length the ciphers need: RelayPayloadCipher refuses keys of 0, 31 and 33 bytes
// further down.
const Bytes sessionKey(32, 0x42);
const Uuid operation = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
// The same id in lower case, which is the form the ciphers put in their contexts. Uuid::text()
// gives upper case, so expected contexts are built from this string instead.
const std::string operationText = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
// A fixed 12-byte nonce for messages sealed by hand. The combined form carries its nonce, so the
// ciphers can open these although they draw fresh nonces when they seal.
const Bytes nonce(12, 0x07);

// What `f` throws as a relay error.
std::optional<RelayTransportError> failureOf(const std::function<void()>& f) {
  // nullopt means that `f` threw no relay error, so comparing the result with an expected kind
  // also fails when nothing was thrown.
  const auto failure = testing::failureOf(f);
  return failure ? std::optional(failure->kind()) : std::nullopt;
}

// HKDF with no salt and the label as its info: one session key gives a separate 32-byte key for
// each label, and ids and fingerprints have no part in the key.
Bytes keyFor(std::string_view label) { return crypto::hkdfSHA256(sessionKey, {}, support::asBytes(label), 32); }

// Seals without using the ciphers under test. A mistake made alike in a cipher's seal and open
// would pass a round trip, but it cannot open what is sealed here.
Bytes sealPlain(std::string_view label, const std::string& aad, std::string_view plaintext) {
  return crypto::aesGCMSealCombined(support::asBytes(plaintext), keyFor(label), support::asBytes(aad), nonce);
}

// The documented key and AAD, built by hand, for one message of each cipher.
TEST(RelayCiphers, KeysAndAuthenticatedDataAreExactlyAsDocumented) {
  // The label is spelled out instead of taken from a constant, so a change to the lane's label,
  // which would break peers that still use the old one, fails here.
  const std::string history = "varn-tolm relay read lane history v1";
  const RelayReadCipher read(sessionKey, "conn-1", "dev_2", "fp", RelayReadLane::history);
  EXPECT_EQ(read.context(), history + "|conn-1|dev_2|fp");
  EXPECT_EQ(
      support::toString(read.open(sealPlain(history, history + "|conn-1|dev_2|fp|" + operationText + "|reply", "r"),
                                  operation, RelayReadCipher::Direction::reply)),
      "r");

  // The operation id is already part of this context; each kind of message then appends its own
  // tag and numbers.
  const std::string op = std::string(labels::operation) + "|c|d|f|" + operationText;
  const RelayOperationCipher operationCipher(sessionKey, "c", "d", "f", operation);
  EXPECT_EQ(operationCipher.context(), op);
  struct Case {
    std::string aad;
    std::function<Bytes(ByteView)> open;
  };
  // The numbers go in as decimal text and the flag as a word: openPart(s, 2, 3) expects the part
  // tag followed by "|2|3", and openEvent(s, 7, false) the event tag followed by "|7|false".
  const std::vector<Case> cases = {
      {op + "|" + std::string(labels::requestTag), [&](ByteView s) { return operationCipher.openRequest(s); }},
      {op + "|" + std::string(labels::manifestTag),
       [&](ByteView s) { return operationCipher.open(s, labels::manifestTag); }},
      {op + "|" + std::string(labels::partTag) + "|2|3", [&](ByteView s) { return operationCipher.openPart(s, 2, 3); }},
      {op + "|" + std::string(labels::eventTag) + "|7|false",
       [&](ByteView s) { return operationCipher.openEvent(s, 7, false); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::toString(c.open(sealPlain(labels::operation, c.aad, "x"))), "x") << c.aad;
  }

  const RelayTerminalCipher terminal(sessionKey, "c", "d", "f", operation);
  const std::string scope = std::string(labels::terminal) + "|c|d|f|" + operationText;
  EXPECT_EQ(terminal.scope(), scope);
  // The largest position must be written as an unsigned number; a signed conversion would put "-1"
  // in the authenticated data and the message would not open.
  EXPECT_EQ(support::toString(terminal.open(sealPlain(labels::terminal, scope + "|response|18446744073709551615", "t"),
                                            UINT64_MAX, RelayTerminalCipher::Direction::response)),
            "t");

  // The home flag changes the label, and through it both the key and the start of the context.
  for (const bool home : {false, true}) {
    const std::string_view label = home ? labels::homeTimeline : labels::timeline;
    const RelayTimelineCipher timeline(sessionKey, "c", "d", operation, home);
    // Timelines are not bound to a fingerprint. The context ends with the downlink marker, and
    // each event adds its sequence number after it.
    const std::string context =
        std::string(label) + "|c|d|" + operationText + "|" + std::string(labels::downlinkMarker);
    EXPECT_EQ(timeline.context(), context);
    EXPECT_EQ(support::toString(timeline.open(sealPlain(label, context + "|9", "e"), 9)), "e");
  }

  const RelayPayloadCipher payload(sessionKey);
  // This cipher uses the session key itself, without HKDF; the probe label appears only in the
  // authenticated data.
  const Bytes sealed = crypto::aesGCMSealCombined(
      support::asBytes("p"), sessionKey,
      support::asBytes(std::string(labels::probe) + "|" + operationText + "|request"), nonce);
  EXPECT_EQ(support::toString(payload.open(sealed, operation, RelayPayloadCipher::Direction::request)), "p");
}

TEST(RelayCiphers, AMessageOpensOnlyUnderTheInputsItWasSealedWith) {
  const RelayOperationCipher op(sessionKey, "c", "d", "f", operation);
  const Bytes event = op.sealEvent(support::asBytes("result"), 7, false);
  EXPECT_EQ(support::toString(op.openEvent(event, 7, false)), "result");
  // Each entry changes one input: the sequence, the flag, the kind of message, the fingerprint or
  // the id. The key depends on the label alone and stays the same, so these failures come from the
  // authenticated data.
  for (const auto& wrong : std::vector<std::function<void()>>{
           [&] { op.openEvent(event, 8, false); },
           [&] { op.openEvent(event, 7, true); },
           [&] { op.openRequest(event); },
           [&] { RelayOperationCipher(sessionKey, "c", "d", "f2", operation).openEvent(event, 7, false); },
           [&] { RelayOperationCipher(sessionKey, "c", "d", "f", Uuid::random()).openEvent(event, 7, false); },
       }) {
    EXPECT_EQ(failureOf(wrong), RelayTransportError::invalidCiphertext);
  }

  const RelayReadCipher home(sessionKey, "c", "d", "f", RelayReadLane::home);
  const RelayReadCipher pages(sessionKey, "c", "d", "f", RelayReadLane::pages);
  const Bytes reply = home.seal(support::asBytes("page"), operation, RelayReadCipher::Direction::reply);
  // Another lane means another label, so both key and context differ. In the next check the key is
  // the right one and only the direction is wrong.
  EXPECT_EQ(failureOf([&] { pages.open(reply, operation, RelayReadCipher::Direction::reply); }),
            RelayTransportError::invalidCiphertext);
  EXPECT_EQ(failureOf([&] { home.open(reply, operation, RelayReadCipher::Direction::request); }),
            RelayTransportError::invalidCiphertext);

  // An id written in upper case in a peer's authenticated data never matches.
  const std::string history = "varn-tolm relay read lane history v1";
  const RelayReadCipher read(sessionKey, "c", "d", "f", RelayReadLane::history);
  // Everything but the letter case of the id is right, key included, so the refusal can only come
  // from comparing the authenticated data byte for byte.
  const Bytes upper = sealPlain(history, history + "|c|d|f|" + operation.text() + "|request", "x");
  EXPECT_EQ(failureOf([&] { read.open(upper, operation, RelayReadCipher::Direction::request); }),
            RelayTransportError::invalidCiphertext);

  // The home journal has a key of its own.
  const RelayTimelineCipher ordinary(sessionKey, "c", "d", operation, false);
  const RelayTimelineCipher journal(sessionKey, "c", "d", operation, true);
  EXPECT_EQ(failureOf([&] { journal.open(ordinary.seal(support::asBytes("e"), 1), 1); }),
            RelayTransportError::invalidCiphertext);
  EXPECT_EQ(failureOf([&] { ordinary.open(journal.seal(support::asBytes("e"), 1), 1); }),
            RelayTransportError::invalidCiphertext);
}

TEST(RelayCiphers, SealedFormsHaveTheirBoundsAndFreshNonces) {
  const RelayOperationCipher op(sessionKey, "c", "d", "f", operation);
  const RelayReadCipher read(sessionKey, "c", "d", "f", RelayReadLane::pairing);
  const RelayTimelineCipher timeline(sessionKey, "c", "d", operation, false);
  const RelayPayloadCipher payload(sessionKey);
  // An empty text seals to 28 bytes: a 12-byte nonce and a 16-byte tag. These four ciphers accept
  // it in both directions, unlike the terminal cipher below.
  EXPECT_EQ(op.sealRequest({}).size(), 28u);
  EXPECT_TRUE(op.openRequest(op.sealRequest({})).empty());
  EXPECT_TRUE(read.open(read.seal({}, operation, RelayReadCipher::Direction::request), operation,
                        RelayReadCipher::Direction::request)
                  .empty());
  EXPECT_TRUE(timeline.open(timeline.seal({}, 3), 3).empty());
  EXPECT_TRUE(payload
                  .open(payload.seal({}, operation, RelayPayloadCipher::Direction::reply), operation,
                        RelayPayloadCipher::Direction::reply)
                  .empty());

  const RelayTerminalCipher terminal(sessionKey, "c", "d", "f", operation);
  using TD = RelayTerminalCipher::Direction;
  // Terminal messages may not be empty. Sealing one reports invalidResponse, while opening 28
  // bytes, the sealed size of an empty text, reports invalidCiphertext.
  EXPECT_EQ(failureOf([&] { terminal.seal({}, 0, TD::request); }), RelayTransportError::invalidResponse);
  EXPECT_EQ(failureOf([&] { terminal.open(Bytes(28, 0), 0, TD::request); }), RelayTransportError::invalidCiphertext);
  // The bound applies to the sealed form: 262,116 bytes of text plus 28 make 262,144, so one more
  // byte of text is refused.
  const Bytes largest = terminal.seal(Bytes(262'116, 1), 5, TD::response);
  EXPECT_EQ(largest.size(), 262'144u);
  EXPECT_EQ(terminal.open(largest, 5, TD::response).size(), 262'116u);
  EXPECT_EQ(failureOf([&] { terminal.seal(Bytes(262'117, 1), 5, TD::response); }),
            RelayTransportError::invalidResponse);
  Bytes tooLong = largest;
  tooLong.push_back(0);
  EXPECT_EQ(failureOf([&] { terminal.open(tooLong, 5, TD::response); }), RelayTransportError::invalidCiphertext);

  const Bytes first = op.sealRequest(support::asBytes("same"));
  const Bytes second = op.sealRequest(support::asBytes("same"));
  // The same text sealed twice must differ, because reusing a nonce under one key breaks AES-GCM.
  EXPECT_NE(first, second);
  EXPECT_EQ(op.openRequest(first), op.openRequest(second));
  // The sealed form of "same" has 32 bytes, and the loop flips one bit in each of them. Damage to
  // the nonce, the ciphertext or the tag must all give the same error.
  for (std::size_t i = 0; i < first.size(); ++i) {
    Bytes flipped = first;
    flipped[i] ^= 0x01;
    EXPECT_EQ(failureOf([&] { op.openRequest(flipped); }), RelayTransportError::invalidCiphertext) << i;
  }
  // 27 bytes cannot hold both a nonce and a tag, and must be refused with the ordinary error
  // instead of being read past the end.
  EXPECT_EQ(failureOf([&] { op.openRequest(Bytes(27, 0)); }), RelayTransportError::invalidCiphertext);

  for (const std::size_t size : {0u, 31u, 33u}) {
    EXPECT_EQ(failureOf([&] { RelayPayloadCipher(Bytes(size, 1)); }), RelayTransportError::invalidConfiguration);
  }
}

// Fields join unescaped, so a field holding the separator could make two
// different inputs share one context: refused at construction.
TEST(RelayCiphers, IdsAndFingerprintsHoldingTheSeparatorAreRefused) {
  const auto refused = [](const std::function<void()>& make) {
    EXPECT_EQ(failureOf(make), RelayTransportError::invalidConfiguration);
  };
  // Without the refusal, connector "c|x" with device "d" and connector "c" with device "x|d" would
  // both join to "c|x|d".
  for (const auto& [connector, device, fingerprint] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"c|x", "d", "f"}, {"c", "d|x", "f"}, {"c", "d", "f|x"}, {"c", "d", "|"}}) {
    const std::string &c = connector, &d = device, &f = fingerprint;  // lambdas do not take bindings
    refused([&] { RelayOperationCipher(sessionKey, c, d, f, operation); });
    refused([&] { RelayReadCipher(sessionKey, c, d, f, RelayReadLane::home); });
    refused([&] { RelayTerminalCipher(sessionKey, c, d, f, operation); });
    // The timeline cipher takes no fingerprint, so only the two rows whose fault lies in the
    // connector or the device can make it refuse.
    if (f == "f") refused([&] { RelayTimelineCipher(sessionKey, c, d, operation, false); });
  }
  // Any other text, the empty fingerprint included, is taken.
  EXPECT_NO_THROW(RelayReadCipher(sessionKey, "c", "d", "", RelayReadLane::home));
}

TEST(RelayReadLanes, OrderLimitsAndLabelsPerLane) {
  EXPECT_EQ(allReadLanes.front(), RelayReadLane::provider);
  EXPECT_EQ(allReadLanes.back(), RelayReadLane::pages);
  EXPECT_EQ(relayReadLane("history"), RelayReadLane::history);
  // Names match exactly: neither another letter case nor a shortened "pages" finds a lane.
  EXPECT_EQ(relayReadLane("Provider"), std::nullopt);
  EXPECT_EQ(relayReadLane("page"), std::nullopt);
  int equalLimits = 0;
  for (const auto lane : allReadLanes) {
    if (maxRequestBytes(lane) == maxReplyBytes(lane)) ++equalLimits;
    // No lane may allow smaller requests than pairing.
    EXPECT_GE(maxRequestBytes(lane), maxRequestBytes(RelayReadLane::pairing));
  }
  EXPECT_EQ(equalLimits, 1);
  EXPECT_EQ(maxRequestBytes(RelayReadLane::provider), 2'048u);
  // These limits leave room for the 28 bytes that sealing adds: 996 + 28 = 1,024, 65,508 + 28 =
  // 65,536 and 262,116 + 28 = 262,144.
  EXPECT_EQ(compressionLimit(RelayReadLane::pairing), 996u);
  EXPECT_EQ(compressionLimit(RelayReadLane::provider), 65'508u);
  EXPECT_EQ(compressionLimit(RelayReadLane::options), 262'116u);
  EXPECT_TRUE(usesHeaderBackup(RelayReadLane::projects));
  EXPECT_FALSE(isRecoveryLane(RelayReadLane::options));
  EXPECT_EQ(defaultReadTimeout(RelayReadLane::history), std::chrono::seconds(36));

  // Every lane derives its own key.
  std::set<std::string> contexts;
  for (const auto lane : allReadLanes) {
    const RelayReadCipher cipher(sessionKey, "c", "d", "f", lane);
    contexts.insert(cipher.context());
    // The first separator must be the one before the connector, which shows that the lane's label
    // holds none itself.
    EXPECT_EQ(cipher.context().find('|'), cipher.context().find("|c|d|f"));
  }
  // The other fields are the same for every lane, so as many contexts as lanes means that no two
  // lanes share a label.
  EXPECT_EQ(contexts.size(), allReadLanes.size());
}

}  // namespace relay_ciphers_test
}  // namespace varn::relay
