/*
 * Checks the side-datagram codec from both directions: messages that must survive encode() and
 * decode() unchanged, and byte strings that decode() must refuse. Most of the refused ones are
 * valid encodings with one change, so a failure points at one rule of the format. isSideDatagram()
 * is tested on its own as well, because it must also tell these messages from QUIC packets.
 */
#include "peer-transport/disco.h"

#include <gtest/gtest.h>

#include "peer-transport/quic_endpoint.h"

namespace varn::peer_transport::disco {
namespace disco_test {

TEST(Disco, MessagesRoundTripAndRepliesAreNeverLongerThanTheirRequests) {
  const Transaction transaction = newTransaction();
  const PacketAddress v6 = *PacketAddress::parse("[2001:db8::1]:65535");
  const std::vector<Message> messages = {
      DiscoveryRequest{transaction},
      DiscoveryReply{transaction, *PacketAddress::parse("203.0.113.9:40000")},
      DiscoveryReply{transaction, v6},
      Probe{transaction, SecretKey::generate().endpointId().bytes()},
      ProbeAck{transaction, v6},
  };
  for (const auto& message : messages) {
    const Bytes bytes = encode(message);
    EXPECT_TRUE(isSideDatagram(bytes)) << message.index();
    EXPECT_EQ(decode(bytes), message) << message.index();
  }
  // The IPv6 address is used because it takes 16 bytes against 4 for IPv4, which makes it the
  // harder case for the size limit.
  EXPECT_LE(encode(DiscoveryReply{transaction, v6}).size(), encode(DiscoveryRequest{transaction}).size());
  EXPECT_LE(encode(ProbeAck{transaction, v6}).size(), encode(Probe{transaction, {}}).size());
  EXPECT_NE(newTransaction(), newTransaction());
}

TEST(Disco, AnythingElseIsRefused) {
  Bytes request = encode(DiscoveryRequest{newTransaction()});
  Bytes probe = encode(Probe{newTransaction(), {}});
  Bytes reply = encode(DiscoveryReply{newTransaction(), PacketAddress::loopbackV4(1)});
  // Byte 4 follows the four magic bytes and holds the type. A reply has 21 bytes before its
  // address, so cutting there removes the whole address, and appending from there adds a second
  // one.
  const struct {
    const char* why;
    Bytes bytes;
  } bad[] = {
      {"empty", {}},
      {"the magic alone", {0x00, 'V', 'R', 'N'}},
      {"another magic", {0x00, 'V', 'R', 'X', 1}},
      {"an unknown type", [&] { Bytes b = request; b[4] = 9; return b; }()},
      {"a request cut short", Bytes(request.begin(), request.end() - 1)},
      {"a request padded with other than zeros", [&] { Bytes b = request; b.back() = 1; return b; }()},
      {"a probe with a byte more", [&] { Bytes b = probe; b.push_back(0); return b; }()},
      {"a reply without an address", Bytes(reply.begin(), reply.begin() + 21)},
      {"a reply with two addresses", [&] { Bytes b = reply; b.insert(b.end(), reply.begin() + 21, reply.end()); return b; }()},
  };
  for (const auto& c : bad) EXPECT_FALSE(decode(c.bytes)) << c.why;
  // A QUIC packet whose first byte is zero (a cleared fixed bit) is not one.
  EXPECT_FALSE(isSideDatagram(Bytes{0x00, 0x12, 0x34, 0x56, 0x78}));
}

}  // namespace disco_test
}  // namespace varn::peer_transport::disco
