/*
 * Pins the bytes of the agent model lane and checks that a sealed payload opens only under the
 * header, direction and key it was sealed with. The tests derive a key from the shared session key
 * and two UUIDs, seal under kHeader, and open the result directly or after a trip through
 * RelayFrame. Fixed hex strings hold the wire format still, and buffer addresses are compared to
 * show that memory is reused. The constants at the top are shared and never changed; tests that
 * need another header copy kHeader first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "crypto/aes_gcm.h"
#include "pairing/agent_model_lane_wire.h"
#include "pairing/tests/wire_test_helpers.h"

namespace varn::pairing {
namespace agent_model_lane_wire_test {

namespace Lane = AgentModelLaneWire;
using support::Bytes;
using testing::hex;
using testing::outcomeOf;
using testing::uuid;

const support::Uuid kConn = uuid("00112233-4455-6677-8899-AABBCCDDEEFF");
const support::Uuid kEpoch = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
// The session key of the pairing crypto tests' golden pairing.
const Bytes kSessionKey = hex("b434bdd9781cb7aea6fe5b6bc429c701b45847af5a19da7d99cc32199ef1b90e");
// The baseline for the tests below: version 1, a data frame, sequence 5. The golden associated
// data and the golden seal depend on these values, so a change here breaks both.
const RelayFrameHeader kHeader{1, RelayFrameType::data, kConn, 5};

TEST(AgentModelLaneWire, GoldenKeys) {
  // Computed independently: HKDF-SHA256 with the 72-byte salt of both
  // upper-case UUID texts and the lane label.
  EXPECT_EQ(support::hexEncode(Lane::key(kSessionKey, kConn, kEpoch)),
            "30c575715f8f56581ab6d98a4bf42baa01a991201df27e358c2cc643c65f8df6");
  // Swapping the two ids gives a different key, so their order in the derivation is part of the
  // wire contract.
  EXPECT_EQ(support::hexEncode(Lane::key(kSessionKey, kEpoch, kConn)),
            "ca90f97dc4985f5269cc39aec5bc8e01863ed86f867b842a36db1eac5ca71ed4");
  EXPECT_EQ(Lane::key(kSessionKey, kConn, kEpoch), Lane::key(kSessionKey, kConn, kEpoch));
}

TEST(AgentModelLaneWire, GoldenAssociatedDataAndSeal) {
  // The associated data is the 22 header bytes followed by one direction byte, 23 in all: version
  // 1, type 1, the connection id, sequence 5, then 01 for response.
  EXPECT_EQ(support::hexEncode(Lane::associatedData(kHeader, Lane::Direction::response)),
            "0101" "00112233445566778899aabbccddeeff" "00000005" "01");
  // A payload sealed under a fixed nonce with the lane's associated data.
  const Bytes key = Lane::key(kSessionKey, kConn, kEpoch);
  // A fixed nonce makes the output repeatable, which a golden value needs. The result is laid out
  // as the 12-byte nonce, 34 bytes of ciphertext (as long as budgetRequest) and the 16-byte tag.
  const Bytes golden = crypto::aesGCMSealCombined(support::asBytes(Lane::budgetRequest), key,
                                                  Lane::associatedData(kHeader, Lane::Direction::request),
                                                  hex("000102030405060708090a0b"));
  EXPECT_EQ(support::hexEncode(golden), "000102030405060708090a0b"
            "fc97ecee9c5bd0615faa81d0c9c0f32d784cde5a40e1ea89c8811a519cb561cbd10b"
            "a5a426e65c504658eebde906271e2423");
  EXPECT_EQ(testing::text(Lane::open(golden, kHeader, Lane::Direction::request, key)), Lane::budgetRequest);
}

TEST(AgentModelLaneWire, SealOpensOnlyInItsFrameAndDirection) {
  const Bytes key = Lane::key(kSessionKey, kConn, kEpoch);
  const Bytes empty = Lane::seal({}, kHeader, Lane::Direction::response, key);
  // An empty payload still costs the nonce and the tag, 12 + 16 = 28 bytes, and opens to empty
  // bytes, not to an error.
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_EQ(Lane::open(empty, kHeader, Lane::Direction::response, key), Bytes{});

  const Bytes payload = support::toBytes(R"({"kind":"gitFacts"})");
  const Bytes sealed = Lane::seal(payload, kHeader, Lane::Direction::response, key);
  EXPECT_EQ(sealed.size(), payload.size() + Lane::sealOverheadBytes);
  EXPECT_EQ(Lane::open(sealed, kHeader, Lane::Direction::response, key), payload);

  // The one-allocation frame, and the seal framed in its own buffer: the
  // header, then a seal that opens likewise.
  Bytes twoStepSeal = Lane::seal(payload, kHeader, Lane::Direction::response, key);
  // Taken before the move, since twoStepSeal must not be relied on afterwards. The address stays
  // the same only if the seal was given at least 22 spare bytes of capacity for the header;
  // otherwise the insert would reallocate.
  const std::uint8_t* sealBuffer = twoStepSeal.data();
  const Bytes twoStep = RelayFrame::encode(kHeader, std::move(twoStepSeal));
  EXPECT_EQ(twoStep.data(), sealBuffer);
  for (const Bytes& frame : {Lane::sealFrame(payload, kHeader, Lane::Direction::response, key), twoStep}) {
    const auto decoded = RelayFrame::decode(frame);
    ASSERT_TRUE(std::holds_alternative<DecodedRelayFrame>(decoded));
    EXPECT_EQ(std::get<DecodedRelayFrame>(decoded).header, kHeader);
    EXPECT_EQ(Lane::open(std::get<DecodedRelayFrame>(decoded).payload, kHeader, Lane::Direction::response, key),
              payload);
  }

  // Each copy differs from kHeader in one field that the associated data covers, so the tag no
  // longer matches although key and ciphertext are untouched.
  RelayFrameHeader nextSeq = kHeader;
  nextSeq.seq = 6;
  RelayFrameHeader control = kHeader;
  control.type = RelayFrameType::control;
  RelayFrameHeader otherConn = kHeader;
  otherConn.connID = kEpoch;
  const std::string auth = "PlatformCryptoError.authenticationFailure";
  EXPECT_EQ(outcomeOf([&] { Lane::open(sealed, kHeader, Lane::Direction::request, key); }), auth);
  EXPECT_EQ(outcomeOf([&] { Lane::open(sealed, nextSeq, Lane::Direction::response, key); }), auth);
  EXPECT_EQ(outcomeOf([&] { Lane::open(sealed, control, Lane::Direction::response, key); }), auth);
  EXPECT_EQ(outcomeOf([&] { Lane::open(sealed, otherConn, Lane::Direction::response, key); }), auth);
  // Here the header and direction are right and the key is wrong: it was derived with kConn where
  // the epoch id belongs.
  EXPECT_EQ(outcomeOf([&] { Lane::open(sealed, kHeader, Lane::Direction::response, Lane::key(kSessionKey, kConn, kConn)); }),
            auth);
  // One byte short of the 28 that nonce and tag need, so this is reported as a size error and not
  // as a failed authentication.
  EXPECT_EQ(outcomeOf([&] { Lane::open(Bytes(27, 0), kHeader, Lane::Direction::response, key); }),
            "PlatformCryptoError.incorrectParameterSize: combined box");
}

// A caller's kept buffers: each frame and each plaintext is built in the
// memory the buffer already has, bigger or smaller than the last, and a
// failure leaves the buffer empty.
TEST(AgentModelLaneWire, FramesAndPlaintextsInKeptBuffers) {
  const Bytes key = Lane::key(kSessionKey, kConn, kEpoch);
  // Both buffers start larger than anything the loop writes: the biggest frame is 22 + 28 + 3000 =
  // 3050 bytes. A changed address would therefore mean a needless reallocation.
  Bytes frame(4096, 0xEE);
  Bytes opened(4096, 0xEE);
  const std::uint8_t* frameMemory = frame.data();
  const std::uint8_t* openedMemory = opened.data();
  // The sizes go down, to zero, up and down again, so leftovers of a longer earlier round would
  // show in the comparisons.
  for (const std::size_t size : {100u, 0u, 3000u, 17u}) {
    const Bytes payload(size, static_cast<std::uint8_t>(size));
    RelayFrameHeader header = kHeader;
    header.seq = static_cast<std::uint32_t>(size);
    Lane::sealFrameInto(payload, header, Lane::Direction::request, key, frame);
    EXPECT_EQ(frame.data(), frameMemory);
    const auto decoded = RelayFrame::decodeView(frame);
    ASSERT_TRUE(std::holds_alternative<RelayFrameView>(decoded)) << size;
    // The payload view points into frame, so it must be used before the next round overwrites that
    // buffer.
    const RelayFrameView& view = std::get<RelayFrameView>(decoded);
    EXPECT_EQ(view.header, header);
    EXPECT_EQ(Lane::open(view.payload, header, Lane::Direction::request, key), payload);
    Lane::openInto(view.payload, header, Lane::Direction::request, key, opened);
    EXPECT_EQ(opened, payload);
    EXPECT_EQ(opened.data(), openedMemory);
  }

  Lane::sealFrameInto(support::toBytes("x"), kHeader, Lane::Direction::request, key, frame);
  // A copy of the seal without its header. It has to be separate from frame, which the first case
  // and the refill in the loop overwrite.
  const Bytes sealed(frame.begin() + RelayFrame::headerSize, frame.end());
  const struct {
    std::function<void()> call;
    const char* expected;
  } cases[] = {
      {[&] { Lane::sealFrameInto(support::toBytes("x"), kHeader, Lane::Direction::request, Bytes(31, 0), frame); },
       "PlatformCryptoError.incorrectKeySize"},
      {[&] { Lane::openInto(sealed, kHeader, Lane::Direction::response, key, opened); },
       "PlatformCryptoError.authenticationFailure"},
      {[&] { Lane::openInto(Bytes(27, 0), kHeader, Lane::Direction::request, key, opened); },
       "PlatformCryptoError.incorrectParameterSize: combined box"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Both buffers are refilled before each call, so finding one empty afterwards proves that this
    // call cleared it.
    frame.assign(64, 0xEE);
    opened.assign(64, 0xEE);
    EXPECT_EQ(outcomeOf(cases[i].call), cases[i].expected) << i;
    // Case 0 is the one that seals into frame; the others open into opened.
    EXPECT_TRUE(i == 0 ? frame.empty() : opened.empty()) << i;
  }
}

TEST(AgentModelLaneWire, GoldenHelloAndConstants) {
  const std::string plain = testing::text(Lane::hello(kEpoch, false));
  // The id is written in upper case although kEpoch was given in lower case.
  EXPECT_EQ(plain, R"({"kind":"agentModelHello","v":1,"agentModelHelloID":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
  EXPECT_EQ(plain.size(), 91u);
  const std::string withOperations = testing::text(Lane::hello(kEpoch, true));
  // The extra member, with its leading comma, adds 25 bytes: 91 + 25 = 116.
  EXPECT_EQ(withOperations.size(), 116u);
  EXPECT_TRUE(withOperations.ends_with(R"(50E","businessOperations":"1"})"));
  EXPECT_EQ(Lane::directionFromRaw(0), Lane::Direction::request);
  EXPECT_EQ(Lane::directionFromRaw(1), Lane::Direction::response);
  EXPECT_EQ(Lane::directionFromRaw(2), std::nullopt);
  EXPECT_EQ(Lane::budgetRequest.size(), 34u);
}

}  // namespace agent_model_lane_wire_test
}  // namespace varn::pairing
