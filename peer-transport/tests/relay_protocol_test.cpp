/*
 * Checks the relay's wire format and its key proof without any network. Messages are encoded and
 * decoded back, and hand-written bytes pin the layout: a type byte, then a body whose length must
 * fit that type. Candidate lists are tested alone and inside a message, including the limit of
 * eight. The last test signs a challenge and shows that changing the challenge or the claimed
 * identity makes verification fail.
 */
#include "peer-transport/relay_protocol.h"

#include <gtest/gtest.h>

namespace varn::peer_transport::relay {
namespace relay_protocol_test {

TEST(RelayProtocol, MessagesRoundTripAndMalformedOnesAreRefused) {
  const SecretKey key = SecretKey::generate();
  Challenge challenge{};
  challenge.fill(9);
  // Includes values exactly at the limits, a datagram of kMaxDatagramBytes and a list of
  // kMaxCandidates, which must still be accepted.
  const std::vector<Message> messages = {
      ServerChallenge{challenge},
      signChallenge(key, challenge),
      ServerAccept{},
      ServerDeny{"not on the list"},
      SendDatagram{key.endpointId().bytes(), Bytes(1200, 3)},
      RecvDatagram{key.endpointId().bytes(), Bytes(kMaxDatagramBytes, 4)},
      Ping{{1, 2, 3, 4, 5, 6, 7, 8}},
      Pong{{8, 7, 6, 5, 4, 3, 2, 1}},
      CallMeMaybe{key.endpointId().bytes(), {}},
      CallMeMaybe{key.endpointId().bytes(),
                  {*PacketAddress::parse("198.51.100.2:4433"), *PacketAddress::parse("[2001:db8::7]:1")}},
      PeerCandidates{key.endpointId().bytes(), std::vector<PacketAddress>(kMaxCandidates, PacketAddress::loopbackV4(9))},
  };
  for (const auto& message : messages) {
    const auto decoded = decode(encode(message));
    ASSERT_TRUE(std::holds_alternative<Message>(decoded)) << message.index();
    EXPECT_EQ(std::get<Message>(decoded), message);
  }
  EXPECT_EQ(encode(ServerAccept{}), Bytes({0x03}));
  // A type that is not known is told apart from a known type with a bad body, which is reported as
  // malformed below.
  EXPECT_EQ(std::get<DecodeFailure>(decode(Bytes{0x7F, 1, 2})), DecodeFailure::unknownType);
  // Bytes(n, type) fills the whole message with the type value, so the first byte selects the
  // message and the rest is body. Bytes(1 + 32, 0x05) is thus a full id with no datagram after it.
  const struct {
    const char* why;
    Bytes bytes;
  } bad[] = {
      {"empty", {}},
      {"short challenge", Bytes(32, 0x01)},
      {"accept with a body", {0x03, 0x00}},
      {"datagram without bytes", Bytes(1 + 32, 0x05)},
      {"datagram too long", Bytes(1 + 32 + kMaxDatagramBytes + 1, 0x06)},
      {"short ping", {0x07, 1, 2}},
      {"call-me-maybe without a whole id", Bytes(1 + 31, 0x09)},
  };
  for (const auto& c : bad) {
    const auto decoded = decode(c.bytes);
    ASSERT_TRUE(std::holds_alternative<DecodeFailure>(decoded)) << c.why;
    EXPECT_EQ(std::get<DecodeFailure>(decoded), DecodeFailure::malformed) << c.why;
  }
}

TEST(RelayProtocol, CandidateListsAreExactAndBounded) {
  const Bytes id(kEndpointIdBytes, 7);
  // Family 4, four address bytes, then the port with its high byte first: 0x11 * 256 + 0x51 =
  // 4433.
  Bytes v4 = {4, 198, 51, 100, 2, 0x11, 0x51};
  EXPECT_EQ(decodeCandidates(v4), (std::vector<PacketAddress>{*PacketAddress::parse("198.51.100.2:4433")}));
  const struct {
    const char* why;
    Bytes bytes;
  } bad[] = {
      {"an unknown family", {5, 1, 2, 3, 4, 0, 1}},
      {"an address cut short", {4, 1, 2, 3}},
      {"a port cut short", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
  };
  for (const auto& c : bad) EXPECT_FALSE(decodeCandidates(c.bytes)) << c.why;
  // Nine entries of seven bytes, each valid by itself, so only their number can be the reason for
  // refusal.
  Bytes nine;
  for (int i = 0; i < 9; ++i) nine.insert(nine.end(), v4.begin(), v4.end());
  EXPECT_FALSE(decodeCandidates(nine)) << "more than eight";
  Bytes call = {0x09};
  call.insert(call.end(), id.begin(), id.end());
  call.insert(call.end(), nine.begin(), nine.end());
  EXPECT_EQ(std::get<DecodeFailure>(decode(call)), DecodeFailure::malformed);
  // An encoder given more sends the first eight.
  const Bytes encoded =
      encode(CallMeMaybe{EndpointId::Bytes{}, std::vector<PacketAddress>(12, PacketAddress::loopbackV4(1))});
  // The encoder shortens a list of twelve to eight, while the decoder refuses one that is too
  // long.
  EXPECT_EQ(std::get<CallMeMaybe>(std::get<Message>(decode(encoded))).candidates.size(), kMaxCandidates);
}

TEST(RelayProtocol, OnlyTheKeyHolderCanAnswerTheChallenge) {
  const SecretKey key = SecretKey::generate();
  Challenge challenge{};
  challenge.fill(1);
  const ClientAuth auth = signChallenge(key, challenge);
  EXPECT_TRUE(verifyAuth(auth, challenge));
  Challenge other = challenge;
  // Flipping a single bit is enough to make it a different challenge.
  other[0] ^= 1;
  EXPECT_FALSE(verifyAuth(auth, other));  // a replayed answer to another challenge
  ClientAuth impostor = auth;
  impostor.endpointId = SecretKey::generate().endpointId().bytes();  // someone else's name, this signature
  EXPECT_FALSE(verifyAuth(impostor, challenge));
  ClientAuth garbage = auth;
  // Verification has to answer false for bytes that are no valid key, just as for a wrong
  // signature.
  garbage.endpointId.fill(0xFF);  // not a key at all
  EXPECT_FALSE(verifyAuth(garbage, challenge));
}

}  // namespace relay_protocol_test
}  // namespace varn::peer_transport::relay
