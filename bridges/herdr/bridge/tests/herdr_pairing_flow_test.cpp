/*
 * Checks that pairing text becomes the right payload, and that completing a payload gives a named
 * host with its own id. The parse cases form a table of text and expected payload, where nullopt
 * means the text is rejected.
 */
#include <gtest/gtest.h>

#include "bridges/herdr/bridge/herdr_pairing_flow.h"

namespace varn::herdr {
namespace herdr_pairing_flow_test {

using domain::pairing::HerdrSocket;
using domain::pairing::HerdrSSHTunnel;

struct Case {
  std::string text;
  std::optional<domain::PairingPayload> expected;
};

TEST(HerdrPairingFlow, ParsesTheThreeForms) {
  const std::vector<Case> cases = {
      {"herdr+ssh://devbox:2222/home/me/.config/herdr/herdr.sock",
       HerdrSSHTunnel{"devbox", 2222, "/home/me/.config/herdr/herdr.sock"}},
      {"herdr+ssh://devbox/run/herdr.sock", HerdrSSHTunnel{"devbox", 22, "/run/herdr.sock"}},
      {"herdr+ssh://devbox:ssh/run/herdr.sock", HerdrSSHTunnel{"devbox", 22, "/run/herdr.sock"}},
      {"herdr+ssh://devbox", std::nullopt},
      {"herdr+ssh://devbox/", std::nullopt},
      {"herdr+ssh://:2222/s.sock", HerdrSSHTunnel{"2222", 22, "/s.sock"}},
      {"herdr+ssh://:/s.sock", std::nullopt},
      {"herdr+ssh://h//x.sock", HerdrSSHTunnel{"h", 22, "//x.sock"}},
      {"herdr+ssh://h:-5/x", HerdrSSHTunnel{"h", -5, "/x"}},
      {"herdr+ssh://h:70000/x", HerdrSSHTunnel{"h", 70000, "/x"}},
      {"herdr+ssh://[::1]:22/x", HerdrSSHTunnel{"[", 22, "/x"}},
      {"herdr:///tmp/herdr.sock", HerdrSocket{"/tmp/herdr.sock"}},
      {"herdr:///tmp/herdr", HerdrSocket{"/tmp/herdr"}},
      {"herdr://tmp/herdr.sock", std::nullopt},
      {"/Users/me/.config/herdr/herdr.sock", HerdrSocket{"/Users/me/.config/herdr/herdr.sock"}},
      {"/Users/me/herdr", std::nullopt},
      {" \t/tmp/a b.sock\r\n", HerdrSocket{"/tmp/a b.sock"}},
      {"HERDR:///tmp/x.sock", std::nullopt},
      {"Herdr+SSH://h/x", std::nullopt},
  };
  const HerdrPairingFlow flow;
  // The text is printed on failure to tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(flow.parse(c.text), c.expected) << c.text;
}

TEST(HerdrPairingFlow, CompletesWithAFreshIdAndTheEncryptionOfItsKind) {
  HerdrPairingFlow flow;
  // Two completions of the same payload, so that differing ids can only come from the call.
  const auto a = flow.complete(HerdrSSHTunnel{"h", 22, "/x"}, "Box");
  const auto b = flow.complete(HerdrSSHTunnel{"h", 22, "/x"}, "Box");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_TRUE(a.requiresEncryption);
  EXPECT_EQ(a.name, "Box");
  // A local socket needs no encryption, unlike the SSH tunnel above.
  EXPECT_FALSE(flow.complete(HerdrSocket{"/x.sock"}, "Local").requiresEncryption);
}

}  // namespace herdr_pairing_flow_test
}  // namespace varn::herdr
