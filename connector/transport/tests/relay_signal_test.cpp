// The control documents, byte for byte, and the session seal.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <set>
#include <thread>

#include "connector/transport/relay_signal.h"
#include "connector/transport/session_crypto.h"
#include "pairing/relay_frame.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/tests/expect_raises.h"

namespace varn::connector {
namespace relay_signal_test {

using namespace RelaySignal;

// 44 characters of padded standard base64. Cutting it to 43, as one case below does, removes just
// the final "=".
const std::string kKey32 = support::base64Encode(support::Bytes(32, 7));

// Builds a hello with a valid key and the given raw member text after it. Empty text adds no
// comma, so the document stays valid JSON.
support::Bytes hello(const std::string& members) {
  return support::toBytes("{\"publicKey\":\"" + kKey32 + "\"" + (members.empty() ? "" : "," + members) + "}");
}

TEST(RelaySignalHello, PublicKeyMustBeBase64OfExactly32Bytes) {
  struct Case {
    std::string document;
    bool accepted;
  };
  // The length is checked after decoding, at 31, 32 and 33 bytes. Padding is required here, unlike
  // in the key documents, and an unknown type member does no harm.
  const Case cases[] = {
      {"{\"publicKey\":\"" + kKey32 + "\"}", true},
      {"{\"publicKey\":\"" + support::base64Encode(support::Bytes(31, 1)) + "\"}", false},
      {"{\"publicKey\":\"" + support::base64Encode(support::Bytes(33, 1)) + "\"}", false},
      {"{\"publicKey\":\"not base64!\"}", false},
      {"{\"publicKey\":" + std::string("12") + "}", false},
      {"{\"deviceName\":\"x\"}", false},
      {"[\"publicKey\"]", false},
      {"{\"publicKey\":\"" + kKey32.substr(0, 43) + "\"}", false},  // padding missing
      {"not json", false},
      {"", false},
      {"{\"publicKey\":\"" + kKey32 + "\",\"type\":\"anything\"}", true},
  };
  for (const auto& c : cases) {
    // A refused hello comes back as an empty optional, not as an exception, whether the text is no
    // JSON at all or only lacks a usable key.
    EXPECT_EQ(parseHello(support::toBytes(c.document)).has_value(), c.accepted) << c.document;
  }
}

TEST(RelaySignalHello, FlagsCountOnlyAsTheString1AndNoticesNeedTheirCapability) {
  struct Case {
    std::string members;
    std::function<bool(const DeviceHello&)> check;
    const char* what;
  };
  // A notice flag counts only beside the status it depends on: pn needs ps, and gn needs gf.
  // Boolean true, the number 1 and the string "2" all leave a flag unset, and a text member of the
  // wrong type is dropped without refusing the hello.
  const Case cases[] = {
      {R"("pn":"1")", [](const DeviceHello& h) { return !h.providerNotice && !h.providerStatus; }, "pn without ps"},
      {R"("ps":"1","pn":"1")", [](const DeviceHello& h) { return h.providerNotice && h.providerStatus == "1"; },
       "ps and pn"},
      {R"("gn":"1")", [](const DeviceHello& h) { return !h.gitNotice; }, "gn without gf"},
      {R"("gf":"1","gn":"1")", [](const DeviceHello& h) { return h.gitNotice && h.gitFactsForce == "1"; },
       "gf and gn"},
      {R"("dn":true)", [](const DeviceHello& h) { return !h.directoryNotice; }, "dn boolean"},
      {R"("dn":1)", [](const DeviceHello& h) { return !h.directoryNotice; }, "dn number"},
      {R"("dn":"1")", [](const DeviceHello& h) { return h.directoryNotice; }, "dn string"},
      {R"("co":"2")", [](const DeviceHello& h) { return !h.creationOptionsFreshness; }, "co other text"},
      {R"("co":"1")", [](const DeviceHello& h) { return h.creationOptionsFreshness == "1"; }, "co"},
      {R"("deviceName":5,"appState":"active","nf":"abc")",
       [](const DeviceHello& h) { return !h.deviceName && h.appState == "active" && h.nonceFingerprint == "abc"; },
       "optional texts"},
      {R"("paseoPlanMode":"1","rb":"1","amLane":"1","amBudgetSync":"1","amProjectReads":"1","amReady":"1","amReadV2":"1")",
       [](const DeviceHello& h) {
         // The parser ties none of these to each other: the last case sets amReadV2 alone and it
         // is kept. The chain between them is applied when the ack is written, not here.
         return h.paseoPlanMode && h.readBudget && h.agentModelLane && h.agentModelBudgetSync && h.projectReads &&
                h.agentModelReady && h.agentModelReadV2;
       },
       "independent flags"},
      {R"("amReadV2":"1")",
       [](const DeviceHello& h) { return h.agentModelReadV2 && !h.agentModelLane && !h.readBudget; },
       "flags read independently"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseHello(hello(c.members));
    ASSERT_TRUE(parsed) << c.what;
    EXPECT_TRUE(c.check(*parsed)) << c.what;
    // The key is checked again for each case, so optional members cannot disturb the one that is
    // required.
    EXPECT_EQ(parsed->publicKey, support::Bytes(32, 7)) << c.what;
  }
}

TEST(RelaySignalHelloAck, MinimalAndFullDocumentsAreByteExact) {
  // Unset optionals and false flags are left out altogether, not written as null or "0". The
  // solidus is escaped as \/ here, while the device token payload leaves it bare.
  HelloAck minimal;
  minimal.deviceID = "dev/1";
  EXPECT_EQ(support::toString(helloAckPayload(minimal)), R"({"deviceID":"dev\/1","type":"hello_ack"})");

  HelloAck full;
  full.deviceID = "D";
  full.deviceName = "Phone";
  full.pushHostPubKey = "k/+=";
  full.creationOptionsFreshness = "1";
  full.providerStatus = "1";
  full.gitFactsForce = "1";
  full.providerNotice = full.gitNotice = full.directoryNotice = full.paseoPlanMode = full.readBudget = true;
  // Parsed from lower case but written in upper case, as the expected text shows.
  full.agentModelEpoch = support::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  // The budget is a number in the struct and a string in the document, "600000".
  full.agentModelBudget = 600000;
  full.agentModelBudgetSync = full.projectReads = full.agentModelReady = full.agentModelReadV2 = true;
  // Keys are sorted by byte value, so capitals come before small letters: amReadV2 precedes
  // amReady because "V" is below "y", and deviceID precedes deviceName because "I" is below "N".
  EXPECT_EQ(support::toString(helloAckPayload(full)),
            R"({"amBudget":"600000","amBudgetSync":"1","amEpoch":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
            R"("amLane":"1","amProjectReads":"1","amReadV2":"1","amReady":"1","co":"1","deviceID":"D",)"
            R"("deviceName":"Phone","dn":"1","gf":"1","gn":"1","paseoPlanMode":"1","pn":"1","ps":"1",)"
            R"("pushHostPubKey":"k\/+=","rb":"1","type":"hello_ack"})");
}

TEST(RelaySignalHelloAck, AgentModelKeysNeedAnEpochAndFormAChain) {
  HelloAck base;
  base.deviceID = "D";
  base.readBudget = true;
  base.agentModelBudget = 5;
  base.agentModelBudgetSync = base.projectReads = base.agentModelReady = base.agentModelReadV2 = true;
  // No epoch: none of the lane keys, whatever else is set.
  EXPECT_EQ(support::toString(helloAckPayload(base)), R"({"deviceID":"D","rb":"1","type":"hello_ack"})");

  // The flags stand in chain order, and chainKeys holds the keys expected besides amLane and
  // amEpoch.
  struct Case {
    bool readBudget, budgetSync, projectReads, ready, readV2;
    std::set<std::string> chainKeys;
  };
  // Each key needs its own flag and all flags to its left. In the third row projectReads is false,
  // so only amBudgetSync is written although ready and readV2 are set. Without readBudget the
  // chain does not even start.
  const Case cases[] = {
      {false, true, true, true, true, {}},
      {true, false, true, true, true, {}},
      {true, true, false, true, true, {"amBudgetSync"}},
      {true, true, true, false, true, {"amBudgetSync", "amProjectReads"}},
      {true, true, true, true, false, {"amBudgetSync", "amProjectReads", "amReady"}},
      {true, true, true, true, true, {"amBudgetSync", "amProjectReads", "amReady", "amReadV2"}},
  };
  for (const auto& c : cases) {
    HelloAck ack;
    ack.deviceID = "D";
    // The nil UUID is still an epoch: it is the presence of a value that opens the lane keys, not
    // what the value is.
    ack.agentModelEpoch = support::Uuid{};
    ack.readBudget = c.readBudget;
    ack.agentModelBudgetSync = c.budgetSync;
    ack.projectReads = c.projectReads;
    ack.agentModelReady = c.ready;
    ack.agentModelReadV2 = c.readV2;
    const support::Json written = support::parseJson(support::toString(helloAckPayload(ack)));
    std::set<std::string> keys;
    for (const auto& [key, value] : written.items()) {
      // amLane and amEpoch appear in every row, so they are taken out here and checked on their
      // own below. No budget is set, hence no amBudget either.
      if (key.rfind("am", 0) == 0 && key != "amLane" && key != "amEpoch") keys.insert(key);
    }
    EXPECT_EQ(keys, c.chainKeys) << written.dump();
    EXPECT_EQ(written.value("amLane", ""), "1");
    EXPECT_EQ(written.value("amEpoch", ""), "00000000-0000-0000-0000-000000000000");
  }
}

TEST(RelaySignalPeerClosed, RoundTripAndStrictParsing) {
  const auto id = *support::Uuid::parse("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  EXPECT_EQ(support::toString(peerClosedPayload(id)),
            R"({"connID":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","type":"peer_closed"})");
  // The id comes back as the text in the document, not as a Uuid. That is why a plain "x" is
  // accepted in the table below.
  EXPECT_EQ(parsePeerClosed(peerClosedPayload(id)), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

  struct Case {
    const char* document;
    std::optional<std::string> connID;
  };
  // Exactly the two members are allowed. One extra member is enough for a refusal, whereas a hello
  // ignores what it does not know.
  const Case cases[] = {
      {R"({"type":"peer_closed","connID":"x"})", "x"},
      {R"({"type":"peer_closed","connID":"x","n":1})", std::nullopt},
      {R"({"type":"peer_closed"})", std::nullopt},
      {R"({"type":"ping","connID":"x"})", std::nullopt},
      {R"({"type":"peer_closed","connID":null})", std::nullopt},
      {R"(["peer_closed"])", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePeerClosed(support::toBytes(c.document)), c.connID) << c.document;
}

TEST(RelaySignalNotices, FixedDocumentsAreByteExact) {
  EXPECT_EQ(support::toString(pingPayload()), R"({"type":"ping"})");
  EXPECT_EQ(support::toString(pongPayload()), R"({"type":"pong"})");
  EXPECT_EQ(support::toString(deviceRevokedPayload()),
            R"({"kind":"deviceRevoked","message":"device revoked on connector","v":1})");
  EXPECT_EQ(support::toString(sessionKeyMismatchPayload()),
            "{\"kind\":\"sessionKeyMismatch\",\"message\":\"session key mismatch \xE2\x80\x94 re-pairing "
            "required\",\"v\":1}");
  // This notice has no message member, unlike the other three kinds.
  EXPECT_EQ(support::toString(pairingWindowClosedPayload()), R"({"kind":"pairingWindowClosed","v":1})");
  EXPECT_EQ(support::toString(nonceMismatchPayload()),
            R"({"kind":"nonceMismatch","message":"nonce fingerprint not matched","v":1})");
}

TEST(SessionCrypto, SealsWithFreshNoncesAndOpensOnlyWithTheKey) {
  const support::Bytes key(32, 1);
  const support::Bytes other(32, 2);
  const auto empty = SessionCrypto::seal({}, key);
  // A box is 28 bytes longer than its text: the 12-byte nonce in front and 16 more. An empty text
  // therefore still makes a box, and opening it gives an empty result, not an error.
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_TRUE(SessionCrypto::open(empty, key).empty());

  const auto text = support::toBytes("hello device");
  const auto a = SessionCrypto::seal(text, key);
  const auto b = SessionCrypto::seal(text, key);
  EXPECT_EQ(a.size(), text.size() + 28);
  EXPECT_NE(a, b);  // a fresh nonce per seal
  EXPECT_EQ(SessionCrypto::open(a, key), text);

  // Sealed with room for a frame's header: a box like any other, around which
  // the frame is built in the box's own buffer.
  auto roomy = SessionCrypto::seal(text, key, pairing::RelayFrame::headerSize);
  // The reserved room does not show in the size; it is only space the frame header can later move
  // into.
  EXPECT_EQ(roomy.size(), text.size() + 28);
  EXPECT_NE(roomy, a);
  EXPECT_EQ(SessionCrypto::open(roomy, key), text);
  // A copy taken before the move below, because roomy gives up its contents to the frame.
  const support::Bytes box = roomy;
  const std::uint8_t* const buffer = roomy.data();
  const support::Bytes frame =
      pairing::RelayFrame::encode(pairing::RelayFrameHeader::control(support::Uuid::random()), std::move(roomy));
  // The same address before and after shows that encode made the frame in the box's own allocation
  // instead of copying into a new one.
  EXPECT_EQ(frame.data(), buffer);
  EXPECT_EQ(support::Bytes(frame.begin() + pairing::RelayFrame::headerSize, frame.end()), box);
  try {
    // Sealing with a key of the wrong length reports a different error domain than opening does;
    // open turns the same mistake into openFailed.
    SessionCrypto::seal(text, support::Bytes(31, 1), pairing::RelayFrame::headerSize);
    ADD_FAILURE() << "sealed under a 31-byte key";
  } catch (const support::Error& e) {
    EXPECT_EQ(e.domain(), "PlatformCryptoError") << e.what();
  }

  auto altered = a;
  altered.back() ^= 1;
  // One byte short of the smallest possible box, which has 28.
  const support::Bytes tooShort(27, 0);
  // A short box, one flipped bit, another key and a key of the wrong length all end in the same
  // error, so a caller cannot tell from it which one it was.
  for (const auto& [sealed, k] : {std::pair{tooShort, key}, std::pair{altered, key}, std::pair{a, other},
                                  std::pair{a, support::Bytes(31, 1)}}) {
    EXPECT_RAISES(SessionCryptoError::openFailed, SessionCrypto::open(sealed, k)) << "opened";
  }
}

// A seal's nonce is its thread's 8-byte prefix and a counter: never the same
// twice on one thread, whatever the key; another thread, a sequence drawn at
// the wrap and a forked child each seal under a prefix of their own.
using Nonce = std::array<std::uint8_t, SessionCrypto::nonceBytes>;

// The nonce stands unencrypted at the front of the box. The box must hold at least that many
// bytes, since copy_n does not check.
Nonce nonceOf(const support::Bytes& sealed) {
  Nonce nonce{};
  std::copy_n(sealed.begin(), nonce.size(), nonce.begin());
  return nonce;
}

// The last four bytes, most significant first: 00 00 01 02 reads as 258. Each byte is widened
// before its shift, because a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t counterOf(const Nonce& nonce) {
  return (std::uint32_t{nonce[8]} << 24) | (std::uint32_t{nonce[9]} << 16) | (std::uint32_t{nonce[10]} << 8) |
         nonce[11];
}

bool samePrefix(const Nonce& a, const Nonce& b) { return std::equal(a.begin(), a.begin() + 8, b.begin()); }

TEST(SessionCrypto, NoncesCountOnOneThreadAndNeverRepeat) {
  const support::Bytes key(32, 1);
  const support::Bytes other(32, 2);
  std::set<Nonce> seen;
  Nonce first{};
  for (std::uint32_t i = 0; i < 2000; ++i) {
    // Both forms of the seal draw from the thread's one sequence.
    const support::Bytes x = support::toBytes("x");
    // Every third seal reserves room and the key changes on each turn, so six turns cover all four
    // combinations. Neither choice may restart or skip the counter.
    const Nonce nonce = nonceOf(i % 3 == 0 ? SessionCrypto::seal(x, i % 2 ? key : other, 22)
                                           : SessionCrypto::seal(x, i % 2 ? key : other));
    if (i == 0) first = nonce;
    EXPECT_TRUE(seen.insert(nonce).second) << i;
    EXPECT_TRUE(samePrefix(nonce, first));
    EXPECT_EQ(counterOf(nonce), counterOf(first) + i);
  }

  Nonce elsewhere{};
  // Joined at once, so the nonce is fully written before it is read below.
  std::thread([&] { elsewhere = nonceOf(SessionCrypto::seal(support::toBytes("x"), key)); }).join();
  EXPECT_FALSE(samePrefix(elsewhere, first));

  // The child of a fork seals under a sequence of its own; the parent goes on.
  int pipeEnds[2];
  // The child's memory is its own after the fork, so its nonce has to come back through a pipe.
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child starts with a copy of this thread's sequence. If it simply went on, it would
    // produce the very nonce the parent draws next, under the same key.
    const Nonce nonce = nonceOf(SessionCrypto::seal(support::toBytes("x"), key));
    // The child must leave through _exit, or it would carry on with the remaining tests as a
    // second test process.
    const bool written = ::write(pipeEnds[1], nonce.data(), nonce.size()) == static_cast<ssize_t>(nonce.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  Nonce inChild{};
  // The parent has closed its own write end by now, so a child that dies without writing gives end
  // of file here and not an endless wait.
  EXPECT_EQ(::read(pipeEnds[0], inChild.data(), inChild.size()), static_cast<ssize_t>(inChild.size()));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(samePrefix(inChild, first));
  const Nonce after = nonceOf(SessionCrypto::seal(support::toBytes("x"), key));
  EXPECT_TRUE(samePrefix(after, first));
  // The loop used the counters first to first + 1999, so the next is first + 2000. The other
  // thread and the child took nothing from this sequence.
  EXPECT_EQ(counterOf(after), counterOf(first) + 2000);
}

TEST(SessionCrypto, ANonceSequenceIsDrawnAgainBeforeItsCounterWraps) {
  // The argument sets the starting counter, which leaves two nonces before the 32-bit counter runs
  // out.
  SessionCrypto::NonceSequence sequence(0xFFFFFFFEu);
  const Nonce a = sequence.next();
  const Nonce b = sequence.next();
  const Nonce c = sequence.next();
  EXPECT_EQ(counterOf(a), 0xFFFFFFFEu);
  EXPECT_EQ(counterOf(b), 0xFFFFFFFFu);
  EXPECT_TRUE(samePrefix(a, b));
  EXPECT_EQ(counterOf(c), 0u);
  // The counter starts again at 0, so the old prefix would bring back nonces it may already have
  // used. A new prefix keeps the pair unique.
  EXPECT_FALSE(samePrefix(c, a));
  EXPECT_EQ(counterOf(sequence.next()), 1u);
}

}  // namespace relay_signal_test
}  // namespace varn::connector
