#include "peer-transport/packet_path.h"

#include <gtest/gtest.h>

namespace varn::peer_transport {
namespace packet_path_test {

TEST(PacketAddress, ParsesAndWritesIpv4AndBracketedIpv6WithPorts) {
  struct Case {
    const char* text;
    const char* canonical;  // null: refused
  };
  const Case cases[] = {
      {"127.0.0.1:443", "127.0.0.1:443"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"[::1]:65535", "[::1]:65535"},
      {"[2001:DB8:0:0:0:0:0:1]:9", "[2001:db8::1]:9"},
      {"[::ffff:192.0.2.1]:80", "[::ffff:192.0.2.1]:80"},
      {"127.0.0.1", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:-1", nullptr},
      {"127.0.0.1:80x", nullptr},
      {"127.1:80", nullptr},
      {"::1:80", nullptr},
      {"[::1]", nullptr},
      {"[fe80::1%eth0]:80", nullptr},
      {"localhost:80", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = PacketAddress::parse(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->text(), c.canonical);
    EXPECT_EQ(PacketAddress::parse(parsed->text()), parsed);
  }
  EXPECT_EQ(PacketAddress::loopbackV4(7).text(), "127.0.0.1:7");
}

}  // namespace packet_path_test
}  // namespace varn::peer_transport
